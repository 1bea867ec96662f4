/*
 * Checks how stopping one clip, or a whole run, rewrites the job list in VIDEO_JOBS_FILE. Each
 * test puts records on disk, calls the function with the project folder and looks at the file
 * afterwards. The single-clip stop also returns the list it wrote, or nothing if no record
 * changed, while the run stop is judged by the file alone.
 */
#include "app/pipeline/clip_jobs.h"

#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using vantoro::testing::TempDir;

namespace {

class ClipJobsTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path file() const { return dir / VIDEO_JOBS_FILE; }
    // This can only produce valid JSON, so tests that need broken content use dir.write instead.
    void write(const Json& records) { vantoro::storage::write_json(file(), records); }
    Json read() const { return vantoro::storage::read_json(file()); }
};

}  // namespace

TEST_F(ClipJobsTest, LocalStopKeepsRemoteTaskAndMarksSubmitted) {
    // Clip 1 has a task id and a remote status, clip 2 only a remote status, and the two C03
    // records have neither. This decides which message a stopped clip gets. The plain string
    // checks that an entry that is not an object is passed over and kept.
    write(Json::array({
        {{"episode", 1}, {"clip_id", "E01_C01"}, {"status", "running"}, {"task_id", "t-1"}, {"remote_status", "RUNNING"}},
        {{"episode", 1}, {"clip_id", "E01_C02"}, {"status", "pending"}, {"remote_status", "queued"}},
        {{"episode", 1}, {"clip_id", "E01_C03"}, {"status", "waiting"}},
        {{"episode", 1}, {"clip_id", "E01_C03"}, {"status", "ready"}},
        "not a record",
    }));
    auto first = mark_clip_stopped_locally(dir.path(), 1, "E01_C01");
    ASSERT_TRUE(first);
    Json r = (*first)[0];
    EXPECT_EQ(r["status"], "cancelled");
    EXPECT_EQ(r["local_stopped"], true);
    EXPECT_EQ(r["message"], "本地已停止等待；任务已提交服务器，等待完成后可继续");
    EXPECT_EQ(r["task_id"], "t-1");
    EXPECT_EQ(r["remote_status"], "RUNNING");
    // The returned list must be exactly what was saved.
    EXPECT_EQ(read(), *first);

    auto second = mark_clip_stopped_locally(dir.path(), "1", "E01_C02");  // text episode matches the number
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)[1]["local_stopped"], true);  // lower-case remote status counts

    auto third = mark_clip_stopped_locally(dir.path(), 1, "E01_C03");  // both duplicates stopped
    ASSERT_TRUE(third);
    // Nothing shows that these clips reached the server, so they get the plain message and no
    // local_stopped flag. A "ready" clip is cancelled here, although a run stop leaves it alone.
    for (int i : {2, 3}) {
        EXPECT_EQ((*third)[i]["status"], "cancelled");
        EXPECT_EQ((*third)[i]["message"], "已停止该片段，其它片段继续生成");
        EXPECT_FALSE((*third)[i].contains("local_stopped"));
    }
    EXPECT_EQ((*third)[4], "not a record");
    EXPECT_TRUE(mark_clip_stopped_locally(dir.path(), 1, "E01_C03"));  // again: rewritten again
}

TEST_F(ClipJobsTest, LocalStopLeavesFileAloneWhenNothingChanges) {
    // Completed and failed clips are finished, so a stop must not turn them into cancelled ones.
    // An unknown clip id changes nothing either, and the file stays the same to the byte.
    write(Json::array({{{"episode", 2}, {"clip_id", "E02_C01"}, {"status", "completed"}},
                       {{"episode", 2}, {"clip_id", "E02_C02"}, {"status", "failed"}}}));
    std::string before = dir.read(VIDEO_JOBS_FILE);
    EXPECT_FALSE(mark_clip_stopped_locally(dir.path(), 2, "E02_C01"));
    EXPECT_FALSE(mark_clip_stopped_locally(dir.path(), 2, "E02_C02"));
    EXPECT_FALSE(mark_clip_stopped_locally(dir.path(), 2, "E02_C09"));
    EXPECT_EQ(dir.read(VIDEO_JOBS_FILE), before);

    // An object, an empty file and malformed JSON all count as no matching record: the call
    // returns nothing and does not replace the content with a fresh list.
    for (const char* content : {"{\"a\": 1}", "", "[broken"}) {
        dir.write(VIDEO_JOBS_FILE, content);
        EXPECT_FALSE(mark_clip_stopped_locally(dir.path(), 2, "E02_C01")) << content;
        EXPECT_EQ(dir.read(VIDEO_JOBS_FILE), content);
    }
    fs::remove(file());
    EXPECT_FALSE(mark_clip_stopped_locally(dir.path(), 2, "E02_C01"));
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ClipJobsTest, RunStopCancelsOnlyUnfinishedClips) {
    write(Json::array({
        {{"clip_id", "a"}, {"status", "pending"}, {"task_id", "t"}, {"remote_status", "QUEUED"}},
        {{"clip_id", "b"}, {"status", "running"}},
        {{"clip_id", "c"}, {"status", "waiting"}},
        {{"clip_id", "d"}, {"status", "ready"}},
        {{"clip_id", "e"}, {"status", "stopping"}},
        {{"clip_id", "f"}, {"status", "completed"}},
    }));
    // Pending, running and waiting become cancelled; ready, stopping and completed keep their
    // status. Clip "a" keeps its task id and remote status but gets no local_stopped, unlike in a
    // single-clip stop.
    mark_unfinished_jobs_cancelled(dir.path(), "停了");
    Json after = read();
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(after[i]["status"], "cancelled");
        EXPECT_EQ(after[i]["message"], "停了");
        EXPECT_FALSE(after[i].contains("local_stopped"));
    }
    EXPECT_EQ(after[0]["task_id"], "t");
    EXPECT_EQ(after[0]["remote_status"], "QUEUED");
    EXPECT_EQ(after[3]["status"], "ready");
    EXPECT_EQ(after[4]["status"], "stopping");
    EXPECT_EQ(after[5]["status"], "completed");

    fs::remove(file());
    mark_unfinished_jobs_cancelled(dir.path(), "停了");
    EXPECT_FALSE(fs::exists(file()));

    dir.write(VIDEO_JOBS_FILE, "[broken");
    // Unlike the single-clip stop, this one reports unreadable JSON by throwing, and the file is
    // left as it was.
    EXPECT_THROW(mark_unfinished_jobs_cancelled(dir.path(), "停了"), std::exception);
    EXPECT_EQ(dir.read(VIDEO_JOBS_FILE), "[broken");
}
