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

// A project folder on disk with its job list, in which each record already agrees with the files
// beside it. The reconciliation thus has to look at all 1,600 records but finds no reason to alter
// one.
struct Project {
    fs::path dir;
    Project() {
        // The random number gives each run its own folder, so runs side by side do not disturb
        // each other.
        dir = fs::temp_directory_path() / ("vantoro-bench-reconcile-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir / "06_video_clips");
        Json jobs = Json::array();
        for (int n = 0; n < 1600; ++n) {
            // Spreads the records over 80 episodes of 20 clips. For n = 37 this is episode 2, clip
            // 18, with the id E02_C18 and the file stem episode_002_E02_C18.
            const int episode = n / 20 + 1, clip = n % 20 + 1;
            char id[32];
            std::snprintf(id, sizeof id, "E%02d_C%02d", episode, clip);
            char stem[64];
            std::snprintf(stem, sizeof stem, "episode_%03d_%s", episode, id);
            // Even positions are finished and odd ones wait on a remote task, so each kind has 800
            // records.
            const bool finished = n % 2 == 0;
            Json job = {{"episode", episode}, {"clip_id", id}, {"clip_index", clip - 1},
                        {"prompt", std::string(60, 'x') + "雨夜巷口，两人对视，雨水顺着伞沿滴落。"},
                        {"status", finished ? "completed" : "waiting"}};
            if (finished) {
                job["path"] = (dir / "06_video_clips" / (std::string(stem) + ".mp4")).string();
                // A single byte is enough to give the completed record a file that exists and is
                // not empty.
                vantoro::storage::write_text(job["path"].get<std::string>(), "v");
            } else {
                // A running remote task whose record already shows it: nothing to change.
                vantoro::storage::write_text(dir / "06_video_clips" / (std::string(stem) + ".autodl_api_task.json"),
                                             R"({"task_id":"task-0001","last_status":"RUNNING"})");
                job["remote_status"] = "RUNNING";
                job["provider"] = "autodl_api";
                job["task_id"] = "task-0001";
                // The text quotes the first eight characters of the task id, so task-0001 appears
                // as task-000. Status, id and message have to be changed together with the task
                // file above, or record and file no longer tell the same story.
                job["message"] = "任务已提交服务器并正在执行（远端状态：RUNNING；任务 task-000）";
            }
            jobs.push_back(job);
        }
        vantoro::storage::write_json(dir / "06_video_jobs.json", jobs);
    }
    // The error_code form reports a failed removal without throwing; an exception leaving a
    // destructor would end the program.
    ~Project() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_ReconcileUnchanged1600(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles on an
    // iteration count. The 1,600 records are written once, before the first timed loop, and
    // removed at program exit.
    static Project project;
    for (auto _ : state) benchmark::DoNotOptimize(vantoro::pipeline::reconcile_video_jobs_from_disk(project.dir));
}
BENCHMARK(BM_ReconcileUnchanged1600)->Unit(benchmark::kMillisecond);

void BM_AuditThirtySecondClip(benchmark::State& state) {
    // The first line has 担架 where the recognised text below has 单价. The two words sound the same,
    // so the comparison has to deal with a homophone and not just with equal text.
    Json lines = Json::array({"你把担架抬过来，我们马上出发", "这份合同我已经签字了", "老板说货款明天到账"});
    Json heard = Json::array();
    // Six segments start every 5 seconds and last 4.5, from 0 to 29.5 seconds, which fills the
    // thirty-second clip with half-second gaps.
    for (int i = 0; i < 6; ++i)
        heard.push_back(Json{{"start", i * 5}, {"end", i * 5 + 4.5}, {"text", "你把单价抬过来我们马上出发这份合同"}});
    for (auto _ : state) benchmark::DoNotOptimize(vantoro::asr_check::audit(lines, heard));
}
BENCHMARK(BM_AuditThirtySecondClip)->Unit(benchmark::kMicrosecond);

}  // namespace

// ---- per-clip bookkeeping of the render pass ------------------------------

#include "app/media/covers.h"
#include "app/media/video_result.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/video_jobs/clip_submission.h"
#include "app/video_jobs/episode_handover.h"
#include "app/video_jobs/render_queue.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

// 1,600 clip records, every clip file and its cover on disk, and a dispatcher
// that answers at once after one progress event. One iteration hands one clip
// through the whole bookkeeping: submit, record store, one progress event with
// its list rewrite and status line, cover check, composer offer, list rewrite
// and progress report.
struct RenderBench {
    fs::path dir;
    std::unique_ptr<vantoro::pipeline::Pipeline> run;
    Json done = Json::array();
    std::mutex progress_lock;
    // Built from the pipeline, the records and the lock, so it is declared after them: members are
    // destroyed in reverse order, and the submitter goes before what it was given.
    std::unique_ptr<vantoro::video_jobs::ClipSubmitter> submitter;
    std::unique_ptr<vantoro::video_jobs::EpisodeHandover> handover;

