// A proxy taken from the environment that fails before the service is
// reached (it refuses the tunnel, drops it, or the TLS handshake inside it
// fails) leaves nothing of the creating request at the service: in every paid
// mode, through the dispatcher with its retries, no record or marker is kept,
// the message names the proxy and what it answered, and a later run over a
// working path buys exactly one task. So does a proxy that is not running
// (its connection refused, nothing sent).
#include "app/generation/video.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/raw_reply_server.h"
#include "tests/support/stub_video_services.h"

#include <gtest/gtest.h>

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;

// The mode's service under a name that is not loopback, so that the request
// goes through the proxy (which alone is connected to, on 127.0.0.1).
std::string behind_proxy(const std::string& base_url) {
    const std::size_t authority = base_url.find("://") + 3;
    const std::size_t path = base_url.find('/', authority);
    return "https://paid-video.test" + (path == std::string::npos ? std::string() : base_url.substr(path));
}

TEST(ProxyBeforeTheService, NothingIsKeptAndALaterRunBuysOne) {
    ScopedFakeClock fake;
    const struct Row {
        const char* name;
        std::string reply;   // the proxy's answer to the tunnel request
        std::string inside;  // the answer to the client's TLS hello inside the tunnel
        const char* said;    // in the message besides the proxy's address
        bool running = true;  // false: nothing listens at the proxy's address
        // Written before the proxy's address in its setting, when not "http://": a setting that
        // cannot be used, never handed on (the message names the variable, the proxy hears nothing).
        std::string written = "http://";
    } rows[] = {
        {"403", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", "", "代理回复 HTTP 403"},
        {"502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", "", "代理回复 HTTP 502"},
        {"dropped", "", "", "未回复就断开了连接"},
        {"TLS broken inside the tunnel", "HTTP/1.1 200 Connection established\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n\r\n", "与服务建立安全连接失败"},
        {"not running", "", "", "无法连接到代理服务器：127.0.0.1:", false},
        {"a kind no proxy can be", "HTTP/1.1 200 Connection established\r\n\r\n", "", "代理不能是这种协议", true,
         "ftp://"},
        {"a password with an unencoded /", "HTTP/1.1 200 Connection established\r\n\r\n", "",
         "的值无法读作代理地址", true, "http://pxuser:Abc/123@"},
    };
    for (const Row& row : rows) {
        for (auto& mode : every_paid_mode()) {
            SCOPED_TRACE(std::string(mode->name()) + ": " + row.name);
            const FreshClip clip;
            DispatcherOutcome outcome;
            {
                TestProxy proxy(row.reply, row.inside);
                const bool usable = row.written == "http://";
                ScopedProxyEnvironment environment(
                    row.written + "127.0.0.1:" + std::to_string(row.running ? proxy.port() : closed_port()));
                models::VideoConfig config = mode->config();
                config.base_url = behind_proxy(config.base_url);
                outcome = call_dispatcher(config, clip.target);
                EXPECT_NE(outcome.kind, "ok");
                if (!usable) {
                    EXPECT_EQ(proxy.tunnel_requests() + proxy.plain_requests(), 0);
                    EXPECT_TRUE(holds(outcome.message, "环境变量 https_proxy")) << outcome.message;
                    EXPECT_FALSE(holds(outcome.message, "Abc")) << outcome.message;
                } else if (row.running) {
                    EXPECT_GE(proxy.tunnel_requests(), 1);
                    EXPECT_TRUE(holds(outcome.message, "代理服务器 127.0.0.1:" + std::to_string(proxy.port())))
                        << outcome.message;
                }
                EXPECT_TRUE(holds(outcome.message, row.said)) << outcome.message;
                EXPECT_FALSE(holds(outcome.message, "未确认")) << outcome.message;
            }
            EXPECT_EQ(mode->server().request_count(), 0u);
            EXPECT_FALSE(fs::exists(mode->record(clip.target)));
            if (const auto marker = mode->marker(clip.target)) {
                EXPECT_FALSE(fs::exists(*marker));
            }

            const DispatcherOutcome later = call_dispatcher(mode->config(), clip.target);
            EXPECT_EQ(later.kind, "ok") << later.message;
            EXPECT_EQ(mode->creations(), 1);
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
