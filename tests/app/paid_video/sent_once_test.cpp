// A creating request reaches the service once per clip, whatever the service
// does with it at the wire, in every paid mode and through the dispatcher with
// its retries: a raw peer stands for the service at the creating path (every
// other request goes on to the mode's stub) and counts the arrivals there. A
// creating request answered by a redirect is not sent again (the redirect is
// not followed: unconfirmed); one that was taken and never answered is
// unconfirmed even when the service is gone afterwards, never "not connected".
// Either way the record or marker stays and the message names it.
#include "app/generation/video.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/paid_modes.h"
#include "tests/support/raw_reply_server.h"

#include <gtest/gtest.h>

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;
using Answer = CountingPeer::Answer;

std::string redirect(int status, const std::string& path) {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + path + "\r\nContent-Length: 0\r\n\r\n";
}

TEST(SentOnce, ACreatingRequestReachesTheServiceOnceWhateverItDoesWithIt) {
    ScopedFakeClock fake;
    const struct Row {
        const char* name;
        int redirect;       // the first answer's status; 0: none, the connection closed unanswered
        bool gone;          // the service gone once it took the request that follows
    } rows[] = {
        {"307, the redirected request taken on the same connection, then closed", 307, false},
        {"308, the redirected request taken on the same connection, then the service gone", 308, true},
        {"taken, then the service gone", 0, true},
    };
    for (const Row& row : rows) {
        for (auto& mode : every_paid_mode()) {
            SCOPED_TRACE(std::string(mode->name()) + ": " + row.name);
            const FreshClip clip;
            const std::string path = mode->create_path();
            CountingPeer peer(
                path,
                [&row, &path](int arrival) {
                    if (arrival == 1 && row.redirect) return Answer{redirect(row.redirect, path), true, false};
                    return Answer{"", false, row.gone};
                },
                mode->server().port());
            models::VideoConfig config = mode->config();
            config.base_url = peer.base_url();

            const DispatcherOutcome outcome = call_dispatcher(config, clip.target);
            EXPECT_EQ(peer.arrivals(), 1);
            EXPECT_EQ(mode->creations(), 0);
            const fs::path kept = mode->marker(clip.target).value_or(mode->record(clip.target));
            EXPECT_TRUE(fs::exists(kept)) << outcome.message;
            EXPECT_NE(outcome.kind, "ok");
            EXPECT_FALSE(holds(outcome.message, "无法连接")) << outcome.message;
            expect_unconfirmed_way_out(outcome.message, kept.filename().string());
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
