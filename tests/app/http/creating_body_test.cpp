// Where a creating request's body is when a stop or a limit comes decides what it bought: before
// its last byte left, nothing (the service never had the whole request), so it is not sent and
// the next call buys normally; after, the service may be making the task, so a stop waits for
// the answer (up to AWAITED_ANSWER_BOUND) and hands it over as if no stop had come. A large body
// on a slow uplink is given its upload time, as every other request is.
#include "app/http/awaited_answers.h"
#include "app/http/http_client.h"
#include "app/media/creating_reply.h"
#include "app/pipeline/job_registry.h"

#include "tests/support/polled_wait.h"
#include "tests/support/raw_reply_server.h"
#include "tests/support/uplink_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace vantoro::http {
namespace {

using namespace std::chrono_literals;
using testing::polled_until;
using testing::CountingPeer;
using testing::UplinkPeer;
using Outcome = media::CreatingExchange::Outcome;

bool says(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string BODY_TASK_REPLY =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
    "{\"task_id\": \"t-1\"}\n";

Request body_request(const std::string& base_url, std::size_t body_bytes, Timeouts timeouts) {
    Request request;
    request.method = "POST";
    request.url = base_url + "/v1/tasks";
    request.json = Json{{"prompt", std::string(body_bytes, 'p')}};
    request.headers = {{"Authorization", "Bearer sk-body-test"}};
    request.timeouts = timeouts;
    return request;
}

// A stop, and where the request was when it came.
TEST(CreatingBody, AStopSortsTheRequestByWhetherItsBodyLeft) {
    const auto client = make_curl_client();
    const struct Row {
        const char* name;
        // The body never leaves whole (12 MB into an uplink that takes nothing past the head).
        bool stalled;
        // Once the stop came, the service's answer (after `delay`), or the user stops waiting.
        bool answers;
        Outcome outcome;
        const char* reason;
    } rows[] = {
        {"a stop while the body is still going out", true, false, Outcome::not_sent, "不会扣费"},
        {"a stop after the body left, the answer 3 s later", false, true, Outcome::answered, ""},
        {"a stop after the body left, the user stops waiting", false, false, Outcome::unconfirmed, "已停止等待回复"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<UplinkPeer> uplink;
        std::optional<CountingPeer> service;
        std::string base;
        if (row.stalled) {
            uplink.emplace(0, BODY_TASK_REPLY);
            base = uplink->base_url();
        } else {
            service.emplace("/v1/tasks", [&row](int) {
                CountingPeer::Answer answer;
                if (row.answers) {
                    answer.delay = 3s;
                    answer.reply = BODY_TASK_REPLY;
                } else {
                    answer.hold = 60s;
                }
                return answer;
            });
            base = service->base_url();
        }
        Request request = body_request(base, row.stalled ? 12u << 20 : 100, Timeouts::uniform(60s));
        std::atomic<bool> stop{false};
        request.stop = [&stop] { return stop.load(); };
        auto call = std::async(std::launch::async, [&] { return media::send_creating(*client, request); });
        if (row.stalled) {
            ASSERT_TRUE(uplink->wait_until([](const UplinkPeer& p) { return p.heads() == 1; }));
        } else {
            ASSERT_TRUE(service->wait_until([](const CountingPeer& p) { return p.arrivals() == 1; }));
            ASSERT_TRUE(polled_until([] { return awaited_answers() == 1; }, 60s));
        }
        stop = true;
        if (!row.stalled && !row.answers) {
            std::this_thread::sleep_for(500ms);  // the stop was seen, and the answer is still awaited
            EXPECT_EQ(awaited_answers(), 1);
            stop_awaiting();
        }
        ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
        const media::CreatingExchange x = call.get();
        EXPECT_EQ(x.outcome, row.outcome) << x.reason;
        EXPECT_TRUE(says(x.reason, row.reason)) << x.reason;
        if (row.outcome == Outcome::answered) {
            EXPECT_EQ(x.reply.value("task_id", ""), "t-1");
        }
        if (row.outcome == Outcome::not_sent) {
            EXPECT_THROW(x.rethrow(), pipeline::PipelineCancelled);
            EXPECT_EQ(uplink->whole_requests(), 0);
        }
        if (service) {
            EXPECT_EQ(service->arrivals(), 1);
            // The peer sees the hang-up when its read ends, which may come a moment after the call returned.
            if (row.answers)
                EXPECT_EQ(service->hang_ups(), 0);
            else
                EXPECT_TRUE(service->wait_until([](const CountingPeer& p) { return p.hang_ups() == 1; }));
        }
        EXPECT_TRUE(wait_for_awaited_answers(10s));
        EXPECT_EQ(awaited_answers(), 0);
    }
}

// An answer that does not come is awaited AWAITED_ANSWER_BOUND after the stop, not longer:
// then the submission is unconfirmed.
TEST(CreatingBody, AnAnswerIsAwaitedForItsBoundAfterTheStop) {
    CountingPeer service("/v1/tasks", [](int) {
        CountingPeer::Answer answer;
        answer.hold = 120s;
        return answer;
    });
    Request request = body_request(service.base_url(), 100, Timeouts::uniform(300s));
    std::atomic<bool> stop{false};
    request.stop = [&stop] { return stop.load(); };
    const auto client = make_curl_client();
    auto call = std::async(std::launch::async, [&] { return media::send_creating(*client, request); });
    ASSERT_TRUE(service.wait_until([](const CountingPeer& p) { return p.arrivals() == 1; }));
    const auto stopped_at = std::chrono::steady_clock::now();
    stop = true;
    const media::CreatingExchange x = call.get();
    const auto waited = std::chrono::steady_clock::now() - stopped_at;
    EXPECT_EQ(x.outcome, Outcome::unconfirmed) << x.reason;
    EXPECT_TRUE(says(x.reason, "停止后 30 秒内未收到服务的回复")) << x.reason;
    EXPECT_GE(waited, AWAITED_ANSWER_BOUND);
    EXPECT_LT(waited, 100s);
    EXPECT_TRUE(service.wait_until([](const CountingPeer& p) { return p.hang_ups() == 1; }));
}

// A large creating request through a slow uplink: its bound includes its upload at the slowest
// pace taken, and a limit that runs out before its body left is not sent.
TEST(CreatingBody, ALargeBodyOnASlowUplinkIsGivenItsUploadTime) {
    const auto client = make_curl_client();
    const struct Row {
        const char* name;
        std::uint64_t pace;  // bytes a second the uplink takes; 0: nothing past the head
        std::size_t body;
        Timeouts timeouts;
        Outcome outcome;
        const char* says;
    } rows[] = {
        // Its phases once (10 s) are too short for 16 MB at 1 MB/s (16 s); its upload at
        // 16 KB/s (1024 s) is not.
        {"16 MB at 1 MB/s", 1u << 20, 16u << 20, Timeouts{1s, 3s, 6s, 0ms}, Outcome::answered, ""},
        {"16 MB into an uplink that stalls", 0, 16u << 20, Timeouts{1s, 1s, 10s, 0ms}, Outcome::not_sent,
         "请求未发完"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UplinkPeer uplink(row.pace, BODY_TASK_REPLY);
        const Request request = body_request(uplink.base_url(), row.body, row.timeouts);
        const media::CreatingExchange x = media::send_creating(*client, request);
        EXPECT_EQ(x.outcome, row.outcome) << x.reason;
        EXPECT_TRUE(says(x.reason, row.says)) << x.reason;
        EXPECT_FALSE(says(x.reason, "等待响应超时")) << x.reason;
        if (row.outcome == Outcome::not_sent) {
            EXPECT_TRUE(says(x.reason, "不会扣费")) << x.reason;
            EXPECT_EQ(uplink.whole_requests(), 0);
        } else {
            EXPECT_EQ(uplink.whole_requests(), 1);
        }
    }
    EXPECT_EQ(media::creating_exchange_limit(Timeouts::uniform(1s), 10 * UPLOAD_MIN_BYTES_PER_SECOND), 13s);
}

}  // namespace
}  // namespace vantoro::http
