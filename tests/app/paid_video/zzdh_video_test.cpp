/*
 * Follows a clip from its inputs through the submitted task, the status polls and the download,
 * using a stub service and a fake clock in place of real ones. The fixture's tests share one
 * target clip and one task record beside it, and that record decides whether the next run()
 * submits a new task or resumes the old one. The order of runs within a test therefore matters, as
 * does removing the record between them. The remaining tests call the helper functions directly or
 * hand a set-up callback to kill_matrix.
 */
#include "app/json.h"
#include "app/media/zzdh_video.h"

#include "app/hashing.h"
#include "tests/app/paid_video/paid_video_fixture.h"
#include "tests/support/paid_clip_stop.h"

namespace vantoro::media::paid {
namespace {

class ZzdhVideoTest : public PaidVideoTest {
protected:
    ZzdhVideoTest() : PaidVideoTest(VideoProtocol::zzdh) {}

    fs::path record() const { return clips() / "E01_C01.zzdh.task.json"; }
    // Prompt, duration and target are fixed, so runs differ only by references, previous clip,
    // stop check and whatever record is already on disk.
    VideoResult run(const std::vector<std::string>& refs = {}, const std::optional<fs::path>& previous = std::nullopt,
                    const CancelCheck& cancelled = {}) {
        return zzdh_h3_video(config(), "雨夜", 8, target(), cancelled, refs, previous);
    }
};

TEST(ZzdhPieces, DigestsLabelsAndFingerprint) {
    testing::TempDir dir;
    std::vector<std::string> refs;
    for (int i = 0; i < 12; ++i) refs.push_back(dir.write("r" + std::to_string(i) + ".png", "ref " + std::to_string(i)).string());
    // The list becomes r0, a missing file, a directory, r1 and so on: 14 entries, of which 12 are
    // readable files. The two bad entries are skipped without leaving a gap, so digest 1 belongs
    // to r1.png.
    refs.insert(refs.begin() + 1, (dir / "missing.png").string());
    refs.insert(refs.begin() + 2, dir.path().string());
    EXPECT_EQ(zzdh_reference_digests(refs).size(), 12u);
    EXPECT_EQ(zzdh_reference_digests(refs)[1], hashing::file_sha256(dir / "r1.png"));
    // Numbering starts at the second argument, so three references starting at 2 are labelled 2, 3
    // and 4. A caller passes 2 when picture 1 is the opening frame.
    const auto labels = zzdh_picture_labels({"a", "b", "c"}, 2);
    EXPECT_EQ(labels.front(), "<Picture 2> is an attached visual reference; follow its role in the prompt.");
    EXPECT_EQ(labels.back().substr(0, 11), "<Picture 4>");
    EXPECT_EQ(zzdh_reference_images({dir / "r0.png"}).dump(), R"([{"base64":"cmVmIDA=","role":"reference_image"}])");

    models::VideoConfig c;
    // Each call sets both fields of the shared config, so no value carries over from the call
    // before.
    auto fp = [&](const std::string& aspect, const std::string& model = "") {
        c.aspect_ratio = aspect;
        c.model = model;
        return zzdh_fingerprint(c, "p", 8, std::nullopt, refs);
    };
    // An empty aspect ratio counts as 9:16, so spelling out the default does not make a saved task
    // look changed.
    EXPECT_EQ(fp("9:16"), fp(""));
    EXPECT_NE(fp("9:16"), fp("16:9"));
    EXPECT_NE(fp("9:16"), fp("9:16", "m"));
    std::string all;
    for (const auto& d : zzdh_reference_digests(refs)) all += d;
    // With the default ratio, no model and no previous clip, only the prompt, the duration and the
    // reference digests in list order are hashed: "p" and 8 give "p8", followed by the 12 digests.
    EXPECT_EQ(fp("9:16"), sha256_hex("p8" + all));
}

TEST_F(ZzdhVideoTest, TailFrameAndReferencesThenKeyedContent) {
    const fs::path a = dir.write("a.png", "AAA");
    const fs::path b = dir.write("b.jpg", "BBB");
    const fs::path prev = previous_clip();
    // A 503 on a status query must not end the run, and the final status is read from inside
    // "data" and accepted in the form "SUCCEEDED".
    stub.script("task-1", {StubReply::text("x", 503), stub.running(), StubReply::json({{"data", {{"status", "SUCCEEDED"}}}})});
    std::string at_send;
    // The hook reads the file just before the creation request goes out, which shows what would
    // survive if the process died during the submission.
    video_service_hooks().before_submit = [&](const fs::path& p) { at_send = slurp(p); };
    const VideoResult result = run({a.string(), (dir / "gone.png").string(), b.string()}, prev);

    const Json body = stub.creation_requests().at(0).json();
    const std::string frame = slurp(clips() / "E01_C01.first_frame.png");
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(frame.substr(1, 3), "PNG");
    // The tail frame of the previous clip is picture 1, so the references are labelled from 2.
    // gone.png takes neither a number nor an image slot. QUFB and QkJC are the base64 forms of AAA
    // and BBB.
    const Json expected = {
        {"model", ZZDH_DEFAULT_MODEL},
        {"prompt", std::string(ZZDH_OPENING_FRAME) +
                       "<Picture 2> is an attached visual reference; follow its role in the prompt. <Picture 3> is an "
                       "attached visual reference; follow its role in the prompt.\n雨夜"},
        {"duration", 8},
        {"aspect_ratio", "9:16"},
        {"mode", "fl2v"},
        {"reference_images", Json::array({{{"base64", encode_base64(frame)}, {"role", "first_frame"}},
                                          {{"base64", "QUFB"}, {"role", "reference_image"}},
                                          {{"base64", "QkJC"}, {"role", "reference_image"}}})}};
    EXPECT_EQ(json::dump_line(body), json::dump_line(expected));
    // The record is on disk before any task id exists, with an empty id and the state
    // "submitting". The fingerprint is computed here without gone.png and still matches, because
    // missing references add nothing to it.
    EXPECT_EQ(at_send, "{\"task_id\": \"\", \"input_fingerprint\": \"" +
                           zzdh_fingerprint(config(), "雨夜", 8, prev, {a.string(), b.string()}) +
                           "\", \"state\": \"submitting\"}");
    const auto content = stub.requests(stub.content_path("task-1"));
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].header("Authorization"), std::string("Bearer ") + KEY);
    // Three status answers need two waits of ten seconds, and the fake clock records them without
    // sleeping.
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{10.0, 10.0}));
    EXPECT_EQ(json::dump_line(result), "{\"task_id\": \"task-1\", \"path\": \"" + target().string() + "\", \"provider\": \"zzdh_h3\"}");
    EXPECT_EQ(slurp(target()), testing::tiny_mp4());
    EXPECT_EQ(json::parse(slurp(record()))["state"], "downloaded");  // kept until the list says "completed"
}

