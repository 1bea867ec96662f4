#include "app/autodl_api/lock.h"
#include "app/autodl_api/submission.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_child.h"
#include "tests/support/paid_clip_stop.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace api = vantoro::autodl_api;
namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::models::VideoConfig;
using vantoro::testing::StubHostedWorkflows;
using vantoro::testing::StubReply;
using vantoro::testing::TempDir;

namespace {

const std::string TOKEN = "SENTINEL-token-7f3a";

struct Outcome {
    std::string kind;  // "ok", "error", "unconfirmed", "pending", "cancelled", "other"
    std::string message;
    Json result;
};

struct HostedTest : ::testing::Test {
    vantoro::testing::ScopedFakeClock fake;
    StubHostedWorkflows stub;
    TempDir dir;
    fs::path target = dir / "ep01" / "clip_01.mp4";
    VideoConfig config;
    api::GenerateOptions options;
    std::vector<Json> events;

    HostedTest() {
        config.mode = "autodl_api";
        config.base_url = stub.base_url() + "/";
        config.api_key = "  " + TOKEN + " ";
        options.progress = [this](const Json& e) { events.push_back(e); };
    }
    ~HostedTest() override { vantoro::media::video_service_hooks() = {}; }

    Outcome run(const std::string& prompt = "P", const Json& refs = Json::array()) {
        Outcome o;
        try {
            o.result = api::generate(config, prompt, 5, target, refs, std::nullopt, options);
            o.kind = "ok";
        } catch (const api::AutoDLAPIUnconfirmed& e) {
            o = {"unconfirmed", e.what(), nullptr};
        } catch (const api::AutoDLAPIPending& e) {
            o = {"pending", e.what(), nullptr};
        } catch (const api::AutoDLAPICancelled& e) {
            o = {"cancelled", e.what(), nullptr};
        } catch (const api::AutoDLAPIError& e) {
            o = {"error", e.what(), nullptr};
        } catch (const std::exception& e) {
            o = {"other", e.what(), nullptr};
        }
        EXPECT_EQ(o.message.find(TOKEN), std::string::npos);
        return o;
    }
    fs::path marker() const { return api::marker_path(target); }
    fs::path sidecar() const { return api::sidecar_path(target); }
    Json sidecar_json() const { return vantoro::storage::read_json(sidecar()); }
    std::size_t create_requests() const { return stub.requests(stub.create_path()).size(); }
};

TEST_F(HostedTest, SubmissionOutcomes) {
    struct Row {
        const char* name;
        std::function<void(HostedTest&)> arrange;
        const char* kind;
        std::string message;
        bool marker_kept;
    };
    const auto queue = [](StubReply r) { return [r](HostedTest& t) { t.stub.queue(t.stub.create_path(), r); }; };
    const Row rows[] = {
        {"closed port",
         [](HostedTest& t) { t.config.base_url = "http://127.0.0.1:" + std::to_string(vantoro::testing::closed_port()); },
         "error", "AutoDL 连接未建立，请检查网络后重试", false},
        {"401", queue(StubReply::json({{"code", "Unauthorized"}}, 401)), "error", "AutoDL 拒绝提交（HTTP 401）", false},
        {"404", queue(StubReply::text("no", 404)), "error", "AutoDL 拒绝提交（HTTP 404）", false},
        {"408", queue(StubReply::text("slow", 408)), "unconfirmed", "AutoDL 提交未确认：HTTP 408", true},
        {"503", queue(StubReply::text("busy", 503)), "unconfirmed", "AutoDL 提交未确认：HTTP 503", true},
        {"unanswered",
         [](HostedTest& t) {
             vantoro::media::video_service_hooks().time_limit = std::chrono::milliseconds(300);
             StubReply late = StubReply::json({{"code", "Success"}, {"data", {{"task_id", "x"}}}});
             late.delay = std::chrono::milliseconds(1500);
             t.stub.queue(t.stub.create_path(), late);
         },
         "unconfirmed", "AutoDL 提交未确认：等待响应超时", true},
        {"reset", queue(StubReply::dropped()), "unconfirmed", "AutoDL 提交未确认：连接中断：", true},
        {"not JSON", queue(StubReply::text("<html>")), "unconfirmed",
         "AutoDL 提交未确认：服务返回的内容不是 JSON（HTTP 200）", true},
        {"code 0", queue(StubReply::json({{"code", 0}, {"data", Json::object()}})), "unconfirmed",
         "AutoDL 返回内容无法确认是否已创建任务", true},
        // A success code in another spelling is no refusal; without a task it is unconfirmed.
        {"success lower case", queue(StubReply::json({{"code", "success"}, {"msg", "余额不足"}})), "unconfirmed",
         "AutoDL 未返回任务编号", true},
        {"refused", queue(StubReply::json({{"code", "Failed"}, {"msg", "余额不足"}})), "error", "AutoDL 拒绝任务：余额不足",
         false},
        {"empty data", queue(StubReply::json({{"code", "Success"}, {"data", Json::object()}})), "unconfirmed",
         "AutoDL 未返回任务编号", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir / "ep01");
        const std::string base = config.base_url;
        vantoro::media::video_service_hooks() = {};
        row.arrange(*this);
        const Outcome first = run();
        EXPECT_EQ(first.kind, row.kind);
        EXPECT_EQ(first.message.rfind(row.message, 0), 0u) << first.message;
        EXPECT_EQ(fs::exists(marker()), row.marker_kept);
        EXPECT_FALSE(fs::exists(sidecar()));
        if (row.marker_kept) {
            const Json m = vantoro::storage::read_json(marker());
            std::vector<std::string> keys;
            // A creating reply that named no task is kept beside them.
            for (const auto& [k, v] : m.items())
                if (k != "reply") keys.push_back(k);
            EXPECT_EQ(keys, (std::vector<std::string>{"fingerprint", "workflow", "submitted_at"}));
            const std::size_t before = create_requests();
            const Outcome again = run();
            EXPECT_EQ(again.kind, "unconfirmed");
            vantoro::testing::expect_unconfirmed_way_out(first.message, marker().filename().string());
            EXPECT_EQ(again.message.rfind(api::UNCONFIRMED_REPEAT_MESSAGE, 0), 0u) << again.message;
            vantoro::testing::expect_unconfirmed_way_out(again.message, marker().filename().string());
            EXPECT_EQ(create_requests(), before);
        }
        config.base_url = base;
    }
    // A blank stub never created a task: all creations above came from queued replies.
    EXPECT_EQ(stub.creations(), 0);
}

TEST_F(HostedTest, PollsToSuccessAndResumesFromTheRecord) {
    stub.script("task-1", {StubHostedWorkflows::status("QUEUED"), StubReply::json({{"code", "Success"}, {"data", Json::object()}}),
                           StubHostedWorkflows::status("RUNNING"), stub.success("task-1")});
    const Outcome o = run();
    ASSERT_EQ(o.kind, "ok") << o.message;
    EXPECT_EQ(o.result, (Json{{"task_id", "task-1"}, {"path", target.string()}, {"provider", "autodl_api"}}));
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{3, 3, 3}));
    std::vector<std::string> statuses;
    for (const Json& e : events) statuses.push_back(e["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"QUEUED", "QUEUED", "RUNNING", "SUCCESS"}));
    const Json side = sidecar_json();
    EXPECT_EQ(side["poll_count"], 4);
    EXPECT_EQ(side["last_status"], "SUCCESS");
    EXPECT_EQ(side["downloaded_size"], fs::file_size(target));
    EXPECT_FALSE(fs::exists(marker()));
    const auto create = stub.requests(stub.create_path()).at(0);
    EXPECT_EQ(create.header("Authorization"), TOKEN);
    const Json body = create.json();
    EXPECT_EQ(body, (Json{{"prompt", "P"}, {"duration", 5}, {"resolution", "768p竖"}}));

    // Done: answered from the record without a request.
    const std::size_t requests = stub.request_count();
    EXPECT_EQ(run().kind, "ok");
    EXPECT_EQ(stub.request_count(), requests);
    // The clip vanished: read and fetch again, never submit again.
    fs::remove(target);
    EXPECT_EQ(run().kind, "ok");
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(stub.creations(), 1);

    // A token is in no file beside the clip.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        if (entry.is_regular_file() && entry.path().extension() == ".json") {
            EXPECT_EQ(vantoro::testing::read_file(entry.path()).find(TOKEN), std::string::npos);
        }
}

