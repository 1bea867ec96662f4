/*
 * Drives minimax_h3_video against a stub HTTP service and a fake clock, and checks both what goes
 * over the wire and what stays on disk. A call asks the cancel check, writes a record in state
 * submitting, sends the creating request, stores the returned task id, polls until the service
 * says completed and then downloads the clip. The record beside the clip carries state between
 * calls: a second run resumes, refuses or pays anew depending on what it holds. So tests that loop
 * over outcomes clear the folder, remove the record or take a fresh folder for each row, and they
 * count creating requests closely.
 */
#include "app/json.h"
#include "app/redaction.h"
#include "app/media/apiz_video.h"

#include "app/http/errors.h"
#include "tests/app/paid_video/paid_video_fixture.h"
#include "tests/support/paid_clip_stop.h"

#include <stdexcept>

namespace vantoro::media::paid {
namespace {

using namespace std::chrono_literals;

class ApizVideoTest : public PaidVideoTest {
protected:
    ApizVideoTest() : PaidVideoTest(VideoProtocol::apiz) {}

    fs::path record() const { return clips() / "E01_C01.task.json"; }
    // Hashes the body for the same prompt and duration that run() sends, so the two must change
    // together.
    std::string fingerprint() const { return sha256_hex(json::dump_line(minimax_h3_body(config(), "雨夜", 8))); }
    VideoResult run(const CancelCheck& cancelled = {}) { return minimax_h3_video(config(), "雨夜", 8, target(), cancelled); }
};

TEST(TaskRecordPieces, NamesTextsAndAddresses) {
    // Only the last extension is replaced, so E01.v2.mp4 keeps its .v2.
    EXPECT_EQ(task_record_path("c/E01_C01.mp4", ".zzdh.task.json"), fs::path("c/E01_C01.zzdh.task.json"));
    EXPECT_EQ(task_record_path("c/E01.v2.mp4", ".task.json"), fs::path("c/E01.v2.task.json"));
    EXPECT_EQ(ascii_json_line(Json{{"task_id", "雨"}, {"n", 1}}), "{\"task_id\": \"\\u96e8\", \"n\": 1}");
    // A character above U+FFFF needs a surrogate pair in JSON escapes: U+1F600 becomes d83d
    // followed by de00.
    EXPECT_EQ(ascii_json_line(Json{{"e", "😀"}}), "{\"e\": \"\\ud83d\\ude00\"}");
    EXPECT_EQ(redaction::redact("bad key sk-1 and sk-1", {"sk-1"}), "bad key *** and ***");
    // An empty secret has to be skipped, because empty text matches at every position.
    EXPECT_EQ(redaction::redact("text", {""}), "text");
    // Dots are escaped as well as slashes, so text from outside cannot act as a parent step in a
    // path.
    EXPECT_EQ(path_segment("../a b/c"), "%2E%2E%2Fa%20b%2Fc");
    EXPECT_EQ(service_root(" https://x.test/v1// ", "https://d.test"), "https://x.test/v1");
    EXPECT_EQ(service_root("", "https://d.test/"), "https://d.test");
    try {
        service_root("", "");
        FAIL();
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), NO_SERVICE_ADDRESS_MESSAGE);
    }
    EXPECT_EQ(value_text(nullptr), "");
    const Json reply = {{"a", 0}, {"b", 12}, {"c", {{"x", 1}}}, {"d", "t"}, {"e", Json::array()}};
    // Zero and an empty array read as no text, like null, while 12 turns into digits and a filled
    // object into its JSON line. This is how an id of 0 comes to count as no id.
    EXPECT_EQ(member_text(reply, "a"), "");
    EXPECT_EQ(member_text(reply, "b"), "12");
    EXPECT_EQ(member_text(reply, "c"), "{\"x\": 1}");
    EXPECT_EQ(member_text(reply, "d"), "t");
    EXPECT_EQ(member_text(reply, "e"), "");
    EXPECT_TRUE(object_member(reply, "d").empty());
}

