// The proxy a request goes through, and how a failure that a proxy caused is told.
//
// The client chooses the proxy itself, from the environment as libcurl reads it, and hands
// libcurl that choice: so a message can name the proxy that was used and the variable that
// set it. The variables are read in libcurl's order: `<scheme>_proxy` (for https also
// HTTPS_PROXY; plain http never takes the upper-case HTTP_PROXY), then all_proxy and
// ALL_PROXY; a variable that is set but empty means no proxy. A host named in no_proxy
// (or NO_PROXY) goes direct: "*" names every host, a name names itself and every name under
// it (a leading dot is ignored), an IP address names itself or, with "/bits", its network.
// Loopback hosts never go through a proxy.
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

    bool used() const { return !url.empty(); }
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

}  // namespace vantoro::http
