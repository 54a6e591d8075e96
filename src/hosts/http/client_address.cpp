#include "hosts/http/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/text.h"
#include "hosts/http/responses.h"

namespace quorvel {
namespace {

bool isMapped(const IpAddress& ip) {
  return std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10, [](unsigned char b) { return b == 0; }) &&
         ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
}

// A hop of Forwarded or X-Forwarded-For: an address, IPv6 in brackets, either with a port.
std::optional<IpAddress> hopAddress(std::string_view node) {
  node = trimmedBlanks(node);
  if (node.starts_with('[')) {
    const std::size_t close = node.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = node.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    return parseIpAddress(node.substr(1, close - 1));
  }
  if (std::count(node.begin(), node.end(), ':') == 1) node = node.substr(0, node.find(':'));
  return parseIpAddress(node);
}

// A quoted-string's text, its escapes taken; nullopt when it does not end.
std::optional<std::string> takeQuoted(std::string_view& rest) {
  std::string text;
  for (std::size_t at = 1; at < rest.size(); ++at) {
    if (rest[at] == '"') {
      rest.remove_prefix(at + 1);
      return text;
    }
    if (rest[at] == '\\' && ++at == rest.size()) break;
    text += rest[at];
  }
  return std::nullopt;
}

// The "for" value of each element of a Forwarded header, in order ("" for an element without
// one); nullopt when the header is malformed.
std::optional<std::vector<std::string>> forwardedHops(std::string_view header) {
  std::vector<std::string> hops(1);
  for (std::string_view rest = header; !rest.empty();) {
    rest = trimmedBlanks(rest);
    if (rest.empty()) break;
    if (rest.front() == ',' || rest.front() == ';') {
      if (rest.front() == ',') hops.emplace_back();
      rest.remove_prefix(1);
      continue;
    }
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string name = lowerAscii(trimmedBlanks(rest.substr(0, equals)));
    rest = trimmedBlanks(rest.substr(equals + 1));
    std::string value;
    if (rest.starts_with('"')) {
      std::optional<std::string> quoted = takeQuoted(rest);
      if (!quoted) return std::nullopt;
      value = std::move(*quoted);
    } else {
      const std::size_t end = std::min(rest.find_first_of(",;"), rest.size());
      value = std::string(trimmedBlanks(rest.substr(0, end)));
      rest.remove_prefix(end);
    }
    if (name == "for") hops.back() = std::move(value);
  }
  return hops;
}

std::vector<std::string> forwardedForHops(std::string_view header) {
  std::vector<std::string> hops;
  for (const std::string& hop : split(header, ',')) hops.emplace_back(trimmedBlanks(hop));
  return hops;
}

}  // namespace

std::optional<IpAddress> peerAddress(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET6) {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
  } else if (address->sa_family == AF_INET) {
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::memcpy(ip.bytes.data() + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else {
    return std::nullopt;
  }
  return ip;
}

std::string IpAddress::text() const {
  char text[INET6_ADDRSTRLEN] = "";
  if (isMapped(*this)) {
    inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  }
  return text;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string literal(text);
  sockaddr_storage address{};
  if (inet_pton(AF_INET, literal.c_str(), &reinterpret_cast<sockaddr_in*>(&address)->sin_addr) == 1) {
    address.ss_family = AF_INET;
  } else if (inet_pton(AF_INET6, literal.c_str(),
                       &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr) == 1) {
    address.ss_family = AF_INET6;
  } else {
    return std::nullopt;
  }
  return peerAddress(reinterpret_cast<const sockaddr*>(&address));
}

bool AddressRange::contains(const IpAddress& address) const {
  for (int bit = 0; bit < bits; ++bit) {
    const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    if ((address.bytes[bit / 8] & mask) != (base.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

std::optional<AddressRange> parseAddressRange(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::optional<IpAddress> base = parseIpAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  const bool v4 = isMapped(*base) && text.substr(0, slash).find(':') == std::string_view::npos;
  AddressRange range{*base, 128};
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    int bits = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        bits < 0 || bits > (v4 ? 32 : 128)) {
      return std::nullopt;
    }
    range.bits = v4 ? 96 + bits : bits;
  }
  for (int bit = range.bits; bit < 128; ++bit) {
    range.base.bytes[bit / 8] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
  }
  return range;
}

bool TrustedProxies::trusts(const IpAddress& address) const {
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const AddressRange& range) { return range.contains(address); });
}

namespace {

// The client the hops name, walked from the right while a trusted proxy names the next.
IpAddress walkedHops(const IpAddress& peer, const std::vector<std::string>& hops,
                     const TrustedProxies& proxies) {
  IpAddress client = peer;
  for (auto hop = hops.rbegin(); hop != hops.rend() && proxies.trusts(client); ++hop) {
    const std::optional<IpAddress> named = hopAddress(*hop);
    if (!named) break;
    client = *named;
  }
  return client;
}

}  // namespace

IpAddress clientAddress(const IpAddress& peer, const std::optional<std::string>& forwarded,
                        const std::optional<std::string>& forwardedFor,
                        const TrustedProxies& proxies) {
  if (!proxies.trusts(peer)) return peer;
  std::optional<IpAddress> byForwarded, byForwardedFor;
  if (forwarded) {
    const std::optional<std::vector<std::string>> named = forwardedHops(*forwarded);
    if (!named) return peer;
    byForwarded = walkedHops(peer, *named, proxies);
  }
  if (forwardedFor) byForwardedFor = walkedHops(peer, forwardedForHops(*forwardedFor), proxies);
  // A proxy that sets one of the two headers passes the client's own other one on as it came:
  // where they disagree, the client may have written either, so neither is believed.
  if (byForwarded && byForwardedFor && *byForwarded != *byForwardedFor) return peer;
  return byForwarded ? *byForwarded : byForwardedFor.value_or(peer);
}

std::optional<IpAddress> clientAddress(h2o_req_t* req, const TrustedProxies& proxies) {
  sockaddr_storage address{};
  if (req->conn->callbacks->get_peername(req->conn, reinterpret_cast<sockaddr*>(&address)) == 0) {
    return std::nullopt;
  }
  const std::optional<IpAddress> peer = peerAddress(reinterpret_cast<const sockaddr*>(&address));
  if (!peer || proxies.empty()) return peer;
  return clientAddress(*peer, requestHeader(req, "forwarded", HeaderLines::all),
                       requestHeader(req, "x-forwarded-for", HeaderLines::all), proxies);
}

}  // namespace quorvel
