// Live view ticks on a 200-episode fixture project (Qt's offscreen platform): 200 outline
// cards, 200 scripts, 400 picture records with stills, 200 storyboards, 200 films and 1,600
// clip records. One unchanged refresh tick at each of steps 3-7 (goal: under 5 ms median),
// and beside them a full 200-card re-render of the outline graph and the GUI-thread time of
// re-feeding a shown outline graph of 200 and 2,000 cards; the GUI-thread time of drawing the
// bible graph (its labels placed clear of the cards) of 6 characters with 9 relationships and
// of 60 characters with 150.
//
// The pictures of step 5 beside them: BM_LivePictureGrid fills the live picture grid of 20
// pictures, small ones (1024 x 768 JPEG) or photos of 50 MP (8660 x 5774 JPEG), each a new
// file (cold caches), and reports the longest GUI-thread turn from the grid's first refresh
// until every card shows its picture (goal: under 100 ms), with the whole fill;
// BM_ViewerOpen opens the picture viewer on a small picture, a 50 MP JPEG, a 50 MP
// progressive JPEG and a 50 MP PNG and reports the longest turn until it shows the picture.
// A turn is the gap between two runs of a 0-ms heartbeat timer.
#include "app/storage.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/widgets/image_viewer.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/main_window/widgets/thumbnails.h"
#include "desktop/story_graph.h"
#include "tests/support/fixture_project.h"
#include "tests/support/desktop/photo_pictures.h"
#include "tests/support/program_root.h"

#include "bench/window_bench_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QLabel>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <chrono>
#include <thread>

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
        testing::FixtureProject spec;
        spec.episodes = 200;
        spec.clip_episodes = 200;
        spec.clips_per_episode = 8;
        spec.films = 200;
        spec.ledger_entries = 10;
        spec.media_bytes = 256;
        spec.state = "running";
        folder = testing::write_fixture_project(root.projects() / "large", spec);
        Json cards = Json::array();
        for (int e = 1; e <= 200; ++e)
            cards.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集 雪夜"},
                             {"synopsis", "时间：深夜；地点：旧城；人物：林、周；起因：旧案；经过：对峙；结果：出逃"}});
        vantoro::storage::write_json(folder / "02_series_outline.json", cards);
        QImage still(64, 48, QImage::Format_RGB32);
        still.fill(Qt::darkGreen);
        Json stills = Json::array();
        for (int i = 0; i < 400; ++i) {
            const fs::path path = folder / "04_asset_images" / ("still_" + std::to_string(i) + ".png");
            fs::create_directories(path.parent_path());
            still.save(QString::fromStdString(path.string()));
            stills.push_back({{"kind", i % 2 ? "props" : "locations"}, {"id", "a" + std::to_string(i)},
                              {"label", i % 2 ? "道具" : "场景"}, {"name", "资产" + std::to_string(i)},
                              {"status", "completed"}, {"path", path.string()}});
        }
        vantoro::storage::write_json(folder / "04_asset_images.json", stills);
        vantoro::main_window::set_cover_maker([](const fs::path&, const fs::path&) { return false; });
        window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
        window->state["step"] = 3;
        page.reset(window->_running_center());
        page->resize(1200, 900);
        window->state["tasks"] = testing::fixture_clip_records(folder, spec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_UnchangedTick(benchmark::State& state) {
    Fixture& f = fixture();
    const int step = static_cast<int>(state.range(0));
    auto tick = [&] {
        switch (step) {
            case 3: f.window->_refresh_live_outline_graph(); break;
            case 4: f.window->_refresh_live_scripts(); break;
            case 5: f.window->_refresh_live_assets(); break;
            default: f.window->_refresh_live_files(step); break;
        }
    };
    tick();  // the first tick after a build renders
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto _ : state) tick();
}
BENCHMARK(BM_UnchangedTick)->DenseRange(3, 7)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OutlineRerender200(benchmark::State& state) {
    Fixture& f = fixture();
    vantoro::story_graph::StoryGraphView view(Json::array());
    const Json cards = vantoro::storage::read_json(f.folder / "02_series_outline.json", Json::array());
    Json other = cards;
    other[0]["title"] = "改";
    bool flip = false;
    for (auto _ : state) {
        view.set_episodes(flip ? other : cards);
        flip = !flip;
    }
}
BENCHMARK(BM_OutlineRerender200)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// GUI-thread time of re-feeding a shown 1200 x 800 outline graph with 200 or 2,000 changed
// cards, up to its first painted frame of the new cards: the re-feed call, the turns that
// take the worker's layout in (the wait for the worker is not counted) and the repaint.
void BM_OutlineRefeedGuiThread(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Json cards = Json::array();
    for (int e = 1; e <= n; ++e) {
        std::string synopsis = "时间：深夜；地点：旧城；人物：林、周；起因：旧案；经过：对峙；结果：出逃";
        if (e % 3 == 0) synopsis += "，再次回到雪夜里的旧城，面对那扇门后的真相";
        cards.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集 雪夜"}, {"synopsis", synopsis}});
    }
    Json other = cards;
    other[0]["title"] = "改";
    vantoro::story_graph::StoryGraphView view(Json::array());
    view.resize(1200, 800);
    view.show();
    // Posted events only: the fixture window's timers (its resume check) stay off.
    QCoreApplication::sendPostedEvents();
    view.viewport()->repaint();
    bool flip = false;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        view.set_episodes(flip ? other : cards);
        qint64 gui = clock.nsecsElapsed();
        while (view.layout_pending()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            clock.restart();
            QCoreApplication::sendPostedEvents();
            gui += clock.nsecsElapsed();
        }
        clock.restart();
        view.viewport()->repaint();
        gui += clock.nsecsElapsed();
        state.SetIterationTime(static_cast<double>(gui) / 1e9);
        flip = !flip;
    }
}
BENCHMARK(BM_OutlineRefeedGuiThread)->Arg(200)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(20)->Repetitions(3)->ReportAggregatesOnly(true);

