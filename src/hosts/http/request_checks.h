#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

// The names of a request path as it came on the wire, percent-decoded once. nullopt when the
// path is not absolute or could leave its folder or smuggle a separator in any encoding: a
// "." or ".." segment, a backslash, a NUL or an encoded "/", raw or encoded any number of
// times.
std::optional<std::vector<std::string>> decodeRequestPath(std::string_view rawPath);

// The names as one virtual path: "/" for none.
std::string joinRequestPath(const std::vector<std::string>& names);

// A request target split as the server answers it: origin form ("/path?query") or absolute
// form ("http://authority/path?query"), whose authority takes the place of the Host header.
struct RequestTarget {
  std::optional<std::string_view> authority;  // of the absolute form only
  std::string_view path;                      // "/" when the absolute form names none
  std::string_view query;                     // after "?", without it
};

// The absolute form names "https" on a `secure` (TLS) connection, "http" on another; nullopt
// for any other form ("*", "host:port", another scheme, user information).
std::optional<RequestTarget> parseRequestTarget(std::string_view target, bool secure = false);

// A server on a loopback address answers only requests that name a loopback host (or none),
// so that a web page cannot reach it through a name of its own that resolves to 127.0.0.1 or
// ::1. Any host is fine on another address. The host may carry a port, which must be the
// server's; an IPv6 host is written in brackets ("[::1]:8080"). allowedNames (lower case) are
// answered too, with any port: those a reverse proxy in front passes on.
bool isAllowedHost(std::optional<std::string_view> host, const std::string& listenAddress,
                   int port, const std::vector<std::string>& allowedNames = {});

// "name" or "name:port", "[v6]" or "[v6]:port": the host part and the port text ("" if none).
std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view host);

// A host as a Host header names it, without its port: a DNS name or an address, an IPv6 one in
// brackets. Nothing else may go into a URL the server writes.
bool isHostName(std::string_view text);

// True for an address of 127.0.0.0/8 or ::1.
bool isLoopbackAddress(const std::string& address);

// How an address is written in a URL: IPv6 in brackets.
std::string urlHost(const std::string& address);

}  // namespace quorvel
