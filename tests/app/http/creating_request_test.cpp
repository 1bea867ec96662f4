// A request that creates a paid task reaches the wire at most once per call,
// whatever the peer does with it; and a failure after any byte of a request
// went out is never "not connected" and names the address that failed.
#include "app/http/http_client.h"

#include "tests/support/raw_reply_server.h"
#include "tests/support/stub_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantoro::http {
namespace {

using testing::closed_port;
using testing::CountingPeer;
using testing::RawReplyServer;
using testing::ScopedProxyEnvironment;
using testing::TestProxy;
using testing::StubReply;
using testing::StubServer;
using Answer = CountingPeer::Answer;

constexpr const char* CREATE = "/v1/tasks";

// A TLS peer on 127.0.0.1 with a certificate made here that nobody trusts: a
// client that checks certificates fails its first handshake.
// The message of a request that went out and was never answered; a failure of
// any other kind (above all "not connected") fails the test.
std::string sent_unanswered(HttpClient& client, const Request& request) {
    try {
        client.send(request);
        ADD_FAILURE() << "no failure";
    } catch (const HttpNotConnected& e) {
        ADD_FAILURE() << "sent, yet not connected: " << e.what();
    } catch (const HttpSentUnanswered& e) {
        return e.what();
    }
    return {};
}

class UntrustedTlsPeer {
public:
    UntrustedTlsPeer() {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        X509_free(cert);
        EVP_PKEY_free(key);

        fd_ = testing::loopback_listener(4, port_);
        thread_ = std::thread([this] {
            const int conn = ::accept(fd_, nullptr, nullptr);
            if (conn < 0) return;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, conn);
            SSL_accept(ssl);  // the client gives up on the certificate
            SSL_free(ssl);
            ::close(conn);
        });
    }
    ~UntrustedTlsPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    SSL_CTX* ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

std::string redirect(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + CREATE + "\r\nContent-Length: 0\r\n\r\n";
}

// The peer answers the creating POST, or takes it and closes unanswered; a
// redirected request taken on the same connection is closed unanswered (the
// peer still up, or gone). The request arrives once and the call ends with the
// redirect returned, or as sent but unanswered.
TEST(CreatingRequest, ReachesTheWireOnceWhateverThePeerDoes) {
    const struct Row {
        const char* name;
        Answer first;
        Answer then;
        int status;  // 0: HttpSentUnanswered
    } rows[] = {
        {"307, the redirected request taken, then closed", {redirect(307), true, false}, {}, 307},
        {"308, the redirected request taken, then closed", {redirect(308), true, false}, {}, 308},
        {"307, the redirected request taken, then the service gone", {redirect(307), true, false}, {"", false, true}, 307},
        {"taken, then closed unanswered", {}, {}, 0},
        {"taken, then the service gone", {"", false, true}, {}, 0},
    };
    auto client = make_curl_client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountingPeer peer(CREATE, [&row](int arrival) { return arrival == 1 ? row.first : row.then; });
        Request request;
        request.method = "POST";
        request.url = peer.base_url() + CREATE;
        request.headers = {{"Authorization", "Bearer sk-paid-1"}};
        request.json = Json{{"prompt", "P"}};
        request.follow_redirects = true;
        request.creates_task = true;
        if (row.status) {
            EXPECT_EQ(client->send(request).status, row.status);
        } else {
            const std::string message = sent_unanswered(*client, request);
            EXPECT_NE(message.find(describe_url(request.url)), std::string::npos) << message;
        }
        EXPECT_EQ(peer.arrivals(), 1);
    }
}

// A request redirected to an address that cannot be reached went out: sent but
// unanswered, named by the address that failed (a closed port; a keyed request
// sent to another origin whose certificate fails, before the key could go).
// A reply head with a line that never ends says so.
TEST(CreatingRequest, AFailureAfterSendingNamesWhereItFailed) {
    auto client = make_curl_client();
    StubServer stub;
    UntrustedTlsPeer untrusted;
    const std::string tls_address = untrusted.url("/tls");
    const std::string closed_address = "http://127.0.0.1:" + std::to_string(closed_port()) + "/gone";
    for (const std::string& target : {closed_address, tls_address}) {
        SCOPED_TRACE(target);
        StubReply moved = StubReply::text("", 307);
        moved.headers = {{"Location", target}};
        stub.queue("/old", moved);
        Request request;
        request.method = "POST";
        request.url = stub.url("/old");
        request.body = "{}";
        if (target == tls_address) request.headers = {{"Authorization", "Bearer sk-tls-1"}};
        request.follow_redirects = true;
        const std::string message = sent_unanswered(*client, request);
        EXPECT_NE(message.find("重定向到了 " + target), std::string::npos) << message;
        EXPECT_NE(message.find((target == tls_address ? "服务的 TLS 证书校验失败：" : "无法连接到服务：") + target),
                  std::string::npos)
            << message;
    }

    // Nothing went out: not connected, named as asked (an address without a path too).
    Request refused;
    refused.url = "http://127.0.0.1:" + std::to_string(closed_port());
    refused.creates_task = true;
    try {
        client->send(refused);
        ADD_FAILURE() << "no failure";
    } catch (const HttpNotConnected& e) {
        EXPECT_NE(std::string(e.what()).find("无法连接到服务：" + describe_url(refused.url)), std::string::npos) << e.what();
    }

    RawReplyServer endless("HTTP/1.1 200 OK\r\nX-Note: ", std::string(4096, 'a'), std::uint64_t{4} << 20);
    Request request;
    request.url = endless.url();
    try {
        client->send(request);
        ADD_FAILURE() << "no failure";
    } catch (const HttpReplyTooLarge& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("服务回复的头部过长"), std::string::npos) << message;
        EXPECT_EQ(message.find("memory"), std::string::npos) << message;
    }
}

