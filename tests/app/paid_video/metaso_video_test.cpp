/*
 * Runs the MetaSo H3 client against a stub of the service and checks what it sends, what it leaves
 * on disk and what it throws. A call turns the previous clip's tail frame and the reference
 * pictures into cached JPEGs, uploads them, submits a task, polls it and downloads the clip. The
 * task record beside the clip carries state between calls, so several tests call twice to see
 * whether a task is resumed or bought anew. The clock is a fake that records each sleep, so
 * polling intervals can be checked exactly.
 */
#include "app/json.h"
#include "app/media/metaso_video.h"

#include "app/hashing.h"
#include "tests/app/paid_video/paid_video_fixture.h"

#include <cstdlib>

namespace vantoro::media::paid {
namespace {

// Puts a stand-in ffmpeg first on PATH while it lives.
class FfmpegStandIn {
public:
    explicit FfmpegStandIn(const std::string& body) {
        const fs::path script = bin_.path() / "ffmpeg";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before anything can run it.
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        saved_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin_.path().string() + ":" + saved_).c_str(), 1);
    }
    ~FfmpegStandIn() { setenv("PATH", saved_.c_str(), 1); }

private:
    testing::TempDir bin_;
    std::string saved_;
};

class MetasoVideoTest : public PaidVideoTest {
protected:
    MetasoVideoTest() : PaidVideoTest(VideoProtocol::metaso) {}

    fs::path record() const { return clips() / "E01_C01.metaso.task.json"; }
    fs::path cache() const { return clips() / METASO_CACHE_FOLDER; }
    // Makes a one-frame picture with the real ffmpeg; distinct colors give distinct content
    // hashes, which is what the cache names files by.
    fs::path still(const std::string& name, const std::string& color) const {
        const fs::path p = dir.path() / name;
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=" + color + ":s=300x200 -frames:v 1 '" + p.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return p;
    }
    VideoResult run(const std::vector<std::string>& refs = {}, const std::optional<fs::path>& previous = std::nullopt,
                    const CancelCheck& cancelled = {}) {
        return metaso_h3_video(config(), "雨夜", 8, target(), cancelled, refs, previous);
    }
};

// Six references go in: the missing file and the repeats of a and b drop out, leaving a, b and c.
// With the tail frame uploaded first, the file ids are f-1 for the tail and f-2 to f-4 for the
// stills, in the order given.
TEST_F(MetasoVideoTest, UploadsFramesAndReferencesThenSubmits) {
    const fs::path a = still("a.png", "red");
    const fs::path b = still("b.png", "blue");
    const fs::path c = still("c.jpg", "green");
    const fs::path prev = previous_clip();
    fs::create_directories(cache());
    // Planted under the name the tail frame gets, so a client that reused any existing file would
    // upload this text; the check for "st" further down shows it was overwritten.
    std::ofstream(cache() / "E01_C00_last.jpg") << "stale frame of an older render";
    std::string at_send;
    // Copies the record as it stands just before the creating request, since later steps rewrite
    // it.
    video_service_hooks().before_submit = [&](const fs::path& p) { at_send = slurp(p); };
    stub.script("task-1", {StubReply::text("x", 502), stub.running(), stub.completed("task-1")});

    const VideoResult result = run({a.string(), (dir / "gone.png").string(), b.string(), c.string(), a.string(), b.string()}, prev);

    EXPECT_EQ(stub.uploads(), 4);  // the fresh tail frame and three stills
    const auto uploads = stub.requests(StubVideoService::UPLOAD_PATH);
    const testing::RecordedPart* file = uploads[1].part("file");
    ASSERT_NE(file, nullptr);
    // The upload is named by the hash of the source PNG, not of the JPEG made from it.
    EXPECT_EQ(file->filename, hashing::file_sha256(a) + ".jpg");
    EXPECT_EQ(file->content_type, "image/jpeg");
    ASSERT_NE(uploads[1].part("purpose"), nullptr);
    EXPECT_EQ(uploads[1].part("purpose")->content, "video_generation_input");
    EXPECT_EQ(uploads[1].header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_NE(slurp(cache() / "E01_C00_last.jpg").substr(0, 2), "st");
    EXPECT_EQ(slurp(cache() / (hashing::file_sha256(a) + ".json")), "{\"file_id\": \"f-2\"}");

    const auto create = stub.creation_requests().at(0);
    EXPECT_EQ(create.body,
              "{\"model\": \"MiniMax-H3\", \"content\": [{\"type\": \"text\", \"text\": \"雨夜\"}, "
              "{\"type\": \"image_url\", \"image_url\": {\"url\": \"mm_file://f-1\"}, \"role\": \"first_frame\"}, "
              "{\"type\": \"image_url\", \"image_url\": {\"url\": \"mm_file://f-2\"}, \"role\": \"reference_image\"}, "
              "{\"type\": \"image_url\", \"image_url\": {\"url\": \"mm_file://f-3\"}, \"role\": \"reference_image\"}, "
              "{\"type\": \"image_url\", \"image_url\": {\"url\": \"mm_file://f-4\"}, \"role\": \"reference_image\"}], "
              "\"resolution\": \"480p\", \"duration\": 8, \"ratio\": \"9:16\", \"fast_mode\": false}");
    // The fingerprint in the record hashes the request with each file id replaced by the hash of
    // its source, and for the first frame that is the whole previous clip. It therefore does not
    // depend on the ids the service hands out.
    Json fp_body = create.json();
    fp_body["content"][1]["image_url"]["url"] = "sha256:" + hashing::file_sha256(prev);
    fp_body["content"][2]["image_url"]["url"] = "sha256:" + hashing::file_sha256(a);
    fp_body["content"][3]["image_url"]["url"] = "sha256:" + hashing::file_sha256(b);
    fp_body["content"][4]["image_url"]["url"] = "sha256:" + hashing::file_sha256(c);
    EXPECT_NE(at_send.find(sha256_hex(json::dump_line(fp_body))), std::string::npos);

    // The 502 counts as one more poll rather than a failure: three queries with two sleeps of 8
    // seconds between them.
    EXPECT_EQ(stub.requests(stub.query_path("task-1")).size(), 3u);
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{8.0, 8.0}));
    EXPECT_EQ(json::dump_line(result), "{\"task_id\": \"task-1\", \"url\": \"" + stub.video_url("task-1") +
                                           "\", \"path\": \"" + target().string() + "\", \"provider\": \"metaso_h3\"}");
    EXPECT_EQ(json::parse(slurp(record()))["state"], "downloaded");  // kept until the list says "completed"

    // Another clip with the same stills and the same picture at another path uploads nothing new.
    const fs::path copy = dir.path() / "copy-of-a.png";
    fs::copy_file(a, copy);
    metaso_h3_video(config(), "雨夜", 8, clips() / "E01_C02.mp4", {}, {copy.string(), b.string()}, prev);
    EXPECT_EQ(stub.uploads(), 4);
}

