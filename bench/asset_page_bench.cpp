// The step-5 page of a 300-asset library (100 characters, 100 locations, 100 props) on
// Qt's offscreen platform:
//   BM_Step5PageWarm      builds the page while every thumbnail is already in the disk
//                         cache (goal: under 300 ms);
//   BM_StillSectionsWarm  the location and prop sections alone (200 cards);
//   BM_Step5ColdFill      builds the page over 300 cold 1024x1536 PNG pictures and lets the
//                         lazy queue fill every label; reports the longest event-loop turn
//                         (goal: under 100 ms) and the whole fill.
#include "desktop/main_window/thumbnails.h"
#include "tests/desktop/asset_workbench/helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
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

std::unique_ptr<testing::Workbench> make_fixture(int width, int height, int tag) {
    auto bench = std::make_unique<testing::Workbench>(large_library(), false);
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
                image.save(testing::q(bench->folder / "04_character_images" / (id + ".png")));
            } else {
                const fs::path file = vantoro::asset_images::target_path(bench->folder, kind, id, "apiz");
                fs::create_directories(file.parent_path());
                image.save(testing::q(file));
                vantoro::asset_images::update_record(bench->folder, kind, id,
                                                     Json{{"status", "completed"}, {"path", file.string()}});
            }
        }
    }
    return bench;
}

void BM_Step5PageWarm(benchmark::State& state) {
    static auto bench = make_fixture(400, 600, 1);
    static bool warmed = false;
    if (!warmed) {
        bench->build();
        while (bench->window->_pending_thumbs && !bench->window->_pending_thumbs->empty())
            bench->window->_process_pending_thumbs();
        warmed = true;
    }
    for (auto _ : state) {
        mw::testing::clear_asset_thumb_memory();
        bench->build();
        benchmark::DoNotOptimize(bench->page.get());
        state.PauseTiming();
        state.counters["queued"] = static_cast<double>(bench->window->_pending_thumbs->size());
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
    while (bench->window->_pending_thumbs && !bench->window->_pending_thumbs->empty())
        bench->window->_process_pending_thumbs();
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

void BM_Step5ColdFill(benchmark::State& state) {
    int tag = 100;
    for (auto _ : state) {
        state.PauseTiming();
        auto bench = make_fixture(1024, 1536, tag++);
        mw::testing::clear_asset_thumb_memory();
        state.ResumeTiming();
        QElapsedTimer whole;
        whole.start();
        bench->build();
        QTimer::singleShot(0, bench->window.get(), [w = bench->window.get()] { w->_process_pending_thumbs(); });
        double longest = 0;
        while (!bench->window->_pending_thumbs->empty()) {
            QElapsedTimer turn;
            turn.start();
            QApplication::processEvents(QEventLoop::AllEvents);
            longest = std::max(longest, turn.nsecsElapsed() / 1e6);
        }
        state.counters["longest_turn_ms"] = longest;
        state.counters["fill_ms"] = whole.nsecsElapsed() / 1e6;
        state.PauseTiming();
        bench.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Step5ColdFill)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0);
}
