// Two ways a recorded task gives no clip, in every paid mode and through the
// dispatcher:
// - a clip paid for whose file is gone is fetched again from its task; a
//   failure of that fetch that says nothing of the task (a 503 or a dropped
//   connection, a refused key, an empty balance, a busy answer) is an
//   ordinary failure that keeps the record, never the paid-clip stop, and the
//   clip comes later without a new task;
// - a task the service no longer knows (404 "task not found" on every query)
//   or leaves in a state never seen before keeps its record, and the message
//   that ends the clip names the record's file, the task and the service's
//   answer, and says that deleting the record buys a new task.
#include "app/generation/video.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/text.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantoro::testing {
namespace unresolved_task {

namespace fs = std::filesystem;

using Mode = PaidMode;

using Outcome = DispatcherOutcome;

Outcome call(const Mode& mode, const fs::path& target) { return call_dispatcher(mode.config(), target); }

struct UnresolvedTask : ::testing::Test {
    ScopedFakeClock fake;
    TempDir dir;
    fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
    UnresolvedTask() { media::video_service_hooks() = {}; }
    ~UnresolvedTask() override { media::video_service_hooks() = {}; }
};

// A passing fault at the status query or the download of the fetch again:
// once (the retry of the dispatcher, or of AutoDL's reads, gets past it), and
// on every attempt of a call (it fails as an ordinary clip failure that keeps
// the record and says the next run fetches again). Never the paid-clip stop;
// the next call has the clip; one task bought.
TEST_F(UnresolvedTask, APassingFaultWhileFetchingAPaidClipAgainKeepsItForTheNextCall) {
    struct Fault {
        const char* name;
        StubReply reply;
        int times;
    };
    const Fault faults[] = {
        {"503 once", StubReply::text("upstream busy", 503), 1},
        {"connection dropped once", StubReply::dropped(), 1},
        {"503 at every attempt", StubReply::text("upstream busy", 503), 3},
    };
    for (const auto& mode : every_paid_mode()) {
        for (const bool at_download : {false, true}) {
            for (const Fault& fault : faults) {
                SCOPED_TRACE(std::string(mode->name()) + (at_download ? ", download, " : ", status query, ") +
                             fault.name);
                fs::remove_all(target.parent_path());
                const int bought = mode->creations();
                const std::string task = mode->task(bought + 1);
                ASSERT_EQ(call(*mode, target).kind, "ok");
                ASSERT_TRUE(media::is_finished_record(storage::read_json(mode->record(target))));
                fs::remove(target);

                const std::string path = at_download ? mode->video_path(task) : mode->query_path(task);
                const std::size_t asked = mode->server().requests(path).size();
                for (int n = 0; n < fault.times; ++n) mode->server().queue(path, fault.reply);
                const Outcome first = call(*mode, target);
                EXPECT_GT(mode->server().requests(path).size(), asked);
                EXPECT_NE(first.kind, "paid clip stop") << first.message;
                EXPECT_FALSE(holds(first.message, "无法再次获取")) << first.message;
                EXPECT_FALSE(holds(first.message, "如需重新购买")) << first.message;
                if (first.kind != "ok") {
                    const Json kept = storage::read_json(mode->record(target));
                    EXPECT_TRUE(media::is_finished_record(kept)) << kept.dump();
                    EXPECT_EQ(kept.value(mode->id_key(), Json()), task);
                    EXPECT_FALSE(fs::exists(target));
                    if (first.kind == "error") {
                        EXPECT_TRUE(holds(first.message, mode->record(target).filename().string())) << first.message;
                        EXPECT_TRUE(holds(first.message, "下次运行将再次从该任务免费获取")) << first.message;
                    }
                }
                EXPECT_EQ(first.kind == "ok", fault.times == 1) << first.message;

                const Outcome next = first.kind == "ok" ? first : call(*mode, target);
                EXPECT_EQ(next.kind, "ok") << next.message;
                EXPECT_EQ(read_file(target), tiny_mp4());
                EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), task);
                EXPECT_EQ(mode->creations(), bought + 1);
            }
        }
    }
}

