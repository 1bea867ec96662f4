#include "app/json.h"
#include "app/media/apiz_image.h"
#include "app/pipeline/job_registry.h"

#include "tests/support/fake_clock.h"
#include "tests/support/paid_clip_stop.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StubReply;
using testing::StubTaskGateway;
using testing::TempDir;

using vantoro::testing::names_in;

models::ImageConfig apiz_config(const std::string& base_url) {
    models::ImageConfig c;
    c.provider = "apiz";
    c.base_url = base_url;
    c.model = "gpt-image-2";
    c.api_key = "sk-apiz-secret";
    return c;
}

TEST(ApizSidecar, PathBesideTheTarget) {
    EXPECT_EQ(apiz_sidecar_path("assets/portrait.png"), fs::path("assets/portrait.task.json"));
    EXPECT_EQ(apiz_sidecar_path("assets/portrait"), fs::path("assets/portrait.task.json"));
    EXPECT_EQ(apiz_sidecar_path("a.b/still.jpeg"), fs::path("a.b/still.task.json"));
}

// The request id names the picture as its project knows it: the same wherever the
// project lies, another for another picture, model or prompt.
TEST(ApizRequestId, FingerprintOfThePictureNotOfWhereItsProjectLies) {
    TempDir dir;
    const fs::path still = dir / "projects/雪夜/04_asset_images/locations_l1.png";
    const std::string id = apiz_client_request_id(still, "gpt-image-2", "月下少女");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(apiz_request_place(still), "04_asset_images/locations_l1.png");
    for (const fs::path& same : {still, dir / "projects/雪夜/04_asset_images/x/../locations_l1.png",
                                 dir / "projects/雪夜_renamed/04_asset_images/locations_l1.png",
                                 dir / "other_disk/雪夜/04_asset_images/locations_l1.png"})
        EXPECT_EQ(apiz_client_request_id(same, "gpt-image-2", "月下少女"), id) << same;
    EXPECT_NE(apiz_client_request_id(still, "gpt-image-2", "月下少年"), id);
    EXPECT_NE(apiz_client_request_id(still, "gpt-image-1", "月下少女"), id);
    EXPECT_NE(apiz_client_request_id(dir / "projects/雪夜/04_asset_images/props_l1.png", "gpt-image-2", "月下少女"), id);
    EXPECT_NE(apiz_client_request_id(dir / "projects/雪夜/04_character_images/locations_l1.png", "gpt-image-2", "月下少女"),
              id);
}

class ApizImageTest : public ::testing::Test {
protected:
    StubTaskGateway gateway;
    TempDir dir;
    fs::path target = dir / "assets" / "portrait.png";
    fs::path sidecar = dir / "assets" / "portrait.task.json";
    models::ImageConfig config = apiz_config(gateway.base_url() + "//");

    std::string run(const ImageRequestOptions& options = {}) {
        return generate_apiz_image(config, "月下少女，全身", target, options);
    }
    std::string failure(const ImageRequestOptions& options = {}) {
        try {
            run(options);
        } catch (const MediaError& e) {
            return e.what();
        }
        return "(no media error)";
    }
    void write_sidecar(const std::string& text) { testing::write_file(sidecar, text); }
    // What a message that ends the call with the task still recorded adds.
    static std::string kept_note(const std::string& task_id) {
        return "；任务记录 portrait.task.json（任务 " + task_id +
               "）已保留，下次生成会继续查询并免费下载该任务的图片；如需重新购买此图片，请删除该记录文件后重新生成";
    }
};

