// Address helpers of the HTTP layer: query strings, percent-encoding, the
// loopback test behind the key rule, and the safe description of an address
// that error messages use.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::http {

using Query = std::vector<std::pair<std::string, std::string>>;

struct UrlParts {
    std::string scheme;  // lower-case
    std::string host;    // as written; IPv6 literals without brackets
    std::string port;    // empty when the address names none
    std::string path;    // "/" at least
    bool has_user_info = false;  // "user:password@" in the address (sent as credentials)
};

// Parses an absolute address. Throws HttpUnsafeRequest when it cannot be read
// or has no host.
UrlParts parse_url(const std::string& url);

// "scheme://host[:port]/path": no user info, query or fragment. Never throws;
// an unreadable address gives "（无效地址）".
std::string describe_url(const std::string& url);

// `reference` (an absolute address, or one relative to `base`, as a Location
// header may give it) as an absolute address; empty when it cannot be read.
// Never throws.
std::string resolve_url(const std::string& base, const std::string& reference);

// "scheme://host:port" of `url` (host in lower case, the scheme's port when
// none is named); empty when the address cannot be read. Never throws.
std::string origin_of(const std::string& url);

// True for "localhost", 127.0.0.0/8, ::1 and ::ffff:127.x.y.z (case-insensitive,
// brackets around IPv6 allowed).
bool is_loopback_host(std::string_view host);

// A service's address setting as written: without the white space around it or any "/" at its
// end. Never throws.
std::string stripped_address(std::string_view raw);

// True when `address` starts with "http://" or "https://" (any case) and names a host before its
// first "/", "?" or "#": the check every service's address setting passes. Never throws.
bool is_web_address(std::string_view address);

// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other byte
// becomes %XX (upper-case hex). Safe for one query value or one path segment.
std::string percent_encode(std::string_view text);

// Appends `query` (each name and value percent-encoded, in the given order) to
// `url`, before any fragment, with "?" or "&" as needed.
std::string with_query(const std::string& url, const Query& query);

}  // namespace vantoro::http
