// A clip's stop after its creating request reached the service waits for the
// answer, and any creating exchange ends by itself within its overall bound,
// however the service draws its answer out: a raw peer stands for the service at
// the creating path (every other request goes on to the mode's stub), answers
// late, a byte at a time (each byte resetting the wait for data) or not at all,
// and notes whether the client closed the connection before the peer would have
// given up. An answer that never comes leaves the submission unconfirmed: the
// record or submit marker stays (the request may have made a task), the message
// names it, and nothing is sent again.
#include "app/http/awaited_answers.h"
#include "app/media/creating_reply.h"
#include "app/generation/video.h"
#include "tests/support/fake_clock.h"
#include "tests/support/forked_child.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/paid_modes.h"
#include "tests/support/polled_wait.h"
#include "tests/support/raw_reply_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = CountingPeer::Answer;

// How long the peer draws an answer out before it closes the connection itself: far
// longer than a stop or the bounds below take, far shorter than the modes' own limits.
constexpr std::chrono::milliseconds GIVE_UP = 15s;

// A 2xx answer naming a task, were it ever sent whole: its head at once, then its body.
const std::string TASK_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n";
const std::string TASK_BODY = "{\"id\": \"task-9\", \"task_id\": \"task-9\"}  ";

// Until the peer saw the drawn-out answer end, by the client's hang-up or its own giving up.
bool answer_ended(const CountingPeer& peer) {
    return peer.wait_until([](const CountingPeer& p) { return p.hang_ups() + p.give_ups() > 0; });
}

// A clip's stop that comes once its creating request reached the service waits for the answer
// instead of cutting it: an answer that comes is recorded as if no stop had come, so the next
// run resumes the task, free; when the user stops waiting (the window's choice while it waits),
// the submission stays unconfirmed, its record or marker named.
TEST(CreatingStop, AStopAfterTheRequestLeftAwaitsItsAnswerInEveryMode) {
    ScopedFakeClock fake;
    const struct Row {
        const char* name;
        bool answers;
    } rows[] = {
        {"the service answers 3 s after the create", true},
        {"the user stops waiting for an answer that does not come", false},
    };
    for (const Row& row : rows) {
        for (auto& mode : every_paid_mode()) {
            SCOPED_TRACE(std::string(mode->name()) + ": " + row.name);
            const FreshClip clip;
            CountingPeer peer(
                mode->create_path(),
                [&row](int) {
                    Answer answer;
                    if (row.answers) {
                        answer.delay = 3s;
                        answer.relay = true;
                    } else {
                        answer.hold = GIVE_UP;
                    }
                    return answer;
                },
                mode->server().port());
            models::VideoConfig config = mode->config();
            config.base_url = peer.base_url();

            std::atomic<bool> stop{false};
            auto call = std::async(std::launch::async, [&] {
                return call_dispatcher(config, clip.target, [&stop] { return stop.load(); });
            });
            const bool under_way = peer.wait_until([](const CountingPeer& p) { return p.arrivals() == 1; });
            stop = true;
            if (!row.answers) {
                // The window waits for the answer on its way; the user stops waiting.
                EXPECT_TRUE(polled_until([] { return http::awaited_answers() > 0; }, 30s));
                http::stop_awaiting();
            }
            const DispatcherOutcome outcome = call.get();
            ASSERT_TRUE(under_way) << outcome.message;
            EXPECT_EQ(peer.arrivals(), 1);
            if (row.answers) {
                EXPECT_EQ(peer.hang_ups(), 0) << outcome.message;
                EXPECT_EQ(mode->creations(), 1) << outcome.message;
                EXPECT_FALSE(holds(outcome.message, "未确认")) << outcome.message;
                // The next run resumes the task it bought: nothing is bought again.
                const DispatcherOutcome next = call_dispatcher(mode->config(), clip.target);
                EXPECT_EQ(next.kind, "ok") << next.message;
                EXPECT_EQ(mode->creations(), 1);
            } else {
                EXPECT_TRUE(answer_ended(peer));
                EXPECT_EQ(peer.hang_ups(), 1) << outcome.message;
                EXPECT_EQ(mode->creations(), 0);
                const fs::path kept = mode->marker(clip.target).value_or(mode->record(clip.target));
                EXPECT_TRUE(fs::exists(kept)) << outcome.message;
                EXPECT_EQ(outcome.kind, "error");
                EXPECT_TRUE(holds(outcome.message, "已停止等待回复")) << outcome.message;
                expect_unconfirmed_way_out(outcome.message, kept.filename().string());
            }
        }
    }
}

// The bound of the whole exchange ends an answer whose every byte comes within the wait for
// data: each phase 1 s, the answer a byte each 0.3 s.
TEST(CreatingStop, ACreatingExchangeEndsWithinItsOverallBound) {
    CountingPeer peer("/v1/tasks", [](int) { return Answer{TASK_HEAD, false, false, TASK_BODY, 300ms, GIVE_UP}; });
    http::Request request;
    request.method = "POST";
    request.url = peer.base_url() + "/v1/tasks";
    request.json = Json{{"prompt", "P"}};
    request.timeouts = http::Timeouts::uniform(1s);
    EXPECT_EQ(media::creating_exchange_limit(request.timeouts), 3s);
    const auto client = http::make_curl_client();
    const media::CreatingExchange x = media::send_creating(*client, request);
    EXPECT_EQ(x.outcome, media::CreatingExchange::Outcome::unconfirmed);
    EXPECT_TRUE(holds(x.reason, "等待响应超时")) << x.reason;
    EXPECT_TRUE(holds(x.reason, "3 秒内未收完服务的回复")) << x.reason;
    EXPECT_TRUE(answer_ended(peer));
    EXPECT_EQ(peer.hang_ups(), 1) << x.reason;
    EXPECT_EQ(peer.arrivals(), 1);
}

// Once purchases ended (the window that made the work was closed over it, or the program is
// ending), no creating request starts in any mode, and the clip is left as free as before: no
// record or submit marker stays to block its next run.
TEST(CreatingStop, NoCreatingRequestStartsOnceThePurchasesEndedAndTheClipStaysFree) {
    const struct Row {
        const char* name;
        bool program_ending;
    } rows[] = {
        {"the closed window's gate on the calling thread", false},
        {"the program's end, on any thread", true},
    };
    for (const Row& row : rows) {
        for (auto& mode : every_paid_mode()) {
            SCOPED_TRACE(std::string(mode->name()) + ": " + row.name);
            const FreshClip clip;
            const auto refused_and_free = [&] {
                const DispatcherOutcome outcome = call_dispatcher(mode->config(), clip.target);
                const bool free = !fs::exists(mode->record(clip.target)) &&
                                  !(mode->marker(clip.target) && fs::exists(*mode->marker(clip.target)));
                return outcome.kind == "error" && free ? 0 : 1;
            };
            int code = 0;
            if (row.program_ending) {
                // The end is for good: it is shown in a process of its own.
                code = run_forked([&] {
                    media::end_purchases();
                    return std::async(std::launch::async, refused_and_free).get();
                });
            } else {
                const media::PurchaseGate closed([] { return true; });
                code = refused_and_free();
            }
            EXPECT_EQ(code, 0);
            EXPECT_EQ(mode->creations(), 0);
            EXPECT_TRUE(mode->server().requests(mode->create_path()).empty());
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
