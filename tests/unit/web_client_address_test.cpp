// The client's address behind trusted proxies.
#include <gtest/gtest.h>

#include "web/dispatch/client_address.h"

namespace web {
namespace {

TEST(ClientAddress, Cases) {
  std::vector<ProxyNet> proxies = *ParseProxyList("127.0.0.1, 10.0.0.0/8, fd00::/8");
  struct Case {
    const char* peer;
    const char* forwarded;
    const char* client;
  };
  const Case cases[] = {
      // Not from a proxy: the header is the client's own word, ignored.
      {"203.0.113.1", "198.51.100.1", "203.0.113.1"},
      // From a proxy: the right-most hop no proxy holds.
      {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
      {"127.0.0.1", "6.6.6.6, 198.51.100.1, 10.1.2.3", "198.51.100.1"},
      {"127.0.0.1", " 6.6.6.6 ,198.51.100.1 ", "198.51.100.1"},
      // Every hop a proxy: the left-most.
      {"127.0.0.1", "10.0.0.7, 10.0.0.8", "10.0.0.7"},
      // No header, or an empty one: the proxy itself.
      {"127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", ",,", "127.0.0.1"},
      // A hop that is no address: the hop to its right.
      {"127.0.0.1", "198.51.100.1, junk, 10.0.0.9", "10.0.0.9"},
      {"127.0.0.1", "junk", "127.0.0.1"},
      // IPv6, and a v4 peer written as v6.
      {"fd00::1", "2001:db8::1", "2001:db8::1"},
      {"::ffff:127.0.0.1", "198.51.100.2", "198.51.100.2"},
      {"::ffff:203.0.113.9", "198.51.100.2", "203.0.113.9"},
      // The network's bounds.
      {"11.0.0.1", "198.51.100.1", "11.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClientAddress(c.peer, c.forwarded, proxies), c.client)
        << c.peer << " / " << c.forwarded;
  }
  EXPECT_EQ(ClientAddress("127.0.0.1", "198.51.100.1", {}), "127.0.0.1");
}

TEST(ClientAddress, ProxyList) {
  EXPECT_TRUE(ParseProxyList("")->empty());
  EXPECT_EQ(ParseProxyList("1.2.3.4,  ::1\t10.0.0.0/8")->size(), 3u);
  for (const char* bad : {"1.2.3", "1.2.3.4/", "1.2.3.4/x", "::1/129", "host"}) {
    EXPECT_FALSE(ParseProxyList(bad)) << bad;
  }
  std::vector<ProxyNet> nets = *ParseProxyList("192.168.4.0/22, 0.0.0.0/0");
  EXPECT_TRUE(Trusted("192.168.7.255", {nets[0]}));
  EXPECT_FALSE(Trusted("192.168.8.0", {nets[0]}));
  EXPECT_TRUE(Trusted("8.8.8.8", {nets[1]}));
  EXPECT_FALSE(Trusted("::1", {nets[1]}));
}

}  // namespace
}  // namespace web
