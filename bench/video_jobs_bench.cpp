// Step 7 bookkeeping at series size: the disk reconciliation of 1,600 clip
// records with nothing to change, and the speech comparison of one clip.
#include "app/asr_check/compare.h"
#include "app/json.h"
#include "app/pipeline/reconcile_video_jobs.h"
#include "app/storage.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

namespace fs = std::filesystem;
using vantoro::Json;

namespace {

struct Project {
    fs::path dir;
    Project() {
        dir = fs::temp_directory_path() / ("vantoro-bench-reconcile-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir / "06_video_clips");
        Json jobs = Json::array();
        for (int n = 0; n < 1600; ++n) {
            const int episode = n / 20 + 1, clip = n % 20 + 1;
            char id[32];
            std::snprintf(id, sizeof id, "E%02d_C%02d", episode, clip);
            char stem[64];
            std::snprintf(stem, sizeof stem, "episode_%03d_%s", episode, id);
            const bool finished = n % 2 == 0;
            Json job = {{"episode", episode}, {"clip_id", id}, {"clip_index", clip - 1},
                        {"prompt", std::string(60, 'x') + "雨夜巷口，两人对视，雨水顺着伞沿滴落。"},
                        {"status", finished ? "completed" : "waiting"}};
            if (finished) {
                job["path"] = (dir / "06_video_clips" / (std::string(stem) + ".mp4")).string();
                vantoro::storage::write_text(job["path"].get<std::string>(), "v");
            } else {
                // A running remote task whose record already shows it: nothing to change.
                vantoro::storage::write_text(dir / "06_video_clips" / (std::string(stem) + ".autodl_api_task.json"),
                                             R"({"task_id":"task-0001","last_status":"RUNNING"})");
                job["remote_status"] = "RUNNING";
                job["provider"] = "autodl_api";
                job["task_id"] = "task-0001";
                job["message"] = "任务已提交服务器并正在执行（远端状态：RUNNING；任务 task-000）";
            }
            jobs.push_back(job);
        }
        vantoro::storage::write_json(dir / "06_video_jobs.json", jobs);
    }
    ~Project() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_ReconcileUnchanged1600(benchmark::State& state) {
    static Project project;
    for (auto _ : state) benchmark::DoNotOptimize(vantoro::pipeline::reconcile_video_jobs_from_disk(project.dir));
}
BENCHMARK(BM_ReconcileUnchanged1600)->Unit(benchmark::kMillisecond);

void BM_AuditThirtySecondClip(benchmark::State& state) {
    Json lines = Json::array({"你把担架抬过来，我们马上出发", "这份合同我已经签字了", "老板说货款明天到账"});
    Json heard = Json::array();
    for (int i = 0; i < 6; ++i)
        heard.push_back(Json{{"start", i * 5}, {"end", i * 5 + 4.5}, {"text", "你把单价抬过来我们马上出发这份合同"}});
    for (auto _ : state) benchmark::DoNotOptimize(vantoro::asr_check::audit(lines, heard));
}
BENCHMARK(BM_AuditThirtySecondClip)->Unit(benchmark::kMicrosecond);

}  // namespace