TEST_F(ZzdhVideoTest, ModeFollowsTheAttachedFrame) {
    const fs::path a = dir.write("a.png", "AAA");
    struct Row {
        std::vector<std::string> refs;
        std::optional<fs::path> previous;
        const char* mode;  // "" when absent
        const char* prompt_start;
    };
    // Without images there is neither a mode nor a label, so the prompt starts with the newline
    // that otherwise follows the labels. A previous clip that does not exist counts as none: the
    // mode is "ref2v" and the reference becomes picture 1.
    const std::vector<Row> rows = {
        {{}, std::nullopt, "", "\n雨夜"},
        {{a.string()}, std::nullopt, "ref2v", "<Picture 1>"},
        {{a.string()}, dir / "no-such-clip.mp4", "ref2v", "<Picture 1>"},
    };
    for (const auto& row : rows) {
        // Clearing the folder removes the record and clip of the row before, so each row submits
        // its own request and back() finds it.
        fs::remove_all(clips());
        run(row.refs, row.previous);
        const Json body = stub.creation_requests().back().json();
        EXPECT_EQ(body.value("mode", ""), row.mode);
        EXPECT_EQ(body.contains("reference_images"), std::string(row.mode) != "");
        EXPECT_EQ(body["prompt"].get<std::string>().rfind(row.prompt_start, 0), 0u);
    }
}