TEST_F(ApizImageTest, CreatesPollsDownloadsAndClearsTheSidecar) {
    testing::ScopedFakeClock fake;
    gateway.script("task-1", {StubTaskGateway::status_answer("queued"), StubTaskGateway::status_answer("success"),
                              StubTaskGateway::status_answer("Completed",
                                                             Json{{"output", {{"images", Json::array()}}},
                                                                  {"result", {{"images", Json::array({Json{
                                                                                  {"url", gateway.image_url("task-1")}}})}}}})});
    EXPECT_EQ(run(), target.string());
    EXPECT_EQ(testing::read_file(target), testing::png_bytes());
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"portrait.png"});
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{3.0, 3.0}));

    auto creations = gateway.creation_requests();
    ASSERT_EQ(creations.size(), 1u);
    const Json body = creations[0].json();
    EXPECT_EQ(json::dump_line(body),
              R"({"model": "gpt-image-2", "params": {"prompt": "月下少女，全身", "size": "1K", "quality": "low"}, )"
              R"("client_request_id": ")" + apiz_client_request_id(target, "gpt-image-2", "月下少女，全身") + R"("})");
    EXPECT_EQ(creations[0].header("Authorization").value_or(""), "Bearer sk-apiz-secret");
    EXPECT_EQ(creations[0].path, "/api/v3/tasks/create");
    auto queries = gateway.query_requests();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0].json(), (Json{{"task_id", "task-1"}}));
}

TEST_F(ApizImageTest, SidecarStatesDecideBetweenResumingAndCreating) {
    testing::ScopedFakeClock fake;
    const std::string mine = apiz_client_request_id(target, "gpt-image-2", "月下少女，全身");
    struct Case {
        std::string sidecar;
        bool resumed;
    } cases[] = {
        {R"({"task_id": "task-77"})", true},
        {R"({"task_id": "task-77", "client_request_id": ")" + mine + R"("})", true},
        // Written where the project lay before a move or under another prompt: still
        // the task that was paid for.
        {R"({"task_id": "task-77", "client_request_id": "0123456789abcdef0123456789abcdef"})", true},
        {R"({"task_id": ""})", false},
        {"not json", false},
        {R"(["task-77"])", false},
        {"\xff\xfe{}", false},
    };
    int expected_creations = 0;
    for (const auto& c : cases) {
        write_sidecar(c.sidecar);
        gateway.set_fallback("/files/task-77.png", StubReply::text(testing::png_bytes(), 200, "image/png"));
        const std::size_t queries_before = gateway.query_requests().size();
        run();
        if (!c.resumed) ++expected_creations;
        EXPECT_EQ(gateway.creations(), expected_creations) << c.sidecar;
        const Json first_query = gateway.query_requests().at(queries_before).json();
        EXPECT_EQ(first_query["task_id"] == "task-77", c.resumed) << c.sidecar;
        EXPECT_FALSE(fs::exists(sidecar)) << c.sidecar;
    }
}

TEST_F(ApizImageTest, SidecarHoldsTaskAndFingerprintBeforeTheFirstQuery) {
    testing::ScopedFakeClock fake;
    gateway.script("task-1", {StubTaskGateway::status_answer("running"), StubTaskGateway::status_answer("running")});
    std::string seen;
    gateway.hold("task-1");
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        gateway.wait_for_requests(2, 5s);  // creation + first query
        seen = testing::read_file(sidecar);
        stop = true;
    });
    ImageRequestOptions options;
    options.stop = [&stop] { return stop.load(); };
    EXPECT_THROW(run(options), pipeline::PipelineCancelled);
    watcher.join();
    EXPECT_EQ(seen, R"({"task_id": "task-1", "client_request_id": ")" + apiz_client_request_id(target, "gpt-image-2", "月下少女，全身") +
                        R"("})");
    EXPECT_TRUE(fs::exists(sidecar));
}

TEST_F(ApizImageTest, RefusedCreationsPauseOneTwoFourEightThenFail) {
    testing::ScopedFakeClock fake;
    for (int i = 0; i < 4; ++i) {
        gateway.queue(StubTaskGateway::CREATE_PATH,
                      StubReply::json(Json{{"code", 402}, {"message", "余额不足"}}));
    }
    EXPECT_EQ(failure(), "apiz 图片任务创建失败：余额不足");
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{1, 2, 4, 8}));
    EXPECT_EQ(gateway.creation_requests().size(), 4u);
    EXPECT_TRUE(gateway.query_requests().empty());
    EXPECT_FALSE(fs::exists(sidecar));
}

