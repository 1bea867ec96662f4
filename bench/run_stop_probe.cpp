// Event-loop turns of two window paths, on fixture projects of several sizes:
//   - the pilot waits for the decision; the main button ("确认续跑") starts the full run (fake
//     steps that work until stopped), the run is followed a while, then Stop ends it;
//   - the step-7 result page opened: once as the window left it, once after the covers were
//     deleted under the open window. The phase lasts until every cover is there (made again)
//     and no cover is still being decoded;
//   - "重生样片" started from that page while a second window follows the project on disk with
//     the page open as well: the run archives the clip list, clips and films at once, goes on
//     for 3 s and fails. The phase lasts until both windows show no film card and no clip and
//     the failure's text, and 2 s more.
// A pass is one turn of the event loop (from the dispatcher's `awake` to its next `awake`); its
// figure is the GUI thread's CPU time over the pass, beside the longest busy stretch in wall
// time (`awake` to the next `aboutToBlock`). Covers are made by a stand-in for ffmpeg (a short
// sleep and a small JPEG, off the GUI thread); the figures are the window's own work.
//
// Usage: run_stop_probe [episodes ...]     (default 20 200 2000; a display is used when
//        DISPLAY is set, else Qt's offscreen platform)
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/storage.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/run_controls.h"
#include "desktop/main_window/clips/video_cards.h"
#include "tests/support/desktop/endless_steps.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantoro::main_window::MainWindow;
using vantoro::testing::run_for;
using vantoro::testing::run_until;
using vantoro::testing::WorkUntilStopped;

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The longest pass of a phase in GUI CPU and the longest busy stretch in wall time.
class TurnProbe : public QObject {
public:
    TurnProbe() {
        _wall.start();
        auto* dispatcher = QAbstractEventDispatcher::instance();
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
            end_pass();
            _open = true;
            _pass_cpu = thread_cpu_ms();
            _pass_wall = _wall.nsecsElapsed() / 1e6;
            _busy = -1;
        });
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (_open && _busy < 0) _busy = _wall.nsecsElapsed() / 1e6 - _pass_wall;
        });
    }
    void begin() {
        end_pass();
        _max_cpu = _max_wall = 0;
        _over30 = 0;
    }
    void report(const char* phase, const std::string& note = {}) {
        end_pass();
        std::printf("  %-44s longest turn %7.1f ms GUI CPU  (busy stretch %7.1f ms wall)  turns>30ms %3d%s\n", phase,
                    _max_cpu, _max_wall, _over30, note.c_str());
        std::fflush(stdout);
    }

private:
    void end_pass() {
        if (!_open) return;
        _open = false;
        const double cpu = thread_cpu_ms() - _pass_cpu;
        const double wall = _busy >= 0 ? _busy : _wall.nsecsElapsed() / 1e6 - _pass_wall;
        _max_cpu = std::max(_max_cpu, cpu);
        _max_wall = std::max(_max_wall, wall);
        if (cpu > 30) ++_over30;
    }
    QElapsedTimer _wall;
    bool _open = false;
    double _pass_cpu = 0, _pass_wall = 0, _busy = -1;
    double _max_cpu = 0, _max_wall = 0;
    int _over30 = 0;
};

