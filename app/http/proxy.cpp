/*
 * Picks the proxy for one target address from the environment and words the messages for requests
 * that a proxy kept from going out. The choice runs in a fixed order: loopback, then the exemption
 * list, then the variables, then the checks on the setting found. Its result is a ProxyChoice that
 * the text functions read later, so the variable recorded there is the one a message names. A
 * setting that fails a check still comes back with its url filled in, so callers must ask
 * unusable() before handing it to libcurl.
 */
#include "app/http/proxy.h"

#include "app/text.h"

#include <curl/curl.h>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdlib>
#include <cstring>
#include <optional>

namespace vantoro::http {

namespace {

// A variable of the environment as libcurl reads one: set but empty is the same as unset.
std::optional<std::string> variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Bytes of an IPv4 or IPv6 literal (brackets taken off), or nothing for a name.
std::optional<std::string> ip_bytes(std::string_view text) {
    std::string s(text);
    if (s.size() > 1 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    unsigned char buf[16];
    // The length of the result, 4 or 16 bytes, also tells the address family, which same_network
    // relies on to keep IPv4 and IPv6 apart.
    if (inet_pton(AF_INET, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
    if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
    return std::nullopt;
}

bool same_network(const std::string& a, const std::string& b, int bits) {
    if (a.size() != b.size() || bits < 0 || bits > static_cast<int>(a.size()) * 8) return false;
    const int whole = bits / 8;
    if (a.compare(0, static_cast<std::size_t>(whole), b, 0, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = bits % 8;
    // Must come before the masked compare: a full-length prefix (32 bits of IPv4) gives whole = 4,
    // one past the last address byte.
    if (rest == 0) return true;
    const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    return (static_cast<unsigned char>(a[whole]) & mask) == (static_cast<unsigned char>(b[whole]) & mask);
}

// True when `scheme` is written as a URL's scheme is (letters, digits, "+", "-", "."), so that
// naming it shows nothing else of a setting.
bool scheme_word(const std::string& scheme) {
    // Expects lower-case input; an upper-case letter fails the check below.
    if (scheme.empty() || scheme.size() > 16) return false;
    for (const char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    return true;
}

// The kinds of proxy libcurl can use.
bool proxy_scheme(const std::string& scheme) {
    for (const char* kind : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
        if (scheme == kind) return true;
    return false;
}

// True when libcurl reads `setting` as a proxy's address: it parses it as a URL, with "http"
// for a setting without a scheme, and gives up on one it cannot parse.
bool readable_setting(const std::string& setting) {
    CURLU* url = curl_url();
    if (url == nullptr) return false;
    // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot fetch from, such as socks5, still
    // parse; whether the kind can be a proxy is decided later by proxy_scheme.
    const CURLUcode parsed =
        curl_url_set(url, CURLUPART_URL, setting.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
    curl_url_cleanup(url);
    return parsed == CURLUE_OK;
}

}  // namespace

bool no_proxy_names(std::string_view host, std::string_view list) {
    std::string name = text::ascii_lower(host);
    // A fully qualified "example.com." must match the entry "example.com"; the same dot is taken
    // off each entry below.
    if (!name.empty() && name.back() == '.') name.pop_back();
    const std::optional<std::string> host_ip = ip_bytes(name);
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && (list[at] == ',' || list[at] == ' ' || list[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < list.size() && list[end] != ',' && list[end] != ' ' && list[end] != '\t') ++end;
        std::string token = text::ascii_lower(list.substr(at, end - at));
        at = end;
        if (token.empty()) continue;
        if (token == "*") return true;
        // An IP host is compared as bytes, so different spellings of one IPv6 address match, and
        // entries that are not addresses are passed over.
        if (host_ip) {
            int bits = -1;
            if (const auto slash = token.find('/'); slash != std::string::npos) {
                bits = std::atoi(token.c_str() + slash + 1);
                token.resize(slash);
            }
            const std::optional<std::string> net = ip_bytes(token);
            if (!net) continue;
            if (bits < 0 ? *net == *host_ip : same_network(*net, *host_ip, bits)) return true;
            continue;
        }
        if (token.front() == '.') token.erase(0, 1);
        if (!token.empty() && token.back() == '.') token.pop_back();
        if (token.empty()) continue;
        if (token == name) return true;
        // The character before the suffix must be a dot: for "api.example.com" and "example.com"
        // that is index 15 - 11 - 1 = 3, a match, while "badexample.com" has a "d" there and does
        // not.
        if (token.size() < name.size() && name[name.size() - token.size() - 1] == '.' &&
            name.compare(name.size() - token.size(), token.size(), token) == 0)
            return true;
    }
    return false;
}

ProxyChoice environment_proxy(const UrlParts& target) {
    ProxyChoice choice;
    if (is_loopback_host(target.host)) return choice;
    const std::optional<std::string> exempt = variable("no_proxy") ? variable("no_proxy") : variable("NO_PROXY");
    if (exempt && no_proxy_names(target.host, *exempt)) return choice;

    std::string name = target.scheme + "_proxy";
    std::optional<std::string> value = variable(name);
    // `name` follows each variable tried, so that at the end it is the one that supplied the
    // value.
    if (!value && name != "http_proxy") {
        name = upper(name);
        value = variable(name);
    }
    for (const char* general : {"all_proxy", "ALL_PROXY"}) {
        if (value) break;
        name = general;
        value = variable(name);
    }
    if (!value) return choice;

    choice.url = *value;
    choice.variable = name;
    // A view into choice.url, which must stay unchanged while `rest` is in use.
    std::string_view rest(choice.url);
    const auto marks = rest.find("://");
    const std::string scheme = marks == std::string_view::npos ? "http" : text::ascii_lower(rest.substr(0, marks));
    if (marks != std::string_view::npos) rest.remove_prefix(marks + 3);
    const auto authority_end = rest.find_first_of("/?#");
    // A proxy's setting has nothing after its address: an "@" there is a user name or password
    // with a "/", "?" or "#" not percent-encoded, which libcurl would take as part of the
    // proxy's host or port. Nothing of such a setting is named or handed on.
    if (!readable_setting(choice.url) ||
        (authority_end != std::string_view::npos && rest.find('@', authority_end) != std::string_view::npos)) {
        choice.unreadable = true;
        return choice;
    }
    // Checked before the scheme is stored, because proxy_setting_text prints an unsupported
    // scheme.
    if (!scheme_word(scheme)) {
        choice.unreadable = true;
        return choice;
    }
    // "socks" is libcurl's other spelling of socks4; only the recorded scheme changes, the url
    // stays as written.
    choice.scheme = scheme == "socks" ? "socks4" : scheme;
    if (!proxy_scheme(choice.scheme)) {
        choice.unsupported_scheme = true;
        return choice;
    }
    rest = rest.substr(0, authority_end);
    // The last "@" ends the user info, so a password that itself holds one is dropped whole:
    // "u:p@1@host:8080" leaves "host:8080".
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        choice.has_credentials = true;
        rest.remove_prefix(at + 1);
    }
    choice.address = std::string(rest);
    return choice;
}

// The text starts with a comma because it is joined to the end of a sentence the caller has begun.
std::string proxy_not_sent_tail(const ProxyChoice& proxy) {
    const std::string where = proxy.variable.empty() ? std::string("代理软件或 https_proxy 等环境变量")
                                                     : "环境变量 " + proxy.variable;
    return "，请求未发出，不会扣费；请检查代理设置（" + where + "）后重试";
}

std::string proxy_credentials_text(const ProxyChoice& proxy, const std::string& proxy_name, long status,
                                   const std::string& address) {
    return proxy_credentials_text(proxy, proxy_name, "代理回复 HTTP " + std::to_string(status), address);
}

std::string proxy_credentials_text(const ProxyChoice& proxy, const std::string& proxy_name, const std::string& answer,
                                   const std::string& address) {
    const std::string where = proxy.variable.empty() ? std::string("代理设置") : "环境变量 " + proxy.variable + " ";
    const std::string said = "（" + answer + "），未能连接到 " + address + "，请求未发出，不会扣费；";
    // Whether the setting held user info decides the wording: refused credentials, or credentials
    // still to be filled in.
    if (proxy.has_credentials) {
        return "代理服务器 " + proxy_name + " 拒绝了所填的代理用户名或密码" + said + "请核对" + where +
               "中代理的用户名和密码后重试";
    }
    const std::string scheme = proxy.scheme.empty() ? std::string("http") : proxy.scheme;
    return "代理服务器 " + proxy_name + " 要求填写代理的用户名和密码" + said + "请在" + where +
           "中写上代理的用户名和密码（如 " + scheme + "://用户名:密码@主机:端口）后重试";
}

std::string proxy_setting_text(const ProxyChoice& proxy, const std::string& address, bool redirected) {
    const std::string where = "环境变量 " + proxy.variable;
    // After a redirect an earlier request has already gone out, so the text says only that nothing
    // was sent to `address` and makes no promise about charges.
    const std::string tail = (redirected ? "，未向 " + address + " 发送请求"
                                         : "，未能连接到 " + address + "，请求未发出，不会扣费") +
                             "；请修改" + where + " 后重试";
    if (proxy.unsupported_scheme) {
        return where + " 设置的代理地址以 " + proxy.scheme +
               ":// 开头，代理不能是这种协议（只能是 http://、https://、socks4://、socks4a://、socks5:// 或 "
               "socks5h://）" + tail;
    }
    return where + " 的值无法读作代理地址（应写成 http://主机:端口 或 http://用户名:密码@主机:端口；用户名或密码中的 "
                   "/、?、#、@ 等字符须写成百分号编码，如 / 写作 %2F）" + tail;
}

}  // namespace vantoro::http
