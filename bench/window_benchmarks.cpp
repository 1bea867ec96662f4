// Window timings on large fixture projects (Qt's offscreen platform):
//  - building and showing a main window on a project of 20, 200 and 2,000 episodes (8 clip
//    records each, 5 MB at 200) and a 3,000-entry cost ledger, until its project has been read
//    on the worker and its pages filled (first paint: bench/startup.sh --ratios);
//  - show_overview on that project at 20, 200 and 2,000 episodes (goal: under 0.2 s at 2,000);
//  - the project scan over 100 projects (goal: under 0.3 s);
//  - importing a 20 MB GB 18030 novel and a .docx of 2 MB text (goal: under 1 s each), and
//    refusing a .docx whose lists would write 200 MB of numbers (goal: well within 1 s);
//  - one generation setting change: state, project config.json and desktop_config.json
//    (goal: under 10 ms);
//  - one tick of the job monitor's slots (its own run, a run followed on disk) on the large
//    project (20, 200 and 2,000 episodes) while a run goes on, when only status.json changed
//    (goal: at most 3 ms median at every size), and when the clip list changed too.
#include "app/pipeline/job_registry.h"
#include "app/storage.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_browser.h"
#include "desktop/novel_import.h"
#include "desktop/story_graph.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include "bench/window_bench_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>

#include <benchmark/benchmark.h>
#include <zip.h>

#include <fstream>
#include <map>

#include <cstdlib>
#include <memory>
#include "vantoro_source_root.h"