// Through a proxy taken from the environment, only bytes sent to the service
// through a ready tunnel count as sent: a proxy that refuses the tunnel
// request (an HTTP proxy's CONNECT, a SOCKS proxy's handshake), drops it, or a TLS handshake inside the tunnel that fails, leaves
// the request unsent ("not connected", naming the proxy and what it
// answered). A proxy that took a plain-http request whole and then failed may
// have passed it on: sent but unanswered.
TEST(CreatingRequest, ThroughAProxyOnlyBytesThroughTheTunnelCountAsSent) {
    UntrustedTlsPeer untrusted;
    // A SOCKS 5 proxy that accepts none of the client's ways to authenticate (it wants a user name
    // and password, and none is set).
    RawReplyServer socks(std::string("\x05\xFF", 2));
    const int untrusted_port = std::stoi(untrusted.url("").substr(std::string("https://127.0.0.1:").size()));
    const struct Row {
        const char* name;
        std::string reply;   // the proxy's answer to a tunnel request
        std::string inside;  // its answer to the client's TLS hello inside the tunnel
        int tunnel_port;     // the tunnel is made to this peer instead
        bool plain;         // a plain-http request, forwarded by the proxy
        const char* said;   // in the message; nothing: sent but unanswered
        int socks_port = 0; // the proxy is this SOCKS 5 peer instead
    } rows[] = {
        {"tunnel refused, 403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "", 0, false, "代理回复 HTTP 403"},
        {"tunnel refused, 502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", "", 0, false,
         "代理回复 HTTP 502"},
        {"tunnel request dropped", "", "", 0, false, "未回复就断开了连接"},
        {"a peer that is not TLS inside the tunnel", "HTTP/1.1 200 Connection established\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n\r\n", 0, false, "与服务建立安全连接失败"},
        {"a certificate nobody trusts inside the tunnel", "", "", untrusted_port, false, "与服务建立安全连接失败"},
        {"plain http taken whole by the proxy, then closed", "", "", 0, true, nullptr},
        {"a SOCKS proxy that wants a user name and password", "", "", 0, false, "要求填写代理的用户名和密码",
         socks.port()},
    };
    auto client = make_curl_client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestProxy proxy(row.reply, row.inside, row.tunnel_port);
        const int proxy_port = row.socks_port ? row.socks_port : proxy.port();
        ScopedProxyEnvironment environment(row.socks_port ? "socks5h://127.0.0.1:" + std::to_string(proxy_port)
                                                          : proxy.address());
        Request request;
        request.method = "POST";
        request.url = std::string(row.plain ? "http" : "https") + "://paid-video.test" + CREATE;
        if (!row.plain) request.headers = {{"Authorization", "Bearer sk-paid-1"}};
        request.json = Json{{"prompt", "P"}};
        request.creates_task = true;
        if (!row.said) {
            const std::string message = sent_unanswered(*client, request);
            EXPECT_NE(message.find(describe_url(request.url)), std::string::npos) << message;
            EXPECT_EQ(proxy.plain_requests(), 1);
            continue;
        }
        try {
            client->send(request);
            ADD_FAILURE() << "no failure";
        } catch (const HttpNotConnected& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("代理服务器 127.0.0.1:" + std::to_string(proxy_port)), std::string::npos) << message;
            EXPECT_NE(message.find(row.said), std::string::npos) << message;
            EXPECT_NE(message.find(describe_url(request.url)), std::string::npos) << message;
        } catch (const HttpError& e) {
            ADD_FAILURE() << "not sent, yet not \"not connected\": " << e.what();
        }
        EXPECT_EQ(proxy.tunnel_requests(), row.socks_port ? 0 : 1);
    }
}

