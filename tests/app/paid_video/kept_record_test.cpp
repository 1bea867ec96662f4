// A clip paid for whose file is gone is fetched again from its task, free.
// What the service answers there decides what the record becomes, in every
// paid mode and through the dispatcher:
// - only the service's own answer that the task or its result is gone stops
//   the clip for good (a 404 or 410 in its own form, a 404 at the result
//   address after a fresh status query); a web page from a wrong address, a
//   proxy or a gateway keeps the record and says to check the service address;
// - every kept record names itself and its way out (deleting it buys the clip
//   anew, charged), run after run, and the way out holds;
// - a lead (the balance, the key) is given only when the answer says so: an
//   error code or message, never a member's name; a refusal by a storage link
//   on another host is not the key's;
// - AutoDL's answers during the fetch again end the clip as failed, naming the
//   record and quoting the answer, never as a wait;
// - a first download that gives no clip keeps the record the same way, named
//   with its way out.
#include "app/http/url.h"
#include "app/generation/video.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantoro::testing {
namespace kept_record {
namespace {

namespace fs = std::filesystem;

using Outcome = DispatcherOutcome;

Outcome call(const models::VideoConfig& config, const fs::path& target) { return call_dispatcher(config, target); }

bool is_hosted(const PaidMode& mode) {
    const std::string name = mode.name();
    return name == "autodl_api" || name == "autodl_comfyui" || name == "zealman";
}

const char* const KEPT = "已保留，下次运行将再次从该任务免费获取";
const char* const WAY_OUT = "如服务上已没有此任务，删除该记录文件后，下次运行将提交新任务（会重新计费）";
const char* const ADDRESS_LEAD = "video.base_url";
const char* const BALANCE_LEAD = "请到服务平台充值";
const char* const KEY_LEAD = "服务拒绝了所用的密钥";

// What a message says of a web page answered in place of the service, instead of quoting it.
constexpr const char* PAGE = "返回的是一个网页，不是服务的答复";

StubReply web_page(int status, const std::string& title, const std::string& text) {
    return StubReply::text("<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" + text +
                               "</p><hr><center>nginx</center></body></html>",
                           status, "text/html; charset=utf-8");
}

// The record still holds the paid `task`, finished (a hosted record keeps its bookkeeping of polls).
void expect_paid_record(const PaidMode& mode, const fs::path& record, const std::string& task) {
    const Json kept = storage::read_json(record);
    EXPECT_TRUE(media::is_finished_record(kept)) << kept.dump();
    EXPECT_EQ(kept.value(mode.id_key(), Json()), task);
}

// A failed attempt that keeps `record` for a free fetch: it names the record
// and its way out, quotes what the service `said`, and gives the key and
// balance leads exactly as asked.
void expect_kept_failure(const Outcome& failed, const fs::path& record, const std::string& said, bool key_lead,
                         bool balance_lead) {
    EXPECT_EQ(failed.kind, "error") << failed.message;
    EXPECT_TRUE(holds(failed.message, "任务记录 " + record.filename().string() + " " + KEPT)) << failed.message;
    EXPECT_TRUE(holds(failed.message, WAY_OUT)) << failed.message;
    EXPECT_TRUE(holds(failed.message, said)) << failed.message;
    EXPECT_EQ(holds(failed.message, KEY_LEAD), key_lead) << failed.message;
    EXPECT_EQ(holds(failed.message, BALANCE_LEAD), balance_lead) << failed.message;
}

struct KeptRecord : ::testing::Test {
    ScopedFakeClock fake;
    TempDir dir;
    fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
    KeptRecord() { media::video_service_hooks() = {}; }
    ~KeptRecord() override { media::video_service_hooks() = {}; }

