// The step-7 wait tick on a 200-episode fixture project (Qt's offscreen platform) with
// 1,600 hosted clip records (about 5 MB) and a task sidecar beside every unfinished clip:
// one tick with nothing changed on disk (goal: under 5 ms median) and, beside it, one tick
// after the clip queue changed, which re-reads and reconciles the queue.
#include "app/storage.h"
#include "desktop/main_window/live_views.h"
#include "desktop/main_window/main_window.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QApplication>
#include <QFrame>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::main_window::MainWindow;
namespace testing = vantoro::testing;

struct Fixture {
    testing::ScopedProgramRoot root;
    fs::path folder;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QWidget> page;

    Fixture() {
        ::unsetenv("AUTODL_COMFYUI_API_KEY");  // no key: the tick starts no sweep
        testing::FixtureProject spec;
        spec.episodes = 200;
        spec.clip_episodes = 200;
        spec.clips_per_episode = 8;
        spec.films = 20;
        spec.ledger_entries = 10;
        spec.media_bytes = 256;
        spec.prompt_bytes = 2900;
        spec.state = "stopped";
        folder = testing::write_fixture_project(root.projects() / "large", spec);
        const Json records = vantoro::storage::read_json(folder / "06_video_jobs.json", Json::array());
        for (const Json& record : records) {
            if (record.value("status", "") == "completed" || !record.contains("task_id")) continue;
            char name[96];
            std::snprintf(name, sizeof name, "episode_%03d_%s.autodl_api_task.json", record["episode"].get<int>(),
                          record["clip_id"].get<std::string>().c_str());
            vantoro::storage::write_json(folder / "06_video_clips" / name,
                                         {{"task_id", record["task_id"]}, {"last_status", "RUNNING"}});
        }
        // Covers are not this benchmark's business: none is made in the background.
        vantoro::main_window::set_cover_maker([](const fs::path&, const fs::path&) { return false; });
        window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
        window->state["step"] = 7;
        window->state["status_state"] = "stopped";
        page.reset(window->_video_step_center());
    }
    // Moves the queue's and the clip folder's stamps `seconds` into the past.
    void age(int seconds) const {
        const auto then = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
        fs::last_write_time(folder / "06_video_jobs.json", then);
        fs::last_write_time(folder / "06_video_clips", then);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_StepTickUnchanged(benchmark::State& state) {
    Fixture& f = fixture();
    f.window->_tick_video_wait();  // settles the queue once
    f.age(60);
    f.window->_tick_video_wait();
    for (auto _ : state) f.window->_tick_video_wait();
    state.counters["records"] = static_cast<double>(f.window->state_tasks().size());
}
BENCHMARK(BM_StepTickUnchanged)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StepTickAfterChange(benchmark::State& state) {
    Fixture& f = fixture();
    int seconds = 60;
    for (auto _ : state) {
        state.PauseTiming();
        f.age(seconds++);  // a new stamp, old enough not to count as fresh
        state.ResumeTiming();
        f.window->_tick_video_wait();
    }
    std::error_code ec;
    state.counters["queue_bytes"] = static_cast<double>(fs::file_size(f.folder / "06_video_jobs.json", ec));
}
BENCHMARK(BM_StepTickAfterChange)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0);  // the fixture's window and folders go with the process
}