// A clip paid for and downloaded before whose file is gone: its task may give
// it again; when the service answers that the task or its video is gone, the
// clip stops with its record named and kept, and no second task is created. Removing the
// record is what buys it again.
TEST_F(HostedTest, PaidClipGoneIsNeverBoughtAgain) {
    struct Case {
        const char* name;
        std::function<void(HostedTest&, const std::string& task)> answer;
        std::string reason;
    };
    const Case cases[] = {
        {"download address expired",
         [](HostedTest& t, const std::string& task) { t.stub.set_video(task, StubReply::text("gone", 404)); },
         "AutoDL 下载失败（HTTP 404"},
        {"task reported failed",
         [](HostedTest& t, const std::string& task) {
             t.stub.script(task, {StubReply::json({{"code", "Success"}, {"data", {{"status", "FAILED"}, {"message", "过期"}}}})});
         },
         "AutoDL 任务失败：过期"},
        {"task unknown",
         [](HostedTest& t, const std::string& task) {
             t.stub.script(task, {StubReply::json({{"code", "TaskNotFound"}, {"msg", "task not found"}}, 404)});
         },
         "AutoDL 查询失败（HTTP 404）"},
        {"no video any more",
         [](HostedTest& t, const std::string& task) { t.stub.script(task, {StubHostedWorkflows::status("SUCCESS")}); },
         "工作流已完成但没有视频结果"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "ep01");
        ASSERT_EQ(run(c.name).kind, "ok");
        const int bought = stub.creations();
        const std::string task = "task-" + std::to_string(bought);
        fs::remove(target);
        c.answer(*this, task);
        for (int again = 0; again < 2; ++again) {
            const Outcome o = run(c.name);
            EXPECT_EQ(o.kind, "error");
            vantoro::testing::expect_paid_clip_stop(o.message, "AutoDL", "clip_01.autodl_api_task.json", c.reason);
        }
        EXPECT_EQ(stub.creations(), bought);
        EXPECT_EQ(sidecar_json()["task_id"], task);
        EXPECT_FALSE(fs::exists(marker()));
        // The user removes the record: a new task is bought.
        fs::remove(sidecar());
        EXPECT_EQ(run(c.name).kind, "ok");
        EXPECT_EQ(stub.creations(), bought + 1);
    }
}

