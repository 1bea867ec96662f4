// A failure that a proxy causes is told as the proxy's, naming it and the setting that chose
// it, whatever the exchange (a creating request, a poll, a download): a proxy that is not
// running or whose name is not found, a SOCKS proxy whose service name is not found (looked
// up here for socks5://, by the proxy for socks5h://), a proxy that wants its user name and
// password, over plain HTTP and for a tunnel. Nothing reached the service: not sent, free.
#include "app/http/http_client.h"
#include "app/http/proxy.h"
#include "app/media/creating_reply.h"
#include "app/zealman/contract.h"

#include "tests/support/raw_reply_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/stub_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::http {
namespace {
namespace proxy_words {

using testing::closed_port;
using testing::LoopbackConnections;
using testing::ScopedEnvironment;
using testing::StubReply;
using testing::StubServer;
using testing::TestProxy;

// A host name the system's resolver refuses itself (a label longer than DNS allows, under the
// reserved .invalid): no query leaves the machine.
std::string name_found_nowhere() {
    std::string name(64, 'a');
    name.append(".invalid");
    return name;
}

// Only `name` of the proxy variables is set, to `value`; no no_proxy list.
ScopedEnvironment proxy_variable(const std::string& name, const std::string& value) {
    ScopedEnvironment::Values values;
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        values.emplace_back(v, v == name ? std::optional<std::string>(value) : std::nullopt);
    return ScopedEnvironment(values);
}

// Reads from `conn` into `got` until `enough` holds; false when the client closed first.
bool read_until(int conn, std::string& got, const std::function<bool(const std::string&)>& enough) {
    char buf[4096];
    while (!enough(got)) {
        const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Ends a connection the way a peer that is done does: no more sending, then whatever the
// client still sends read until it closes.
void finish(int conn) {
    ::shutdown(conn, SHUT_WR);
    char buf[4096];
    while (::recv(conn, buf, sizeof buf, 0) > 0) {
    }
}

void send_text(int conn, const std::string& bytes) { ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// An HTTP proxy that answers every plain request's head with 407: it wants a user name and
// password (or refused the ones given).
class AuthenticatingProxy {
public:
    AuthenticatingProxy()
        : connections_([](int conn) {
              std::string got;
              if (read_until(conn, got, [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; }))
                  send_text(conn, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"office\"\r\nContent-Type: text/html\r\n"
                                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
              finish(conn);
          }) {}
    std::string address() const { return "http://127.0.0.1:" + std::to_string(connections_.port()); }

private:
    LoopbackConnections connections_;
};

// A SOCKS 5 proxy that takes the client without authentication and answers its connection
// request with `reply_code` (4: host unreachable, what a proxy answers for a name it does not
// find). One that `wants_password` takes no client without a user name and password (it
// answers that no offered way is acceptable) and refuses every one it is given.
class Socks5Proxy {
public:
    explicit Socks5Proxy(char reply_code, bool wants_password = false)
        : connections_([reply_code, wants_password](int conn) {
              std::string got;
              const auto greeting = [](const std::string& g) {
                  return g.size() >= 2 && g.size() >= 2u + static_cast<unsigned char>(g[1]);
              };
              if (wants_password && read_until(conn, got, greeting)) {
                  if (got.find('\x02', 2) == std::string::npos) {
                      send_text(conn, std::string("\x05\xFF", 2));
                  } else {
                      send_text(conn, std::string("\x05\x02", 2));
                      got.clear();
                      // VER, the user name and the password, each after its length.
                      const auto login = [](const std::string& g) {
                          if (g.size() < 2) return false;
                          const std::size_t user = static_cast<unsigned char>(g[1]);
                          return g.size() >= 3 + user && g.size() >= 3 + user + static_cast<unsigned char>(g[2 + user]);
                      };
                      if (read_until(conn, got, login)) send_text(conn, std::string("\x01\x01", 2));
                  }
              } else if (read_until(conn, got, greeting)) {
                  send_text(conn, std::string("\x05\x00", 2));
                  got.clear();
                  // VER CMD RSV ATYP, then the address (a name: its length first) and the port.
                  const auto request = [](const std::string& g) {
                      if (g.size() < 5) return false;
                      const std::size_t address = g[3] == 1 ? 4 : g[3] == 4 ? 16 : 1u + static_cast<unsigned char>(g[4]);
                      return g.size() >= 4 + address + 2;
                  };
                  if (read_until(conn, got, request))
                      send_text(conn, std::string("\x05") + reply_code + std::string("\x00\x01\0\0\0\0\0\0", 8));
              }
              finish(conn);
          }) {}
    int port() const { return connections_.port(); }

private:
    LoopbackConnections connections_;
};

// Answers every connection with `bytes` as soon as anything arrives (a plain HTTP server where a
// TLS handshake is expected), then ends it.
class AnsweringPeer {
public:
    explicit AnsweringPeer(std::string bytes)
        : connections_([bytes](int conn) {
              std::string got;
              if (read_until(conn, got, [](const std::string& g) { return !g.empty(); })) send_text(conn, bytes);
              finish(conn);
          }) {}
    int port() const { return connections_.port(); }

private:
    LoopbackConnections connections_;
};

// The three kinds of exchange a service client makes, each asked to `url`: what failed, or
// nothing when it did not fail. A creating request goes through the one creating exchange
// and must come back not sent.
enum class Path { creating, poll, download };

// The service's key, sent with every request over https: never in a message.
constexpr const char* KEY = "sk-proxy-words-7Hq2";

struct Failure {
    std::string message;
    bool not_connected = false;
};

std::optional<Failure> exchange(Path path, const std::string& url) {
    auto client = make_curl_client();
    try {
        if (path == Path::creating) {
            Request request;
            request.method = "POST";
            request.url = url;
            request.json = Json{{"prompt", "P"}};
            if (url.rfind("https://", 0) == 0) request.headers = {{"Authorization", "Bearer " + std::string(KEY)}};
            request.timeouts = Timeouts::uniform(std::chrono::seconds(20));
            const media::CreatingExchange x = media::send_creating(*client, request);
            if (x.outcome == media::CreatingExchange::Outcome::answered) return std::nullopt;
            EXPECT_EQ(x.outcome, media::CreatingExchange::Outcome::not_sent) << x.reason;
            return Failure{x.reason, x.outcome == media::CreatingExchange::Outcome::not_sent};
        }
        if (path == Path::poll) {
            Request request;
            request.url = url;
            if (url.rfind("https://", 0) == 0) request.headers = {{"Authorization", "Bearer " + std::string(KEY)}};
            request.timeouts = Timeouts::uniform(std::chrono::seconds(20));
            client->send(request);
            return std::nullopt;
        }
        testing::TempDir folder;
        DownloadRequest request;
        request.url = url;
        request.timeouts = Timeouts::uniform(std::chrono::seconds(20));
        client->download(request, folder.path() / "clip.mp4");
        return std::nullopt;
    } catch (const HttpNotConnected& e) {
        return Failure{e.what(), true};
    } catch (const HttpError& e) {
        return Failure{e.what(), false};
    }
}

const char* path_name(Path path) {
    return path == Path::creating ? "creating request" : path == Path::poll ? "poll" : "download";
}

// Every form of a proxy's failure, on every kind of exchange, in exact words.
TEST(ProxyFailureWords, EachFailureOfAProxyIsToldAsTheProxysWithItsSetting) {
    const int closed = closed_port();
    const std::string refused = "127.0.0.1:" + std::to_string(closed);
    Socks5Proxy socks_taking(0);         // takes the client, then never asked: the name is not found here
    Socks5Proxy socks_not_finding(4);    // does not find the service's name
    TestProxy tunnel_wants_user("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                "Proxy-Authenticate: Basic realm=\"office\"\r\nContent-Length: 0\r\n\r\n");
    TestProxy tunnel_unauthorized("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
    TestProxy tunnel_refuses_user("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"office\"\r\nContent-Length: 0\r\n\r\n");
    AuthenticatingProxy plain_wants_user;
    Socks5Proxy socks_wanting_password(0, true);
    Socks5Proxy socks_refusing_password(0, true);
    AnsweringPeer not_tls("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    TestProxy running("HTTP/1.1 200 Connection established\r\n\r\n");
    const std::string socks_wanting = "127.0.0.1:" + std::to_string(socks_wanting_password.port());
    const std::string socks_refusing = "127.0.0.1:" + std::to_string(socks_refusing_password.port());
    const std::string not_tls_proxy = "127.0.0.1:" + std::to_string(not_tls.port());
    const std::string running_proxy = "127.0.0.1:" + std::to_string(running.port());
    const std::string tunnel_user = "127.0.0.1:" + std::to_string(tunnel_wants_user.port());
    const std::string tunnel_401 = "127.0.0.1:" + std::to_string(tunnel_unauthorized.port());
    const std::string tunnel_refusing = "127.0.0.1:" + std::to_string(tunnel_refuses_user.port());
    const std::string plain_user = plain_wants_user.address().substr(7);
    const std::string socks_here = "127.0.0.1:" + std::to_string(socks_taking.port());
    const std::string socks_there = "127.0.0.1:" + std::to_string(socks_not_finding.port());
    const std::string nowhere = name_found_nowhere();

    const std::string not_sent = "，请求未发出，不会扣费；请检查代理设置（环境变量 ";
    const auto wants_user = [](const std::string& proxy, const std::string& variable, int status = 407) {
        return [proxy, variable, status](const std::string& service) {
            return "代理服务器 " + proxy + " 要求填写代理的用户名和密码（代理回复 HTTP " + std::to_string(status) +
                   "），未能连接到 " + service +
                   "，请求未发出，不会扣费；请在环境变量 " + variable +
                   " 中写上代理的用户名和密码（如 http://用户名:密码@主机:端口）后重试";
        };
    };
    const struct Row {
        const char* name;
        std::string variable;  // the one proxy variable set
        std::string proxy;     // its value
        std::string service;   // scheme://host of the service
        std::function<std::string(const std::string& service)> words;
    } rows[] = {
        {"a SOCKS proxy wants a user name and password", "https_proxy", "socks5://" + socks_wanting,
         "https://paid-video.test",
         [&](const std::string& s) {
             return "代理服务器 " + socks_wanting + " 要求填写代理的用户名和密码（SOCKS 代理要求以用户名和密码认证），未能连接到 " +
                    s + "，请求未发出，不会扣费；请在环境变量 https_proxy 中写上代理的用户名和密码（如 "
                        "socks5://用户名:密码@主机:端口）后重试";
         }},
        {"a SOCKS proxy refuses the user name and password set", "https_proxy",
         "socks5h://vantoro:secret-word@" + socks_refusing, "https://paid-video.test",
         [&](const std::string& s) {
             return "代理服务器 " + socks_refusing + " 拒绝了所填的代理用户名或密码（SOCKS 代理未接受所填的用户名和密码），未能连接到 " +
                    s + "，请求未发出，不会扣费；请核对环境变量 https_proxy 中代理的用户名和密码后重试";
         }},
        {"an https:// proxy whose TLS fails", "https_proxy", "https://" + not_tls_proxy, "https://paid-video.test",
         [&](const std::string& s) {
             return "无法与代理服务器 " + not_tls_proxy +
                    " 建立安全连接（安全连接（TLS）握手失败：该地址上的代理可能不是 https:// 代理，或连接在中途被截断），未能连接到 " + s +
                    not_sent + "https_proxy）后重试";
         }},
        {"an https:// proxy whose TLS fails, plain http", "http_proxy", "https://" + not_tls_proxy,
         "http://paid-video.test",
         [&](const std::string& s) {
             return "无法与代理服务器 " + not_tls_proxy +
                    " 建立安全连接（安全连接（TLS）握手失败：该地址上的代理可能不是 https:// 代理，或连接在中途被截断），未能连接到 " + s +
                    not_sent + "http_proxy）后重试";
         }},
        {"an ftp:// proxy", "https_proxy", "ftp://" + running_proxy, "https://paid-video.test",
         [&](const std::string& s) {
             return "环境变量 https_proxy 设置的代理地址以 ftp:// 开头，代理不能是这种协议（只能是 http://、https://、socks4://、"
                    "socks4a://、socks5:// 或 socks5h://），未能连接到 " +
                    s + "，请求未发出，不会扣费；请修改环境变量 https_proxy 后重试";
         }},
        {"a proxy not running, https_proxy", "https_proxy", "http://" + refused, "https://paid-video.test",
         [&](const std::string& s) {
             return "无法连接到代理服务器：" + refused + "（连接被拒绝：该地址上没有代理服务器在运行，或连接被防火墙拦下），未能连接到 " +
                    s + not_sent + "https_proxy）后重试";
         }},
        {"a proxy not running, http_proxy", "http_proxy", refused, "http://paid-video.test",
         [&](const std::string& s) {
             return "无法连接到代理服务器：" + refused + "（连接被拒绝：该地址上没有代理服务器在运行，或连接被防火墙拦下），未能连接到 " +
                    s + not_sent + "http_proxy）后重试";
         }},
        {"a proxy not running, all_proxy", "all_proxy", "http://" + refused, "https://paid-video.test",
         [&](const std::string& s) {
             return "无法连接到代理服务器：" + refused + "（连接被拒绝：该地址上没有代理服务器在运行，或连接被防火墙拦下），未能连接到 " +
                    s + not_sent + "all_proxy）后重试";
         }},
        {"a proxy whose name is not found", "https_proxy", "http://" + nowhere + ":8080", "https://paid-video.test",
         [&](const std::string& s) {
             return "无法连接到代理服务器：" + nowhere + ":8080（找不到代理服务器的主机名），未能连接到 " + s + not_sent +
                    "https_proxy）后重试";
         }},
        {"socks5: the service's name is not found here", "https_proxy", "socks5://" + socks_here, "https://" + nowhere,
         [&](const std::string& s) {
             return "无法解析服务地址的主机名：" + s + "（本机找不到该主机名；代理服务器 " + socks_here +
                    " 是 socks5 代理，服务的主机名由本机查找，socks5h 代理才交给代理服务器查找）" + not_sent +
                    "https_proxy）后重试";
         }},
        {"socks5h: the proxy does not find the service's name", "https_proxy", "socks5h://" + socks_there,
         "https://" + nowhere,
         [&](const std::string& s) {
             return "代理服务器 " + socks_there + " 未能建立到 " + s + " 的连接（代理服务器找不到该服务的主机名，或无法到达该服务）" +
                    not_sent + "https_proxy）后重试";
         }},
        {"a tunnel's proxy wants a user name and password", "https_proxy", "http://" + tunnel_user,
         "https://paid-video.test", wants_user(tunnel_user, "https_proxy")},
        {"a tunnel's proxy answers 401", "https_proxy", "http://" + tunnel_401, "https://paid-video.test",
         wants_user(tunnel_401, "https_proxy", 401)},
        {"a tunnel's proxy refuses the user name and password set", "https_proxy",
         "http://vantoro:secret-word@" + tunnel_refusing, "https://paid-video.test",
         [&](const std::string& s) {
             return "代理服务器 " + tunnel_refusing + " 拒绝了所填的代理用户名或密码（代理回复 HTTP 407），未能连接到 " + s +
                    "，请求未发出，不会扣费；请核对环境变量 https_proxy 中代理的用户名和密码后重试";
         }},
        {"a plain request's proxy wants a user name and password", "http_proxy", plain_wants_user.address(),
         "http://paid-video.test", wants_user(plain_user, "http_proxy")},
    };
    for (const Row& row : rows) {
        const ScopedEnvironment environment = proxy_variable(row.variable, row.proxy);
        for (const Path path : {Path::creating, Path::poll, Path::download}) {
            SCOPED_TRACE(std::string(row.name) + ", " + path_name(path));
            const std::string url = row.service + (path == Path::creating ? "/v1/tasks"
                                                   : path == Path::poll   ? "/v1/tasks/t-1"
                                                                          : "/files/clip.mp4");
            const std::optional<Failure> failure = exchange(path, url);
            ASSERT_TRUE(failure.has_value());
            EXPECT_TRUE(failure->not_connected) << failure->message;
            EXPECT_EQ(failure->message, row.words(describe_url(url)));
            EXPECT_EQ(failure->message.find("secret-word"), std::string::npos) << failure->message;
            EXPECT_EQ(failure->message.find(KEY), std::string::npos) << failure->message;
        }
    }
}

// A proxy setting libcurl cannot read as an address (a password with a "/", "?" or "#" not
// percent-encoded, which it would take as part of the host or port) stops every exchange before
// anything leaves, naming the variable; no part of the user name or password is in the message
// or on standard error, and the proxy at the address meant hears nothing.
TEST(ProxyFailureWords, AnUnreadableSettingIsNamedByItsVariableAlone) {
    TestProxy proxy("HTTP/1.1 200 Connection established\r\n\r\n");
    const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());
    const struct Row {
        const char* name;
        std::string variable;
        std::string value;
        std::string service;
    } rows[] = {
        {"a / in the password", "https_proxy", "http://pxuser:Abc/123" + at, "https://paid-video.test"},
        {"a # in the password", "https_proxy", "http://pxuser:Abc#123" + at, "https://paid-video.test"},
        {"a ? in the password", "all_proxy", "http://pxuser:Abc?123" + at, "https://paid-video.test"},
        {"a / after digits (read as a port)", "http_proxy", "http://pxuser:12/3" + at, "http://paid-video.test"},
        {"no scheme, a / in the password", "https_proxy", "pxuser:Abc/123" + at, "https://paid-video.test"},
    };
    for (const Row& row : rows) {
        const ScopedEnvironment environment = proxy_variable(row.variable, row.value);
        for (const Path path : {Path::creating, Path::poll, Path::download}) {
            SCOPED_TRACE(std::string(row.name) + ", " + path_name(path));
            const std::string url = row.service + (path == Path::download ? "/files/clip.mp4" : "/v1/tasks");
            ::testing::internal::CaptureStderr();
            const std::optional<Failure> failure = exchange(path, url);
            const std::string standard_error = ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(failure.has_value());
            EXPECT_TRUE(failure->not_connected) << failure->message;
            EXPECT_EQ(failure->message,
                      "环境变量 " + row.variable +
                          " 的值无法读作代理地址（应写成 http://主机:端口 或 http://用户名:密码@主机:端口；用户名或密码中的 "
                          "/、?、#、@ 等字符须写成百分号编码，如 / 写作 %2F），未能连接到 " +
                          describe_url(url) + "，请求未发出，不会扣费；请修改环境变量 " + row.variable + " 后重试");
            for (const char* secret : {"pxuser", "Abc", "123", "12/3"}) {
                EXPECT_EQ(failure->message.find(secret), std::string::npos) << failure->message;
                EXPECT_EQ(standard_error.find(secret), std::string::npos) << standard_error;
            }
        }
    }
    EXPECT_EQ(proxy.tunnel_requests() + proxy.plain_requests(), 0);
}

// An HTTP proxy that answers every plain request itself: a redirect for the `redirected` path
// (to `to`), else a body that names the request's target.
class AnsweringProxy {
public:
    AnsweringProxy(std::string redirected, std::string to)
        : connections_([this, redirected, to](int conn) {
              std::string got;
              if (!read_until(conn, got, [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; }))
                  return;
              const std::string target = got.substr(got.find(' ') + 1, got.find(' ', got.find(' ') + 1) - got.find(' ') - 1);
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  targets_.push_back(target);
              }
              const std::string body = "through the proxy: " + target;
              send_text(conn, !redirected.empty() && target.find(redirected) != std::string::npos
                                  ? "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                  : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body);
              finish(conn);
          }) {}
    std::string address() const { return "http://127.0.0.1:" + std::to_string(connections_.port()); }
    int port() const { return connections_.port(); }
    std::vector<std::string> targets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return targets_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    LoopbackConnections connections_;  // last: its threads end before the members they use
};

// The proxy is chosen again for every address a redirect leads to, as libcurl chooses it: from
// a host that goes direct to one the environment's proxy serves, and back.
TEST(ProxyChoiceTest, EveryHopOfARedirectGoesItsOwnWay) {
    const std::string far = "http://" + name_found_nowhere();
    StubServer direct;
    StubReply redirect = StubReply::text("", 302);
    redirect.headers = {{"Location", far + "/clip.mp4"}};
    direct.set_fallback("/start", redirect);
    direct.set_fallback("/clip.mp4", StubReply::text("straight from the service"));
    const struct Row {
        const char* name;
        std::string start;       // where the request begins
        std::string redirected;  // what the proxy redirects, to `to`
        std::string to;
        std::string body;        // what the last hop answered, or "failed: " and why
        std::vector<std::string> through_proxy;  // the targets the proxy was asked for
        std::string written = "http://";  // what http_proxy holds before the proxy's address
    } rows[] = {
        {"direct, then through http_proxy", direct.url("/start"), "", "", "through the proxy: " + far + "/clip.mp4",
         {far + "/clip.mp4"}},
        {"through http_proxy, then direct", far + "/start", "/start", direct.url("/clip.mp4"), "straight from the service",
         {far + "/start"}},
        {"direct, then where http_proxy cannot be read", direct.url("/start"), "", "",
         "failed: 服务把 " + direct.url("/start") + " 重定向到了 " + far +
             "/clip.mp4，环境变量 http_proxy 的值无法读作代理地址（应写成 http://主机:端口 或 http://用户名:密码@主机:端口；"
             "用户名或密码中的 /、?、#、@ 等字符须写成百分号编码，如 / 写作 %2F），未向 " +
             far + "/clip.mp4 发送请求；请修改环境变量 http_proxy 后重试",
         {}, "http://pxuser:Abc/123@"},
    };
    for (const Row& row : rows) {
        for (const bool download : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (download ? ", download" : ", read"));
            AnsweringProxy proxy(row.redirected, row.to);
            const ScopedEnvironment environment =
                proxy_variable("http_proxy", row.written + "127.0.0.1:" + std::to_string(proxy.port()));
            auto client = make_curl_client();
            std::string body;
            try {
                if (download) {
                    testing::TempDir folder;
                    DownloadRequest request;
                    request.url = row.start;
                    request.timeouts = Timeouts::uniform(std::chrono::seconds(20));
                    client->download(request, folder.path() / "clip.mp4");
                    body = testing::read_file(folder.path() / "clip.mp4");
                } else {
                    Request request;
                    request.url = row.start;
                    request.follow_redirects = true;
                    request.timeouts = Timeouts::uniform(std::chrono::seconds(20));
                    body = client->send(request).body;
                }
            } catch (const HttpError& e) {
                body = std::string("failed: ") + e.what();
            }
            EXPECT_EQ(body, row.body);
            EXPECT_EQ(proxy.targets(), row.through_proxy);
        }
    }
}

// A proxy that dies in the middle of a transfer (an upload or a download) is named with its
// setting as the party that may have broken it.
TEST(ProxyFailureWords, AProxyThatDiesInATransferIsNamed) {
    // Takes the request's head, then: `cut_reply` sends a reply's head and part of its body and
    // closes; else it reads part of the request's body and closes.
    const auto dying = [](bool cut_reply) {
        return std::make_unique<LoopbackConnections>([cut_reply](int conn) {
            std::string got;
            if (!read_until(conn, got, [](const std::string& g) { return g.find("\r\n\r\n") != std::string::npos; }))
                return;
            if (cut_reply) {
                send_text(conn, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(5000, 'v'));
            } else {
                read_until(conn, got, [](const std::string& g) { return g.size() > 200000; });
            }
            // The proxy's end of the connection goes as a process that dies leaves it (a reset
            // where bytes were left unread); the number then stands for /dev/null, which the
            // listener closes at its end.
            const int nothing = ::open("/dev/null", O_RDONLY);
            if (nothing >= 0) {
                ::dup2(nothing, conn);
                ::close(nothing);
            }
        });
    };
    testing::TempDir folder;
    const std::filesystem::path upload = folder.path() / "upload.bin";
    testing::write_file(upload, std::string(20 << 20, 'u'));
    const struct Row {
        const char* name;
        bool cut_reply;
        Path path;
    } rows[] = {
        {"a download, cut in its reply", true, Path::download},
        {"a read, cut in its reply", true, Path::poll},
        {"an upload, cut in its body", false, Path::creating},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<LoopbackConnections> proxy = dying(row.cut_reply);
        const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy->port());
        const ScopedEnvironment environment = proxy_variable("http_proxy", "http://" + proxy_address);
        const std::string url = "http://paid-video.test/c.mp4";
        auto client = make_curl_client();
        std::string message;
        try {
            if (row.path == Path::download) {
                DownloadRequest request;
                request.url = url;
                request.timeouts = Timeouts::uniform(std::chrono::seconds(20));
                client->download(request, folder.path() / "clip.mp4");
            } else {
                Request request;
                request.url = url;
                request.timeouts = Timeouts::uniform(std::chrono::seconds(20));
                if (row.path == Path::creating) {
                    request.method = "POST";
                    request.form = {FormPart::file_part("file", upload, "application/octet-stream")};
                }
                client->send(request);
            }
            ADD_FAILURE() << "no failure";
        } catch (const HttpError& e) {
            message = e.what();
        }
        EXPECT_EQ(message.rfind("经代理服务器 " + proxy_address + " 的网络传输中断：" + url + "（", 0), 0u) << message;
        EXPECT_NE(message.find("请检查代理服务器是否仍在运行（代理由环境变量 http_proxy 设置）后重试"), std::string::npos)
            << message;
    }
}

// The proxy is chosen from the environment as libcurl reads it, and named by its setting.
TEST(ProxyChoiceTest, TheEnvironmentsProxyIsChosenInLibcurlsOrder) {
    const struct Row {
        const char* name;
        ScopedEnvironment::Values environment;
        std::string url;
        std::string variable;  // empty: no proxy
        std::string address;
        bool credentials = false;
    } rows[] = {
        {"https_proxy for https", {{"https_proxy", "http://p1:3128"}, {"all_proxy", "http://p2:1"}}, "https://svc.test/v1",
         "https_proxy", "p1:3128"},
        {"HTTPS_PROXY when https_proxy is unset", {{"HTTPS_PROXY", "p3:8080"}}, "https://svc.test/v1", "HTTPS_PROXY", "p3:8080"},
        {"http_proxy for http", {{"http_proxy", "socks5h://u:pw@p4:1080/"}}, "http://svc.test/v1", "http_proxy", "p4:1080",
         true},
        {"never HTTP_PROXY", {{"HTTP_PROXY", "http://p5:1"}}, "http://svc.test/v1", "", ""},
        {"all_proxy when nothing else is set", {{"all_proxy", "http://p6:1"}}, "http://svc.test/v1", "all_proxy", "p6:1"},
        {"a variable set but empty is unset", {{"https_proxy", ""}, {"all_proxy", "http://p7:1"}}, "https://svc.test/v1",
         "all_proxy", "p7:1"},
        {"an empty https_proxy leaves HTTPS_PROXY", {{"https_proxy", ""}, {"HTTPS_PROXY", "http://p11:1"}},
         "https://svc.test/v1", "HTTPS_PROXY", "p11:1"},
        {"an empty all_proxy leaves ALL_PROXY", {{"all_proxy", ""}, {"ALL_PROXY", "http://p12:1"}}, "https://svc.test/v1",
         "ALL_PROXY", "p12:1"},
        {"an empty http_proxy leaves all_proxy", {{"http_proxy", ""}, {"all_proxy", "socks5h://p13:1"}},
         "http://svc.test/v1", "all_proxy", "p13:1"},
        {"an empty no_proxy leaves NO_PROXY", {{"https_proxy", "http://p14:1"}, {"no_proxy", ""}, {"NO_PROXY", "svc.test"}},
         "https://svc.test/v1", "", ""},
        {"loopback goes direct", {{"https_proxy", "http://p8:1"}}, "https://127.0.0.1:9/v1", "", ""},
        {"a host of no_proxy goes direct", {{"https_proxy", "http://p9:1"}, {"no_proxy", "other.test, .svc.test"}},
         "https://api.svc.test/v1", "", ""},
        {"NO_PROXY too", {{"https_proxy", "http://p9:1"}, {"NO_PROXY", "*"}}, "https://svc.test/v1", "", ""},
        {"a host no_proxy does not name", {{"https_proxy", "http://p10:1"}, {"no_proxy", "vc.test,10.0.0.0/8"}},
         "https://svc.test/v1", "https_proxy", "p10:1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScopedEnvironment::Values values;
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy", "NO_PROXY"})
            values.emplace_back(v, std::nullopt);
        for (const auto& set : row.environment)
            for (auto& value : values)
                if (value.first == set.first) value.second = set.second;
        const ScopedEnvironment environment(values);
        const ProxyChoice choice = environment_proxy(parse_url(row.url));
        EXPECT_EQ(choice.used(), !row.variable.empty());
        EXPECT_EQ(choice.variable, row.variable);
        EXPECT_EQ(choice.address, row.address);
        EXPECT_EQ(choice.has_credentials, row.credentials);
    }

    const struct Listed {
        const char* host;
        const char* list;
        bool named;
    } listed[] = {
        {"svc.test", "svc.test", true},        {"API.Svc.Test", "svc.test", true},  {"api.svc.test", ".svc.test", true},
        {"xsvc.test", "svc.test", false},      {"svc.test.", "svc.test", true},     {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},     {"10.1.2.3", "10.1.2.3", true},      {"::1", "::1", true},
        {"svc.test", "a.test  b.test,*", true}, {"svc.test", "", false},
    };
    for (const Listed& row : listed)
        EXPECT_EQ(no_proxy_names(row.host, row.list), row.named) << row.host << " in \"" << row.list << "\"";
}

// A creating request that timed out says so once, in the HTTP layer's words.
TEST(ProxyFailureWords, ACreatingTimeOutSaysSoOnce) {
    const ScopedEnvironment no_proxy = proxy_variable("no_proxy", "*");
    testing::CountingPeer silent("/v1/tasks", [](int) {
        testing::CountingPeer::Answer answer;
        answer.hold = std::chrono::seconds(30);
        return answer;
    });
    testing::CountingPeer trickling("/v1/tasks", [](int) {
        testing::CountingPeer::Answer answer;
        answer.reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n";
        answer.trickle = std::string(64, ' ');
        answer.pace = std::chrono::milliseconds(200);
        answer.hold = std::chrono::seconds(30);
        return answer;
    });
    const struct Row {
        const char* name;
        const testing::CountingPeer& peer;
        Timeouts timeouts;
        std::string words;  // before the address
    } rows[] = {
        {"no answer", silent, {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(1), {}},
         "等待响应超时：1 秒内没有收到数据（"},
        {"an answer that trickles", trickling,
         {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(1)},
         "等待响应超时：1 秒内未收完服务的回复（"},
    };
    auto client = make_curl_client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Request request;
        request.method = "POST";
        request.url = row.peer.base_url() + "/v1/tasks";
        request.json = Json{{"prompt", "P"}};
        request.timeouts = row.timeouts;
        const media::CreatingExchange x = media::send_creating(*client, request);
        EXPECT_EQ(x.outcome, media::CreatingExchange::Outcome::unconfirmed);
        EXPECT_EQ(x.reason, row.words + describe_url(request.url) + "）");
    }
}

// A web page in place of the panel's answer (a proxy's or a gateway's error page) is named as
// one, with its status, never quoted.
TEST(ProxyFailureWords, ZealmanNamesAWebPageWithoutQuotingIt) {
    StubServer panel;
    const std::string page =
        "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>";
    panel.queue("/api/workflow/config/U08", StubReply::text(page, 502, "text/html"));
    panel.queue("/api/workflow/config/U09", StubReply::text("面板维护中", 503));
    for (const auto& [workflow, words] :
         {std::pair<std::string, std::string>{"U08", "读取 Zealman 工作流配置失败（HTTP 502）：返回的是一个网页，不是 Zealman "
                                                     "面板的回答（可能来自代理服务器或网关）；请确认面板已启动、地址正确，以及代理设置"},
          {"U09", "读取 Zealman 工作流配置失败（HTTP 503）：面板维护中"}}) {
        SCOPED_TRACE(workflow);
        try {
            zealman::read_workflow_config(panel.url(), workflow);
            ADD_FAILURE() << "no failure";
        } catch (const zealman::ZealmanError& e) {
            EXPECT_EQ(std::string(e.what()), words);
        }
    }
}

}  // namespace proxy_words
}  // namespace
}  // namespace vantoro::http