TEST_F(ApizVideoTest, RecordsBeforeSendingThenPollsAndDownloads) {
    stub.script("task-1", {stub.running(), stub.running(), stub.completed("task-1")});
    std::string at_send;
    // Reads the file at the last moment before the request leaves, which proves that the record is
    // on disk before a task can be created.
    video_service_hooks().before_submit = [&](const fs::path& p) { at_send = slurp(p); };
    std::vector<std::string> while_polling;
    const VideoResult result = run([&] {
        while_polling.push_back(slurp(record()));
        return false;
    });

    const std::string f = fingerprint();
    EXPECT_EQ(at_send, "{\"task_id\": \"\", \"input_fingerprint\": \"" + f + "\", \"state\": \"submitting\"}");
    ASSERT_EQ(while_polling.size(), 4u);  // once before sending, then before each query
    // The first check runs before the record exists, so there is nothing to read yet. A stop at
    // this point leaves no file behind.
    EXPECT_EQ(while_polling[0], "");
    EXPECT_EQ(while_polling[1], "{\"task_id\": \"task-1\", \"input_fingerprint\": \"" + f + "\", \"state\": \"submitted\"}");

    const auto creations = stub.creation_requests();
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].method, "POST");
    EXPECT_EQ(creations[0].body,
              "{\"model\": \"minimax/h3\", \"params\": {\"content\": [{\"type\": \"text\", \"text\": \"雨夜\"}], "
              "\"resolution\": \"480p\", \"duration\": 8, \"ratio\": \"9:16\"}}");
    EXPECT_EQ(creations[0].header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(creations[0].header("Content-Type"), "application/json");
    const auto queries = stub.requests(stub.query_path(""));
    ASSERT_EQ(queries.size(), 3u);
    // The task id travels in the body, so the queries for all tasks share one path.
    EXPECT_EQ(queries[2].body, "{\"task_id\": \"task-1\"}");
    // Three queries but two waits: a wait follows each running answer, and the completed one goes
    // straight on to the download.
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{4.0, 4.0}));

    EXPECT_EQ(json::dump_line(result), "{\"task_id\": \"task-1\", \"url\": \"" + stub.video_url("task-1") +
                                           "\", \"path\": \"" + target().string() + "\", \"provider\": \"minimax_h3\"}");
    EXPECT_EQ(slurp(target()), testing::tiny_mp4());
    EXPECT_EQ(json::parse(slurp(record()))["state"], "downloaded");  // kept until the list says "completed"
}

TEST_F(ApizVideoTest, ConfiguredModelIsSentAndResolutionIgnored) {
    models::VideoConfig c = config();
    c.model = "minimax/h3-pro";
    c.resolution = "1080p";
    c.aspect_ratio = "16:9";
    minimax_h3_video(c, "p", 6, target());
    const Json body = stub.creation_requests().at(0).json();
    EXPECT_EQ(body["model"], "minimax/h3-pro");
    EXPECT_EQ(body["params"]["resolution"], "480p");
    EXPECT_EQ(body["params"]["ratio"], "16:9");
}

enum class Kind { not_connected, media_error, unconfirmed };

// One creating reply and how the call must end. A media_error means that the service refused, so
// the record is removed; unconfirmed means that a task may exist, so the record stays and blocks a
// second submission.
struct CreateRow {
    const char* name;
    std::function<StubReply()> reply;
    Kind kind;
    const char* message;  // part of the message
};