// A paid clip whose file is gone meets, on its free fetch again, an answer
// that says nothing of its task: a refused key (401 at the status query), an
// empty balance (403 there), a refused download (403) or, in the cloud modes,
// a 2xx whose body says the service is busy. Never the paid-clip stop: the
// clip fails naming its record, quoting the answer (the key masked) and what
// to fix where it says so, and the record stays. Once the service answers
// normally again (the key renewed), the next run fetches the clip free.
TEST_F(UnresolvedTask, AnAnswerThatSaysNothingOfTheTaskKeepsAPaidClipForTheNextRun) {
    struct Answer {
        const char* name;
        bool at_download;
        bool cloud_only;
        std::function<StubReply(const Mode&)> reply;
        const char* said;  // what the message quotes of it
        const char* fix;   // what it says to fix; nullptr: nothing named
    };
    const auto plain = [](Json body) { return [body](const Mode&) { return StubReply::json(body); }; };
    const Answer answers[] = {
        {"key expired", false, false,
         [](const Mode& m) {
             return StubReply::json({{"error", "API key expired"}, {"key", m.config().api_key}}, 401);
         },
         "API key expired", "API Key"},
        {"balance empty", false, false, [](const Mode&) { return StubReply::json({{"error", "账户余额不足"}}, 403); },
         "账户余额不足", "充值"},
        {"download refused", true, false, [](const Mode&) { return StubReply::text("Forbidden", 403); }, "403",
         "API Key"},
        {"busy 500", false, true, plain({{"code", 500}, {"message", "系统繁忙"}}), "系统繁忙", nullptr},
        {"busy 429", false, true, plain({{"code", 429}}), "429", nullptr},
        {"overloaded", false, true, plain({{"error", {{"code", "ServerOverloaded"}}}}), "ServerOverloaded", nullptr},
        {"base_resp 1002", false, true, plain({{"base_resp", {{"status_code", 1002}}}}), "1002", nullptr},
        {"busy 503", false, true, plain({{"code", 503}}), "503", nullptr},
    };
    for (const auto& mode : every_paid_mode()) {
        const std::string name = mode->name();
        const bool hosted = name == "autodl_api" || name == "autodl_comfyui" || name == "zealman";
        for (const Answer& a : answers) {
            if (hosted && a.cloud_only) continue;
            SCOPED_TRACE(name + ", " + a.name);
            fs::remove_all(target.parent_path());
            const int bought = mode->creations();
            const std::string task = mode->task(bought + 1);
            mode->script(task, {mode->completed(task)});
            mode->serve(task, StubReply::text(tiny_mp4(), 200, "video/mp4"));
            ASSERT_EQ(call(*mode, target).kind, "ok");
            fs::remove(target);

            if (a.at_download) mode->serve(task, a.reply(*mode));
            else mode->script(task, {a.reply(*mode)});
            const Outcome failed = call(*mode, target);
            EXPECT_EQ(failed.kind, "error") << failed.message;
            EXPECT_FALSE(holds(failed.message, "无法再次获取")) << failed.message;
            EXPECT_FALSE(holds(failed.message, "如需重新购买")) << failed.message;
            EXPECT_TRUE(holds(failed.message, mode->record(target).filename().string())) << failed.message;
            EXPECT_TRUE(holds(failed.message, "已保留，下次运行将再次从该任务免费获取")) << failed.message;
            EXPECT_TRUE(holds(failed.message, a.said)) << failed.message;
            if (a.fix) {
                EXPECT_TRUE(holds(failed.message, a.fix)) << failed.message;
            }
            const std::string key = mode->config().api_key;
            if (!key.empty()) {
                EXPECT_FALSE(holds(failed.message, key)) << failed.message;
            }
            const Json kept = storage::read_json(mode->record(target));
            EXPECT_TRUE(media::is_finished_record(kept)) << kept.dump();
            EXPECT_EQ(kept.value(mode->id_key(), Json()), task);
            EXPECT_FALSE(fs::exists(target));

            // The key renewed: the service answers normally again.
            mode->script(task, {mode->completed(task)});
            mode->serve(task, StubReply::text(tiny_mp4(), 200, "video/mp4"));
            const Outcome next = call(*mode, target);
            EXPECT_EQ(next.kind, "ok") << next.message;
            EXPECT_EQ(read_file(target), tiny_mp4());
            EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), task);
            EXPECT_EQ(mode->creations(), bought + 1);
        }
    }
}

