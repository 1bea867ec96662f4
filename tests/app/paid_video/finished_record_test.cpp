// After the download every cloud client leaves its task record in the
// finished state; the same inputs then adopt the clip without a request, and
// only finished records are removed when the clip list says "completed". A
// clip paid for whose file is gone, partial or foreign is neither adopted,
// nor fetched, nor bought again: the call stops with a message naming the
// record, until the user removes it.
#include "app/json.h"
#include "app/media/service_helpers.h"
#include "tests/app/paid_video/paid_video_fixture.h"

namespace vantoro::media::paid {
namespace {

struct Mode {
    VideoProtocol protocol;
    const char* mode;
    const char* suffix;
};

constexpr Mode MODES[] = {
    {VideoProtocol::apiz, "minimax_h3", ".task.json"},
    {VideoProtocol::ark, "ark", ".ark.task.json"},
    {VideoProtocol::runninghub, "runninghub", ".runninghub.task.json"},
    {VideoProtocol::metaso, "metaso_h3", ".metaso.task.json"},
    {VideoProtocol::zzdh, "zzdh_h3", ".zzdh.task.json"},
};

// The dispatcher's job of one clip of `m` rendered by `stub` onto `target`.
Json clip_job(const Mode& m, const StubVideoService& stub, const fs::path& folder, const fs::path& target) {
    Json job = {{"mode", m.mode},   {"base_url", stub.base_url()}, {"api_key", KEY},
                {"prompt", "雨夜"}, {"duration", 8},               {"target", target.string()}};
    if (m.protocol == VideoProtocol::runninghub) {
        write_file_replacing(folder / "wf.json", R"({"6": {"inputs": {"text": ""}}})");
        job["workflow_json"] = (folder / "wf.json").string();
    }
    return job;
}

TEST(FinishedTaskRecord, TheSameInputsAdoptTheClipAndAPartialOneIsNotTakenNorFetched) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.mode);
        testing::TempDir folder;
        StubVideoService stub(m.protocol);
        const fs::path target = folder / "clips" / "episode_001_E01_C01.mp4";
        Json job = clip_job(m, stub, folder.path(), target);
        const fs::path record_path = task_record_path(target, m.suffix);

        const VideoResult first = call_job(job);
        const Json record = json::parse(slurp(record_path));
        EXPECT_EQ(record["state"], "downloaded");
        EXPECT_EQ(record["task_id"], "task-1");
        EXPECT_EQ(record["path"], target.string());
        EXPECT_EQ(record["size"], static_cast<std::int64_t>(testing::tiny_mp4().size()));
        EXPECT_TRUE(files_holding(folder.path(), KEY).empty());

        // Adopted: the same result, no request at all.
        const std::size_t requests = stub.request_count();
        EXPECT_EQ(call_job(job), first);
        EXPECT_EQ(stub.request_count(), requests);

        // A truncated clip, or another file of the same size, is not the clip:
        // it is not adopted, and the paid task is neither asked again nor bought again.
        const std::string& mp4 = testing::tiny_mp4();
        for (const std::string& bad : {mp4.substr(0, mp4.size() / 2), std::string(mp4.size(), 'x')}) {
            write_file_replacing(target, bad);
            EXPECT_THROW(call_job(job), MediaPaidClipMissing);
            EXPECT_EQ(slurp(target), bad);
        }
        EXPECT_EQ(stub.request_count(), requests);
        EXPECT_EQ(stub.creations(), 1);
        EXPECT_EQ(json::parse(slurp(record_path))["state"], "downloaded");

        // Other inputs are a new clip: bought once, the record replaced.
        job["prompt"] = "晴天";
        EXPECT_EQ(call_job(job)["task_id"], "task-2");
        EXPECT_EQ(stub.creations(), 2);

        // The list says "completed": the finished record goes, an open one stays.
        remove_finished_records(target);
        EXPECT_FALSE(fs::exists(record_path));
        write_file_replacing(record_path, R"({"task_id": "t9", "input_fingerprint": "f", "state": "submitted"})");
        remove_finished_records(target);
        EXPECT_TRUE(fs::exists(record_path));
    }
}