    // Buys the clip of `mode` (its next task), then loses its file: the task.
    std::string paid_clip_lost(PaidMode& mode) {
        fs::remove_all(target.parent_path());
        const std::string task = mode.task(mode.creations() + 1);
        mode.script(task, {mode.completed(task)});
        mode.serve(task, StubReply::text(tiny_mp4(), 200, "video/mp4"));
        EXPECT_EQ(call(mode.config(), target).kind, "ok");
        EXPECT_TRUE(media::is_finished_record(storage::read_json(mode.record(target))));
        fs::remove(target);
        return task;
    }
};

// A 404 or 410 while the paid clip is fetched again. A web page at a wrong
// base address, a proxy's page at the status query, a gateway's 410 page:
// none is the service's answer, so the record stays, the answer is quoted and
// the message says to check the service address; once the address answers,
// the clip comes free. The service's own 404 in its JSON form, and any 404 at
// the result address after a fresh status query, say the task is gone.
TEST_F(KeptRecord, A404Or410IsTheTaskGoneOnlyWhenItIsTheServicesAnswer) {
    enum Where { wrong_base, status_query, result_address };
    struct Answer {
        const char* name;
        Where where;
        StubReply reply;
        const char* said;  // what the message quotes of it
        bool gone;
    };
    const Answer answers[] = {
        {"web page 404 at a wrong base address", wrong_base, web_page(404, "404 Not Found", "nginx"), PAGE,
         false},
        {"proxy's web page 404 at the status query", status_query, web_page(404, "404 Not Found", "no route"),
         PAGE, false},
        {"gateway's web page 410 at the status query", status_query, web_page(410, "410 Gone", "endpoint retired"),
         PAGE, false},
        {"the service's own 404 at the status query", status_query,
         StubReply::json({{"error", {{"code", "TaskNotFound"}, {"message", "task not found"}}}}, 404), "task not found",
         true},
        {"web page 404 at the result address", result_address, web_page(404, "404 Not Found", "expired"),
         PAGE, true},
    };
    for (const auto& mode : every_paid_mode()) {
        for (const Answer& a : answers) {
            // A wrong address reaches the fetch again in every mode but
            // ComfyUI's, whose task is asked at the instance its record names.
            const std::string name = mode->name();
            if (a.where == wrong_base && name == "autodl_comfyui") continue;
            SCOPED_TRACE(name + ", " + a.name);
            const std::string task = paid_clip_lost(*mode);
            const fs::path record = mode->record(target);
            models::VideoConfig config = mode->config();
            switch (a.where) {
                case wrong_base:
                    config.base_url += "/old";
                    mode->server().set_prefix_responder("/old", [&a](const RecordedRequest&) { return a.reply; });
                    break;
                case status_query: mode->script(task, {a.reply}); break;
                case result_address: mode->serve(task, a.reply); break;
            }
            const int bought = mode->creations();

            for (int run = 0; run < 2; ++run) {
                const Outcome failed = call(config, target);
                EXPECT_EQ(failed.kind, a.gone ? "paid clip stop" : "error") << failed.message;
                EXPECT_TRUE(holds(failed.message, record.filename().string())) << failed.message;
                EXPECT_TRUE(holds(failed.message, a.said)) << failed.message;
                EXPECT_FALSE(holds(failed.message, "<html>")) << failed.message;
                EXPECT_EQ(holds(failed.message, KEPT), !a.gone) << failed.message;
                EXPECT_EQ(holds(failed.message, ADDRESS_LEAD), !a.gone) << failed.message;
                if (!a.gone) {
                    EXPECT_TRUE(holds(failed.message, WAY_OUT)) << failed.message;
                }
                expect_paid_record(*mode, record, task);
                EXPECT_FALSE(fs::exists(target));
            }
            // The address answers again (or, for a gone task, the record is deleted): one task at most is bought.
            if (a.gone) fs::remove(record);
            mode->script(task, {mode->completed(task)});
            mode->serve(task, StubReply::text(tiny_mp4(), 200, "video/mp4"));
            EXPECT_EQ(call(mode->config(), target).kind, "ok");
            EXPECT_EQ(read_file(target), tiny_mp4());
            EXPECT_EQ(mode->creations(), bought + (a.gone ? 1 : 0));
        }
    }
}

// Answers that give no clip and do not say the task is gone keep the record
// run after run. Every such message names the record and its way out, and
// names a fix only where the answer says so: field names such as
// "remaining_quota" or "balance" are no word about the balance, and a storage
// link on another host that refuses is no refusal of the key. The way out
// holds: without the record, the next run buys the clip anew.
TEST_F(KeptRecord, EveryKeptRecordNamesItsWayOutAndOnlyTheLeadTheAnswerGives) {
    StubServer storage;
    const std::string expired =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>Request has expired"
        "</Message></Error>";
    storage.set_prefix_responder("/signed/", [&](const RecordedRequest&) {
        return StubReply::text(expired, 403, "application/xml");
    });
    struct Answer {
        const char* name;
        bool cloud_only;
        std::function<bool(PaidMode&, const std::string& task)> arrange;  // false: not for this mode
        const char* said;
        const char* lead;  // nullptr: no lead at all
    };
    const auto status = [](Json body) {
        return [body](PaidMode& m, const std::string& task) {
            m.script(task, {StubReply::json(body)});
            return true;
        };
    };
    const Answer answers[] = {
        {"task not found in a shape the client does not know", true, status({{"result", "task not found"}}),
         "task not found", nullptr},
        {"usage members named after a quota and a balance", true,
         status({{"state", "processing"}, {"usage", {{"remaining_quota", 1200}, {"balance", "86.50"}}}}), "86.50",
         nullptr},
        {"an error message about the balance", true,
         status({{"error", {{"code", "InsufficientBalance"}, {"message", "account balance is insufficient"}}}}),
         "account balance is insufficient", BALANCE_LEAD},
        {"a signed address on another host that has expired", false,
         [&](PaidMode& m, const std::string& task) {
             return m.finish_at(task, storage.url("/signed/" + task + ".mp4?Expires=1740800000&Signature=abc"));
         },
         "Request has expired", nullptr},
    };
    for (const auto& mode : every_paid_mode()) {
        for (const Answer& a : answers) {
            if (a.cloud_only && is_hosted(*mode)) continue;
            SCOPED_TRACE(std::string(mode->name()) + ", " + a.name);
            const std::string task = paid_clip_lost(*mode);
            const fs::path record = mode->record(target);
            if (!a.arrange(*mode, task)) continue;
            const int bought = mode->creations();

            for (int run = 0; run < 3; ++run) {
                expect_kept_failure(call(mode->config(), target), record, a.said, false, a.lead == BALANCE_LEAD);
                expect_paid_record(*mode, record, task);
            }
            EXPECT_EQ(mode->creations(), bought);

            fs::remove(record);
            EXPECT_EQ(call(mode->config(), target).kind, "ok");
            EXPECT_EQ(read_file(target), tiny_mp4());
            EXPECT_EQ(mode->creations(), bought + 1);
        }
    }
}

// A download that gives no clip the first time, outside a fetch again: a
// page instead of the video, a refusal or a 404 at the service's result
// address, a signed link on another host that has expired. The record keeps
// the paid task; every message names it, quotes the answer and says the way
// out, and names the key only for a refusal at the service's own address.
// Once the result is served, the same task gives the clip: nothing is bought
// twice.
TEST_F(KeptRecord, AFirstDownloadThatGivesNoClipNamesTheRecordAndItsWayOut) {
    StubServer links;
    links.set_prefix_responder("/signed/", [](const RecordedRequest&) {
        return StubReply::text("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>"
                               "Request has expired</Message></Error>",
                               403, "application/xml");
    });
    const auto served = [](StubReply reply) {
        return [reply](PaidMode& m, const std::string& task) {
            m.serve(task, reply);
            return true;
        };
    };
    struct Answer {
        const char* name;
        std::function<bool(PaidMode&, const std::string& task)> arrange;  // false: not for this mode
        const char* said;
        bool key_lead;
    };
    const Answer answers[] = {
        {"a login page instead of the video", served(web_page(200, "登录", "请先登录" + std::string(2000, '.'))),
         "不是视频", false},
        {"a refusal at the service's result address", served(web_page(403, "403 Forbidden", "denied")),
         PAGE, true},
        {"a 404 at the result address", served(web_page(404, "404 Not Found", "no such file")), PAGE, false},
        {"a signed address on another host that has expired",
         [&](PaidMode& m, const std::string& task) {
             return m.finish_at(task, links.url("/signed/" + task + ".mp4?Expires=1740800000&Signature=abc"));
         },
         "Request has expired", false},
    };
    for (const auto& mode : every_paid_mode()) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + a.name);
            fs::remove_all(target.parent_path());
            const std::string task = mode->task(mode->creations() + 1);
            mode->script(task, {mode->completed(task)});
            if (!a.arrange(*mode, task)) continue;
            const fs::path record = mode->record(target);
            const int bought = mode->creations() + 1;

