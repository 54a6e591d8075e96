#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "hosts/http/h2o_api.h"

namespace quorvel {

// An IP address in 16 bytes, IPv4 as IPv4-mapped IPv6, so that one comparison serves both.
struct IpAddress {
  std::array<unsigned char, 16> bytes{};

  // "192.0.2.1" for IPv4, "2001:db8::1" for IPv6, as the access log writes it.
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

// The address of a socket's peer; nullopt for one that is no IP address.
std::optional<IpAddress> peerAddress(const sockaddr* address);

// A literal IPv4 or IPv6 address ("[2001:db8::1]" too); nullopt for anything else.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// The addresses of a network: ADDR or ADDR/BITS ("10.0.0.0/8", "fd00::/8", "192.0.2.7").
struct AddressRange {
  IpAddress base;  // its bits past the prefix cleared
  int bits = 128;  // of the 16 bytes

  bool contains(const IpAddress& address) const;
  bool operator==(const AddressRange&) const = default;
};
std::optional<AddressRange> parseAddressRange(std::string_view text);

// The proxies (--trusted-proxy) whose Forwarded and X-Forwarded-For headers are believed.
class TrustedProxies {
 public:
  explicit TrustedProxies(std::vector<AddressRange> ranges = {}) : ranges_(std::move(ranges)) {}
  bool trusts(const IpAddress& address) const;
  bool empty() const { return ranges_.empty(); }

 private:
  std::vector<AddressRange> ranges_;
};

// The client a request comes from, for the access log and for anything counted by client: the
// peer of the connection; when the peer is a trusted proxy, the right-most hop of the
// request's Forwarded header ("for=", RFC 7239), or of its X-Forwarded-For, that no trusted
// proxy holds, each hop before it having been named by a trusted one. With both headers, the
// two must name the same client, else the peer is the client: a proxy that sets one passes
// the client's own other one on. A hop that is
// no address ("unknown", an obfuscated name, a malformed header) ends the walk at the proxy
// that named it: what cannot be read is never taken. Headers as received, their lines joined
// by ", "; nullopt when absent.
IpAddress clientAddress(const IpAddress& peer, const std::optional<std::string>& forwarded,
                        const std::optional<std::string>& forwardedFor,
                        const TrustedProxies& proxies);

// The same for a request of the server; nullopt when the connection has no peer address.
std::optional<IpAddress> clientAddress(h2o_req_t* req, const TrustedProxies& proxies);

}  // namespace quorvel