TEST_F(MetasoVideoTest, AKilledCompressionLeavesNoCopy) {
    const fs::path a = dir.write("a.png", "not really a picture");
    {
        // Writes half a picture to its output argument and dies.
        FfmpegStandIn killed("out=\"\"\nprev=\"\"\nfor arg; do [ \"$prev\" = 5 ] && out=\"$arg\"; prev=\"$arg\"; done\n"
                             "printf 'half' > \"$out\"\nkill -9 $$");
        try {
            run({a.string()});
            ADD_FAILURE();
        } catch (const MediaError& e) {
            EXPECT_STREQ(e.what(), "角色参考图压缩失败");
        }
    }
    EXPECT_FALSE(fs::exists(cache() / (hashing::file_sha256(a) + ".jpg")));
    // An empty cache folder also rules out a leftover under a temporary name, which the check on
    // the final name would miss.
    EXPECT_EQ(fs::directory_iterator(cache()) == fs::directory_iterator(), true);
    EXPECT_EQ(stub.request_count(), 0u);
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(MetasoVideoTest, FailureClosesTheRecordAndTheNextCallSubmitsAnew) {
    stub.script("task-1", {StubReply::json({{"task", {{"status", "FAILED"}, {"error", {{"message", "违规"}}}}}})});
    try {
        run();
        ADD_FAILURE();
    } catch (const MediaError& e) {
        EXPECT_STREQ(e.what(), "MetaSo H3 任务失败：违规");
    }
    EXPECT_EQ(json::parse(slurp(record()))["state"], "failed");
    EXPECT_EQ(run()["task_id"], "task-2");
    EXPECT_EQ(stub.creations(), 2);
    // Still one query for task-1: the second call did not ask about the failed task again.
    EXPECT_EQ(stub.requests(stub.query_path("task-1")).size(), 1u);
}

TEST_F(MetasoVideoTest, SubmissionWithoutTaskIsUnconfirmed) {
    // The reply carries an error but no task id, and repeats the key so that masking is tested
    // both in the message and in the files.
    stub.queue(stub.create_path(), StubReply::json({{"base_resp", {{"status_code", 1008}, {"status_msg", std::string("余额不足 ") + KEY}}}}));
    try {
        run();
        ADD_FAILURE();
    } catch (const MediaSubmissionUnconfirmed& e) {
        EXPECT_NE(std::string(e.what()).find("（MetaSo H3 未返回任务编号：{\"status_code\": 1008, \"status_msg\": \"余额不足 ***\"}）"),
                  std::string::npos)
            << e.what();
    }
    // The record stays because the request was sent and its outcome is unknown.
    EXPECT_TRUE(fs::exists(record()));
    EXPECT_TRUE(files_holding(dir.path(), KEY).empty());
}

TEST_F(MetasoVideoTest, StopBeforeUploadsAndWhilePolling) {
    const fs::path a = still("a.png", "red");
    EXPECT_THROW(run({a.string()}, std::nullopt, [] { return true; }), MediaCancelled);
    EXPECT_EQ(stub.request_count(), 0u);
    stub.hold("task-1");
    int asked = 0;
    // The first three checks let the call go on and the fourth stops it, by which time the task is
    // submitted. If the client checks more often before submitting, this number has to grow, or no
    // record will exist yet.
    EXPECT_THROW(run({a.string()}, std::nullopt, [&] { return ++asked > 3; }), MediaCancelled);
    EXPECT_TRUE(fs::exists(record()));
    stub.release("task-1");
    // Resumes from the record: the same task id, with no second creation or upload.
    EXPECT_EQ(run({a.string()})["task_id"], "task-1");
    EXPECT_EQ(stub.creations(), 1);
    EXPECT_EQ(stub.uploads(), 1);
}

TEST(MetasoVideoKill, EveryMomentEndsWholeOrUnconfirmed) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    // Gives every job a previous clip, so the kills also cover runs that need a tail frame.
    kill_matrix(VideoProtocol::metaso, "metaso_h3", ".metaso.task.json", [](Json& job, const fs::path& folder) {
        std::ofstream(folder / "prev.mp4", std::ios::binary) << testing::tiny_mp4();
        job["previous"] = (folder / "prev.mp4").string();
    });
}

}  // namespace
}  // namespace vantoro::media::paid
