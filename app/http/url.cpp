/*
 * Splits, checks and rebuilds service addresses, with libcurl's URL API doing the parsing.
 * parse_url is the strict core: it throws on an address it cannot read, while describe_url and
 * origin_of build on it and turn any exception into a fixed result. resolve_url drives a curl
 * handle itself; the other helpers work on the text without curl. The functions share no state,
 * and a unique_ptr frees each curl handle on every way out, throws included.
 */
#include "app/http/url.h"

#include "app/http/errors.h"
#include "app/text.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif
#include <curl/curl.h>

#include <memory>

namespace vantoro::http {

namespace {

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part into a std::string and hands curl's buffer back with curl_free. An absent part
// and a failed read both come back as "", so callers cannot tell them apart.
std::string get_part(CURLU* u, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

UrlParts parse_url(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) throw HttpUnsafeRequest("无法解析服务地址");
    // Any scheme is parsed here; the caller decides which ones it accepts.
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        throw HttpUnsafeRequest("服务地址无效，请检查地址格式（需以 http:// 或 https:// 开头）");
    }
    UrlParts parts;
    parts.scheme = text::ascii_lower(get_part(u.get(), CURLUPART_SCHEME));
    parts.host = get_part(u.get(), CURLUPART_HOST);
    // curl keeps the brackets of an IPv6 literal: "[::1]" becomes "::1" here. describe_url has to
    // put them back before it adds a port.
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    parts.port = get_part(u.get(), CURLUPART_PORT);
    parts.path = get_part(u.get(), CURLUPART_PATH);
    if (parts.path.empty()) parts.path = "/";
    parts.has_user_info = !get_part(u.get(), CURLUPART_USER).empty() || !get_part(u.get(), CURLUPART_PASSWORD).empty();
    if (parts.host.empty()) throw HttpUnsafeRequest("服务地址缺少主机名");
    return parts;
}

std::string stripped_address(std::string_view raw) {
    std::string s = text::trim(raw);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

bool is_web_address(std::string_view address) {
    const auto sep = address.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string scheme = text::ascii_lower(address.substr(0, sep));
    const std::string_view rest = address.substr(sep + 3);
    return (scheme == "http" || scheme == "https") && !rest.substr(0, rest.find_first_of("/?#")).empty();
}

std::string describe_url(const std::string& url) {
    try {
        UrlParts p = parse_url(url);
        // A colon inside the host can only mean IPv6 here, since the port is held apart; without
        // brackets its last group would read as a port.
        std::string host = p.host.find(':') != std::string::npos ? "[" + p.host + "]" : p.host;
        std::string out = p.scheme + "://" + host;
        if (!p.port.empty()) out += ":" + p.port;
        out += p.path;
        return out;
    } catch (...) {
        return "（无效地址）";
    }
}

std::string resolve_url(const std::string& base, const std::string& reference) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return {};
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
    // Setting a URL on a handle that already holds one makes curl resolve it against the first, so
    // the base must be set before the reference.
    if (curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
    return get_part(u.get(), CURLUPART_URL);
}

std::string origin_of(const std::string& url) {
    try {
        const UrlParts parts = parse_url(url);
        std::string port = parts.port.empty() ? (parts.scheme == "https" ? "443" : "80") : parts.port;
        return parts.scheme + "://" + text::ascii_lower(parts.host) + ":" + port;
    } catch (...) {
        return {};
    }
}

bool is_loopback_host(std::string_view host_in) {
    std::string host = text::ascii_lower(host_in);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "localhost.") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        static const unsigned char loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        bool is_loop = true;
        for (int i = 0; i < 16; ++i) is_loop = is_loop && v6.s6_addr[i] == loop[i];
        if (is_loop) return true;
        // IPv4-mapped ::ffff:127.x.y.z
        bool mapped = true;
        for (int i = 0; i < 10; ++i) mapped = mapped && v6.s6_addr[i] == 0;
        mapped = mapped && v6.s6_addr[10] == 0xff && v6.s6_addr[11] == 0xff;
        return mapped && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string percent_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type matters: with a signed char, a byte above 0x7F would give a negative index
    // into hex. Byte 0xE4 becomes "%E4".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string with_query(const std::string& url, const Query& query) {
    if (query.empty()) return url;
    std::string base = url;
    std::string fragment;
    // The fragment is set aside first, so a "?" inside it is not taken for the start of a query.
    if (auto hash = base.find('#'); hash != std::string::npos) {
        fragment = base.substr(hash);
        base.resize(hash);
    }
    std::string joined;
    for (const auto& [name, value] : query) {
        if (!joined.empty()) joined += '&';
        joined += percent_encode(name) + "=" + percent_encode(value);
    }
    if (base.find('?') == std::string::npos) {
        base += '?';
    } else if (base.back() != '?' && base.back() != '&') {
        base += '&';
    }
    return base + joined + fragment;
}

}  // namespace vantoro::http