TEST_F(ApizVideoTest, CreationOutcomes) {
    const std::string echo = std::string("{\"echo\": \"Bearer ") + KEY + "\"}";
    // The split is whether a task may exist. 400, 404 and a JSON code other than 200 are refusals,
    // even when the code is text such as "500". 408, 502, 302, an unreadable body, a missing task
    // id and a lost or late reply leave the question open.
    const std::vector<CreateRow> rows = {
        {"400 echoing the key", [&] { return StubReply::text(echo, 400); }, Kind::media_error, "API 400: {\"echo\": \"Bearer ***\"}"},
        {"404", [] { return StubReply::text("nope", 404); }, Kind::media_error, "API 404: nope"},
        {"refusal", [] { return StubReply::json({{"code", 402}, {"message", "余额不足"}}); }, Kind::media_error, "余额不足"},
        {"refusing code as text", [] { return StubReply::json({{"code", "500"}}); }, Kind::media_error, "H3 视频任务创建失败"},
        {"408", [] { return StubReply::text("slow", 408); }, Kind::unconfirmed, "（HTTP 408），已保留提交记录 E01_C01.task.json，不会自动重复提交。服务的创建回复：\"slow\""},
        {"502", [] { return StubReply::text("bad gateway", 502); }, Kind::unconfirmed, "（HTTP 502）"},
        {"302", [] { return StubReply::text("", 302); }, Kind::unconfirmed, "（HTTP 302：服务要求把请求转到其他地址"},
        {"not JSON", [] { return StubReply::text("<html>"); }, Kind::unconfirmed, "服务返回的内容不是 JSON（HTTP 200）"},
        {"not an object", [] { return StubReply::json(Json::array({1})); }, Kind::unconfirmed, "服务返回的内容格式异常（HTTP 200）"},
        {"no task id", [] { return StubReply::json({{"code", 200}, {"data", "x"}}); }, Kind::unconfirmed, "H3 视频接口未返回 task_id"},
        {"dropped", [] { return StubReply::dropped(); }, Kind::unconfirmed, "提交结果未确认"},
        {"held past the limit", [] { StubReply r = StubReply::json({{"code", 200}}); r.delay = 2s; return r; }, Kind::unconfirmed, "提交结果未确认"},
    };
    // The held reply takes 2 s against this limit of 400 ms, so the request has been sent when the
    // call gives up on it. The delay must stay well above the limit.
    video_service_hooks().time_limit = 400ms;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An unconfirmed record from the row before would block this run before it sent anything.
        fs::remove_all(clips());
        stub.queue(stub.create_path(), row.reply());
        // The derived type has to be caught first; behind its base MediaError, the unconfirmed
        // branch would never run.
        try {
            run();
            ADD_FAILURE() << "no error";
        } catch (const MediaSubmissionUnconfirmed& e) {
            EXPECT_EQ(row.kind, Kind::unconfirmed) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
            testing::expect_unconfirmed_way_out(e.what(), "E01_C01.task.json");
            // With matching inputs and no task id, this state is what makes the call below refuse.
            EXPECT_EQ(json::parse(slurp(record()))["state"], "submitting");
            // The next call sends nothing.
            const auto before = stub.creation_requests().size();
            try {
                run();
                ADD_FAILURE();
            } catch (const MediaSubmissionUnconfirmed& again) {
                EXPECT_NE(std::string(again.what()).find("上次提交尚未确认"), std::string::npos);
                testing::expect_unconfirmed_way_out(again.what(), "E01_C01.task.json");
            }
            EXPECT_EQ(stub.creation_requests().size(), before);
        } catch (const MediaError& e) {
            EXPECT_EQ(row.kind, Kind::media_error) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
            EXPECT_FALSE(fs::exists(record()));
        }
        // If the key itself held the mask, a message showing *** would prove nothing about
        // redaction.
        EXPECT_EQ(std::string::npos, std::string(KEY).find("***"));
        // The key must not reach the disk either, though one of the replies echoes it.
        EXPECT_TRUE(files_holding(dir.path(), KEY).empty());
    }
    // Counts the tasks the stub made, not the requests it received. The rows each sent a creating
    // request, but their queued replies made no task.
    EXPECT_EQ(stub.creations(), 0);
}