// Building the bible graph, as the step-2 page does on the GUI thread: n characters in two
// columns, each joined to the next, to the one two rows down, and every other one across.
void BM_BibleGraphBuild(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Json bible = Json{{"logline", "雪夜旧案"}, {"characters", Json::array()}, {"relationships", Json::array()},
                      {"timeline", Json::array({"开端", "转折", "结局"})}};
    for (int i = 0; i < n; ++i)
        bible["characters"].push_back({{"id", "c" + std::to_string(i)}, {"name", "角色" + std::to_string(i)},
                                       {"role", "掌柜"}, {"want", "查清旧案"},
                                       {"secret", i % 3 == 2 ? "多年前在码头替人顶罪，此后一直隐姓埋名" : "无"}});
    static const char* TYPES[] = {"雇佣", "表兄妹", "旧识", "救命之恩", "债主", "师徒", "同谋", "宿敌", "暗恋"};
    auto relate = [&](int a, int b) {
        const size_t k = bible["relationships"].size();
        bible["relationships"].push_back({{"from", "c" + std::to_string(a)}, {"to", "c" + std::to_string(b)},
                                          {"type", TYPES[k % 9]}});
    };
    if (n == 6) {
        for (auto [a, b] : {std::pair{1, 5}, {0, 1}, {0, 4}, {2, 3}, {0, 3}, {4, 1}, {2, 5}, {3, 4}, {0, 5}}) relate(a, b);
    } else {
        for (int i = 0; i < n; ++i) {
            relate(i, (i + 1) % n);
            relate(i, (i + 4) % n);
            if (i % 2 == 0) relate(i, (i + 7) % n);
        }
    }
    for (auto _ : state) {
        vantoro::story_graph::PlotDevelopmentView view(bible);
        benchmark::DoNotOptimize(view.scene);
    }
    state.counters["relationships"] = static_cast<double>(bible["relationships"].size());
}
BENCHMARK(BM_BibleGraphBuild)->Arg(6)->Arg(60)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The longest event-loop turn (wall time, ms) from `start` (run in a turn of its own) until
// `done` holds (at most 120 s), and the whole time in `whole_ms`.
double longest_turn(const std::function<void()>& start, const std::function<bool()>& done, double& whole_ms) {
    QEventLoop loop;
    QElapsedTimer since_last, whole;
    double longest = 0;
    bool started = false;
    QTimer heartbeat;
    heartbeat.setInterval(0);
    QObject::connect(&heartbeat, &QTimer::timeout, &loop, [&] {
        longest = std::max(longest, since_last.nsecsElapsed() / 1e6);
        since_last.restart();
        if (started && (done() || whole.elapsed() > 120000)) loop.quit();
    });
    QTimer::singleShot(0, &loop, [&] {
        started = true;
        start();
    });
    whole.start();
    since_last.start();
    heartbeat.start();
    loop.exec();
    whole_ms = whole.nsecsElapsed() / 1e6;
    return longest;
}