// A creation the gateway refused in its own form (a code that is not a success word) made no
// task: it is tried again, and the task a later attempt names is polled. Answers that prove
// nothing are never tried again (CharacterImagePaidOnce.AnAnswerThatProvesNothingKeepsTheMarker).
TEST_F(ApizImageTest, CreationRefusalsAreTriedAgain) {
    for (const Json& refusal : {Json{{"code", 500}}, Json{{"code", 401}, {"message", "bad key"}}, Json{{"code", "busy"}}}) {
        SCOPED_TRACE(refusal.dump());
        StubTaskGateway g;
        config.base_url = g.base_url();
        testing::ScopedFakeClock fake;
        g.queue(StubTaskGateway::CREATE_PATH, StubReply::json(refusal));
        g.queue(StubTaskGateway::CREATE_PATH,
                StubReply::json(Json{{"code", 200}, {"message", "ok"}, {"data", {{"task_id", "task-9"}}}}));
        g.set_fallback("/files/task-9.png", StubReply::text(testing::png_bytes(), 200, "image/png"));
        EXPECT_EQ(run(), target.string());
        EXPECT_EQ(g.creation_requests().size(), 2u);
        EXPECT_EQ(g.query_requests().at(0).json(), (Json{{"task_id", "task-9"}}));
        EXPECT_FALSE(fs::exists(sidecar));
        fs::remove(target);
    }
}

TEST_F(ApizImageTest, GatewayNotReachableIsTriedFourTimes) {
    testing::ScopedFakeClock fake;
    config.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    const std::string message = failure();
    EXPECT_EQ(message.rfind("apiz 图片任务创建失败：", 0), 0u) << message;
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{1, 2, 4, 8}));
}

// A creating request left unanswered (the gateway took it and the wait ran out, or the call
// was stopped, or the program ended while it waited) leaves its submit marker: the call and
// the next one name it and send nothing more; once the user removes it, the identical body
// goes out again.
TEST_F(ApizImageTest, UnansweredCreationIsNeverSentAgainAutomatically) {
    gateway.set_creation_delay(1500ms);
    ImageRequestOptions options;
    options.time_limit = 300ms;
    const std::string fingerprint = apiz_client_request_id(target, "gpt-image-2", "月下少女，全身");
    try {
        run(options);
        FAIL();
    } catch (const MediaSubmissionUnconfirmed& e) {
        vantoro::testing::expect_unconfirmed_way_out(e.what(), "portrait.task.json");
    }
    EXPECT_EQ(gateway.creations(), 1);
    EXPECT_EQ(gateway.creation_requests().size(), 1u);
    const Json marker = json::parse(testing::read_file(sidecar));
    EXPECT_EQ(marker.value("state", ""), "submitting");
    EXPECT_EQ(marker.value("task_id", "x"), "");
    EXPECT_EQ(marker.value("input_fingerprint", ""), fingerprint);

    // The next call for the same picture buys nothing and names the marker.
    gateway.set_creation_delay(0ms);
    testing::ScopedFakeClock fake;
    try {
        run();
        FAIL();
    } catch (const MediaSubmissionUnconfirmed& e) {
        EXPECT_NE(std::string(e.what()).find("上次提交尚未确认"), std::string::npos) << e.what();
        vantoro::testing::expect_unconfirmed_way_out(e.what(), "portrait.task.json");
    }
    EXPECT_EQ(gateway.creation_requests().size(), 1u);

    // Released by the user: the identical body, by which the gateway recognises a repeat.
    fs::remove(sidecar);
    run();
    auto creations = gateway.creation_requests();
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_EQ(creations[0].body, creations[1].body);
}