TEST_F(HostedTest, WaitingEnds) {
    struct Case {
        const char* name;
        std::vector<StubReply> script;
        int max_polls;
        const char* kind;
        std::string message;
    };
    const Case cases[] = {
        {"failed", {StubReply::json({{"code", "Success"}, {"data", {{"status", "FAILED"}, {"message", "显存不足"}}}})}, 900,
         "error", "AutoDL 任务失败：显存不足"},
        {"unknown word", {StubHostedWorkflows::status("success")}, 900, "error", "AutoDL 任务状态未知：success"},
        {"answer error", {StubReply::json({{"error", "boom"}})}, 900, "error", "AutoDL 查询失败：boom"},
        {"no video", {StubReply::json({{"code", "Success"}, {"data", {{"status", "SUCCESS"}}}})}, 900, "error",
         "工作流已完成但没有视频结果"},
        {"no polls", {}, 0, "pending", "AutoDL 视频任务仍在运行；任务编号已保存，下次可继续查询"},
        {"polls used", {StubHostedWorkflows::status("RUNNING")}, 2, "pending",
         "AutoDL 视频任务仍在运行；任务编号已保存，下次可继续查询"},
        {"deadline", {StubHostedWorkflows::status("RUNNING")}, 900, "pending",
         "AutoDL 任务仍为 RUNNING，已等待 30 分钟；任务编号已保存，稍后继续会查询同一任务，不会重复提交"},
        {"unreadable", {StubReply::text("busy", 503)}, 900, "pending", "AutoDL 查询暂不可用，任务 task-"},
        {"refused read", {StubReply::text("gone", 404)}, 900, "error", "AutoDL 查询失败（HTTP 404），任务 task-"},
    };
    int task = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "ep01");
        const std::string id = "task-" + std::to_string(++task);
        stub.script(id, c.script);
        options.max_polls = c.max_polls;
        const Outcome o = run(c.name);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.message.rfind(c.message, 0), 0u) << o.message;
        EXPECT_EQ(sidecar_json()["task_id"], id);
    }
    EXPECT_EQ(stub.creations(), task);
}

