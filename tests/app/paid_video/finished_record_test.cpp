// After the download every cloud client leaves its task record in the
// finished state; the same inputs then adopt the clip without a request, a
// partial or foreign file at the clip's path is never adopted (the recorded
// task is fetched again, not bought again), and only finished records are
// removed when the clip list says "completed".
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

TEST(FinishedTaskRecord, TheSameInputsAdoptTheClipAndAPartialOneIsFetchedAgain) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    for (const Mode& m : MODES) {
        SCOPED_TRACE(m.mode);
        testing::TempDir folder;
        StubVideoService stub(m.protocol);
        const fs::path target = folder / "clips" / "episode_001_E01_C01.mp4";
        Json job = {{"mode", m.mode},   {"base_url", stub.base_url()}, {"api_key", KEY},
                    {"prompt", "雨夜"}, {"duration", 8},               {"target", target.string()}};
        if (m.protocol == VideoProtocol::runninghub) {
            write_file_replacing(folder / "wf.json", R"({"6": {"inputs": {"text": ""}}})");
            job["workflow_json"] = (folder / "wf.json").string();
        }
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
        // the recorded task is fetched again and nothing is created.
        const std::string& mp4 = testing::tiny_mp4();
        for (const std::string& bad : {mp4.substr(0, mp4.size() / 2), std::string(mp4.size(), 'x')}) {
            write_file_replacing(target, bad);
            EXPECT_EQ(call_job(job)["task_id"], "task-1");
            EXPECT_EQ(slurp(target), mp4);
        }
        EXPECT_GT(stub.request_count(), requests);
        EXPECT_EQ(stub.creations(), 1);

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
