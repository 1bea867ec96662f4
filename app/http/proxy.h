// The proxy a request goes through, and how a failure that a proxy caused is told.
//
// The client chooses the proxy itself, from the environment as libcurl reads it, and hands
// libcurl that choice: so a message can name the proxy that was used and the variable that
// set it. The variables are read in libcurl's order: `<scheme>_proxy` (for https also
// HTTPS_PROXY; plain http never takes the upper-case HTTP_PROXY), then all_proxy and
// ALL_PROXY; as libcurl reads them, a variable that is set but empty is not set (an empty
// https_proxy leaves HTTPS_PROXY, then all_proxy, to be read; an empty no_proxy leaves
// NO_PROXY). A host named in no_proxy (or NO_PROXY) goes direct: "*" names every host, also
// among other names, a name names itself and every name under it (a leading dot is ignored),
// an IP address (IPv4 or IPv6) names itself or, with "/bits", its network. Loopback hosts
// never go through a proxy. The choice is made for each address a request goes to: every hop
// of a redirect has its own.
//
// A setting libcurl could not read as a proxy's address (a password with an unencoded "/",
// "?" or "#", which it would take as part of the host) or of a kind no proxy can be (ftp://)
// is never handed on, and nothing of its value is ever named: the request fails before
// anything is sent, naming the variable.
#pragma once

#include "app/http/url.h"

#include <string>
#include <string_view>

namespace vantoro::http {

struct ProxyChoice {
    std::string url;          // the setting as written, for libcurl; empty: no proxy
    std::string variable;     // the environment variable that set it ("https_proxy")
    std::string scheme;       // lower case: http, https, socks4, socks4a, socks5, socks5h
    std::string address;      // "host[:port]" as written, for messages: never a user name or password
    bool has_credentials = false;  // the setting names a user (and password) for the proxy
    bool unreadable = false;          // the value cannot be read as a proxy's address
    bool unsupported_scheme = false;  // the value names a kind of proxy libcurl has not (`scheme`)

    bool used() const { return !url.empty(); }
    // The setting cannot be used: the request must not go out (proxy_setting_text says why).
    bool unusable() const { return unreadable || unsupported_scheme; }
    // A SOCKS proxy that is handed the service's host name to look up (socks4a, socks5h),
    // where the others are handed an address this machine looked up.
    bool resolves_names() const { return scheme == "socks5h" || scheme == "socks4a"; }
    bool socks() const { return scheme.rfind("socks", 0) == 0; }
};

// The proxy the environment names for `target` (none for loopback, for a host of no_proxy,
// or when no variable is set).
ProxyChoice environment_proxy(const UrlParts& target);

// True when `host` is named by the no_proxy list `list` (see above).
bool no_proxy_names(std::string_view host, std::string_view list);

// What ends every message of a request that a proxy stopped before anything reached the
// service: "，请求未发出，不会扣费；请检查代理设置（环境变量 https_proxy）后重试".
std::string proxy_not_sent_tail(const ProxyChoice& proxy);

// A proxy's answer that it wants (or refused) its user name and password (HTTP 407, or 401 to
// a tunnel request), for the request to `address`: "代理服务器 127.0.0.1:8080 要求填写代理的用户名和
// 密码（代理回复 HTTP 407），未能连接到 …，请求未发出，不会扣费；…".
std::string proxy_credentials_text(const ProxyChoice& proxy, const std::string& proxy_name, long status,
                                   const std::string& address);
// The same for a proxy that said so otherwise (a SOCKS proxy's handshake): `answer` says how.
std::string proxy_credentials_text(const ProxyChoice& proxy, const std::string& proxy_name, const std::string& answer,
                                   const std::string& address);

// Why a request to `address` did not go out when its proxy's setting is unusable: the variable
// named, never its value. `redirected`: `address` is where a request that went out elsewhere
// was redirected to.
std::string proxy_setting_text(const ProxyChoice& proxy, const std::string& address, bool redirected = false);

}  // namespace vantoro::http