TEST_F(ApizVideoTest, NoConnectionRemovesTheRecord) {
    models::VideoConfig c = config();
    // Nothing listens on this port, so the request surely never reached a service and the record
    // can go. A connection dropped after sending keeps it.
    c.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    EXPECT_THROW(minimax_h3_video(c, "雨夜", 8, target()), http::HttpNotConnected);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(ApizVideoTest, KeyNeverTravelsOverPlainHttpToAnotherHost) {
    models::VideoConfig c = config();
    // The host is not this machine, so plain HTTP is refused before anything is sent. Plain HTTP
    // to loopback passes this check, as the closed-port test shows by getting as far as
    // connecting.
    c.base_url = "http://192.0.2.1";
    EXPECT_THROW(minimax_h3_video(c, "雨夜", 8, target()), http::HttpUnsafeRequest);
    EXPECT_FALSE(fs::exists(record()));
}

struct RecordRow {
    const char* name;
    // Receives the fingerprint of the call's own inputs, so that a row can match it, contradict it
    // or leave it out.
    std::function<std::string(const std::string& f)> content;
    int creations;            // expected creating requests
    const char* query_task;   // first task queried ("" when none)
    // Whether the old record must be kept in the folder for unconfirmed submits rather than simply
    // replaced.
    bool moved_aside;
};

TEST_F(ApizVideoTest, ReadingTheRecord) {
    // A stored id is resumed when its fingerprint matches or is absent. A record of other inputs
    // is moved aside before a new task is created. An empty id with no state is no open
    // submission, so it is replaced in place. The numeric id 9 is read as the text "9".
    const std::vector<RecordRow> rows = {
        {"id without fingerprint", [](const std::string&) { return "{\"task_id\": \"old-7\"}"; }, 0, "old-7", false},
        {"id with these inputs", [](const std::string& f) { return "{\"task_id\": 9, \"input_fingerprint\": \"" + f + "\", \"state\": \"submitted\"}"; }, 0, "9", false},
        {"id of other inputs", [](const std::string&) { return "{\"task_id\": \"old-7\", \"input_fingerprint\": \"x\"}"; }, 1, "task-1", true},
        {"empty id", [](const std::string&) { return "{\"task_id\": \"\"}"; }, 1, "task-1", false},
        {"submitting other inputs", [](const std::string&) { return "{\"task_id\": \"\", \"input_fingerprint\": \"x\", \"state\": \"submitting\"}"; }, 1, "task-1", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir folder;
        // A service for each row restarts the task numbering, so a newly created task is task-1 in
        // each of them.
        StubVideoService service(VideoProtocol::apiz);
        models::VideoConfig c = config();
        c.base_url = service.base_url();
        const fs::path clip = folder / "E01_C01.mp4";
        // Makes the task known to the stub, since no request here creates old-7 or 9. With no
        // replies scripted, it still ends completed.
        service.script(row.query_task, {});
        // The fingerprint is built from config() while the call uses c, whose base_url differs.
        // The row with these inputs still resumes, so the service address is not part of the
        // fingerprint.
        folder.write("E01_C01.task.json", row.content(fingerprint()));
        minimax_h3_video(c, "雨夜", 8, clip);
        EXPECT_EQ(service.creations(), row.creations);
        const auto queries = service.requests(service.query_path(""));
        ASSERT_FALSE(queries.empty());
        EXPECT_EQ(queries[0].json()["task_id"], row.query_task);
        EXPECT_EQ(json::parse(slurp(folder / "E01_C01.task.json"))["state"], "downloaded");
        EXPECT_EQ(fs::exists(folder / UNCONFIRMED_SUBMITS_FOLDER), row.moved_aside);
        EXPECT_EQ(slurp(clip), testing::tiny_mp4());
    }
}

TEST_F(ApizVideoTest, RecordThatIsNotAnObjectSendsNothing) {
    // A record that cannot be read may stand for a paid task. The call therefore throws
    // std::invalid_argument, sends nothing and leaves the file byte for byte as it was.
    for (const char* content : {"[1]", "not json", "\"text\""}) {
        testing::TempDir folder;
        folder.write("E01_C01.task.json", content);
        try {
            minimax_h3_video(config(), "雨夜", 8, folder / "E01_C01.mp4");
            ADD_FAILURE();
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("E01_C01.task.json 格式异常"), std::string::npos);
        }
        EXPECT_EQ(slurp(folder / "E01_C01.task.json"), content);
    }
    EXPECT_EQ(stub.request_count(), 0u);
}

TEST_F(ApizVideoTest, ServiceFailuresAndPolling) {
    // A failed task closes its record; the next call pays anew.
    stub.script("task-1", {StubReply::json({{"code", 200}, {"data", {{"status", "FAILED"}, {"error", "查询成功"}}}, {"error", std::string("内容违规 ") + KEY}})});
    try {
        run();
        ADD_FAILURE();
    } catch (const MediaError& e) {
        // The task's own error text only says that the query succeeded, so the outer error is the
        // one reported, with the key masked.
        EXPECT_STREQ(e.what(), "内容违规 ***");
    }
    EXPECT_EQ(json::parse(slurp(record()))["state"], "failed");
    EXPECT_EQ(json::parse(slurp(record()))["error"], "内容违规 ***");

    // A 502 query costs one poll; "success" is not finished; the "result" address counts.
    stub.script("task-2", {StubReply::text("x", 502), stub.running(), StubReply::json({{"code", 200}, {"data", {{"status", "success"}}}}),
                           StubReply::json({{"code", 200}, {"data", {{"status", "Completed"}, {"result", {{"video_url", stub.video_url("task-2")}}}}}})});
    EXPECT_EQ(run()["task_id"], "task-2");
    // Four queries and three waits: the 502 is waited out like a running answer. The first run
    // adds no wait, because its first query already said FAILED.
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{4.0, 4.0, 4.0}));
    EXPECT_EQ(stub.creations(), 2);

    // Completed without an address keeps the record (once the list held task-2 as completed).
    remove_finished_records(target());
    stub.script("task-3", {StubReply::json({{"code", 200}, {"data", {{"status", "completed"}}}})});
    EXPECT_THROW(run(), MediaError);
    EXPECT_EQ(json::parse(slurp(record()))["task_id"], "task-3");
}