TEST_F(ApizImageTest, FailedTaskIsCreatedOnceMoreThenReported) {
    testing::ScopedFakeClock fake;
    gateway.script("task-1", {StubTaskGateway::status_answer("FAILED", Json{{"error", "查询成功"}})});
    gateway.script("task-2", {StubTaskGateway::status_answer("cancelled", Json{{"error", "内容审核未通过"}})});
    EXPECT_EQ(failure(), "内容审核未通过");
    auto creations = gateway.creation_requests();
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_EQ(creations[0].body, creations[1].body);
    EXPECT_FALSE(fs::exists(sidecar));

    StubTaskGateway g;
    config.base_url = g.base_url();
    g.script("task-1", {StubTaskGateway::status_answer("error", Json{{"error", "查询成功"}})});
    g.script("task-2", {StubTaskGateway::status_answer("fail")});
    EXPECT_EQ(failure(), "apiz 图片任务失败");
}

TEST_F(ApizImageTest, CompletedWithoutAddressKeepsTheSidecar) {
    testing::ScopedFakeClock fake;
    for (const Json& data : {Json{{"output", {{"images", Json::array({"http://x/y.png"})}}}},
                             Json{{"output", "text"}, {"result", {{"images", "not a list"}}}}, Json::object()}) {
        gateway.script("task-1", {StubTaskGateway::status_answer("completed", data)});
        write_sidecar(R"({"task_id": "task-1"})");
        EXPECT_EQ(failure(), "apiz 图片任务完成但缺少图片地址" + kept_note("task-1")) << data;
        EXPECT_TRUE(fs::exists(sidecar));
    }
}

TEST_F(ApizImageTest, PollLimitAfterHundredTwentyQueries) {
    testing::ScopedFakeClock fake;
    gateway.script("task-1", {StubTaskGateway::status_answer("running"), StubReply::text("oops", 502),
                              StubTaskGateway::status_answer("")});
    EXPECT_EQ(failure(), "apiz 图片任务轮询超时（网关最后答复：任务状态为空）" + kept_note("task-1"));
    EXPECT_EQ(gateway.query_requests().size(), 120u);
    const auto sleeps = fake->sleeps();
    EXPECT_EQ(sleeps.size(), 120u);
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 3.0), 120);
    EXPECT_TRUE(fs::exists(sidecar));
}

// A task the gateway no longer knows (404 "task not found" on every query), or one in
// a state never seen before: the call ends after the poll limit naming the sidecar,
// the task and the gateway's last answer, and how to buy the picture anew.
TEST_F(ApizImageTest, TaskNeverFoundNamesTheSidecarAndTheTask) {
    struct Case {
        StubReply answer;
        std::string said;
    } cases[] = {
        {StubReply::json(Json{{"code", 404}, {"message", "task not found"}}, 404),
         R"(API 404: {"code": 404, "message": "task not found"})"},
        {StubTaskGateway::status_answer("Hibernating"), "任务状态：Hibernating"},
    };
    for (auto& c : cases) {
        testing::ScopedFakeClock fake;
        write_sidecar(R"({"task_id": "task-lost"})");
        gateway.script("task-lost", {c.answer});
        EXPECT_EQ(failure(), "apiz 图片任务轮询超时（网关最后答复：" + c.said + "）" + kept_note("task-lost"));
        EXPECT_TRUE(fs::exists(sidecar));
        EXPECT_EQ(gateway.creations(), 0);
    }
}