// A new task whose status queries meet a lasting fault (a gateway's 502 page,
// a dropped connection) on every attempt of the call: the clip ends naming
// the record, the task and the answer, that the next run asks the same task
// free, and the way out; the next healthy call fetches the clip, nothing bought twice.
TEST_F(UnresolvedTask, ALastingFaultAtANewTasksPollsNamesItsRecordAndWayOut) {
    struct Fault {
        const char* name;
        StubReply reply;
        const char* said;  // what the message says of it (a web page is named, never quoted); nullptr: nothing
    };
    const Fault faults[] = {
        {"a gateway's 502 page",
         StubReply::text("<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>", 502,
                         "text/html"),
         "返回的是一个网页，不是服务的答复"},
        {"a dropped connection", StubReply::dropped(), nullptr},
    };
    for (const auto& mode : every_paid_mode()) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + fault.name);
            fs::remove_all(target.parent_path());
            const int bought = mode->creations();
            const std::string task = mode->task(bought + 1);
            mode->script(task, {fault.reply});
            const fs::path record = mode->record(target);

            const Outcome ended = call(*mode, target);
            EXPECT_TRUE(ended.kind == "error" || ended.kind == "pending") << ended.kind << ": " << ended.message;
            EXPECT_TRUE(holds(ended.message, "任务记录：" + record.filename().string())) << ended.message;
            EXPECT_TRUE(holds(ended.message, "任务编号 " + task)) << ended.message;
            EXPECT_TRUE(holds(ended.message, "下次运行会继续查询同一任务，不会重复扣费")) << ended.message;
            EXPECT_TRUE(holds(ended.message, "如服务上已没有此任务，删除该记录文件后，下次运行将提交新任务（会重新计费）"))
                << ended.message;
            if (fault.said) {
                EXPECT_TRUE(holds(ended.message, fault.said)) << ended.message;
            }
            EXPECT_EQ(storage::read_json(record).value(mode->id_key(), Json()), task);
            EXPECT_EQ(mode->creations(), bought + 1);

            mode->script(task, {mode->completed(task)});
            mode->serve(task, StubReply::text(tiny_mp4(), 200, "video/mp4"));
            EXPECT_EQ(call(*mode, target).kind, "ok");
            EXPECT_EQ(read_file(target), tiny_mp4());
            EXPECT_EQ(mode->creations(), bought + 1);
        }
    }
}

// A task the service no longer knows, or leaves in a state no client knows:
// the record stays, and the message that ends the clip names its file, the
// task and the answer, and how to free the clip; deleting the record, as it
// says, buys one new task.
TEST_F(UnresolvedTask, AForgottenTaskEndsWithAMessageNamingItsRecord) {
    struct Answer {
        const char* name;
        std::function<StubReply(const Mode&, const std::string& task)> reply;
        const char* said;  // what the message quotes of it
    };
    const Answer answers[] = {
        // The answer echoes the request's credential, as a careless service does.
        {"task not found",
         [](const Mode& m, const std::string&) {
             return StubReply::json({{"error", "task not found"}, {"authorization", "Bearer " + m.config().api_key}}, 404);
         },
         "task not found"},
        {"unknown state", [](const Mode& m, const std::string& task) { return m.unknown_state(task); }, "hibernating"},
    };
    for (const auto& mode : every_paid_mode()) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + a.name);
            fs::remove_all(target.parent_path());
            const int bought = mode->creations();
            const std::string task = mode->task(bought + 1);
            mode->script(task, {a.reply(*mode, task)});
            const fs::path record = mode->record(target);

            const Outcome ended = call(*mode, target);
            EXPECT_TRUE(ended.kind == "error" || ended.kind == "pending") << ended.kind << ": " << ended.message;
            EXPECT_TRUE(holds(ended.message, "任务记录：" + record.filename().string())) << ended.message;
            EXPECT_TRUE(holds(ended.message, "任务编号 " + task)) << ended.message;
            EXPECT_TRUE(holds(text::ascii_lower(ended.message), a.said)) << ended.message;
            EXPECT_TRUE(holds(ended.message, "删除该记录文件后，下次运行将提交新任务")) << ended.message;
            const std::string key = mode->config().api_key;
            if (!key.empty()) {
                EXPECT_FALSE(holds(ended.message, key)) << ended.message;
            }
            EXPECT_EQ(storage::read_json(record).value(mode->id_key(), Json()), task);
            EXPECT_TRUE(media::is_open_payment_file(record));
            EXPECT_EQ(mode->creations(), bought + 1);

            fs::remove(record);
            EXPECT_EQ(call(*mode, target).kind, "ok");
            EXPECT_EQ(mode->creations(), bought + 2);
            EXPECT_EQ(read_file(target), tiny_mp4());
        }
    }
}

}  // namespace unresolved_task
}  // namespace vantoro::testing
