#include "app/http/proxy.h"

#include "app/text.h"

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

std::optional<std::string> variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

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
    if (inet_pton(AF_INET, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
    if (inet_pton(AF_INET6, s.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
    return std::nullopt;
}

bool same_network(const std::string& a, const std::string& b, int bits) {
    if (a.size() != b.size() || bits < 0 || bits > static_cast<int>(a.size()) * 8) return false;
    const int whole = bits / 8;
    if (a.compare(0, static_cast<std::size_t>(whole), b, 0, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = bits % 8;
    if (rest == 0) return true;
    const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    return (static_cast<unsigned char>(a[whole]) & mask) == (static_cast<unsigned char>(b[whole]) & mask);
}

}  // namespace

bool no_proxy_names(std::string_view host, std::string_view list) {
    std::string name = text::ascii_lower(host);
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
    if (!value && name != "http_proxy") {
        name = upper(name);
        value = variable(name);
    }
    for (const char* general : {"all_proxy", "ALL_PROXY"}) {
        if (value) break;
        name = general;
        value = variable(name);
    }
    if (!value || value->empty()) return choice;

    choice.url = *value;
    choice.variable = name;
    std::string_view rest(choice.url);
    const auto marks = rest.find("://");
    choice.scheme = marks == std::string_view::npos ? "http" : text::ascii_lower(rest.substr(0, marks));
    if (marks != std::string_view::npos) rest.remove_prefix(marks + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        choice.has_credentials = true;
        rest.remove_prefix(at + 1);
    }
    choice.address = std::string(rest);
    return choice;
}

std::string proxy_not_sent_tail(const ProxyChoice& proxy) {
    const std::string where = proxy.variable.empty() ? std::string("代理软件或 https_proxy 等环境变量")
                                                     : "环境变量 " + proxy.variable;
    return "，请求未发出，不会扣费；请检查代理设置（" + where + "）后重试";
}

std::string proxy_credentials_text(const ProxyChoice& proxy, const std::string& proxy_name, long status,
                                   const std::string& address) {
    const std::string where = proxy.variable.empty() ? std::string("代理设置") : "环境变量 " + proxy.variable + " ";
    const std::string said = "（代理回复 HTTP " + std::to_string(status) + "），未能连接到 " + address +
                             "，请求未发出，不会扣费；";
    if (proxy.has_credentials) {
        return "代理服务器 " + proxy_name + " 拒绝了所填的代理用户名或密码" + said + "请核对" + where +
               "中代理的用户名和密码后重试";
    }
    return "代理服务器 " + proxy_name + " 要求填写代理的用户名和密码" + said + "请在" + where +
           "中写上代理的用户名和密码（如 http://用户名:密码@主机:端口）后重试";
}

}  // namespace vantoro::http