TEST_F(HostedTest, OldSubmissionGetsOneReadAndStopsBetweenPolls) {
    stub.script("task-1", {StubHostedWorkflows::status("RUNNING")});
    options.max_polls = 1;
    ASSERT_EQ(run().kind, "pending");
    Json side = sidecar_json();
    side["submitted_at"] = api::_utc_iso(fake->wall_now() - std::chrono::hours(2));
    vantoro::storage::write_json(sidecar(), side);
    options.max_polls = 900;
    const std::size_t before = stub.requests(StubHostedWorkflows::query_path("task-1")).size();
    const Outcome o = run();
    EXPECT_EQ(o.kind, "pending");
    EXPECT_EQ(o.message.rfind("AutoDL 任务仍为 RUNNING，已等待 120 分钟", 0), 0u) << o.message;
    EXPECT_EQ(stub.requests(StubHostedWorkflows::query_path("task-1")).size(), before + 1);

    int asked = 0;
    options.cancelled = [&] { return ++asked > 2; };  // stop check of the poll, of the read, then stop
    side["submitted_at"] = api::_utc_iso(fake->wall_now());
    vantoro::storage::write_json(sidecar(), side);
    const Outcome stopped = run();
    EXPECT_EQ(stopped.kind, "cancelled");
    EXPECT_EQ(stopped.message, api::READ_STOPPED_MESSAGE);
    EXPECT_EQ(sidecar_json()["task_id"], "task-1");
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(HostedTest, VideoSizeLimit) {
    for (const std::size_t size : {std::size_t(1023), std::size_t(1024)}) {
        fs::remove_all(dir / "ep01");
        const std::string id = "task-" + std::to_string(stub.creations() + 1);
        stub.set_video(id, StubReply::text(vantoro::testing::tiny_mp4().substr(0, size), 200, "video/mp4"));
        const Outcome o = run(std::to_string(size));
        if (size == 1023) {
            vantoro::testing::expect_kept_record(o.message, sidecar().filename().string(),
                                                 "已生成完毕，但视频未能下载保存（AutoDL 返回的视频文件过小或为空）");
            EXPECT_FALSE(fs::exists(target));
        } else {
            EXPECT_EQ(o.kind, "ok") << o.message;
            EXPECT_EQ(fs::file_size(target), 1024u);
        }
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
    }
}

TEST_F(HostedTest, ChangedInputArchivesTheMarkerAndSubmitsOnce) {
    stub.queue(stub.create_path(), StubReply::text("busy", 503));
    ASSERT_EQ(run("v1").kind, "unconfirmed");
    ASSERT_EQ(run("v1").kind, "unconfirmed");
    const Outcome o = run("v2");
    EXPECT_EQ(o.kind, "ok") << o.message;
    EXPECT_EQ(stub.creations(), 1);
    const fs::path archive = target.parent_path() / "_unconfirmed_submits";
    ASSERT_TRUE(fs::is_directory(archive));
    const auto name = fs::directory_iterator(archive)->path().filename().string();
    EXPECT_EQ(name.rfind("clip_01.autodl_api_submit_pending.", 0), 0u) << name;
}

// The count before a paid run asks the decision the run takes: for each task
// record beside the clip, a creating request goes out exactly when the count
// says one will. A task id that names nothing (0, false) stands for no task.
TEST_F(HostedTest, TheCountIsTheRunsDecision) {
    const std::string fingerprint = api::task_identity(config, "P", 5, Json::array(), std::nullopt).fingerprint;
    const std::vector<std::pair<Json, bool>> rows = {  // the record, and whether a task is bought
        {{{"fingerprint", fingerprint}, {"task_id", "task-9"}}, false},
        {{{"fingerprint", fingerprint}, {"task_id", "task-9"}, {"state", "failed"}}, true},
        {{{"fingerprint", "other inputs"}, {"task_id", "task-9"}}, true},
        {{{"fingerprint", fingerprint}, {"task_id", 0}}, true},
        {{{"fingerprint", fingerprint}, {"task_id", false}}, true},
    };
    for (const auto& [record, buys] : rows) {
        fs::remove_all(dir / "ep01");
        fs::create_directories(target.parent_path());
        vantoro::storage::write_json(sidecar(), record);
        const bool counted = api::would_submit(config, "P", 5, target, Json::array(), std::nullopt);
        EXPECT_EQ(counted, buys) << record.dump();
        const int before = stub.creations();
        const Outcome o = run();
        EXPECT_EQ(o.kind, "ok") << record.dump() << ": " << o.message;
        EXPECT_EQ(stub.creations() - before, counted ? 1 : 0) << record.dump();
    }
}

TEST_F(HostedTest, ContentNotPlaceNamesTheInput) {
    const fs::path a = dir.write("refs/a.png", "AAA");
    ASSERT_EQ(run("P", Json::array({a.string()})).kind, "ok");
    // Moved and rewritten with equal content: the recorded task answers.
    fs::create_directories(dir / "moved");
    const fs::path b = dir / "moved" / "a.png";
    fs::rename(a, b);
    EXPECT_EQ(run("P", Json::array({b.string()})).kind, "ok");
    EXPECT_EQ(stub.creations(), 1);
    vantoro::testing::write_file(b, "BBB");
    EXPECT_EQ(run("P", Json::array({b.string()})).kind, "ok");
    EXPECT_EQ(stub.creations(), 2);
}

TEST_F(HostedTest, SettingsFailBeforeAnyFile) {
    config.base_url = "http://example.com";
    EXPECT_EQ(run().message, api::SECURE_ADDRESS_MESSAGE);
    config.base_url = stub.base_url();
    config.api_key = " ";
    EXPECT_EQ(run().kind, "error");
    EXPECT_FALSE(fs::exists(target.parent_path()));
    EXPECT_EQ(stub.request_count(), 0u);
}

TEST_F(HostedTest, TwoThreadsOnOneClip) {
    stub.hold_creations();
    auto first = std::async(std::launch::async, [this] { return run(); });
    ASSERT_TRUE(stub.wait_for_requests(1));
    const Outcome second = run();
    EXPECT_EQ(second.kind, "error");
    EXPECT_EQ(second.message, api::CLIP_BUSY_MESSAGE);
    stub.release_creations();
    EXPECT_EQ(first.get().kind, "ok");
    EXPECT_EQ(stub.creations(), 1);
    // Released: the next call takes the lock at once.
    EXPECT_EQ(run().kind, "ok");
}

TEST(HostedLock, StaleMarkers) {
    TempDir dir;
    const fs::path marker = dir / "c.autodl_api_submit_pending.json";
    struct Case { std::string content; bool retired; };
    const Case cases[] = {
        {"", false}, {"[1]", false}, {R"({"fingerprint": null})", false}, {R"({"fingerprint": ""})", false},
        {"\xff\xfe", false}, {R"({"fingerprint": "same"})", false}, {R"({"fingerprint": "other"})", true},
    };
    for (const Case& c : cases) {
        vantoro::testing::write_file(marker, c.content);
        EXPECT_EQ(api::_retire_stale_pending(marker, "same"), c.retired) << c.content;
        EXPECT_EQ(fs::exists(marker), !c.retired);
    }
    EXPECT_FALSE(api::_retire_stale_pending(dir / "gone.json", "same"));
    const auto lock = api::_lock_clip(dir / "c.mp4");
    EXPECT_THROW(api::_lock_clip(dir / "c.mp4"), api::AutoDLAPIError);
}

// ---- separate processes ----------------------------------------------------

TEST(HostedChild, Run) {
    if (!vantoro::testing::run_video_child_if_asked()) GTEST_SKIP() << "only runs as a child process";
}

struct HostedKill : ::testing::Test {
    StubHostedWorkflows stub;
    TempDir dir;
    fs::path target = dir / "clip_01.mp4";

    Json job(const std::string& prompt = "P") const {
        return {{"mode", "autodl_api"}, {"base_url", stub.base_url()}, {"api_key", TOKEN}, {"prompt", prompt},
                {"duration", 5},        {"target", target.string()}};
    }
    vantoro::testing::VideoChild start(const Json& j) {
        return vantoro::testing::VideoChild(j, "HostedChild.Run", dir / "child.log");
    }
    Outcome again(const std::string& prompt = "P") {
        VideoConfig config;
        config.mode = "autodl_api";
        config.base_url = stub.base_url();
        config.api_key = TOKEN;
        try {
            return {"ok", "", api::generate(config, prompt, 5, target, Json::array(), std::nullopt, {})};
        } catch (const api::AutoDLAPIUnconfirmed& e) {
            return {"unconfirmed", e.what(), nullptr};
        } catch (const std::exception& e) {
            return {"other", e.what(), nullptr};
        }
    }
};

TEST_F(HostedKill, WhileTheSubmissionIsUnanswered) {
    stub.hold_creations();
    auto child = start(job());
    ASSERT_TRUE(stub.wait_for_requests(1, std::chrono::seconds(20)));
    // Another process holds the clip: this one fails at once.
    const Outcome busy = again();
    EXPECT_EQ(busy.message, api::CLIP_BUSY_MESSAGE);
    child.kill();
    EXPECT_TRUE(child.wait_killed());
    stub.release_creations();
    const Outcome o = again();
    EXPECT_EQ(o.kind, "unconfirmed");
    // Creating requests that reached the service (the killed one may not have been answered).
    EXPECT_EQ(stub.requests(stub.create_path()).size(), 1u);
    // A changed input archives the marker and submits once.
    EXPECT_EQ(again("P2").kind, "ok");
    EXPECT_EQ(stub.requests(stub.create_path()).size(), 2u);
}

TEST_F(HostedKill, BetweenPollsAndMidDownload) {
    stub.script("task-1", {StubHostedWorkflows::status("RUNNING")});
    {
        auto child = start(job());
        const auto query = StubHostedWorkflows::query_path("task-1");
        for (int i = 0; i < 400 && stub.requests(query).size() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_GE(stub.requests(query).size(), 2u);
        child.kill();
        EXPECT_TRUE(child.wait_killed());
    }
    // Now the task is done, its video trickles out slowly.
    stub.script("task-1", {stub.success("task-1")});
    StubReply slow = StubReply::text("", 200, "video/mp4");
    slow.chunks = {{std::chrono::milliseconds(0), std::string(600, 'v')}, {std::chrono::seconds(30), std::string(600, 'v')}};
    stub.set_video("task-1", slow);
    {
        auto child = start(job());
        ASSERT_TRUE(stub.wait_for_requests(stub.request_count() + 2, std::chrono::seconds(20)));
        for (int i = 0; i < 400 && stub.requests("/files/task-1.mp4").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_FALSE(stub.requests("/files/task-1.mp4").empty());
        child.kill();
        EXPECT_TRUE(child.wait_killed());
    }
    EXPECT_FALSE(fs::exists(target));
    stub.set_video("task-1", StubReply::text(vantoro::testing::tiny_mp4(), 200, "video/mp4"));
    const Outcome o = again();
    EXPECT_EQ(o.kind, "ok") << o.message;
    EXPECT_EQ(stub.creations(), 1);
}

}  // namespace
