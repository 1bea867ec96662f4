// The step-5 page of a 300-asset library (100 characters, 100 locations, 100 props) on
// Qt's offscreen platform:
//   BM_Step5PageWarm      builds the page while every thumbnail is already in the disk
//                         cache (goal: under 150 ms; the first screenful of cards, the rest
//                         come on later turns); counters: the fill of every card and label
//                         after the build and its longest event-loop turn;
//   BM_ShowStep5Warm      the window opens its step-5 page (signature, build, stack) from
//                         the warm disk cache;
//   BM_StillSectionsWarm  the location and prop sections alone (200 cards);
//   BM_OpenStep5Shown     the shown window opens its step-5 page with a click (page built
//                         anew, thumbnails from the warm disk cache): the longest turn of
//                         the click and of the 4 s after it (goal: under 100 ms), the click's
//                         own turn and the longest later one, and when the last card had its
//                         place;
//   BM_Step5ColdFill      builds the page over 300 cold 1024x1536 pictures (PNG, or JPEG
//                         with /1) and lets the thumbnail loader fill every label; reports
//                         the longest event-loop turn of the fill (goal: under 30 ms), the
//                         build and the whole fill.
// An event-loop turn is the gap between two runs of a 0-ms heartbeat timer: everything
// the GUI thread did in between (delivered results, layout, painting) falls in it. Each
// fixture's window has finished opening its project before anything is measured.
//
// `asset_page_bench --write_fixture=<folder>` writes the 300-asset project (cold
// 1024x1536 pictures) into <folder>/asset_project and exits, for screenshots.
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/main_window/widgets/thumbnails.h"
#include "tests/desktop/asset_workbench/helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

namespace fs = std::filesystem;
using vantoro::Json;
namespace testing = vantoro::testing;
namespace mw = vantoro::main_window;

// A library of 100 of each kind with a picture for every asset; `tag` makes the
// pictures' content (and so their thumbnails) unique to one fixture.
Json large_library() {
    Json library = Json::object();
    for (const char* kind : {"characters", "locations", "props"}) {
        Json list = Json::array();
        for (int i = 1; i <= 100; ++i) {
            const std::string id = std::string(kind).substr(0, 4) + "_" + std::to_string(i);
            list.push_back({{"id", id}, {"name", "资产" + std::to_string(i)}, {"prompt", "外观 " + id}});
        }
        library[kind] = list;
    }
    return library;
}

std::unique_ptr<testing::Workbench> make_fixture(int width, int height, int tag, bool jpeg = false) {
    auto bench = std::make_unique<testing::Workbench>(large_library(), false);
    // The window first finishes opening its project (it builds its own page of step 5, the
    // project's step, while the pictures do not exist yet), so that opening neither falls
    // into a measured fill nor takes over the page a benchmark builds.
    QElapsedTimer opening;
    opening.start();
    while (bench->window->project_loading() && opening.elapsed() < 10000) {
        QEventLoop wait;
        QTimer::singleShot(20, &wait, &QEventLoop::quit);
        wait.exec();
    }
    const std::string suffix = jpeg ? ".jpg" : ".png";
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb((x + tag) % 256, (y * 3) % 256, (x ^ y) % 256));
    int n = 0;
    for (const char* kind : {"characters", "locations", "props"}) {
        for (int i = 1; i <= 100; ++i, ++n) {
            const std::string id = std::string(kind).substr(0, 4) + "_" + std::to_string(i);
            image.setPixel(0, 0, qRgb(n % 256, tag % 256, n / 256));
            if (std::string(kind) == "characters") {
                fs::create_directories(bench->folder / "04_character_images");
                image.save(testing::q(bench->folder / "04_character_images" / (id + suffix)));
            } else {
                fs::path file = vantoro::asset_images::target_path(bench->folder, kind, id, "apiz");
                file.replace_extension(suffix);
                fs::create_directories(file.parent_path());
                image.save(testing::q(file));
                vantoro::asset_images::update_record(bench->folder, kind, id,
                                                     Json{{"status", "completed"}, {"path", file.string()}});
            }
        }
    }
    return bench;
}

bool filled(mw::MainWindow& w) {
    return mw::CardFeeder::waiting_all() == 0 && (!w._pending_thumbs || w._pending_thumbs->empty()) &&
           w.thumb_loader().in_flight() == 0;
}

// CPU time of the calling thread in milliseconds.
double thread_cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The longest event-loop turn of a fill: wall time, and the GUI thread's CPU time (which a
// loaded machine does not inflate).
struct Turns {
    double wall_ms = 0;
    double cpu_ms = 0;
    double first_cpu_ms = -1;  // the first turn (layout and first paint of a page just shown)
    int over_30_cpu = 0;       // turns above 30 ms of CPU time
};

