/*
 * Runs ark_video against a stub service and a fake clock, following one clip from the creating
 * request to the download. Reference pictures travel inside the creating request as base64 data
 * addresses, while the fingerprint in the record is taken over their SHA-256 digests. Once a task
 * id is recorded, each status query is a GET on the task's own path. A stop, a failed query or a
 * success without an address keeps that id on disk, so a later run can resume the task without
 * creating another.
 */
#include "app/json.h"
#include "app/media/ark_video.h"

#include "app/hashing.h"
#include "app/text.h"
#include "tests/support/picture_forms.h"
#include "tests/app/paid_video/paid_video_fixture.h"

namespace vantoro::media::paid {
namespace {

class ArkVideoTest : public PaidVideoTest {
protected:
    ArkVideoTest() : PaidVideoTest(VideoProtocol::ark) {}

    fs::path record() const { return clips() / "E01_C01.ark.task.json"; }
    VideoResult run(const std::vector<std::string>& refs = {}, const CancelCheck& cancelled = {}, int duration = 8) {
        return ark_video(config(), "雨夜", duration, target(), refs, cancelled);
    }
};

TEST_F(ArkVideoTest, SendsImagesInlineAndRecordsTheirDigests) {
    const fs::path png = dir.write("a.PNG", "png-bytes");
    const fs::path webp = dir.write("b.webp", "webp");
    // The missing path is skipped and this fourth one is left out, so two pictures go into the
    // body.
    const fs::path fourth = dir.write("d.jpg", "never read");
    stub.script("task-1", {stub.running(), stub.completed("task-1")});
    std::string at_send;
    video_service_hooks().before_submit = [&](const fs::path& p) { at_send = slurp(p); };
    const VideoResult result =
        run({(dir / "missing.png").string(), png.string(), webp.string(), fourth.string()});

    const auto creations = stub.creation_requests();
    ASSERT_EQ(creations.size(), 1u);
    // Neither file holds real picture bytes, so these labels cannot come from the content: a.PNG
    // goes out as image/png and b.webp as image/jpeg. ArkBody below covers real pictures.
    EXPECT_EQ(creations[0].body,
              "{\"model\": \"\", \"content\": [{\"type\": \"text\", \"text\": \"雨夜\"}, {\"type\": \"image_url\", "
              "\"image_url\": {\"url\": \"data:image/png;base64,cG5nLWJ5dGVz\"}}, {\"type\": \"image_url\", "
              "\"image_url\": {\"url\": \"data:image/jpeg;base64,d2VicA==\"}}], \"generate_audio\": true, \"ratio\": "
              "\"9:16\", \"duration\": 8, \"watermark\": false}");
    EXPECT_EQ(creations[0].header("Authorization"), std::string("Bearer ") + KEY);
    Json fp_body = creations[0].json();
    // Swapping the data for its digest keeps the hashed text small, while a changed picture still
    // changes the fingerprint.
    fp_body["content"][1]["image_url"]["url"] = "sha256:" + hashing::file_sha256(png);
    fp_body["content"][2]["image_url"]["url"] = "sha256:" + hashing::file_sha256(webp);
    EXPECT_EQ(at_send, "{\"task_id\": \"\", \"input_fingerprint\": \"" + sha256_hex(json::dump_line(fp_body)) +
                           "\", \"state\": \"submitting\"}");

    const auto polls = stub.requests(stub.query_path("task-1"));
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[0].method, "GET");
    // Two waits for two queries: this mode waits before the first query too.
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{5.0, 5.0}));
    EXPECT_EQ(json::dump_line(result), "{\"task_id\": \"task-1\", \"url\": \"" + stub.video_url("task-1") +
                                           "\", \"path\": \"" + target().string() + "\"}");
    EXPECT_EQ(slurp(target()), testing::tiny_mp4());
    EXPECT_EQ(json::parse(slurp(record()))["state"], "downloaded");  // kept until the list says "completed"
}

TEST_F(ArkVideoTest, DurationIsKeptWithinTwoToFifteen) {
    // Values outside the range are moved to its nearer end. The folder is not cleared between
    // rows; the sent duration differs each time, so the finished record of the row before does not
    // fit and a new request goes out.
    for (auto [asked, sent] : std::vector<std::pair<int, int>>{{1, 2}, {20, 15}, {8, 8}}) {
        run({}, {}, asked);
        EXPECT_EQ(stub.creation_requests().back().json()["duration"], sent);
    }
}