namespace {

using vantoro::main_window::MainWindow;
using vantoro::main_window::ProjectManagerDialog;
namespace testing = vantoro::testing;

testing::FixtureProject large_project(int episodes = 200) {
    testing::FixtureProject spec;
    spec.episodes = episodes;
    spec.clip_episodes = episodes;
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

// The large project's shape at `episodes` episodes (20, 200 or 2,000), written once.
const std::filesystem::path& project_of(int episodes) {
    static std::map<int, std::filesystem::path> made;
    auto found = made.find(episodes);
    if (found != made.end()) return found->second;
    if (episodes == 200) return made[episodes] = fixture().large;
    return made[episodes] = testing::write_fixture_project(
               fixture().root.projects() / ("large_" + std::to_string(episodes)), large_project(episodes));
}

void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Runs the event loop until `done` holds (at most 60 s).
template <class Done>
void loop_until(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The window built, shown, its project read on the worker and its pages filled.
void BM_WindowOnLargeProject(benchmark::State& state) {
    const QString folder = QString::fromStdString(project_of(static_cast<int>(state.range(0))).string());
    for (auto _ : state) {
        auto window = std::make_unique<MainWindow>(folder);
        window->show();
        QCoreApplication::processEvents();  // first layout and paint
        loop_until([&] { return !window->project_loading(); });
        benchmark::DoNotOptimize(window.get());
        state.PauseTiming();
        window.reset();
        flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WindowOnLargeProject)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The overview button clicked until the page with its figures is in front (read and figures
// on the worker, the page and the first rows of the grid built on the GUI thread); the grid's
// later rows come on following turns and are not counted here.
void BM_ShowOverviewOnLargeProject(benchmark::State& state) {
    MainWindow window(QString::fromStdString(project_of(static_cast<int>(state.range(0))).string()));
    window.resize(1536, 960);
    loop_until([&] { return !window.project_loading(); });
    // A project as it lies on disk: files older than the two seconds within which a time
    // stamp is not trusted (the overview would read the clip list again at every open).
    QElapsedTimer settling;
    settling.start();
    loop_until([&] { return settling.elapsed() > 2500; });
    for (auto _ : state) {
        bool shown = false;
        const auto watch = QObject::connect(window.center_stack, &QStackedWidget::currentChanged,
                                            [&] { shown = window.overview_center != nullptr; });
        window.show_overview();
        loop_until([&] { return shown; });
        QObject::disconnect(watch);
        state.PauseTiming();
        flush();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowOverviewOnLargeProject)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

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

namespace fs = std::filesystem;
namespace novel_import = vantoro::novel_import;

// About 20 MB of GB 18030 text: "第一章" and a line of common characters, repeated.
fs::path gb18030_novel(const testing::TempDir& dir) {
    const std::string line = "\xB5\xDA\xD2\xBB\xD5\xC2\xA3\xBA\xCB\xFB\xD5\xBE\xD4\xDA\xC7\xC5\xCD\xB7\xA3\xAC\xD3\xEA\xCF\xC2\xB5\xC3\xBA\xDC\xB4\xF3\xA1\xA3\n";
    std::string text;
    text.reserve(20u << 20);
    while (text.size() < (20u << 20)) text += line;
    const fs::path file = dir / "large.txt";
    std::ofstream(file, std::ios::binary) << text;
    return file;
}

// A .docx whose body holds about 2 MB of text in short paragraphs.
fs::path large_docx(const testing::TempDir& dir) {
    const fs::path file = dir / "large.docx";
    fs::copy_file(fs::path(VANTORO_SOURCE_ROOT) / "tests/desktop/novel_import/fixtures/novel.docx", file,
                  fs::copy_options::overwrite_existing);
    static std::string xml;
    xml = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    std::size_t text_bytes = 0;
    while (text_bytes < (2u << 20)) {
        const std::string para = "林远站在桥头，雨下得很大。她说：“回家吧。”他没有回头。";
        xml += "<w:p><w:r><w:t>" + para + "</w:t></w:r></w:p>";
        text_bytes += para.size();
    }
    xml += "</w:body></w:document>";
    zip_t* z = zip_open(file.c_str(), 0, nullptr);
    zip_file_add(z, "word/document.xml", zip_source_buffer(z, xml.data(), xml.size(), 0), ZIP_FL_OVERWRITE);
    zip_close(z);
    return file;
}

void import_one(benchmark::State& state, fs::path (*make)(const testing::TempDir&)) {
    testing::TempDir dir;
    const fs::path novel = make(dir);
    int round = 0;
    for (auto _ : state) {
        const auto imported = novel_import::read_novels({novel});
        const fs::path folder = novel_import::write_project(imported, {}, dir / "projects", std::to_string(round++));
        benchmark::DoNotOptimize(folder);
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}

void BM_ImportGb18030Novel(benchmark::State& state) { import_one(state, gb18030_novel); }
BENCHMARK(BM_ImportGb18030Novel)->Unit(benchmark::kMillisecond);

void BM_ImportDocx(benchmark::State& state) { import_one(state, large_docx); }
BENCHMARK(BM_ImportDocx)->Unit(benchmark::kMillisecond);

// A .docx made to write far more list numbers than any document: 200,000 numbered paragraphs,
// each number a format of 256 bytes naming one number past what letters show (goal: refused
// well within a second).
void BM_RefuseNumberedDocx(benchmark::State& state) {
    testing::TempDir dir;
    const fs::path file = dir / "numbers.docx";
    fs::copy_file(fs::path(VANTORO_SOURCE_ROOT) / "tests/desktop/novel_import/fixtures/novel.docx", file,
                  fs::copy_options::overwrite_existing);
    static std::string numbering, xml;
    numbering = "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"99999999\"/>"
                "<w:numFmt w:val=\"upperLetter\"/><w:lvlText w:val=\"";
    for (int i = 0; i < 20000; ++i) numbering += "%1";
    numbering += "\"/></w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
    xml = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (int i = 0; i < 200000; ++i) xml += "<w:p><w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:p>";
    xml += "</w:body></w:document>";
    zip_t* z = zip_open(file.c_str(), 0, nullptr);
    zip_file_add(z, "word/document.xml", zip_source_buffer(z, xml.data(), xml.size(), 0), ZIP_FL_OVERWRITE);
    zip_file_add(z, "word/numbering.xml", zip_source_buffer(z, numbering.data(), numbering.size(), 0), ZIP_FL_OVERWRITE);
    zip_close(z);
    state.counters["kB"] = static_cast<double>(fs::file_size(file)) / 1000;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(novel_import::read_novels({file}));
            state.SkipWithError("read");
        } catch (const novel_import::ImportError&) {
        }
    }
}
BENCHMARK(BM_RefuseNumberedDocx)->Unit(benchmark::kMillisecond);

void BM_OneSettingChange(benchmark::State& state) {
    auto window = std::make_unique<MainWindow>(QString::fromStdString(fixture().large.string()));
    int tier = 0;
    for (auto _ : state) {
        tier = tier == 0 ? 100 : 0;
        window->_set_adaptation_strength(vantoro::Json(tier));
    }
    window.reset();
    flush();
}
BENCHMARK(BM_OneSettingChange)->Unit(benchmark::kMillisecond);

// The large project with a run in step 7, in a folder of its own, at `episodes` episodes.
const fs::path& running_project(int episodes) {
    static std::map<int, fs::path> made;
    auto found = made.find(episodes);
    if (found != made.end()) return found->second;
    testing::FixtureProject spec = large_project(episodes);
    spec.state = "running";
    return made[episodes] = testing::write_fixture_project(
               fixture().root.projects() / ("large_running_" + std::to_string(episodes)), spec);
}

// One status report of the run: status.json (and the registry job when there is one)
// at a new percent; with `clips`, the clip list is rewritten as well.
void report(const fs::path& folder, const std::string& job_id, int tick, bool clips) {
    const double progress = 90 + (tick % 90) / 10.0;
    vantoro::storage::write_json(folder / "status.json",
                                 vantoro::Json{{"state", "running"}, {"stage", "视频生成"}, {"progress", progress},
                                               {"message", "E001_C0" + std::to_string(tick % 8 + 1) + " 生成中"},
                                               {"project_dir", folder.string()}});
    if (!job_id.empty())
        vantoro::pipeline::REGISTRY.update(job_id, {{"state", "running"}, {"stage", "视频生成"}, {"progress", progress},
                                                    {"project_dir", folder.string()}});
    if (clips) {
        const fs::path list = folder / "06_video_jobs.json";
        vantoro::storage::write_json(list, vantoro::storage::read_json(list));
    }
}

// Ticks 800 ms apart on a fake clock, as the window's timer gives them.
void job_tick(benchmark::State& state, bool own, bool clips) {
    const fs::path& folder = running_project(static_cast<int>(state.range(0)));
    testing::ScopedFakeClock clock;
    MainWindow window(QString::fromStdString(folder.string()));
    std::string job_id;
    if (own) {
        job_id = vantoro::pipeline::REGISTRY.create().id;
        window.active_job_id = QString::fromStdString(job_id);
        window._job_finished = false;
    }
    int tick = 0;
    // The first tick after the window opens reads what it has not seen yet.
    report(folder, job_id, ++tick, false);
    clock->advance(std::chrono::milliseconds(800));
    if (own) {
        window._poll_active_job();
    } else {
        window._poll_disk_status();
    }
    for (auto _ : state) {
        state.PauseTiming();
        report(folder, job_id, ++tick, clips);
        clock->advance(std::chrono::milliseconds(800));
        state.ResumeTiming();
        if (own) {
            window._poll_active_job();
        } else {
            window._poll_disk_status();
        }
    }
    window.active_job_id.clear();
    flush();
}

void BM_OwnRunTickStatusChanged(benchmark::State& state) { job_tick(state, true, false); }
BENCHMARK(BM_OwnRunTickStatusChanged)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
void BM_FollowerTickStatusChanged(benchmark::State& state) { job_tick(state, false, false); }
BENCHMARK(BM_FollowerTickStatusChanged)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
void BM_OwnRunTickClipListChanged(benchmark::State& state) { job_tick(state, true, true); }
BENCHMARK(BM_OwnRunTickClipListChanged)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);
void BM_FollowerTickClipListChanged(benchmark::State& state) { job_tick(state, false, true); }
BENCHMARK(BM_FollowerTickClipListChanged)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The step-2 bible graph built as its page builds it, on the GUI thread, every label placed
// along its own line: 14 characters with 19 relationships, and 60 with 324 (each joined to
// the ones 1, 2, 5, 11 and 17 further on, 24 to the one half the cast away).
void BM_BibleGraphBuild(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    static const char* TYPES[] = {"雇佣", "表兄妹", "旧识", "救命之恩", "债主", "师徒", "同谋", "宿敌", "暗恋", "合作伙伴",
                                  "夫妻", "父女", "上下级", "同窗", "结拜兄弟", "邻居", "仇人", "青梅竹马", "恩师", "情敌"};
    vantoro::Json bible = vantoro::Json{{"logline", "雪夜旧案"}, {"characters", vantoro::Json::array()},
                                        {"relationships", vantoro::Json::array()},
                                        {"timeline", vantoro::Json::array({"开端", "转折", "结局"})}};
    for (int i = 0; i < n; ++i)
        bible["characters"].push_back({{"id", "c" + std::to_string(i)}, {"name", "角色" + std::to_string(i)},
                                       {"role", "掌柜"}, {"want", "查清旧案"},
                                       {"secret", i % 3 == 2 ? "多年前在码头替人顶罪，此后一直隐姓埋名" : "无"}});
    auto relate = [&](int a, int b) {
        const size_t k = bible["relationships"].size();
        bible["relationships"].push_back({{"from", "c" + std::to_string(a)}, {"to", "c" + std::to_string(b)},
                                          {"type", TYPES[k % 20]}});
    };
    if (n == 14) {
        for (auto [a, b] : {std::pair{0, 1}, {0, 2}, {0, 3}, {0, 5}, {0, 8}, {1, 2}, {1, 4}, {1, 6}, {2, 7}, {3, 4},
                            {3, 9}, {4, 10}, {5, 6}, {6, 11}, {7, 12}, {8, 13}, {9, 12}, {10, 11}, {2, 13}})
            relate(a, b);
    } else {
        for (int i = 0; i < n; ++i)
            for (const int step : {1, 2, 5, 11, 17}) relate(i, (i + step) % n);
        for (int i = 0; i < 24; ++i) relate(i, (i + n / 2) % n);
    }
    for (auto _ : state) {
        vantoro::story_graph::PlotDevelopmentView view(bible);
        benchmark::DoNotOptimize(view.scene);
    }
    state.counters["relationships"] = static_cast<double>(bible["relationships"].size());
}
BENCHMARK(BM_BibleGraphBuild)->Arg(14)->Arg(60)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);


}  // namespace

int main(int argc, char** argv) {
    ::setenv("VD_SAFE_RENDER", "1", 1);
    run_window_benchmarks(argc, argv);
    return 0;
}
