// A stop while several guarded model calls of one run are in flight: every
// request is closed, every request thread ends before the run lock is
// released, and a request thread that does not end is given up on after its
// grace period with a note in error.log.
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/run_lock.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "app/text.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_llm_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

void install_storyboard_prompts(const vantoro::testing::ScopedProgramRoot& root) {
    root.install_prompts_and_skills();
    if (!fs::exists(root / "prompts" / "storyboard.txt"))
        vantoro::testing::write_file(root / "prompts" / "storyboard.txt", "分镜阶段提示");
}

// Threads of this process named "llm-request".
int request_threads_alive() {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "llm-request") ++n;
    }
    return n;
}

// A step that makes `writers` guarded calls at once, as the script and
// storyboard writers do, and passes on the first failure.
struct ParallelWriters : FakeSteps {
    explicit ParallelWriters(int writers) : writers(writers) {}
    int writers;
    std::shared_ptr<RequestThreads> threads;

    std::pair<Json, Json> run_adaptation_and_bible(Pipeline& p) override {
        threads = p.request_threads();
        p.status("逐集剧本", 1, "");
        std::mutex m;
        std::exception_ptr first;
        std::vector<std::thread> pool;
        for (int i = 0; i < writers; ++i) {
            pool.emplace_back([&, i] {
                try {
                    p.call("storyboard.txt", {{"episode", i + 1}}, "");
                } catch (...) {
                    std::lock_guard<std::mutex> lock(m);
                    if (!first) first = std::current_exception();
                }
            });
        }
        for (auto& t : pool) t.join();
        if (first) std::rethrow_exception(first);
        return {};
    }
};

}  // namespace

TEST(ParallelStop, StopClosesEveryRequestAndTheLockWaitsForEveryRequestThread) {
    vantoro::testing::ScopedProgramRoot root;
    install_storyboard_prompts(root);
    vantoro::testing::TempDir project;
    vantoro::testing::StubLlmServer server;
    vantoro::testing::StubReply held = vantoro::testing::StubLlmServer::chat_reply("{\"late\": true}");
    held.delay = 20s;
    server.set_fallback(vantoro::testing::StubLlmServer::CHAT_PATH, held);
    server.set_fallback(vantoro::testing::StubLlmServer::RESPONSES_PATH, held);

    ProjectConfig cfg = test_config(2, 2, false);
    cfg.api.base_url = server.base_url();
    cfg.api.provider = "custom";
    cfg.api.model = "deepseek-chat";
    cfg.api.timeout_seconds = 60;
    auto steps = std::make_shared<ParallelWriters>(4);
    PipelineServices services;
    services.steps = steps;  // the real model client
    const int baseline = request_threads_alive();

    JobStatus job = start_pipeline(cfg, project.path(), "full", services);
    ASSERT_TRUE(server.wait_for_requests(4));
    EXPECT_EQ(request_threads_alive(), baseline + 4);

    const auto stopped_at = SteadyClock::now();
    REGISTRY.cancel(job.id);
    request_stop(project.path());

    // A second run tried over and over right after the stop gets the folder
    // only once no request thread of the first run is left.
    std::optional<JobStatus> second;
    std::optional<SteadyClock::time_point> threads_ended_at;
    auto model = std::make_shared<FakeModelClient>();
    while (!second && SteadyClock::now() - stopped_at < 10s) {
        if (!threads_ended_at && steps->threads->count() == 0) threads_ended_at = SteadyClock::now();
        try {
            second = start_pipeline(test_config(2, 2, false), project.path(), "full",
                                    fake_services(std::make_shared<FakeSteps>(), model));
        } catch (const RunAlreadyActive&) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        EXPECT_EQ(steps->threads->count(), 0u);
        // A request thread is counted out as its last act; the system may list it a moment
        // longer while it unwinds, never for the length of a request.
        const auto counted_out = SteadyClock::now();
        while (request_threads_alive() > baseline && SteadyClock::now() - counted_out < 2s)
            std::this_thread::sleep_for(1ms);
        EXPECT_LE(request_threads_alive(), baseline);
    }
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(threads_ended_at.has_value());
    EXPECT_LT(*threads_ended_at - stopped_at, 500ms);
    ASSERT_TRUE(wait_for_job(job.id));
    ASSERT_TRUE(wait_for_job(second->id));

    EXPECT_EQ(REGISTRY.get(job.id).state, "cancelled");
    EXPECT_EQ(server.request_count(), 4u);  // nothing retried or sent after the stop
    EXPECT_FALSE(fs::exists(project / "error.log"));
}

TEST(ParallelStop, ARequestThreadThatDoesNotEndIsGivenUpAfterItsGraceWithANote) {
    vantoro::testing::ScopedProgramRoot root;
    install_storyboard_prompts(root);
    vantoro::testing::TempDir project;
    vantoro::testing::ScopedFakeClock fake_clock;

    // A request that ignores the close until the test lets it go.
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    auto model = std::make_shared<FakeModelClient>();
    model->script([&](FakeModelClient&) -> Json {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return released; });
        return Json{{"late", true}};
    });
    auto steps = std::make_shared<ParallelWriters>(1);
    JobStatus job = start_pipeline(test_config(2, 2, false), project.path(), "full", fake_services(steps, model));
    while (model->requests().empty()) std::this_thread::sleep_for(1ms);

    REGISTRY.cancel(job.id);
    request_stop(project.path());
    ASSERT_TRUE(wait_for_job(job.id));
    EXPECT_EQ(REGISTRY.get(job.id).state, "cancelled");
    EXPECT_FALSE(is_run_locked(project.path()));
    EXPECT_EQ(steps->threads->count(), 1u);

    const std::string log = vantoro::testing::read_file(project / "error.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_NE(log.find("storyboard.txt"), std::string::npos);
    EXPECT_NE(log.find("仍未结束"), std::string::npos);

    {
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    cv.notify_all();
    for (int i = 0; i < 2000 && steps->threads->count() > 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(steps->threads->count(), 0u);
}
