#include "app/pipeline/reconcile_video_jobs.h"

#include "app/json.h"
#include "app/storage.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantoro::pipeline {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::TempDir;

struct EvidenceCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under 06_video_clips
    Json episode;
    Json expect;  // the evidence, with "<clips>" standing for the clip folder
};

std::string expand(std::string text, const fs::path& clips) {
    for (std::size_t at; (at = text.find("<clips>")) != std::string::npos;) text.replace(at, 7, clips.string());
    return text;
}

TEST(ReconcileVideoJobs, EvidenceTable) {
    const std::string stem = "episode_001_E01_C02";
    // A downloaded clip: its size is what a sidecar records, and it starts like a video.
    const std::string clip = vantoro::testing::tiny_mp4();
    const std::string clip_size = std::to_string(clip.size());
    const std::vector<EvidenceCase> cases = {
        {"nothing", {}, 1, Json::object()},
        {"marker only", {{stem + ".autodl_api_submit_pending.json", "{}"}}, 1,
         Json::parse(R"({"provider":"autodl_api","remote_status":"SUBMITTED","submission_pending":true,
                         "sidecar_path":"<clips>/episode_001_E01_C02.autodl_api_submit_pending.json"})")},
        {"sidecar running wins over marker",
         {{stem + ".autodl_api_task.json", R"({"task_id":"abcdefghij","last_status":"running"})"},
          {stem + ".autodl_api_submit_pending.json", "{}"}},
         "1",
         Json::parse(R"({"provider":"autodl_api","task_id":"abcdefghij","remote_status":"RUNNING",
                         "sidecar_path":"<clips>/episode_001_E01_C02.autodl_api_task.json"})")},
        {"task id without status is submitted", {{stem + "_16x9.autodl_api_task.json", R"({"task_id":"t1"})"}}, 1,
         Json::parse(R"({"provider":"autodl_api","task_id":"t1","remote_status":"SUBMITTED",
                         "sidecar_path":"<clips>/episode_001_E01_C02_16x9.autodl_api_task.json"})")},
        {"downloaded size matches",
         {{stem + ".autodl_api_task.json",
           R"({"task_id":"t1","downloaded_size":)" + clip_size + R"(,"last_status":"RUNNING"})"},
          {stem + ".mp4", clip}},
         1,
         Json::parse(R"({"provider":"autodl_api","task_id":"t1","remote_status":"SUCCESS",
                         "path":"<clips>/episode_001_E01_C02.mp4"})")},
        // Another file at the clip's path (an earlier task's clip, a foreign
        // or partial file) is not this task's download: its status speaks.
        {"earlier clip while the new task runs",
         {{stem + ".autodl_api_task.json", R"({"task_id":"t2","last_status":"RUNNING"})"}, {stem + ".mp4", clip}},
         1,
         Json::parse(R"({"provider":"autodl_api","task_id":"t2","remote_status":"RUNNING",
                         "sidecar_path":"<clips>/episode_001_E01_C02.autodl_api_task.json"})")},
        {"recorded size of a file that is no video",
         {{stem + ".autodl_api_task.json", R"({"task_id":"t1","downloaded_size":3,"last_status":"RUNNING"})"},
          {stem + ".mp4", "abc"}},
         1,
         Json::parse(R"({"provider":"autodl_api","task_id":"t1","remote_status":"RUNNING",
                         "sidecar_path":"<clips>/episode_001_E01_C02.autodl_api_task.json"})")},
        {"submission of new inputs hides the earlier finished sidecar",
         {{stem + ".autodl_api_task.json",
           R"({"fingerprint":"f1","task_id":"t1","downloaded_size":)" + clip_size + R"(,"last_status":"SUCCESS"})"},
          {stem + ".mp4", clip},
          {stem + ".autodl_api_submit_pending.json", R"({"fingerprint":"f2"})"}},
         1,
         Json::parse(R"({"provider":"autodl_api","remote_status":"SUBMITTED","submission_pending":true,
                         "sidecar_path":"<clips>/episode_001_E01_C02.autodl_api_submit_pending.json"})")},
        {"partial download is not done",
         {{stem + ".autodl_api_task.json", R"({"downloaded_size":9,"last_status":"SUCCESS"})"}, {stem + ".mp4", "abc"}},
         1,
         Json::parse(R"({"provider":"autodl_api","remote_status":"SUCCESS",
                         "sidecar_path":"<clips>/episode_001_E01_C02.autodl_api_task.json"})")},
        {"cancelled remote gives no status", {{stem + ".autodl_api_task.json", R"({"last_status":"CANCELLED"})"}}, 1,
         Json::parse(R"({"provider":"autodl_api","sidecar_path":"<clips>/episode_001_E01_C02.autodl_api_task.json"})")},
        {"broken sidecar counts as empty", {{stem + ".autodl_api_task.json", "{not json"}}, 1,
         Json::parse(R"({"provider":"autodl_api","sidecar_path":"<clips>/episode_001_E01_C02.autodl_api_task.json"})")},
        {"episode text does not convert", {{stem + ".autodl_api_submit_pending.json", "{}"}}, "第1集", Json::object()},
        {"another clip's files do not count", {{"episode_001_E01_C020.autodl_api_task.json", R"({"task_id":"x"})"}}, 1,
         Json::object()},
    };
    for (const EvidenceCase& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "06_video_clips");
        for (const auto& [name, content] : c.files) dir.write("06_video_clips/" + name, content);
        const Json evidence = _autodl_evidence(dir.path(), c.episode, "E01_C02");
        EXPECT_EQ(evidence, Json::parse(expand(c.expect.dump(), dir / "06_video_clips"))) << c.name;
    }
}