// "重生样片" as the windows see it: the video layer archived at once, then 3 s of work, then a
// failure.
const char* const REBUILD_FAILURE = "分镜覆盖检查发现 42 处问题，视频未提交…请在第6步重生分镜";
class ArchiveThenFail : public vantoro::pipeline::PipelineSteps {
public:
    void run_sample_rebuild(vantoro::pipeline::Pipeline& p) override {
        const auto removed = vantoro::pipeline::Pipeline::reset_sample_rebuild_layer(p.dir);
        p.status("样片重生", 5, "已归档 " + std::to_string(removed.size()) + " 项旧结果");
        for (int i = 0; i < 600; ++i) {
            p.ensure_running();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error(REBUILD_FAILURE);
    }
};

// The film cards on the result page in front of `window`.
int film_cards(MainWindow& window) {
    if (!window.review_center) return -1;
    int cards = 0;
    for (QPushButton* button : window.review_center->findChildren<QPushButton*>())
        if (button->toolTip().startsWith(QStringLiteral("内置播放器播放："))) ++cards;
    return cards;
}

bool shows_failure(MainWindow& window) {
    return window.run_status_label && window.run_status_label->text().startsWith(QStringLiteral("失败 · 分镜覆盖检查")) &&
           window.state_tasks().empty() && film_cards(window) == 0;
}

int covers_present(const fs::path& thumbs, int films) {
    int n = 0;
    for (int e = 1; e <= films; ++e) {
        char name[32];
        std::snprintf(name, sizeof name, "episode_%03d.jpg", e);
        std::error_code ec;
        if (fs::is_regular_file(thumbs / name, ec)) ++n;
    }
    return n;
}

void probe_project(const fs::path& projects, int episodes) {
    vantoro::testing::FixtureProject spec;
    spec.episodes = episodes;
    spec.films = episodes;
    spec.clip_episodes = std::min(episodes, 200);
    spec.media_bytes = 256;
    char name[64];
    std::snprintf(name, sizeof name, "雪夜归途_%d_20260101_000000", episodes);
    const fs::path folder = vantoro::testing::write_fixture_project(projects / name, spec);
    const fs::path thumbs = folder / "07_final_episodes" / "thumbnails";
    std::error_code ec;
    fs::remove_all(thumbs, ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // settled time stamps, as on disk
    std::printf("%d episodes (%d films)\n", episodes, spec.films);

    auto steps = std::make_shared<WorkUntilStopped>();
    vantoro::main_window::set_pipeline_starter(
        [steps](vantoro::models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
            return vantoro::pipeline::start_pipeline(std::move(config), resume, mode, {.steps = steps, .make_client = {}});
        });
    std::atomic<int> made{0};
    vantoro::main_window::set_cover_maker([&made](const fs::path&, const fs::path& cover) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fs::create_directories(cover.parent_path());
        QImage image(160, 90, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const bool ok = image.save(QString::fromStdString(cover.string()), "JPG");
        ++made;
        return ok;
    });

    TurnProbe probe;
    auto window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
    window->show();
    run_until([&] { return !window->project_loading(); }, 60000);
    run_for(2000);

    probe.begin();
    QTimer::singleShot(0, window.get(), [&] { window->run_button->click(); });
    const bool started = run_until([&] { return steps->entered.load(); }, 30000);
    run_for(3000);  // the run followed: job polls, the live page
    const bool stop_shown = window->stop_button && window->stop_button->isVisible() && window->stop_button->isEnabled();
    probe.report("run start (确认续跑) and 3 s of it",
                 std::string(started ? "" : "  [run did not start]") + (stop_shown ? "  [stop shown]" : "  [stop NOT shown]"));

    probe.begin();
    QTimer::singleShot(0, window.get(), [&] { window->stop_button->click(); });
    const bool stopped = run_until([&] { return window->active_job_id.isEmpty(); }, 30000);
    run_for(500);
    const std::string state = vantoro::storage::read_json(folder / "status.json").value("state", "");
    probe.report("Stop until the run has ended", "  [status " + state + (stopped ? "]" : ", not settled]"));

    for (int round = 0; round < 2; ++round) {
        if (round == 1) fs::remove_all(thumbs, ec);
        const int before = made.load();
        probe.begin();
        QTimer::singleShot(0, window.get(), [&] { window->show_step(7); });
        QElapsedTimer clock;
        clock.start();
        const bool all = run_until(
            [&] {
                // The first opening may find covers the window made when it opened on step 7.
                return (round == 0 || made.load() - before >= spec.films) &&
                       vantoro::main_window::video_covers_in_flight() == 0 && covers_present(thumbs, spec.films) == spec.films;
            },
            120000);
        const double seconds = clock.elapsed() / 1e3;
        run_for(500);
        char note[96];
        std::snprintf(note, sizeof note, "  [%d covers made in %.1f s%s]", made.load() - before, seconds, all ? "" : ", NOT all");
        probe.report(round == 0 ? "step-7 open" : "step-7 open, covers deleted under the window", note);
    }

    {
        // Both windows have the step-7 page of every film in front; the follower polls the disk.
        vantoro::storage::write_json(folder / "status.json", vantoro::Json{{"state", "awaiting_approval"},
                                                                          {"stage", "样片待确认"},
                                                                          {"progress", 98}});
        auto follower = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
        follower->show();
        run_until([&] { return !follower->project_loading(); }, 60000);
        follower->show_step(7);
        window->show_step(7);
        run_for(3000);
        const int before = film_cards(*window);
        // What a poll of the page in front costs when nothing changed: its signature.
        QElapsedTimer signing;
        signing.start();
        for (int i = 0; i < 100; ++i) (void)window->_review_signature(7);
        const double signature_us = signing.nsecsElapsed() / 1e3 / 100;
        auto rebuild = std::make_shared<ArchiveThenFail>();
        vantoro::main_window::set_pipeline_starter(
            [rebuild](vantoro::models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
                return vantoro::pipeline::start_pipeline(std::move(config), resume, mode,
                                                         {.steps = rebuild, .make_client = {}});
            });
        vantoro::main_window::ScopedDialogRunner yes([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
        probe.begin();
        QTimer::singleShot(0, window.get(), [&] {
            window->_regen_sample_rebuild();
            follower->_ensure_disk_polling();
        });
        QElapsedTimer clock;
        clock.start();
        const bool shown = run_until([&] { return shows_failure(*window) && shows_failure(*follower); }, 60000);
        const double seconds = clock.elapsed() / 1e3;
        run_for(2000);
        char note[224];
        std::snprintf(note, sizeof note,
                      "  [%d cards before; both windows show the failure, no card and no clip%s after %.1f s; "
                      "step-7 signature %.0f us]",
                      before, shown ? "" : " NOT", seconds, signature_us);
        probe.report("重生样片 archives, runs 3 s, fails (2 windows)", note);
        follower->close();
        follower.reset();
    }
    window->close();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    vantoro::main_window::set_cover_maker({});
    vantoro::main_window::set_pipeline_starter(nullptr);
    fs::remove_all(folder, ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Qt's own Unix event dispatcher reports every wait (aboutToBlock) and every wake (awake).
    ::setenv("QT_NO_GLIB", "1", 1);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    std::setlocale(LC_NUMERIC, "C");
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {20, 200, 2000};
    vantoro::testing::ScopedProgramRoot root;
    vantoro::storage::write_json(root / "desktop_config.json",
                                 vantoro::Json{{"script",
                                                {{"provider", "DeepSeek · 官方 API"},
                                                 {"base_url", "https://api.deepseek.com"},
                                                 {"model", "deepseek-chat"}}}});
    ::setenv("DEEPSEEK_API_KEY", "sk-probe", 1);
    for (int episodes : sizes) probe_project(root.projects(), episodes);
    std::_Exit(0);
}