            for (int run = 0; run < 2; ++run) {
                const Outcome failed = call(mode->config(), target);
                expect_kept_failure(failed, record, a.said, a.key_lead, false);
                EXPECT_FALSE(holds(failed.message, "<html>")) << failed.message;
                const Json kept = storage::read_json(record);
                EXPECT_EQ(kept.value(mode->id_key(), Json()), task);
                EXPECT_FALSE(media::is_finished_record(kept));
                EXPECT_FALSE(fs::exists(target));
            }
            EXPECT_EQ(mode->creations(), bought);

            mode->script(task, {mode->completed(task)});
            mode->serve(task, StubReply::text(tiny_mp4(), 200, "video/mp4"));
            EXPECT_EQ(call(mode->config(), target).kind, "ok");
            EXPECT_EQ(read_file(target), tiny_mp4());
            EXPECT_EQ(mode->creations(), bought);
        }
    }
}

// AutoDL's hosted workflows, long after the task was submitted (its wait
// budget spent): an answer during the fetch again that gives no clip (the
// service's "TaskNotFound", a 502 from its gateway, a task said to run again)
// ends the clip as a failure, never as a wait, quoting the answer and naming
// the record and its way out; a task not yet delivered that the service does
// not find ends the same way. Nothing is bought.
TEST_F(KeptRecord, AutoDLAnswersThatGiveNoClipEndItAsAFailureNamingTheRecord) {
    auto modes = hosted_paid_modes();
    PaidMode& autodl = *modes.front();
    ASSERT_STREQ(autodl.name(), "autodl_api");
    const StubReply not_found = StubReply::json({{"code", "TaskNotFound"}, {"msg", "task not found"}, {"data", nullptr}});
    struct Answer {
        const char* name;
        bool delivered_before;
        StubReply reply;
        const char* said;
    };
    const Answer answers[] = {
        {"TaskNotFound during the fetch again", true, not_found, "TaskNotFound"},
        {"502 during the fetch again", true, web_page(502, "502 Bad Gateway", "upstream"), PAGE},
        {"running again during the fetch again", true, StubHostedWorkflows::status("RUNNING"), "RUNNING"},
        {"TaskNotFound before the clip was delivered", false, not_found, "TaskNotFound"},
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        fs::remove_all(target.parent_path());
        const std::string task = autodl.task(autodl.creations() + 1);
        if (a.delivered_before) {
            EXPECT_EQ(paid_clip_lost(autodl), task);
        }
        autodl.script(task, {a.reply});
        fake->advance(std::chrono::hours(2));
        const fs::path record = autodl.record(target);
        const int bought = a.delivered_before ? autodl.creations() : autodl.creations() + 1;

        const Outcome failed = call(autodl.config(), target);
        EXPECT_EQ(failed.kind, "error") << failed.message;
        EXPECT_TRUE(holds(failed.message, record.filename().string())) << failed.message;
        EXPECT_TRUE(holds(failed.message, a.said)) << failed.message;
        EXPECT_TRUE(holds(failed.message, WAY_OUT)) << failed.message;
        EXPECT_EQ(holds(failed.message, KEPT), a.delivered_before) << failed.message;
        EXPECT_FALSE(holds(failed.message, "已等待")) << failed.message;
        const Json kept = storage::read_json(record);
        EXPECT_EQ(kept.value("task_id", Json()), task);
        EXPECT_EQ(media::is_finished_record(kept), a.delivered_before);
        EXPECT_EQ(autodl.creations(), bought);
    }
}