// The clip was paid for and downloaded, then its file went. Whatever the
// service would answer now, it is not asked and nothing is bought: every run
// stops the clip at once (no retries) with one message that names the record;
// once the user removes the record, the clip is bought anew.
TEST(FinishedTaskRecord, AClipPaidForWhoseFileIsGoneIsNeverBoughtAgainByItself) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    enum Answer { expired_address, task_failed, new_address };
    constexpr const char* ANSWER_NAMES[] = {"expired address", "task failed", "new address"};
    for (const Mode& m : MODES) {
        for (Answer answer : {expired_address, task_failed, new_address}) {
            SCOPED_TRACE(std::string(m.mode) + ", " + ANSWER_NAMES[answer]);
            testing::TempDir folder;
            StubVideoService stub(m.protocol);
            const fs::path target = folder / "06_video_clips" / "episode_001_E01_C01.mp4";
            const Json job = clip_job(m, stub, folder.path(), target);
            const fs::path record_path = task_record_path(target, m.suffix);
            ASSERT_EQ(call_job(job)["task_id"], "task-1");
            const std::string record = slurp(record_path);
            fs::remove(target);

            switch (answer) {
                case expired_address: stub.set_video("task-1", StubReply::text("not found", 404)); break;
                case task_failed: stub.script("task-1", {stub.failed()}); break;
                case new_address: {
                    StubReply to_new = StubReply::text("", 302);
                    to_new.headers = {{"Location", stub.url("/files/again.mp4")}};
                    stub.set_fallback("/files/again.mp4", StubReply::text(testing::tiny_mp4(), 200, "video/mp4"));
                    if (m.protocol == VideoProtocol::zzdh) stub.set_video("task-1", to_new);
                    else stub.script("task-1", {stub.completed_at(stub.url("/files/again.mp4"))});
                    break;
                }
            }
            const std::size_t requests = stub.request_count();
            const std::size_t sleeps = fake->sleeps().size();
            for (int run = 0; run < 2; ++run) {
                try {
                    call_job(job);
                    ADD_FAILURE() << "run " << run;
                } catch (const MediaPaidClipMissing& e) {
                    const std::string message = e.what();
                    EXPECT_NE(message.find("已付费生成并下载过"), std::string::npos) << message;
                    EXPECT_NE(message.find("无法再次获取"), std::string::npos) << message;
                    EXPECT_NE(message.find("任务记录：episode_001_E01_C01" + std::string(m.suffix)),
                              std::string::npos)
                        << message;
                    EXPECT_NE(message.find("删除该记录"), std::string::npos) << message;
                }
            }
            EXPECT_EQ(stub.request_count(), requests);
            EXPECT_EQ(stub.creations(), 1);
            EXPECT_EQ(fake->sleeps().size(), sleeps);
            EXPECT_EQ(slurp(record_path), record);
            EXPECT_FALSE(fs::exists(target));

            // As the message says: without the record the clip is bought anew.
            fs::remove(record_path);
            EXPECT_EQ(call_job(job)["task_id"], "task-2");
            EXPECT_EQ(stub.creations(), 2);
            EXPECT_EQ(slurp(target), testing::tiny_mp4());
            EXPECT_TRUE(files_holding(folder.path(), KEY).empty());
        }
    }
}

TEST(FinishedTaskRecord, CompleteClipTest) {
    testing::TempDir folder;
    const fs::path clip = folder / "c.mp4";
    const std::string& mp4 = testing::tiny_mp4();
    write_file_replacing(clip, mp4);
    EXPECT_TRUE(clip_file_complete(clip, mp4.size()));
    EXPECT_FALSE(clip_file_complete(clip, mp4.size() + 1));
    EXPECT_TRUE(clip_file_complete(clip, mp4.size() + 1, mp4.size()));  // its rewritten size
    EXPECT_FALSE(clip_file_complete(clip, 0));
    EXPECT_FALSE(clip_file_complete(folder / "missing.mp4", mp4.size()));
    write_file_replacing(clip, std::string(mp4.size(), '\0'));
    EXPECT_FALSE(clip_file_complete(clip, mp4.size()));
    write_file_replacing(clip, std::string("\x1A\x45\xDF\xA3", 4) + std::string(60, 'w'));
    EXPECT_TRUE(clip_file_complete(clip, 64));
}

}  // namespace
}  // namespace vantoro::media::paid
