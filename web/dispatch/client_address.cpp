#include "web/dispatch/client_address.h"

#include <charconv>

namespace web {
namespace {

namespace ip = boost::asio::ip;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<ip::address> ReadAddress(std::string_view text) {
  boost::system::error_code ec;
  ip::address a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  // A v4 peer on a dual-stack socket reads as ::ffff:a.b.c.d.
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return a;
}

template <class Bytes>
bool SamePrefix(const Bytes& x, const Bytes& y, unsigned bits) {
  for (size_t i = 0; i < x.size() && bits > 0; ++i) {
    unsigned take = bits >= 8 ? 8 : bits;
    unsigned mask = (0xFFu << (8 - take)) & 0xFFu;
    if ((x[i] & mask) != (y[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool InNet(const ip::address& a, const ProxyNet& net) {
  if (a.is_v4() != net.address.is_v4()) return false;
  if (a.is_v4()) {
    return SamePrefix(a.to_v4().to_bytes(), net.address.to_v4().to_bytes(), net.prefix_bits);
  }
  return SamePrefix(a.to_v6().to_bytes(), net.address.to_v6().to_bytes(), net.prefix_bits);
}

bool TrustedAddress(const ip::address& a, const std::vector<ProxyNet>& proxies) {
  for (const ProxyNet& p : proxies) {
    if (InNet(a, p)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<ProxyNet>> ParseProxyList(std::string_view text) {
  std::vector<ProxyNet> out;
  while (!text.empty()) {
    size_t end = text.find_first_of(", \t");
    std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (entry.empty()) continue;
    std::string_view addr = entry;
    std::optional<unsigned> bits;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      addr = entry.substr(0, slash);
      std::string_view n = entry.substr(slash + 1);
      unsigned v = 0;
      auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
      if (ec != std::errc() || p != n.data() + n.size() || n.empty()) return std::nullopt;
      bits = v;
    }
    std::optional<ip::address> a = ReadAddress(addr);
    if (!a) return std::nullopt;
    unsigned full = a->is_v4() ? 32 : 128;
    if (bits && *bits > full) return std::nullopt;
    out.push_back({*a, bits.value_or(full)});
  }
  return out;
}

bool Trusted(std::string_view address, const std::vector<ProxyNet>& proxies) {
  std::optional<ip::address> a = ReadAddress(address);
  return a && TrustedAddress(*a, proxies);
}

std::string ClientAddress(std::string_view peer, std::string_view forwarded_for,
                          const std::vector<ProxyNet>& proxies) {
  std::optional<ip::address> p = ReadAddress(peer);
  if (!p) return std::string(peer);
  std::string nearest = p->to_string();
  if (!TrustedAddress(*p, proxies)) return nearest;
  while (!forwarded_for.empty()) {
    size_t comma = forwarded_for.rfind(',');
    std::string_view hop =
        Trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for =
        comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
    if (hop.empty()) continue;
    std::optional<ip::address> a = ReadAddress(hop);
    if (!a) return nearest;
    nearest = a->to_string();
    if (!TrustedAddress(*a, proxies)) return nearest;
  }
  return nearest;
}

}  // namespace web
