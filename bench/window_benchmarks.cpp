// Window timings on large fixture projects (Qt's offscreen platform):
//  - building a main window on a project of 200 episodes, 1,600 clip records (about 5 MB)
//    and a 3,000-entry cost ledger (goal with showing: under 0.5 s, see bench/startup.sh);
//  - show_overview on that project (goal: under 0.2 s);
//  - the project scan over 100 projects (goal: under 0.3 s).
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/project_browser.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using vantoro::main_window::MainWindow;
using vantoro::main_window::ProjectManagerDialog;
namespace testing = vantoro::testing;

testing::FixtureProject large_project() {
    testing::FixtureProject spec;
    spec.episodes = 200;
    spec.clip_episodes = 200;
    spec.clips_per_episode = 8;
    spec.ledger_entries = 3000;
    spec.films = 40;
    spec.prompt_bytes = 2800;
    spec.media_bytes = 1024;
    return spec;
}

struct Fixture {
    testing::ScopedProgramRoot root;
    std::filesystem::path large;
    Fixture() {
        large = testing::write_fixture_project(root.projects() / "large", large_project());
        for (int i = 0; i < 100; ++i) {
            testing::FixtureProject small;
            small.title = "工程" + std::to_string(i);
            small.episodes = 24;
            small.last_step = 1 + i % 7;
            small.ledger_entries = 60;
            small.media_bytes = 16;
            testing::write_fixture_project(root.projects() / ("p" + std::to_string(i)), small);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

void BM_WindowOnLargeProject(benchmark::State& state) {
    const QString folder = QString::fromStdString(fixture().large.string());
    for (auto _ : state) {
        auto window = std::make_unique<MainWindow>(folder);
        window->show();
        QCoreApplication::processEvents();  // first layout and paint
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowOnLargeProject)->Unit(benchmark::kMillisecond);

void BM_ShowOverviewOnLargeProject(benchmark::State& state) {
    MainWindow window(QString::fromStdString(fixture().large.string()));
    window.resize(1536, 960);
    for (auto _ : state) {
        window.show_overview();
        state.PauseTiming();
        flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowOverviewOnLargeProject)->Unit(benchmark::kMillisecond);

void BM_LoadLargeProjectState(benchmark::State& state) {
    MainWindow window(QString(), true);
    const QString folder = QString::fromStdString(fixture().large.string());
    for (auto _ : state) benchmark::DoNotOptimize(window._load_project_state(folder));
}
BENCHMARK(BM_LoadLargeProjectState)->Unit(benchmark::kMillisecond);

void BM_ScanHundredProjects(benchmark::State& state) {
    fixture();
    for (auto _ : state) {
        auto rows = ProjectManagerDialog::scan_projects();
        benchmark::DoNotOptimize(rows.data());
        if (rows.size() != 101) state.SkipWithError("unexpected project count");
    }
}
BENCHMARK(BM_ScanHundredProjects)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VD_SAFE_RENDER", "1", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