TEST_F(ApizVideoTest, StopsBeforeSendingAndWhilePolling) {
    EXPECT_THROW(run([] { return true; }), MediaCancelled);
    EXPECT_EQ(stub.request_count(), 0u);
    EXPECT_FALSE(fs::exists(record()));

    stub.hold("task-1");
    // The check is asked once before sending and once before each query, so counts 1 and 2 pass
    // and count 3 stops the call after a single query.
    int asked = 0;
    try {
        run([&] { return ++asked > 2; });
        ADD_FAILURE();
    } catch (const MediaCancelled& e) {
        EXPECT_STREQ(e.what(), "用户停止了当前任务");
    }
    EXPECT_EQ(stub.requests(stub.query_path("")).size(), 1u);
    EXPECT_TRUE(fs::exists(record()));
    stub.release("task-1");
    // The stopped task is picked up from its record, so the total of creations stays at 1.
    EXPECT_EQ(run()["task_id"], "task-1");
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(ApizVideoTest, DownloadsOnlyOverHttpAndKeepTheOldClip) {
    testing::TempDir other;
    // A real file with known bytes: if a file address were followed, they would replace the old
    // clip and the comparison below would show it.
    const fs::path secret = other.write("secret.mp4", "secret bytes");
    fs::create_directories(clips());
    std::ofstream(target(), std::ios::binary) << "old clip";
    // These two start as ordinary HTTP addresses and change scheme only in the redirect, so a
    // check of the first address alone would miss them.
    stub.set_fallback("/redirect-file", [&] { StubReply r = StubReply::text("", 302); r.headers = {{"Location", "file://" + secret.string()}}; return r; }());
    stub.set_fallback("/redirect-ftp", [&] { StubReply r = StubReply::text("", 302); r.headers = {{"Location", "ftp://127.0.0.1/x.mp4"}}; return r; }());
    stub.set_fallback("/empty.mp4", StubReply::text("", 200, "video/mp4"));
    const std::vector<std::string> addresses = {"file://" + secret.string(), "ftp://127.0.0.1/x.mp4", stub.url("/redirect-file"),
                                                stub.url("/redirect-ftp"), stub.url("/empty.mp4")};
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        const std::string task = "task-" + std::to_string(i + 1);
        stub.script(task, {stub.completed_at(addresses[i])});
        EXPECT_ANY_THROW(run());
        EXPECT_EQ(slurp(target()), "old clip");
        EXPECT_EQ(json::parse(slurp(record()))["task_id"], task);
        // With the record kept, the next run would ask for this task again: after i = 0 it would
        // resume task-1 and never reach the address scripted for task-2.
        fs::remove(record());
    }
    // A failed download must leave no partial file beside the old clip.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(clips())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"E01_C01.mp4"});
}

TEST_F(ApizVideoTest, PollingEndsAfter180Queries) {
    // A held task answers running until it is released, so only the query limit can end this call.
    stub.hold("task-1");
    try {
        run();
        ADD_FAILURE();
    } catch (const MediaError& e) {
        // The record stays; the message names it, the task and the last answer, and how to free the clip.
        EXPECT_EQ(std::string(e.what()).rfind("H3 视频任务轮询超时。任务记录：E01_C01.task.json（任务编号 task-1），"
                                              "服务最后的回答：任务状态 running。",
                                              0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(stub.requests(stub.query_path("")).size(), 180u);
    // A wait goes with each query, the last one included: 180 * 4 s = 720 s, all of it on the fake
    // clock.
    EXPECT_DOUBLE_EQ(fake->slept(), 720.0);
    EXPECT_TRUE(fs::exists(record()));
}

}  // namespace
}  // namespace vantoro::media::paid

namespace vantoro::media::paid {
namespace {

TEST(ApizVideoKill, EveryMomentEndsWholeOrUnconfirmed) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    // The suffix must be the one this mode gives its record, as in E01_C01.task.json.
    kill_matrix(VideoProtocol::apiz, "minimax_h3", ".task.json");
}

}  // namespace
}  // namespace vantoro::media::paid
