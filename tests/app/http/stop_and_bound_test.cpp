// A stop ends an exchange at any point, and says whether anything of the request left: while
// the connection is still being made (a port that drops the connection request, a TLS
// handshake that never ends, a proxy that takes the tunnel request and never answers) nothing
// did, and a creating request stopped so is "not sent". Every exchange is bounded as a whole:
// a reply or a download whose bytes trickle in, each just in time for the wait for data, ends
// by itself, and a stop ends it too.
#include "app/http/awaited_answers.h"
#include "app/http/http_client.h"
#include "app/media/creating_reply.h"
#include "app/pipeline/job_registry.h"

#include "tests/support/polled_wait.h"
#include "tests/support/raw_reply_server.h"
#include "tests/support/stalled_peers.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <future>
#include <memory>

// A name server that never answers, for one name: this program's own getaddrinfo (libcurl's
// resolver thread calls it) waits for the look-up of SILENT_NAME as a resolver whose server is
// silent waits, then gives up; every other name is looked up as always. Nothing is asked of
// any name server for it.
namespace silent_lookup {
constexpr const char* SILENT_NAME = "silent-name-server.invalid";
constexpr std::chrono::seconds GIVES_UP_AFTER{15};
std::atomic<int> started{0};
}  // namespace silent_lookup

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) noexcept {
    if (node != nullptr && std::strcmp(node, silent_lookup::SILENT_NAME) == 0) {
        ++silent_lookup::started;
        std::this_thread::sleep_for(silent_lookup::GIVES_UP_AFTER);
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real != nullptr ? real(node, service, hints, result) : EAI_FAIL;
}

namespace vantoro::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CountingPeer;
using testing::polled_until;

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Where a request waits before any byte of it can leave, and how to see it waits there.
struct Stall {
    const char* name;
    std::unique_ptr<testing::FullBacklogListener> dropped;
    std::unique_ptr<testing::SilentPeer> silent;
    std::unique_ptr<testing::ScopedProxyEnvironment> proxy;
    std::string url;
    // True once the request reached the place where it waits.
    std::function<bool()> waiting;
};

std::vector<Stall> stalls() {
    std::vector<Stall> out;
    {
        Stall s{"a port that drops the connection request", std::make_unique<testing::FullBacklogListener>()};
        s.url = s.dropped->base_url() + "/v1/tasks";
        s.waiting = [] { return true; };  // it can only wait
        out.push_back(std::move(s));
    }
    {
        Stall s{"a TLS handshake that never ends", nullptr, std::make_unique<testing::SilentPeer>()};
        s.url = s.silent->https_url() + "/v1/tasks";
        auto* peer = s.silent.get();
        s.waiting = [peer] { return peer->heard() > 0; };
        out.push_back(std::move(s));
    }
    {
        Stall s{"a proxy that takes the tunnel request and never answers", nullptr,
                std::make_unique<testing::SilentPeer>()};
        s.proxy = std::make_unique<testing::ScopedProxyEnvironment>(s.silent->proxy_address());
        s.url = "https://api.example.com/v1/tasks";
        auto* peer = s.silent.get();
        s.waiting = [peer] { return peer->heard() > 0; };
        out.push_back(std::move(s));
    }
    return out;
}

// How an exchange that a stop may end did end: "returned", "not sent", or "other: " and what
// went wrong.
std::string how_sending_ended(const std::function<void()>& exchange) {
    try {
        exchange();
        return "returned";
    } catch (const HttpCancelledUnsent&) {
        return "not sent";
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

TEST(StopBeforeSending, AStopWhileTheConnectionIsBeingMadeSendsNothing) {
    const auto client = make_curl_client();
    for (Stall& stall : stalls()) {
        SCOPED_TRACE(stall.name);
        const auto stopped = std::make_shared<std::atomic<bool>>(false);
        Request request;
        request.method = "POST";
        request.url = stall.url;
        request.json = Json{{"prompt", "P"}};
        request.headers = {{"Authorization", "Bearer sk-stop-test"}};
        request.timeouts = Timeouts::uniform(60s);
        request.stop = [stopped] { return stopped->load(); };

        // A plain request: the stop is told apart as not sent.
        auto plain = std::async(std::launch::async, [&] { return how_sending_ended([&] { client->send(request); }); });
        ASSERT_TRUE(polled_until(stall.waiting, 30s));
        *stopped = true;
        EXPECT_EQ(plain.get(), "not sent");

        // A creating request: not sent, its error the run's cancellation, so the caller drops
        // its record and the next run buys normally.
        *stopped = false;
        auto creating = std::async(std::launch::async, [&] { return media::send_creating(*client, request); });
        ASSERT_TRUE(polled_until(stall.waiting, 30s));
        *stopped = true;
        const media::CreatingExchange x = creating.get();
        EXPECT_EQ(x.outcome, media::CreatingExchange::Outcome::not_sent) << x.reason;
        EXPECT_THROW(x.rethrow(), pipeline::PipelineCancelled);
        if (stall.silent) {
            EXPECT_EQ(stall.silent->http_requests(), 0);
        }
    }
}

// A stop during a name look-up that never ends (a name server that never answers) ends the
// exchange as promptly as a stop in any other phase: nothing waits for the look-up, which
// ends by itself. Nothing was sent.
TEST(StopBeforeSending, AStopDuringANameLookUpEndsAtOnce) {
    const auto client = make_curl_client();
    testing::TempDir dir;
    const std::string url = "https://" + std::string(silent_lookup::SILENT_NAME) + "/v1/tasks";
    const struct Row {
        const char* name;
        std::function<std::string(const std::function<bool()>& stop)> exchange;  // how it ended
    } rows[] = {
        {"a read",
         [&](const std::function<bool()>& stop) {
             Request request;
             request.url = url;
             request.timeouts = Timeouts::uniform(60s);
             request.stop = stop;
             return how_sending_ended([&] { client->send(request); });
         }},
        {"a creating request, the thread's stop",
         [&](const std::function<bool()>& stop) {
             const ScopedStop scope(stop);
             Request request;
             request.method = "POST";
             request.url = url;
             request.json = Json{{"prompt", "P"}};
             request.headers = {{"Authorization", "Bearer sk-lookup-test"}};
             request.timeouts = Timeouts::uniform(60s);
             const media::CreatingExchange x = media::send_creating(*client, request);
             return x.outcome == media::CreatingExchange::Outcome::not_sent ? std::string("not sent")
                                                                            : "other: " + x.reason;
         }},
        {"a download",
         [&](const std::function<bool()>& stop) {
             DownloadRequest request;
             request.url = url;
             request.timeouts = Timeouts::uniform(60s);
             request.stop = stop;
             return how_sending_ended([&] { client->download(request, dir / "clip.mp4"); });
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = silent_lookup::started.load();
        const auto stopped = std::make_shared<std::atomic<bool>>(false);
        auto ended = std::async(std::launch::async, [&row, stopped] {
            const std::string end = row.exchange([stopped] { return stopped->load(); });
            return std::make_pair(end, std::chrono::steady_clock::now());
        });
        ASSERT_TRUE(polled_until([&] { return silent_lookup::started.load() > before; }, 30s));
        const auto stop_at = std::chrono::steady_clock::now();
        *stopped = true;
        const auto [end, ended_at] = ended.get();
        EXPECT_EQ(end, "not sent");
        // A stop is asked every quarter of a second; the bound is far above it and far below
        // the look-up's own end.
        EXPECT_LT(ended_at - stop_at, std::chrono::seconds(5));
        EXPECT_TRUE(testing::names_in(dir.path()).empty());
    }
}

// Once the request went out, a stop leaves it unconfirmed: the service may have acted on it.
// Once the request went out, a stop never makes it "not sent": the service may have acted on
// it. Its answer is awaited; given up, the request is unconfirmed.
TEST(StopBeforeSending, AStopAfterTheRequestLeftIsNotNotSent) {
    CountingPeer peer("/v1/tasks", [](int) { return CountingPeer::Answer{"", false, false, "", 0ms, 30s}; });
    const auto client = make_curl_client();
    std::atomic<bool> stopped{false};
    Request request;
    request.method = "POST";
    request.url = peer.base_url() + "/v1/tasks";
    request.json = Json{{"prompt", "P"}};
    request.timeouts = Timeouts::uniform(60s);
    request.stop = [&stopped] { return stopped.load(); };
    auto creating = std::async(std::launch::async, [&] { return media::send_creating(*client, request); });
    ASSERT_TRUE(peer.wait_until([](const CountingPeer& p) { return p.arrivals() == 1; }));
    stopped = true;
    ASSERT_TRUE(polled_until([] { return awaited_answers() == 1; }, 30s));
    stop_awaiting();
    const media::CreatingExchange x = creating.get();
    EXPECT_EQ(x.outcome, media::CreatingExchange::Outcome::unconfirmed) << x.reason;
    EXPECT_TRUE(holds(x.reason, "已停止等待回复")) << x.reason;
}

// Giving up the answers a stop waits for leaves an answer on its way that no stop came for (a
// clip not stopped, while another one stops): it comes and is recorded.
TEST(StopBeforeSending, GivingUpWhatAStopWaitsForLeavesTheOtherAnswersOnTheirWay) {
    const std::string body = R"({"id":"task-2"})";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    CountingPeer peer("/v1/tasks", [&](int arrival) {
        CountingPeer::Answer a;
        a.reply = answer;
        a.delay = arrival == 1 ? 60s : 3s;
        return a;
    });
    const auto client = make_curl_client();
    std::atomic<bool> stopped{false};
    const auto request = [&](bool stoppable) {
        Request r;
        r.method = "POST";
        r.url = peer.base_url() + "/v1/tasks";
        r.json = Json{{"prompt", "P"}};
        r.timeouts = Timeouts::uniform(90s);
        if (stoppable) r.stop = [&stopped] { return stopped.load(); };
        return r;
    };
    auto stopping = std::async(std::launch::async, [&] { return media::send_creating(*client, request(true)); });
    ASSERT_TRUE(peer.wait_until([](const CountingPeer& p) { return p.arrivals() == 1; }));
    auto going_on = std::async(std::launch::async, [&] { return media::send_creating(*client, request(false)); });
    ASSERT_TRUE(peer.wait_until([](const CountingPeer& p) { return p.arrivals() == 2; }));
    ASSERT_TRUE(polled_until([] { return awaited_answers() == 2; }, 30s));
    EXPECT_EQ(answers_awaited_after_stop(), 0);
    stopped = true;
    ASSERT_TRUE(polled_until([] { return answers_awaited_after_stop() == 1; }, 30s));
    stop_awaiting_after_stop();
    EXPECT_EQ(answers_awaited_after_stop(), 0);
    const media::CreatingExchange given_up = stopping.get();
    EXPECT_EQ(given_up.outcome, media::CreatingExchange::Outcome::unconfirmed) << given_up.reason;
    EXPECT_TRUE(holds(given_up.reason, "已停止等待回复")) << given_up.reason;
    const media::CreatingExchange answered = going_on.get();
    EXPECT_EQ(answered.outcome, media::CreatingExchange::Outcome::answered) << answered.reason;
    EXPECT_EQ(answered.reply.value("id", ""), "task-2");
}

// A reply head at once, then one byte each 0.2 s, each well within the wait for data.
const std::string TRICKLE_HEAD = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 4000\r\n\r\n";

CountingPeer::Answer trickled(int) {
    return CountingPeer::Answer{TRICKLE_HEAD, false, false, std::string(4000, 'x'), 200ms, 60s};
}

// How a trickled exchange ended: "bound: <message>", "stopped", or something else.
std::string trickled_end(const std::function<void()>& exchange) {
    try {
        exchange();
        return "returned";
    } catch (const HttpCancelled&) {
        return "stopped";
    } catch (const HttpTimeout& e) {
        return std::string("bound: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
}

TEST(ExchangeBound, ATrickledReplyEndsAtItsBoundAndAtAStop) {
    const auto client = make_curl_client();
    testing::TempDir dir;
    const fs::path target = dir / "clip.mp4";
    const std::string good = "a good file";
    testing::write_file(target, good);
    const struct Row {
        const char* name;
        bool download;
        // How the stop reaches the exchange: none (the bound ends it), its own stop, or the
        // stop of the calling thread's scope.
        enum { none, own, scoped } stop;
        const char* bound_says;
    } rows[] = {
        {"a status read, the bound", false, Row::none, "秒内未收完服务的回复"},
        {"a status read, the thread's stop", false, Row::scoped, ""},
        {"a download, the bound", true, Row::none, "下载过慢"},
        {"a download, its stop", true, Row::own, ""},
        {"a download, the thread's stop", true, Row::scoped, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CountingPeer peer("/t", trickled);
        std::atomic<bool> stopped{false};
        const auto stop = [&stopped] { return stopped.load(); };
        // Each phase ten times the pace of the bytes: each byte comes in time for its wait.
        const Timeouts phases = Timeouts::uniform(2s);
        auto ended = std::async(std::launch::async, [&] {
            const ScopedStop scope(row.stop == Row::scoped ? std::function<bool()>(stop) : std::function<bool()>());
            return trickled_end([&] {
                if (row.download) {
                    DownloadRequest d;
                    d.url = peer.base_url() + "/t";
                    d.timeouts = phases;
                    if (row.stop == Row::own) d.stop = stop;
                    client->download(d, target);
                } else {
                    Request r;
                    r.url = peer.base_url() + "/t";
                    r.timeouts = phases;
                    client->send(r);
                }
            });
        });
        if (row.stop != Row::none) {
            ASSERT_TRUE(peer.wait_until([](const CountingPeer& p) { return p.drawn_bytes() > 0; }));
            stopped = true;
        }
        const std::string end = ended.get();
        if (row.stop == Row::none) {
            EXPECT_TRUE(end.rfind("bound: ", 0) == 0 && holds(end, row.bound_says)) << end;
        } else {
            EXPECT_EQ(end, "stopped");
        }
        // The client hung up: the peer had not given up.
        EXPECT_TRUE(peer.wait_until([](const CountingPeer& p) { return p.hang_ups() + p.give_ups() > 0; }));
        EXPECT_EQ(peer.hang_ups(), 1);
        // A download that ended early leaves the good file as it was, and no temporary.
        EXPECT_EQ(testing::read_file(target), good);
        EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"clip.mp4"});
    }
}

TEST(ExchangeBound, AWholeSendIsBoundedByItsPhasesAndItsSize) {
    const Timeouts phases{1s, 2s, 3s, 0ms};
    EXPECT_EQ(exchange_limit(phases), 6s);
    EXPECT_EQ(exchange_limit(phases, 10 * UPLOAD_MIN_BYTES_PER_SECOND), 16s);
}

}  // namespace
}  // namespace vantoro::http
