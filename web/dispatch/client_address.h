// The client's address for the figures that count per client (login
// throttling, the access log): the peer's, or, when the peer is a proxy the
// operator trusts, the right-most address in X-Forwarded-For that no trusted
// proxy holds.
#ifndef KORVO_WEB_CLIENT_ADDRESS_H_
#define KORVO_WEB_CLIENT_ADDRESS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace web {

// One entry of TrustedProxies: an address, or a network as address/bits.
struct ProxyNet {
  boost::asio::ip::address address;
  unsigned prefix_bits = 0;  // 32 or 128 for a single address
};

// "10.0.0.1, 192.168.0.0/16, ::1" (commas and blanks between entries); an
// empty text is the empty list. nullopt when an entry is no address or
// network.
std::optional<std::vector<ProxyNet>> ParseProxyList(std::string_view text);

// Whether address (its text) falls in one of the entries.
bool Trusted(std::string_view address, const std::vector<ProxyNet>& proxies);

// peer when it is not trusted (or nothing is). Otherwise the X-Forwarded-For
// values (all such headers in order, joined by ","), read from the right:
// the first hop that is an address no trusted entry holds; past an entry
// that is no address, the hop to its right (a trusted proxy); when every hop
// is trusted, the left-most one. Addresses come back in their normal text.
std::string ClientAddress(std::string_view peer, std::string_view forwarded_for,
                          const std::vector<ProxyNet>& proxies);

}  // namespace web

#endif  // KORVO_WEB_CLIENT_ADDRESS_H_