// The Latin words of `message` once the addresses in `quoted` are taken out, but for the names
// a Chinese text keeps (HTTP, TLS, SOCKS, the proxy variables https_proxy and http_proxy).
std::vector<std::string> english_words(std::string message, const std::vector<std::string>& quoted) {
    for (const std::string& q : quoted)
        for (auto at = message.find(q); !q.empty() && at != std::string::npos; at = message.find(q)) message.erase(at, q.size());
    static const std::set<std::string> kept = {"HTTP", "HTTPS", "TLS", "SOCKS", "https", "http", "proxy"};
    std::vector<std::string> words;
    std::string word;
    for (const char c : message + " ") {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            word.push_back(c);
        } else if (!word.empty()) {
            if (!kept.count(word)) words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// A host name that cannot be resolved, refused by the system's resolver itself: a label of 64
// characters is longer than a DNS name allows, so no query leaves the machine (the reserved
// .invalid ending alone would still ask the configured name server).
std::string unresolvable_host() { return std::string(64, 'a') + ".invalid"; }

// Every failure of an exchange is told in Chinese, one wording per kind of failure, never in
// libcurl's English ("Couldn't connect to server", "Could not resolve host", "Empty reply from
// server", a SOCKS text, "SSL_ERROR_SYSCALL"), directly and through a proxy.
TEST(HttpFailureWords, EachKindOfFailureIsToldInChinese) {
    StubServer plain;
    plain.queue("/gone", StubReply::dropped());
    UntrustedTlsPeer untrusted;
    RawReplyServer socks(std::string("\x05\xFF", 2));  // accepts none of the client's ways to authenticate
    TestProxy dropping("");
    TestProxy not_tls_inside("HTTP/1.1 200 Connection established\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n");
    TestProxy forwarding_then_closing("");
    const std::string loopback = "http://127.0.0.1:";
    const struct Row {
        const char* name;
        std::string url;
        std::string proxy;  // the proxy of the environment, none when empty
        const char* words;  // the wording of the failure's kind
    } rows[] = {
        {"refused: nothing listens on the port", loopback + std::to_string(closed_port()) + "/v1", "", "连接被拒绝"},
        {"name not found", "http://" + unresolvable_host() + "/v1", "", "找不到该主机名"},
        {"TLS asked of a plain-HTTP port", "https://127.0.0.1:" + std::to_string(plain.port()) + "/v1", "",
         "安全连接（TLS）握手失败"},
        {"a certificate nobody trusts", untrusted.url("/v1"), "", "证书未通过校验"},
        {"closed in the middle of the reply", plain.url("/gone"), "", "回复没有收完，连接就断开了"},
        {"a SOCKS proxy that wants a user name and password", "https://paid-video.test/v1",
         "socks5h://127.0.0.1:" + std::to_string(socks.port()), "要求填写代理的用户名和密码"},
        {"a proxy that drops the tunnel request", "https://paid-video.test/v1", dropping.address(),
         "未回复就断开了连接，未能连接到 https://paid-video.test/v1（接收数据时连接中断）"},
        {"a peer that is not TLS inside the tunnel", "https://paid-video.test/v1", not_tls_inside.address(),
         "安全连接（TLS）握手失败"},
        {"a proxy that takes a plain request and closes", "http://paid-video.test/v1", forwarding_then_closing.address(),
         "没有返回任何数据就断开了连接"},
        {"a proxy whose name is not found", "https://paid-video.test/v1", "http://" + unresolvable_host() + ":8080",
         "找不到代理服务器的主机名"},
    };
    auto client = make_curl_client();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without a proxy of its own, a row asks for none, whatever the test's environment names.
        std::optional<ScopedProxyEnvironment> environment;
        std::optional<testing::ScopedEnvironment> no_proxy;
        if (!row.proxy.empty()) {
            environment.emplace(row.proxy);
        } else {
            no_proxy.emplace(testing::ScopedEnvironment::Values{{"http_proxy", std::nullopt},
                                                                {"https_proxy", std::nullopt},
                                                                {"HTTPS_PROXY", std::nullopt},
                                                                {"all_proxy", std::nullopt},
                                                                {"ALL_PROXY", std::nullopt}});
        }
        Request request;
        request.url = row.url;
        request.timeouts = Timeouts::uniform(std::chrono::seconds(20));
        try {
            client->send(request);
            ADD_FAILURE() << "no failure";
        } catch (const HttpError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(row.words), std::string::npos) << message;
            const std::string proxy_peer = row.proxy.empty() ? std::string() : row.proxy.substr(row.proxy.find("://") + 3);
            // The form of a proxy's setting, shown as the user wrote its kind ("socks5h://").
            const std::string proxy_kind = row.proxy.empty() ? std::string() : row.proxy.substr(0, row.proxy.find("://") + 3);
            EXPECT_EQ(english_words(message, {describe_url(row.url), proxy_peer, unresolvable_host(), proxy_kind}),
                      std::vector<std::string>{})
                << message;
        }
    }
}

}  // namespace
}  // namespace vantoro::http