// A download that stops early with no length header (the connection closes after the
// first bytes) is not kept: it is tried again, the sidecar stays, nothing is bought
// again, and the next call fetches the whole picture from the same task.
TEST_F(ApizImageTest, PictureCutShortIsNotKeptAndFetchedAgainFree) {
    const struct {
        const char* kind;
        std::string whole;
        std::size_t kept;  // bytes sent before the connection closes
    } pictures[] = {{"png", testing::png_bytes(), 40}, {"jpg", testing::jpeg_bytes(), 11}};
    for (const auto& picture : pictures) {
        SCOPED_TRACE(picture.kind);
        testing::ScopedFakeClock fake;
        fs::remove(target);
        const std::string file = std::string("/files/cut.") + picture.kind;
        gateway.set_fallback(file, StubReply::unsized_text(picture.whole.substr(0, picture.kept), "image/png"));
        write_sidecar(R"({"task_id": "task-cut"})");
        gateway.script("task-cut", {StubTaskGateway::completed_answer(gateway.url(file))});

        EXPECT_EQ(failure(), INCOMPLETE_IMAGE_MESSAGE + kept_note("task-cut"));
        EXPECT_EQ(gateway.requests(file).size(), std::size_t{APIZ_DOWNLOAD_ATTEMPTS});
        EXPECT_EQ(fake->sleeps(), (std::vector<double>{1, 2, 4}));
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"portrait.task.json"});

        gateway.set_fallback(file, StubReply::unsized_text(picture.whole, "image/png"));
        EXPECT_EQ(run(), target.string());
        EXPECT_EQ(testing::read_file(target), picture.whole);
        EXPECT_FALSE(fs::exists(sidecar));
        EXPECT_EQ(gateway.creations(), 0);
    }
}

// An image task still running when its project folder is renamed, or moved to another
// place: the next call resumes the recorded task and finishes it; one creating request.
TEST(ApizMovedProject, PendingTaskIsResumedAfterTheProjectIsRenamedOrMoved) {
    for (const char* moved_to : {"projects/雪夜_renamed", "other_disk/projects/雪夜"}) {
        SCOPED_TRACE(moved_to);
        testing::ScopedFakeClock fake;
        StubTaskGateway gateway;
        TempDir base;
        const models::ImageConfig config = apiz_config(gateway.base_url());
        const fs::path before = base / "projects/雪夜";
        const fs::path still = fs::path("04_asset_images") / "locations_l1.png";
        const std::string prompt = "雨夜，长街";
        gateway.hold("task-1");
        EXPECT_THROW(generate_apiz_image(config, prompt, before / still), MediaError);  // the poll limit
        ASSERT_TRUE(fs::exists(before / "04_asset_images/locations_l1.task.json"));

        const fs::path after = base / moved_to;
        fs::create_directories(after.parent_path());
        fs::rename(before, after);
        gateway.release("task-1");
        EXPECT_EQ(generate_apiz_image(config, prompt, after / still), (after / still).string());
        EXPECT_EQ(gateway.creations(), 1);
        EXPECT_EQ(gateway.creation_requests().size(), 1u);
        EXPECT_EQ(gateway.query_requests().back().json(), (Json{{"task_id", "task-1"}}));
        EXPECT_EQ(testing::read_file(after / still), testing::png_bytes());
        EXPECT_EQ(names_in(after / "04_asset_images"), std::vector<std::string>{"locations_l1.png"});
    }
}

TEST_F(ApizImageTest, DownloadFailures) {
    testing::ScopedFakeClock fake;
    testing::write_file(target, "earlier portrait");
    const std::string dead = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/img.png";
    gateway.script("task-1", {StubTaskGateway::completed_answer(dead)});
    try {
        run();
        ADD_FAILURE() << "no failure";
    } catch (const MediaError& e) {
        // The HTTP layer's failure, the task kept and named.
        EXPECT_TRUE(std::string(e.what()).ends_with(kept_note("task-1"))) << e.what();
        EXPECT_THROW(std::rethrow_if_nested(e), http::HttpNotConnected);
    }
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{1, 2, 4}));
    EXPECT_TRUE(fs::exists(sidecar));

    // The next call polls the same task and tries the download again.
    gateway.set_fallback("/page.html", StubReply::text(testing::html_page(), 200, "text/html"));
    gateway.script("task-1", {StubTaskGateway::completed_answer(gateway.url("/page.html"))});
    EXPECT_EQ(failure(), NOT_AN_IMAGE_MESSAGE + kept_note("task-1"));
    EXPECT_EQ(gateway.creations(), 1);
    EXPECT_EQ(testing::read_file(target), "earlier portrait");
    EXPECT_EQ(names_in(target.parent_path()), (std::vector<std::string>{"portrait.png", "portrait.task.json"}));
}