// Runs the event loop until every queued thumbnail has arrived (at most 120 s), measuring
// each turn as the gap between two runs of a 0-ms heartbeat.
Turns run_fill(mw::MainWindow& w) {
    QEventLoop loop;
    QElapsedTimer since_last;
    QElapsedTimer whole;
    Turns longest;
    double cpu_last = 0;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
        const double cpu_now = thread_cpu_ms();
        longest.wall_ms = std::max(longest.wall_ms, since_last.nsecsElapsed() / 1e6);
        const double turn_cpu = cpu_now - cpu_last;
        if (longest.first_cpu_ms < 0) longest.first_cpu_ms = turn_cpu;
        longest.cpu_ms = std::max(longest.cpu_ms, turn_cpu);
        longest.over_30_cpu += turn_cpu > 30 ? 1 : 0;
        since_last.restart();
        cpu_last = cpu_now;
        if (filled(w) || whole.elapsed() > 120000) loop.quit();
    });
    whole.start();
    since_last.start();
    cpu_last = thread_cpu_ms();
    heartbeat.start();
    loop.exec();
    return longest;
}

void BM_Step5PageWarm(benchmark::State& state) {
    static auto bench = make_fixture(400, 600, 1);
    static bool warmed = false;
    if (!warmed) {
        bench->build();
        run_fill(*bench->window);
        warmed = true;
    }
    for (auto _ : state) {
        mw::testing::clear_asset_thumb_memory();
        bench->build();
        benchmark::DoNotOptimize(bench->page.get());
        state.PauseTiming();
        state.counters["queued"] = static_cast<double>(bench->window->_pending_thumbs->size());
        QElapsedTimer fill;
        fill.start();
        const Turns turns = run_fill(*bench->window);
        state.counters["fill_longest_turn_ms"] = turns.wall_ms;
        state.counters["fill_longest_turn_cpu_ms"] = turns.cpu_ms;
        state.counters["fill_ms"] = fill.nsecsElapsed() / 1e6;
        bench->page.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Step5PageWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

// The workbench's own share of the warm page: the two still sections (200 cards).
void BM_StillSectionsWarm(benchmark::State& state) {
    static auto bench = make_fixture(400, 600, 2);
    bench->build();
    run_fill(*bench->window);
    const Json assets = vantoro::storage::read_json(bench->folder / "04_assets.json", Json::object());
    for (auto _ : state) {
        mw::testing::clear_asset_thumb_memory();
        auto page = std::make_unique<QWidget>();
        auto* content = new QVBoxLayout(page.get());
        bench->window->_asset_image_center(content, testing::q(bench->folder), assets);
        state.PauseTiming();
        page.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StillSectionsWarm)->Unit(benchmark::kMillisecond)->Iterations(5);

// The window opens its step-5 page anew (no cached page, empty memory layer).
void BM_ShowStep5Warm(benchmark::State& state) {
    static auto bench = make_fixture(400, 600, 3);
    mw::MainWindow& w = *bench->window;
    bench->build();
    run_fill(w);
    bench->page.reset();
    for (auto _ : state) {
        state.PauseTiming();
        w._review_pages.clear();
        w._review_page_signatures.clear();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mw::testing::clear_asset_thumb_memory();
        state.ResumeTiming();
        w.show_step(5);
        state.PauseTiming();
        if (w._review_step != 5) {
            state.SkipWithError("step 5 is not available");
            break;
        }
        run_fill(w);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ShowStep5Warm)->Unit(benchmark::kMillisecond)->Iterations(5);

// The click that opens the step-5 page in a shown window: every turn from the click on,
// until 2 s later (cards placed on later turns, thumbnails, layout and paint included).
void BM_OpenStep5Shown(benchmark::State& state) {
    static auto bench = make_fixture(400, 600, 4);
    mw::MainWindow& w = *bench->window;
    w.resize(1536, 960);
    w.show();
    w.show_step(5);
    run_fill(w);
    for (auto _ : state) {
        state.PauseTiming();
        w.show_step(1);
        w._review_pages.clear();
        w._review_page_signatures.clear();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mw::testing::clear_asset_thumb_memory();
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
        state.ResumeTiming();
        QEventLoop loop;
        QElapsedTimer since_last, whole;
        double longest_wall = 0, longest_cpu = 0, cpu_last = 0, all_placed_ms = -1;
        QTimer heartbeat;
        heartbeat.setInterval(0);
        double click_turn_cpu = -1, later_cpu = 0;
        QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
            const double cpu_now = thread_cpu_ms();
            longest_wall = std::max(longest_wall, since_last.nsecsElapsed() / 1e6);
            longest_cpu = std::max(longest_cpu, cpu_now - cpu_last);
            if (w._review_step == 5 && click_turn_cpu < 0) {
                click_turn_cpu = cpu_now - cpu_last;  // the turn that built and showed the page
            } else if (click_turn_cpu >= 0) {
                later_cpu = std::max(later_cpu, cpu_now - cpu_last);
            }
            since_last.restart();
            cpu_last = cpu_now;
            if (all_placed_ms < 0 && w.review_center != nullptr) {
                const auto* feeder = w.review_center->findChild<mw::CardFeeder*>();
                if (feeder != nullptr && feeder->waiting() == 0) all_placed_ms = whole.nsecsElapsed() / 1e6;
            }
            if (whole.elapsed() > 4000) loop.quit();
        });
        whole.start();
        since_last.start();
        cpu_last = thread_cpu_ms();
        heartbeat.start();
        w._review_step = 1;
        QTimer::singleShot(0, &w, [&w] { w.show_step(5); });  // the click, in a turn of its own
        loop.exec();
        state.PauseTiming();
        if (w._review_step != 5) {
            state.SkipWithError("step 5 is not available");
            break;
        }
        state.counters["longest_turn_ms"] = longest_wall;
        state.counters["longest_turn_cpu_ms"] = longest_cpu;
        state.counters["all_cards_placed_ms"] = all_placed_ms;
        state.counters["click_turn_cpu_ms"] = click_turn_cpu;
        state.counters["later_longest_cpu_ms"] = later_cpu;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenStep5Shown)->Unit(benchmark::kMillisecond)->Iterations(3);

// Pieces of opening the page: the picture signature, the step visuals and actions.
void BM_Step5Pieces(benchmark::State& state) {
    static auto bench = make_fixture(400, 600, 3);
    mw::MainWindow& w = *bench->window;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(w._review_signature(5));
        state.counters["signature_ms"] = t.nsecsElapsed() / 1e6;
        t.restart();
        w._update_step_visual(5, 5);
        state.counters["visual_ms"] = t.nsecsElapsed() / 1e6;
        t.restart();
        w._refresh_step_actions();
        state.counters["actions_ms"] = t.nsecsElapsed() / 1e6;
        t.restart();
        const Json assets = vantoro::storage::read_json(bench->folder / "04_assets.json", Json::object());
        benchmark::DoNotOptimize(vantoro::asset_images::build_records(bench->folder, assets, "ark"));
        state.counters["records_ms"] = t.nsecsElapsed() / 1e6;
        t.restart();
        for (int i = 1; i <= 100; ++i)
            benchmark::DoNotOptimize(vantoro::asset_images::character_image_path(bench->folder, "char_" + std::to_string(i)));
        state.counters["portrait_paths_ms"] = t.nsecsElapsed() / 1e6;
    }
}
BENCHMARK(BM_Step5Pieces)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Step5ColdFill(benchmark::State& state) {
    static int tag = 100;
    const bool jpeg = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = make_fixture(1024, 1536, tag++, jpeg);
        mw::testing::clear_asset_thumb_memory();
        state.ResumeTiming();
        QElapsedTimer whole;
        whole.start();
        QWidget* page = bench->build();
        state.counters["build_ms"] = whole.nsecsElapsed() / 1e6;
        // Shown as in the window, so every turn also lays out and paints what arrived.
        page->resize(900, 900);
        page->show();
        const Turns turns = run_fill(*bench->window);
        state.counters["longest_turn_ms"] = turns.wall_ms;
        state.counters["longest_turn_cpu_ms"] = turns.cpu_ms;
        state.counters["first_turn_cpu_ms"] = turns.first_cpu_ms;
        state.counters["turns_over_30_cpu"] = turns.over_30_cpu;
        state.counters["fill_ms"] = whole.nsecsElapsed() / 1e6;
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
}
// The first fill of a process also pays one-time costs (its first fresh memory, caches):
// run with --benchmark_repetitions=3 to see the steady state.
BENCHMARK(BM_Step5ColdFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string flag = "--write_fixture=";
        if (arg.rfind(flag, 0) != 0) continue;
        // The program root of the fixture is a temporary folder: copy the project out of it.
        auto bench = make_fixture(1024, 1536, static_cast<int>(::getpid()) % 97);
        const fs::path target = fs::path(arg.substr(flag.size())) / "asset_project";
        fs::create_directories(target.parent_path());
        fs::copy(bench->folder, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // The still index names pictures by absolute path: point it at the copy.
        std::ifstream in(target / "04_asset_images.json", std::ios::binary);
        std::string index((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string from = bench->folder.string();
        for (std::size_t at = index.find(from); at != std::string::npos; at = index.find(from, at))
            index.replace(at, from.size(), target.string()), at += target.string().size();
        vantoro::storage::write_text(target / "04_asset_images.json", index);
        std::printf("%s\n", target.string().c_str());
        std::_Exit(0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0);
}