TEST(ReconcileVideoJobs, RecordRules) {
    TempDir dir;
    auto clip = [](int n) { return "episode_001_E01_C0" + std::to_string(n); };
    dir.write("06_video_clips/" + clip(1) + ".autodl_api_submit_pending.json", "{}");
    dir.write("06_video_clips/" + clip(2) + ".autodl_api_task.json", R"({"task_id":"abcdefghijk","last_status":"RUNNING"})");
    dir.write("06_video_clips/" + clip(3) + ".autodl_api_task.json", R"({"task_id":"q","last_status":"QUEUED"})");
    dir.write("06_video_clips/" + clip(4) + ".autodl_api_task.json", R"({"last_status":"FAILED"})");
    dir.write("06_video_clips/" + clip(5) + ".autodl_api_task.json", R"({"last_status":"FAILED"})");
    const std::string video = vantoro::testing::tiny_mp4();
    dir.write("06_video_clips/" + clip(6) + ".autodl_api_task.json",
              R"({"task_id":"d","downloaded_size":)" + std::to_string(video.size()) + "}");
    dir.write("06_video_clips/" + clip(6) + ".mp4", video);
    dir.write("06_video_clips/" + clip(7) + ".autodl_api_task.json", R"({"last_status":"SUCCESS","downloaded_size":99})");
    dir.write("06_video_clips/" + clip(8) + ".autodl_api_task.json", R"({"last_status":"RUNNING"})");
    auto rec = [](int n, const char* status) {
        return Json{{"episode", 1}, {"clip_id", "E01_C0" + std::to_string(n)}, {"status", status}};
    };
    Json list = Json::array({rec(1, "pending"), rec(2, "cancelled"), rec(3, "running"), rec(4, "pending"),
                             rec(5, "waiting"), rec(6, "ready"), rec(7, "pending"), rec(8, "completed"), "junk"});
    list[4]["error"] = "早先的错误";
    storage::write_json(dir / "06_video_jobs.json", list);

    const Json out = reconcile_video_jobs_from_disk(dir.path(), false);
    EXPECT_EQ(storage::read_json(dir / "06_video_jobs.json"), list);  // persist false: file untouched
    EXPECT_EQ(out[0]["status"], "waiting");
    EXPECT_EQ(out[0]["message"], "任务已提交服务器并正在执行（远端状态：SUBMITTED；任务编号待确认，请勿重复提交）");
    EXPECT_EQ(out[0]["submission_pending"], true);
    EXPECT_FALSE(out[0].contains("task_id"));
    EXPECT_EQ(out[1]["status"], "waiting");
    EXPECT_EQ(out[1]["local_stopped"], true);
    EXPECT_EQ(out[1]["task_id"], "abcdefghijk");
    EXPECT_EQ(out[1]["message"], "本地已停止等待；任务已提交服务器并仍在执行（远端状态：RUNNING；任务 abcdefgh）");
    EXPECT_EQ(out[2]["status"], "running");
    EXPECT_EQ(out[2]["remote_status"], "QUEUED");
    EXPECT_EQ(out[3]["status"], "failed");
    EXPECT_EQ(out[3]["error"], "AutoDL 远端任务失败");
    EXPECT_EQ(out[4]["error"], "早先的错误");
    EXPECT_EQ(out[5]["status"], "completed");
    EXPECT_EQ(out[5]["path"], (dir / "06_video_clips" / (clip(6) + ".mp4")).string());
    EXPECT_EQ(out[5]["message"], "AutoDL 远端任务已完成，视频已下载到本地");
    EXPECT_EQ(out[6]["status"], "ready");
    EXPECT_EQ(out[6]["message"], "AutoDL 远端已完成，点「刷新」下载，不会重复提交");
    EXPECT_EQ(out[7], list[7]);  // completed records are never changed
    EXPECT_EQ(out[8], "junk");

    // Persisted once; a second call changes and writes nothing.
    EXPECT_EQ(reconcile_video_jobs_from_disk(dir.path()), out);
    const auto written = fs::last_write_time(dir / "06_video_jobs.json");
    const std::string bytes = vantoro::testing::read_file(dir / "06_video_jobs.json");
    EXPECT_EQ(reconcile_video_jobs_from_disk(dir.path()), out);
    EXPECT_EQ(vantoro::testing::read_file(dir / "06_video_jobs.json"), bytes);
    EXPECT_EQ(fs::last_write_time(dir / "06_video_jobs.json"), written);
}