TEST_F(ApizImageTest, StopDuringPollingEndsPromptlyAndKeepsTheSidecar) {
    gateway.hold("task-1");
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        gateway.wait_for_requests(2, 10s);  // the creation and the first query
        stopped_at = std::chrono::steady_clock::now();
        stop = true;
    });
    ImageRequestOptions options;
    options.stop = [&stop] { return stop.load(); };
    EXPECT_THROW(run(options), pipeline::PipelineCancelled);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_LT(ended - stopped_at, 200ms);
    EXPECT_TRUE(fs::exists(sidecar));
    EXPECT_EQ(gateway.creations(), 1);
}

// A picture whose download trickles (a byte each half second, each in time for the wait for
// data) ends at the run's stop: no file in the target's place, the task kept for a free fetch.
TEST_F(ApizImageTest, StopDuringATrickledDownloadEndsItAndKeepsTheSidecar) {
    StubReply trickle;
    trickle.content_type = "image/png";
    for (int i = 0; i < 240; ++i) trickle.chunks.emplace_back(500ms, "\x89");
    gateway.queue("/files/task-1.png", trickle);
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        for (int i = 0; i < 3000 && gateway.requests("/files/task-1.png").empty(); ++i) std::this_thread::sleep_for(10ms);
        stop = true;
    });
    ImageRequestOptions options;
    options.stop = [&stop] { return stop.load(); };
    auto call = std::async(std::launch::async, [&] {
        try {
            run(options);
            return std::string("returned");
        } catch (const pipeline::PipelineCancelled&) {
            return std::string("stopped");
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
    });
    // A watchdog, not a measure: a stop that did not reach the download fails here.
    const bool ended = call.wait_for(60s) == std::future_status::ready;
    stopper.join();
    ASSERT_TRUE(ended);
    EXPECT_EQ(call.get(), "stopped");
    EXPECT_FALSE(gateway.requests("/files/task-1.png").empty());
    EXPECT_TRUE(fs::exists(sidecar));
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"portrait.task.json"});
    EXPECT_EQ(gateway.creations(), 1);
}

// Runs as the child of ResumeAfterKill: creates the task and polls until killed.
TEST(ApizChild, PollsUntilKilled) {
    const char* base = std::getenv("VANTORO_APIZ_CHILD_BASE");
    const char* target = std::getenv("VANTORO_APIZ_CHILD_TARGET");
    if (!base || !target) GTEST_SKIP() << "only runs as a child process";
    generate_apiz_image(apiz_config(base), "月下少女，全身", target);
}

TEST_F(ApizImageTest, ResumeAfterTheProcessWasKilled) {
    gateway.hold("task-1");
    const std::string base_env = "VANTORO_APIZ_CHILD_BASE=" + gateway.base_url();
    const std::string target_env = "VANTORO_APIZ_CHILD_TARGET=" + target.string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(base_env);
    env_text.push_back(target_env);
    std::vector<char*> env;
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ApizChild.PollsUntilKilled";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    ASSERT_TRUE(gateway.wait_for_requests(2, 10s));  // the creation and the first query
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(sidecar));

    gateway.release("task-1");
    testing::ScopedFakeClock fake;
    EXPECT_EQ(run(), target.string());
    EXPECT_EQ(gateway.creations(), 1);
    EXPECT_EQ(testing::read_file(target), testing::png_bytes());
    EXPECT_FALSE(fs::exists(sidecar));
}

}  // namespace
}  // namespace vantoro::media
