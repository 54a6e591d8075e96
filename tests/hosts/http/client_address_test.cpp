#include "hosts/http/client_address.h"

#include <gtest/gtest.h>

#include "hosts/http/client_connections.h"

namespace quorvel {
namespace {

AddressRange range(std::string_view text) { return parseAddressRange(text).value(); }

TEST(AddressRangeTest, NetworksOfEitherFamilyHoldTheirAddressesOnly) {
  const struct {
    std::string_view range, address;
    bool held;
  } cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // the bits past the prefix do not count
      {"192.0.2.7", "192.0.2.7", true},
      {"192.0.2.7", "192.0.2.8", false},
      {"192.0.2.7/32", "192.0.2.7", true},
      {"0.0.0.0/0", "203.0.113.1", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // an IPv4 network holds no IPv6 address
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"[::1]", "::1", true},
      {"::ffff:0:0/96", "127.0.0.1", true},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
  };
  for (const auto& [network, address, held] : cases) {
    SCOPED_TRACE(std::string(network) + " " + std::string(address));
    EXPECT_EQ(range(network).contains(parseIpAddress(address).value()), held);
  }
  for (std::string_view bad : {"", "10.0.0.0/33", "fd00::/129", "10.0.0.0/", "10.0.0.0/x",
                               "10.0.0/8", "localhost", "10.0.0.0/8/8", "::1/-1"}) {
    EXPECT_FALSE(parseAddressRange(bad)) << bad;
  }
}

TEST(ClientAddressTest, TheRightMostHopNoTrustedProxyHoldsFromATrustedPeerOnly) {
  const TrustedProxies proxies({range("10.0.0.0/8"), range("fd00::/8")});
  const struct {
    const char* peer;
    std::optional<std::string> forwarded, forwardedFor;
    const char* client;
  } cases[] = {
      {"198.51.100.1", std::nullopt, "203.0.113.9", "198.51.100.1"},  // not a trusted peer
      {"198.51.100.1", "for=203.0.113.9", std::nullopt, "198.51.100.1"},
      {"10.0.0.1", std::nullopt, std::nullopt, "10.0.0.1"},
      {"10.0.0.1", std::nullopt, "203.0.113.9", "203.0.113.9"},
      {"10.0.0.1", std::nullopt, "203.0.113.9, 10.0.0.2", "203.0.113.9"},
      {"10.0.0.1", std::nullopt, "6.6.6.6, 203.0.113.9, 10.0.0.2", "203.0.113.9"},  // spoofed left
      {"10.0.0.1", std::nullopt, "10.0.0.3, 10.0.0.2", "10.0.0.3"},  // all trusted: the first
      {"10.0.0.1", std::nullopt, "203.0.113.9, garbage", "10.0.0.1"},
      {"10.0.0.1", std::nullopt, "[2001:db8::1]:443", "2001:db8::1"},
      {"10.0.0.1", std::nullopt, "203.0.113.9:5000", "203.0.113.9"},
      {"fd00::1", std::nullopt, "2001:db8::7", "2001:db8::7"},
      {"10.0.0.1", "for=192.0.2.60;proto=http;by=203.0.113.43", std::nullopt, "192.0.2.60"},
      {"10.0.0.1", "For=\"[2001:db8:cafe::17]:4711\"", std::nullopt, "2001:db8:cafe::17"},
      {"10.0.0.1", "for=192.0.2.43, for=10.0.0.9", std::nullopt, "192.0.2.43"},
      {"10.0.0.1", "for=192.0.2.43, for=unknown", std::nullopt, "10.0.0.1"},
      {"10.0.0.1", "for=_hidden", std::nullopt, "10.0.0.1"},
      {"10.0.0.1", "proto=https", std::nullopt, "10.0.0.1"},
      {"10.0.0.1", "for=\"192.0.2.43", "203.0.113.9", "10.0.0.1"},  // malformed: no hop at all
      // A proxy sets one of the two and passes the client's other on: where they disagree,
      // neither is believed.
      {"10.0.0.1", "for=6.6.6.6", "203.0.113.9", "10.0.0.1"},
      {"10.0.0.1", "for=203.0.113.9", "203.0.113.9", "203.0.113.9"},
  };
  for (const auto& [peer, forwarded, forwardedFor, client] : cases) {
    SCOPED_TRACE(std::string(peer) + " | " + forwarded.value_or("-") + " | " +
                 forwardedFor.value_or("-"));
    EXPECT_EQ(clientAddress(parseIpAddress(peer).value(), forwarded, forwardedFor, proxies).text(),
              client);
  }
}

// A trusted proxy carries the connections of many clients: only the others are bounded, and a
// released connection gives its room back.
TEST(ClientConnectionsTest, BoundsEachClientButATrustedProxy) {
  const TrustedProxies proxies({range("127.0.0.1")});
  ClientConnections connections(1, proxies);
  EXPECT_TRUE(connections.admit("127.0.0.1"));
  EXPECT_TRUE(connections.admit("127.0.0.1"));
  EXPECT_TRUE(connections.admit("127.0.0.2"));
  EXPECT_FALSE(connections.admit("127.0.0.2"));
  EXPECT_TRUE(connections.admit("::1"));
  connections.release("127.0.0.2");
  EXPECT_TRUE(connections.admit("127.0.0.2"));
}

}  // namespace
}  // namespace quorvel