// What a kept fetch again names to fix, read from what the answer states.
TEST(KeptRecordFix, ALeadOnlyWhereTheAnswerSaysSo) {
    const std::string service = "http://127.0.0.1:9000";
    // A status error at the address of the task's result, on `url`.
    const auto at_result = [&](const std::string& url, int status, const std::string& body) {
        return [=]() -> std::exception_ptr {
            try {
                media::fetch_result<media::MediaError>(service, url, [&] {
                    throw http::HttpStatusError(status, body, {}, http::describe_url(url));
                });
            } catch (...) {
                return std::current_exception();
            }
            return nullptr;
        };
    };
    const auto error = [](auto e) { return [e]() { return std::make_exception_ptr(e); }; };
    const struct {
        const char* name;
        std::function<std::exception_ptr()> make;
        const char* lead;  // nullptr: none
    } cases[] = {
        {"member names only", error(media::MediaError(R"(任务状态为 running，未提供视频；服务回答：{"usage": {"remaining_quota": 0, "balance": "0.00"}, "api_key": "***"})")),
         nullptr},
        {"member names in JSON quoted in a text", error(media::MediaError(R"(服务回答：{"data": "{\"balance\": 0, \"apikey\": 1}"})")),
         nullptr},
        {"an error code about the quota", error(media::MediaError(R"(服务回答：{"error": {"code": "QuotaExceeded"}})")),
         BALANCE_LEAD},
        {"a message about the balance in quoted JSON", error(media::MediaError(R"(服务回答：{"data": "{\"msg\": \"余额不足\"}"})")),
         BALANCE_LEAD},
        {"401 of the service", error(media::MediaStatusError(R"(API 401: {"error": "unauthorized"})", 401)), KEY_LEAD},
        {"403 at a result address of the service", at_result(service + "/files/t.mp4", 403, "Forbidden"), KEY_LEAD},
        {"403 at a storage link on another host", at_result("https://oss.example.com/t.mp4?Signature=x", 403, "Forbidden"),
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.make());
        } catch (const std::exception& e) {
            const media::RefetchFailure failure = media::refetch_failure("MiniMax H3", "E01_C01.task.json", "t1", e);
            EXPECT_TRUE(failure.kept) << failure.message;
            EXPECT_EQ(holds(failure.message, BALANCE_LEAD), c.lead == BALANCE_LEAD) << failure.message;
            EXPECT_EQ(holds(failure.message, KEY_LEAD), c.lead == KEY_LEAD) << failure.message;
        }
    }
}

}  // namespace
}  // namespace kept_record
}  // namespace vantoro::testing