TEST_F(ZzdhVideoTest, ChangedInputsSubmitAnew) {
    fs::create_directories(clips());
    // A record with a different fingerprint belongs to other inputs, so its task is not resumed.
    // The temporary stream closes at the end of the statement, so the text is on disk before run()
    // reads it.
    std::ofstream(record()) << "{\"task_id\": \"old\", \"input_fingerprint\": \"other\"}";
    run();
    EXPECT_EQ(stub.creations(), 1);
    // A record with no fingerprint at all is still resumed: run() returns "old" and the creation
    // count stays at 1.
    std::ofstream(record()) << "{\"task_id\": \"old\"}";
    stub.script("old", {});
    EXPECT_EQ(run()["task_id"], "old");
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(ZzdhVideoTest, RefusedDownloadsLeaveTheOldClip) {
    const std::string& mp4 = testing::tiny_mp4();
    auto redirect = [](const std::string& to) {
        StubReply r = StubReply::text("", 302);
        r.headers = {{"Location", to}};
        return r;
    };
    stub.set_fallback("/signed/short.mp4", StubReply::text(mp4.substr(0, 99999), 200, "video/mp4"));
    stub.set_fallback("/signed/octet.mp4", StubReply::text(mp4, 200, "application/octet-stream"));
    struct Row {
        StubReply content;
        const char* message;
    };
    // Rows with an empty message only require that the run throws and that the error does not
    // contain the key. Size and content type are checked both for a direct answer and behind a
    // redirect, and redirects to file and ftp addresses are refused.
    const std::vector<Row> rows = {
        {StubReply::text("", 200, "video/mp4"), "云端视频文件过小，拒绝标记完成"},
        {StubReply::text(mp4.substr(0, 99999), 200, "video/mp4"), "云端视频文件过小，拒绝标记完成"},
        {StubReply::text(mp4, 200, "application/octet-stream"), "云端完成但返回内容不是视频"},
        {redirect(stub.url("/signed/short.mp4")), "云端视频文件过小，拒绝标记完成"},
        {redirect(stub.url("/signed/octet.mp4")), "云端完成但返回内容不是视频"},
        {redirect("file:///etc/hostname"), ""},
        {redirect("ftp://127.0.0.1/x.mp4"), ""},
        {StubReply::text(std::string("{\"echo\": \"") + KEY + "\"}", 403), ""},
    };
    fs::create_directories(clips());
    std::ofstream(target(), std::ios::binary) << "old clip";
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(n);
        // The stub numbers tasks in order of creation, so the id of the coming run is known and
        // its content can be set beforehand.
        const std::string task = "task-" + std::to_string(++n);
        stub.set_video(task, row.content);
        try {
            run();
            ADD_FAILURE();
        } catch (const std::exception& e) {
            if (*row.message) {
                testing::expect_kept_record(e.what(), record().filename().string(),
                                            "已生成完毕，但视频未能下载保存（" + std::string(row.message) + "）");
            }
            // This matters most for the 403 row, whose response body echoes the key.
            EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
        }
        // A refused download must not touch the clip already there, and the record must keep the
        // task id so that the finished video can still be fetched later.
        EXPECT_EQ(slurp(target()), "old clip");
        EXPECT_EQ(json::parse(slurp(record()))["task_id"], task);
        // Without this the next row would resume the task just refused and not submit the one
        // prepared for it.
        fs::remove(record());
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(clips())) left.push_back(e.path().filename().string());
    // Only the old clip may remain, which also rules out partly downloaded files.
    EXPECT_EQ(left, std::vector<std::string>{"E01_C01.mp4"});

    // A redirect to the signed file is fetched without the key.
    const std::string task = "task-" + std::to_string(++n);
    // Exactly 100000 bytes is accepted, while the rows above show 99999 refused.
    stub.set_fallback("/signed/good.mp4", StubReply::text(mp4.substr(0, 100000), 200, "video/mp4"));
    stub.set_video(task, redirect(stub.url("/signed/good.mp4")));
    run();
    EXPECT_EQ(slurp(target()), mp4.substr(0, 100000));
    const auto fetched = stub.requests("/signed/good.mp4");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_FALSE(fetched[0].header("Authorization").has_value());
}

TEST_F(ZzdhVideoTest, FailureStopAndLimits) {
    // "data" is an empty array here, so the status has to come from the top level. The empty
    // fail_reason is passed over and "message" supplies the error text.
    stub.script("task-1", {StubReply::json({{"data", Json::array()}, {"status", "FAILED"}, {"fail_reason", ""}, {"message", "超时"}})});
    try {
        run();
        ADD_FAILURE();
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), "字字动画 H3 任务失败：超时");
    }
    EXPECT_EQ(stub.creations(), 1);
    EXPECT_EQ(json::parse(slurp(record()))["state"], "failed");  // closed: the next call submits anew

    // A stop that is already set is noticed before submission, so the creation count stays at 1.
    EXPECT_THROW(run({}, std::nullopt, [] { return true; }), MediaCancelled);
    EXPECT_EQ(stub.creations(), 1);
    stub.hold("task-2");
    try {
        // The check answers false twice and true the third time. By then task-2 has been
        // submitted, so the error says that its number is saved.
        run({}, std::nullopt, [n = 0]() mutable { return ++n > 2; });
        ADD_FAILURE();
    } catch (const MediaCancelled& e) {
        EXPECT_STREQ(e.what(), "已停止等待；云端任务号已保存，可继续查询");
    }
    EXPECT_EQ(json::parse(slurp(record()))["task_id"], "task-2");
    try {
        // The saved record makes this run resume task-2, which the stub holds at "processing"
        // until polling gives up.
        run();
        ADD_FAILURE();
    } catch (const MediaError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("字字动画 H3 任务轮询超时。任务记录：E01_C01.zzdh.task.json（任务编号 task-2），"
                                              "服务最后的回答：任务状态 processing。",
                                              0),
                  0u)
            << e.what();
    }
    // One query comes from the stopped run and 240 from the run that timed out.
    EXPECT_EQ(stub.requests(stub.query_path("task-2")).size(), 1u + 240u);
    EXPECT_TRUE(files_holding(dir.path(), KEY).empty());
}

TEST(ZzdhVideoKill, EveryMomentEndsWholeOrUnconfirmed) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    // The callback puts a previous clip and two references into every job, so the killed runs also
    // go through frame extraction and image upload. Paths are stored as strings because the job is
    // JSON.
    kill_matrix(VideoProtocol::zzdh, "zzdh_h3", ".zzdh.task.json", [](Json& job, const fs::path& folder) {
        std::ofstream(folder / "prev.mp4", std::ios::binary) << testing::tiny_mp4();
        std::ofstream(folder / "a.png") << "AAA";
        std::ofstream(folder / "b.png") << "BBB";
        job["previous"] = (folder / "prev.mp4").string();
        job["refs"] = Json::array({(folder / "a.png").string(), (folder / "b.png").string()});
    });
}

}  // namespace
}  // namespace vantoro::media::paid
