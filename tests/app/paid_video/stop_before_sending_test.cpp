// A clip stopped while its exchanges cannot reach the service yet (a port that drops the
// connection request, a TLS handshake that never ends, a proxy that takes the tunnel request
// and never answers) bought nothing: in every paid mode no record or submit marker stays to
// block the clip, nothing is called unconfirmed, and the next run buys it normally.
#include "app/generation/video.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/paid_modes.h"
#include "tests/support/polled_wait.h"
#include "tests/support/stalled_peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where a clip's first exchange waits before any byte of it can leave.
struct Stall {
    const char* name;
    std::unique_ptr<FullBacklogListener> dropped;
    std::unique_ptr<SilentPeer> silent;
    bool through_proxy = false;

    std::string base_url() const {
        if (dropped) return dropped->base_url();
        return through_proxy ? "https://api.example.com" : silent->https_url();
    }
    // True once the clip's exchange reached the place where it waits.
    bool waiting() const { return dropped || silent->heard() > 0; }
};

std::vector<Stall> stalls() {
    std::vector<Stall> out;
    out.push_back(Stall{"a port that drops the connection request", std::make_unique<FullBacklogListener>(), nullptr});
    out.push_back(Stall{"a TLS handshake that never ends", nullptr, std::make_unique<SilentPeer>()});
    out.push_back(Stall{"a proxy that takes the tunnel request and never answers", nullptr,
                        std::make_unique<SilentPeer>(), true});
    return out;
}

TEST(StopBeforeSending, AClipStoppedBeforeAnyByteLeftIsFreeAndTheNextRunBuysIt) {
    for (const Stall& stall : stalls()) {
        for (auto& mode : every_paid_mode()) {
            SCOPED_TRACE(std::string(mode->name()) + ": " + stall.name);
            const FreshClip clip;
            models::VideoConfig config = mode->config();
            config.base_url = stall.base_url();
            std::optional<ScopedProxyEnvironment> proxy;
            if (stall.through_proxy) proxy.emplace(stall.silent->proxy_address());

            std::atomic<bool> stop{false};
            auto call = std::async(std::launch::async, [&] {
                return call_dispatcher(config, clip.target, [&stop] { return stop.load(); });
            });
            ASSERT_TRUE(polled_until([&] { return stall.waiting(); }, 30s));
            stop = true;
            const DispatcherOutcome outcome = call.get();
            proxy.reset();

            EXPECT_EQ(outcome.kind, "error");
            EXPECT_FALSE(holds(outcome.message, "未确认")) << outcome.message;
            EXPECT_FALSE(fs::exists(mode->record(clip.target))) << outcome.message;
            if (const auto marker = mode->marker(clip.target)) {
                EXPECT_FALSE(fs::exists(*marker)) << outcome.message;
            }
            if (stall.silent) {
                EXPECT_EQ(stall.silent->http_requests(), 0);
            }
            EXPECT_EQ(mode->creations(), 0);

            // The next run, the service reachable, buys the clip once.
            const DispatcherOutcome next = call_dispatcher(mode->config(), clip.target);
            EXPECT_EQ(next.kind, "ok") << next.message;
            EXPECT_EQ(mode->creations(), 1);
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