    RenderBench() {
        dir = fs::temp_directory_path() / ("vantoro-bench-render-" + std::to_string(std::random_device{}()));
        // Creates the clip folder as well, as the parent of the thumbnails folder.
        fs::create_directories(dir / "06_video_clips/thumbnails");
        vantoro::models::ProjectConfig cfg;
        cfg.source_text = "雨夜。";
        cfg.video.mode = "autodl_api";
        cfg.video.concurrency = 16;
        run = std::make_unique<vantoro::pipeline::Pipeline>(cfg, vantoro::pipeline::REGISTRY.create(), dir);
        std::map<long long, std::vector<std::size_t>> episodes;
        for (int n = 0; n < 1600; ++n) {
            const int episode = n / 20 + 1, clip = n % 20 + 1;
            char id[32];
            std::snprintf(id, sizeof id, "E%02d_C%02d", episode, clip);
            char stem[64];
            std::snprintf(stem, sizeof stem, "episode_%03d_%s", episode, id);
            const fs::path file = dir / "06_video_clips" / (std::string(stem) + ".mp4");
            vantoro::storage::write_text(file, "v");
            // With the cover already in place, the cover check in the loop finds a file for each
            // clip.
            vantoro::storage::write_text(vantoro::media::clip_thumbnail_path(dir, file), "jpg");
            done.push_back(Json{{"episode", episode}, {"clip_id", id}, {"clip_index", clip},
                                {"duration_seconds", 8},
                                {"prompt", std::string(60, 'x') + "雨夜巷口，两人对视，雨水顺着伞沿滴落。"},
                                {"dialogue", Json::array()}, {"reference_images", Json::array()},
                                {"use_previous_tail", false}, {"status", "completed"}, {"path", file.string()}});
            // Stores positions in the record list, not clip numbers: episode 2 holds 20 to 39. The
            // records must keep their order from here on.
            episodes[episode].push_back(static_cast<std::size_t>(n));
        }
        // Every episode is handed over at once, so the offers afterwards are the cheap test.
        vantoro::video_jobs::EpisodeHandover::EpisodeIndices indices(episodes.begin(), episodes.end());
        // The composing callback does nothing, so no video is put together and only the
        // bookkeeping around it is timed.
        handover = std::make_unique<vantoro::video_jobs::EpisodeHandover>(indices, [](long long, const Json&) {});
        // Stands in for a video provider. It sends one progress event, then returns a result with
        // the same task id at once and writes no file; the clip files come from the constructor.
        auto generate = [](const vantoro::models::VideoConfig&, const std::string&, int, const fs::path& target,
                           const Json&, const vantoro::media::CancelCheck&, const Json&,
                           const vantoro::generation::OptionalPath&,
                           const vantoro::generation::ProgressCallback& progress) {
            progress(Json{{"task_id", "task-0001"}, {"status", "RUNNING"}, {"elapsed_seconds", 3}});
            return vantoro::media::make_video_result("autodl_api", target.string(), "task-0001");
        };
        submitter = std::make_unique<vantoro::video_jobs::ClipSubmitter>(
            *run, done, progress_lock, generate, [](Json&, const vantoro::models::VideoConfig&, std::mutex&) {});
    }
    ~RenderBench() {
        // The handover is released while the folder still exists, so whatever its destructor does
        // happens before the files are gone.
        handover.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_ClipBookkeeping1600(benchmark::State& state) {
    // Kept across calls, since setting up 1,600 clips for each repetition would take far longer
    // than the loop itself. The records therefore carry over from one call to the next, while
    // position starts again at 0.
    static RenderBench bench;
    std::size_t position = 0;
    for (auto _ : state) {
        // Puts one finished record back to pending so that it goes through the submission again,
        // in a list that keeps its full size of 1,600.
        bench.done[position]["status"] = "pending";
        // The queue gets a single position, so one iteration is the cost of one clip and not of a
        // whole pass.
        vantoro::video_jobs::_render_video_queue(
            *bench.run, bench.done, {position},
            [&](Json& item, const std::optional<fs::path>& previous) { return bench.submitter->submit(item, previous); },
            [&](long long episode, const Json& done) { bench.handover->compose_if_ready(episode, done); },
            bench.progress_lock);
        // Moves on to the next clip and wraps from 1599 to 0, so the iteration count may exceed
        // the number of records.
        position = (position + 1) % bench.done.size();
    }
}
// Runs the measurement five times and prints only the summary figures, such as mean, median and
// standard deviation, which evens out the noise of file access.
BENCHMARK(BM_ClipBookkeeping1600)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