TEST_F(ArkVideoTest, NoAddressSendsNothing) {
    models::VideoConfig c = config();
    c.base_url = " / ";
    c.base_url = "";
    try {
        ark_video(c, "p", 8, target());
        ADD_FAILURE();
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), "视频服务地址未配置，请在设置中填写接口地址");
    }
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(ArkVideoTest, CreateRepliesWithoutTaskAreUnconfirmed) {
    // An empty id, data that is text and a numeric 0 all count as no id. The nested number 77
    // further down is accepted and becomes the text "77".
    for (const Json& reply : {Json{{"id", ""}}, Json{{"data", "x"}}, Json{{"data", {{"id", 0}}}}}) {
        fs::remove_all(clips());
        stub.queue(stub.create_path(), StubReply::json(reply));
        try {
            run();
            ADD_FAILURE();
        } catch (const MediaSubmissionUnconfirmed& e) {
            EXPECT_NE(std::string(e.what()).find("Seedance提交结果未确认（Seedance 未返回任务 ID）"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::exists(record()));
    }
    stub.queue(stub.create_path(), StubReply::json({{"data", {{"id", 77}}}}));
    fs::remove_all(clips());
    // This id comes from the queued reply, not from the stub's own numbering, so the stub has to
    // be told of it.
    stub.script("77", {});
    EXPECT_EQ(run()["task_id"], "77");
}

TEST_F(ArkVideoTest, StatusRows) {
    struct Row {
        Json reply;
        const char* message;  // "" when the clip completes
        const char* state;    // the record's state afterwards
    };
    // Status is matched in either letter case. A failure message takes error first, then message,
    // then the status itself. A success without an address stays submitted, because the finished
    // task can still be fetched.
    const std::vector<Row> rows = {
        {{{"data", {{"status", "SUCCEEDED"}, {"content", {{"video_url", "VIDEO"}}}}}}, "", "downloaded"},
        {{{"status", "succeeded"}, {"content", "text"}},
         "Seedance 任务 task-2 已生成完毕，但视频未能下载保存（Seedance 任务成功但缺少 video_url）。任务记录 E01_C01.ark.task.json "
         "已保留，下次运行将再次从该任务免费获取，不会重复扣费；如服务上已没有此任务，删除该记录文件后，下次运行将提交新任务（会重新计费）",
         "submitted"},
        {{{"status", "failed"}}, "Seedance 任务失败：failed", "failed"},
        {{{"status", "cancelled"}, {"error", {{"code", "X"}}}, {"message", "m"}}, "Seedance 任务失败：{\"code\": \"X\"}", "failed"},
        {{{"status", "error"}, {"message", std::string("key ") + KEY}}, "Seedance 任务失败：key ***", "failed"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        fs::remove_all(clips());
        // The stub numbers tasks across rows, and the cleared folder makes each row create one, so
        // n has to count along.
        const std::string task = "task-" + std::to_string(++n);
        std::string body = json::dump_line(row.reply);
        // The address depends on the running stub and the task number, so it is filled in after
        // dumping.
        body = text::replace_all(body, "VIDEO", stub.video_url(task));
        stub.script(task, {StubReply::text(body, 200, "application/json")});
        try {
            run();
            EXPECT_STREQ(row.message, "");
        } catch (const MediaError& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
        EXPECT_EQ(json::parse(slurp(record()))["state"], row.state);
    }
}

TEST_F(ArkVideoTest, StopSendsTheDeleteAndKeepsTheRecord) {
    EXPECT_THROW(run({}, [] { return true; }), MediaCancelled);
    EXPECT_EQ(stub.request_count(), 0u);

    stub.hold("task-1");
    int asked = 0;
    try {
        // The third check stops the call, after one GET; the stop then adds a DELETE for the same
        // task.
        run({}, [&] { return ++asked > 2; });
        ADD_FAILURE();
    } catch (const MediaCancelled& e) {
        EXPECT_STREQ(e.what(), "视频任务已停止");
    }
    const auto calls = stub.requests(stub.query_path("task-1"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[1].method, "DELETE");
    EXPECT_TRUE(fs::exists(record()));
    stub.release("task-1");
    // The task can still finish after the DELETE, as it does here once released, so the kept
    // record lets this run collect it without a second creation.
    EXPECT_EQ(run()["task_id"], "task-1");
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(ArkVideoTest, StatusErrorEndsTheCallButKeepsTheTask) {
    // A 500 status answer ends the call at once here, where minimax_h3_video lets a 502 cost one
    // poll.
    stub.script("task-1", {StubReply::text("oops", 500), stub.completed("task-1")});
    EXPECT_THROW(run(), MediaError);
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_EQ(run()["task_id"], "task-1");
    EXPECT_EQ(stub.creations(), 1);
}

TEST(ArkVideoKill, EveryMomentEndsWholeOrUnconfirmed) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    // The callback puts a reference picture in the job's folder and names it in the job, so the
    // kills also cover a request with an inline picture.
    kill_matrix(VideoProtocol::ark, "ark", ".ark.task.json", [](Json& job, const fs::path& folder) {
        std::ofstream(folder / "ref.png") << "png";
        job["refs"] = Json::array({(folder / "ref.png").string()});
    });
}

// An inline picture is labelled by its content, whatever its file is named: a WebP as a
// WebP, a PNG named .jpg as a PNG.
TEST(ArkBody, InlinePicturesAreLabelledByTheirContent) {
    testing::TempDir dir;
    for (const auto& form : testing::picture_forms()) {
        if (!form.whole) continue;
        SCOPED_TRACE(form.name);
        const fs::path file = dir.write(form.file, form.bytes);
        const Json body = ark_body(models::VideoConfig{}, "雨夜", 8, {file}, true);
        // The prompt text is content[0], so the first picture is content[1].
        EXPECT_EQ(body["content"][1]["image_url"]["url"], "data:" + form.type + ";base64," + encode_base64(form.bytes));
    }
}

}  // namespace
}  // namespace vantoro::media::paid