// A project at step 5 whose live page is built, and the pictures it shows.
struct PictureFixture {
    testing::ScopedProgramRoot root;
    fs::path folder;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QWidget> page;
    fs::path small;
    int round = 0;

    PictureFixture() {
        testing::FixtureProject spec;
        spec.episodes = 4;
        spec.state = "ready";  // no interrupted run to resume (its question would wait for a click)
        spec.ledger_entries = 0;
        folder = testing::write_fixture_project(root.projects() / "pictures", spec);
        QImage image(1024, 768, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x & 255, y & 255, (x ^ y) & 255));
        small = root.path() / "small.jpg";
        QImageWriter(QString::fromStdString(small.string()), "jpeg").write(image);
        window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
        // The window first finishes opening its project.
        QElapsedTimer opening;
        opening.start();
        while (window->project_loading() && opening.elapsed() < 10000) {
            QEventLoop wait;
            QTimer::singleShot(20, &wait, &QEventLoop::quit);
            wait.exec();
        }
        window->state["step"] = 5;
        page.reset(window->_running_center());
        page->resize(1200, 900);
        page->show();
        window->live_views()._live_assets_host->resize(700, 600);
    }

    // 20 new files of `source` in the stills' index (new names: cold caches).
    void place(const fs::path& source) {
        ++round;
        Json stills = Json::array();
        for (int i = 0; i < 20; ++i) {
            const fs::path file = folder / "04_asset_images" /
                                  ("still_" + std::to_string(round) + "_" + std::to_string(i) + source.extension().string());
            testing::place_photo(testing::PhotoPicture{"", source, {}, true}, file);
            stills.push_back({{"kind", "props"}, {"id", "p" + std::to_string(i)}, {"label", "道具"},
                              {"name", "资产" + std::to_string(i)}, {"status", "completed"}, {"path", file.string()}});
        }
        vantoro::storage::write_json(folder / "04_asset_images.json", stills);
    }

    bool grid_filled() {
        const auto labels = window->live_views()._live_assets_host->findChildren<vantoro::main_window::ClickableImageLabel*>();
        if (labels.size() != 20) return false;
        for (const auto* label : labels)
            if (label->pixmap().isNull() && !label->text().startsWith(QStringLiteral("图片无法显示"))) return false;
        return true;
    }
};

PictureFixture& pictures() {
    static PictureFixture f;
    testing::photo_pictures();  // made once, before anything is measured
    return f;
}

void BM_LivePictureGrid(benchmark::State& state) {
    PictureFixture& f = pictures();
    const fs::path source = state.range(0) == 1 ? testing::photo_picture(testing::PHOTO_JPEG_50MP).file : f.small;
    double whole_sum = 0;
    for (auto _ : state) {
        f.place(source);
        vantoro::main_window::testing::clear_asset_thumb_memory();
        double whole = 0;
        const double longest = longest_turn([&] { f.window->_refresh_live_assets(); }, [&] { return f.grid_filled(); }, whole);
        state.SetIterationTime(longest / 1e3);
        whole_sum += whole;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    state.counters["fill_ms"] = whole_sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LivePictureGrid)->ArgName("photos_50mp")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ViewerOpen(benchmark::State& state) {
    PictureFixture& f = pictures();
    const char* forms[] = {nullptr, testing::PHOTO_JPEG_50MP, testing::PHOTO_PROGRESSIVE_50MP, testing::PHOTO_PNG_50MP};
    const char* form = forms[state.range(0)];
    const fs::path source = form == nullptr ? f.small : testing::photo_picture(form).file;
    state.SetLabel(form == nullptr ? "1024x768 JPEG" : form);
    double whole_sum = 0;
    for (auto _ : state) {
        std::unique_ptr<vantoro::main_window::ImageViewerDialog> viewer;
        double whole = 0;
        const double longest = longest_turn(
            [&] {
                viewer = std::make_unique<vantoro::main_window::ImageViewerDialog>(
                    f.window.get(), QString::fromStdString(source.string()), QStringLiteral("道具"));
                viewer->show();
            },
            [&] { return viewer && viewer->picture()->text() != QStringLiteral("图片加载中…"); }, whole);
        state.SetIterationTime(longest / 1e3);
        whole_sum += whole;
    }
    state.counters["shown_ms"] = whole_sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ViewerOpen)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // The fixture's window and folders go with the process, the application with them.
    run_window_benchmarks(argc, argv, [] {
        testing::remove_photo_pictures();
        std::fflush(nullptr);
        std::_Exit(0);
    });
}