// A task record left in its finished state (the run ended between the
// download and the list write) never makes a clip look in flight: the hosted
// workflow's downloaded task with its clip is a finished clip, a cloud
// client's finished record is left for the next run to adopt, and a clip the
// list already holds as completed is not touched.
TEST(ReconcileVideoJobs, FinishedTaskRecordsNeverLookInFlight) {
    TempDir dir;
    auto clip = [](int n) { return "episode_001_E01_C0" + std::to_string(n); };
    const std::string video = vantoro::testing::tiny_mp4();
    dir.write("06_video_clips/" + clip(1) + ".mp4", video);
    dir.write("06_video_clips/" + clip(1) + ".autodl_api_task.json",
              R"({"task_id":"t1","last_status":"SUCCESS","downloaded_size":)" + std::to_string(video.size()) + "}");
    dir.write("06_video_clips/" + clip(2) + ".mp4", "12345");
    dir.write("06_video_clips/" + clip(2) + ".ark.task.json",
              R"({"task_id":"t2","input_fingerprint":"f","state":"downloaded","path":"x","size":5})");
    dir.write("06_video_clips/" + clip(3) + ".mp4", "12345");
    dir.write("06_video_clips/" + clip(3) + ".autodl_api_task.json",
              R"({"task_id":"t3","last_status":"SUCCESS","downloaded_size":5})");
    auto rec = [](int n, const char* status) {
        return Json{{"episode", 1}, {"clip_id", "E01_C0" + std::to_string(n)}, {"status", status}};
    };
    Json list = Json::array({rec(1, "running"), rec(2, "running"), rec(3, "completed")});
    list[2]["path"] = "elsewhere.mp4";
    storage::write_json(dir / "06_video_jobs.json", list);
    const Json out = reconcile_video_jobs_from_disk(dir.path(), false);
    EXPECT_EQ(out[0]["status"], "completed");
    EXPECT_EQ(out[0]["remote_status"], "SUCCESS");
    EXPECT_EQ(out[1], list[1]);
    EXPECT_EQ(out[2], list[2]);
}

TEST(ReconcileVideoJobs, StatusOnlyChangeIsWrittenAndBadFilesGiveNothing) {
    TempDir dir;
    dir.write("06_video_clips/episode_002_E02_C01.autodl_api_task.json", R"({"task_id":"t","last_status":"RUNNING"})");
    Json record = {{"episode", 2}, {"clip_id", "E02_C01"}, {"status", "pending"}, {"remote_status", "RUNNING"},
                   {"task_id", "t"}, {"message", "任务已提交服务器并正在执行（远端状态：RUNNING；任务 t）"}};
    storage::write_json(dir / "06_video_jobs.json", Json::array({record}));
    reconcile_video_jobs_from_disk(dir.path());
    EXPECT_EQ(storage::read_json(dir / "06_video_jobs.json")[0]["status"], "waiting");

    for (const char* content : {"{broken", "{}", "0", "\"text\""}) {
        dir.write("06_video_jobs.json", content);
        EXPECT_EQ(reconcile_video_jobs_from_disk(dir.path()), Json::array()) << content;
        EXPECT_EQ(dir.read("06_video_jobs.json"), content);
    }
    fs::remove(dir / "06_video_jobs.json");
    EXPECT_EQ(reconcile_video_jobs_from_disk(dir.path()), Json::array());
}

}  // namespace
}  // namespace vantoro::pipeline
