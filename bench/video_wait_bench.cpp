// The step-7 wait tick on a 200-episode fixture project (Qt's offscreen platform) with
// 1,600 hosted clip records (about 5 MB) and a task sidecar beside every unfinished clip:
// one tick with nothing changed on disk (goal: under 5 ms median) and, beside it, one tick
// after the clip queue changed, which re-reads and reconciles the queue.
// The GUI-thread time of one change of the clip queue at 200 and 2,000 episodes (about 5 and
// 50 MB of records), as the job timer's disk follower and the step-7 tick see it: the tick
// that notices the change plus the turns that take the read records in; the time a worker
// spends reading, reconciling and walking the queue is not counted.
#include "app/storage.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include "bench/window_bench_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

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

    explicit Fixture(int episodes = 200) {
        ::unsetenv("AUTODL_COMFYUI_API_KEY");  // no key: the tick starts no sweep
        testing::FixtureProject spec;
        spec.episodes = episodes;
        spec.clip_episodes = episodes;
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
        // The project is read while the window is made, so no read arrives during a measurement.
        MainWindow::set_background_project_reads(false);
        window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
        MainWindow::set_background_project_reads(true);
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

Fixture& fixture_of(int episodes) {
    static std::map<int, std::unique_ptr<Fixture>> made;
    auto& slot = made[episodes];
    if (!slot) slot = std::make_unique<Fixture>(episodes);
    return *slot;
}

// GUI-thread nanoseconds of `tick` after a change of the clip queue's stamp, plus those of the
// event-loop turns until the window holds records read after the change (the worker's time in
// between is not counted). `tick_ns` and `take_ns` receive the tick's part and that of the turn
// that took the records in.
qint64 gui_cost_of_change(Fixture& f, int& seconds, const std::function<void()>& tick, qint64& tick_ns,
                          qint64& take_ns) {
    f.age(seconds++);  // a new stamp, old enough not to count as fresh
    const void* before = f.window->_tasks_identity();
    QElapsedTimer clock;
    clock.start();
    tick();
    qint64 gui = tick_ns = clock.nsecsElapsed();
    take_ns = 0;
    while (f.window->_tasks_identity() == before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.restart();
        QCoreApplication::sendPostedEvents();
        const qint64 turn = clock.nsecsElapsed();
        gui += turn;
        if (f.window->_tasks_identity() != before) take_ns = turn;
    }
    return gui;
}

// Reports the medians of the parts as counters (ms).
void report_parts(benchmark::State& state, std::vector<double> ticks, std::vector<double> takes) {
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["tick_ms"] = median(ticks);
    state.counters["take_ms"] = median(takes);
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

// Times one clip-list change per iteration for the poller that `poll` runs once: the GUI
// thread's whole share (manual time), and its tick and the turn that takes the records apart.
void measure_clip_list_change(benchmark::State& state, Fixture& f, const std::function<void()>& poll) {
    int seconds = 60;
    std::vector<double> ticks, takes;
    for (auto _ : state) {
        qint64 tick = 0, take = 0;
        const qint64 gui = gui_cost_of_change(f, seconds, poll, tick, take);
        state.SetIterationTime(static_cast<double>(gui) / 1e9);
        ticks.push_back(tick / 1e6);
        takes.push_back(take / 1e6);
    }
    report_parts(state, ticks, takes);
}

// The disk follower of the job timer (no run of this window; the project's status is neither
// live nor finished, so the tick does nothing beyond the clip queue and status.json).
void BM_ClipListChangeFollowerGuiThread(benchmark::State& state) {
    Fixture& f = fixture_of(static_cast<int>(state.range(0)));
    measure_clip_list_change(state, f, [&] {
        f.window->_last_task_refresh_at = 0;  // the once-a-second check is due
        f.window->_poll_disk_status();
    });
    state.counters["records"] = static_cast<double>(f.window->state_tasks().size());
    std::error_code ec;
    state.counters["queue_MB"] = static_cast<double>(fs::file_size(f.folder / "06_video_jobs.json", ec)) / 1e6;
}
BENCHMARK(BM_ClipListChangeFollowerGuiThread)->Arg(200)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

// The step-7 tick of the video step page.
void BM_ClipListChangeStepTickGuiThread(benchmark::State& state) {
    Fixture& f = fixture_of(static_cast<int>(state.range(0)));
    measure_clip_list_change(state, f, [&] { f.window->_tick_video_wait(); });
}
BENCHMARK(BM_ClipListChangeStepTickGuiThread)->Arg(200)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(5)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // The fixture's window and folders go with the process, the application with them.
    run_window_benchmarks(argc, argv, [] { std::_Exit(0); });
}
