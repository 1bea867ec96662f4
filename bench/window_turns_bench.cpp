// Event-loop turn probe of the main window: how long the GUI thread stays busy without going
// back to wait for events, while the window rests, while the user types and after each click
// that used to block. A turn is one pass of the event loop: from the event dispatcher's `awake`
// to its next `awake`. Input is read once per pass, so the longest pass is the longest a click
// or a key waits. Its length is the GUI thread's CPU time over the pass: the wait for events
// costs none, and everything after the wait (timers, socket reads, window-system events) is
// counted. Beside it the longest busy stretch is reported: from `awake` to the next
// `aboutToBlock`, over as many passes as ran without the loop being able to wait (posted
// events kept coming), in wall and CPU time. Both come with the CPU the whole process used
// during the phase.
//
// Usage (a display is used when DISPLAY is set, else Qt's offscreen platform):
//   window_turns_bench [project folder]      the walk below on that project; without a folder
//                                            a 200-episode fixture is written to a temporary
//                                            program folder (the make_fixture_project
//                                            arguments 200 200 8 3000 40 2800 1024, full layers)
//   window_turns_bench --first-paint MODE [folder]
//                                            one start to the first painted frame, MODE "bare"
//                                            (one frameless translucent Qt window, the anchor),
//                                            "empty" (the empty workspace) or "project"; prints
//                                            process CPU and wall time at that frame
//   window_turns_bench --shot FILE.png     the empty workspace as a compositor shows it (its
//                                            translucent picture over a light desktop)
//   TURNS_ONLY=settings|workbench|resize|player|overview window_turns_bench FOLDER
//                                            the window built, then that one click only
//                                            (TURNS_OVERVIEW_SHOT=FILE.png: the window with the
//                                            overview, its grid filled, saved there)
//   TURNS_ONLY=state window_turns_bench FOLDER
//                                            the first frame and the turns while the project's
//                                            state arrives from the worker and the pages are built
//   window_turns_bench --big-json            a window opened on a project whose clip list is a
//                                            100 MB JSON file: time to the first frame, the
//                                            longest turn while it reads and when its state arrives
//   window_turns_bench --import              a 20 MB GB 18030 novel imported into the empty
//                                            workspace: the longest pass until the result arrives
//                                            (goal under 100 ms), then while its window stands up
//   window_turns_bench --long-novel [chars]  another process's run at step 7 of the 200-episode
//                                            fixture whose config.json holds a novel of `chars`
//                                            characters (10,000,000): the window on the step-7
//                                            page 15 s, on the overview 8 s, then the run's end
//                                            and the window replaced by one on the folder;
//                                            the longest pass of each (goal: under 100 ms)
//   window_turns_bench --held [folder]        the step-6 page of the 200-episode fixture (or that
//                                            project): a clip status result applied and a storyboard
//                                            edit saved with the project folder free, then again while
//                                            a child process holds the folder's lock for 3 s; the
//                                            longest turn of each until both are on disk
//                                            (TURNS_HELD_SHOT=FILE.png: the page while the change waits;
//                                            TURNS_STOP_SHOT=FILE.png: the overview while a clip's stop waits);
//                                            then the window closed while a board edit waits for the
//                                            storyboard folder held 3 s, 取消, edited again, until it
//                                            closes by itself
//   window_turns_bench --switch              "本窗打开" 20 times at 0-400 ms, first between two small
//                                            projects (the anchor), then between a small project
//                                            and the 100 MB one, then the 2,000-episode fixture
//                                            (a 50 MB clip list; TURNS_SWITCH=anchor,big,2000
//                                            chooses the walks; TURNS_SWITCH_GAP=50 switches every
//                                            50 ms): the longest pass of each in wall
//                                            time up to the loop's next wait (a wait for a lock
//                                            counts there, not in CPU) and GUI CPU; the goal is
//                                            every pass under 100 ms
//   window_turns_bench --list                "打开工程" opened twice over 42 projects of 20-80 episodes, one
//                                            of them holding a 10,000,000-character novel in its
//                                            config.json and its adapted novel: the longest pass from the click
//                                            until every row is in the table (goal under 100 ms)
//                                            (TURNS_LIST_SHOT=FILE.png: the filled list at 1280 x 720)
//   window_turns_bench --novel-page [chars]  a project whose novel (original_source.txt) has `chars`
//                                            characters (10,000,000): its step-1 page opened until
//                                            the whole text is in the view (goal under 100 ms)
// Walk and targets: rest 10 s (no turn over 30 ms, under 2 % CPU); the step-6 editor focused
// 3 s (caret blinking) and typed in for 5 s (no turn over 30 ms); the settings dialog opened and
// closed, the step-5 workbench, the step-5 and step-7 pages resized between laptop sizes and the
// default (their card grids reflow), the player opened on a film (made here with ffmpeg, 1080 x 1920
// H.264 and AAC, 4 s) and closed, twice, the step-2 graph tab, Stop and the first overview (no
// turn over 100 ms each). As in the program, the media back end is preloaded at start.
#include "app/json.h"
#include "app/pipeline/run_lock.h"
#include "app/settings_members.h"
#include "app/text.h"
#include "app/storage.h"
#include "app/values.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/model_dialog.h"
#include "desktop/main_window/frame/project_browser.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/widgets/rounded_surface.h"
#include "desktop/main_window/review/storyboard_autosave.h"
#include "desktop/platform.h"
#include "desktop/video_player.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/fixture_project.h"
#include "tests/support/folder_lock_holder.h"
#include "tests/support/program_root.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QJsonObject>
#include <QLabel>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>
#include <chrono>

namespace {

namespace fs = std::filesystem;
using vantoro::main_window::MainWindow;
using vantoro::testing::run_for;
using vantoro::testing::run_until;

double cpu_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}
double thread_cpu_ms() { return cpu_ms(CLOCK_THREAD_CPUTIME_ID); }
double process_cpu_ms() { return cpu_ms(CLOCK_PROCESS_CPUTIME_ID); }

// With TURNS_INPUT_WAIT=1: a thread posts a stamped event to the GUI thread every 5 ms, as
// input would arrive, and the longest any of them waited to be handled is reported. It checks
// the pass figure in wall time; it is off by default because the posts keep the loop from
// waiting, which merges busy stretches.
class InputWait : public QObject {
public:
    InputWait() {
        if (std::getenv("TURNS_INPUT_WAIT") == nullptr) return;
        _poster = std::thread([this] {
            while (!_stop.load()) {
                QCoreApplication::postEvent(this, new Stamped(std::chrono::steady_clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~InputWait() override {
        _stop = true;
        if (_poster.joinable()) _poster.join();
    }
    bool enabled() const { return _poster.joinable(); }
    double take_longest() { return std::exchange(_longest, 0.0); }

    bool event(QEvent* event) override {
        if (event->type() != Stamped::kind) return QObject::event(event);
        const auto waited = std::chrono::steady_clock::now() - static_cast<Stamped*>(event)->at;
        _longest = std::max(_longest, std::chrono::duration<double, std::milli>(waited).count());
        return true;
    }

private:
    struct Stamped : QEvent {
        static constexpr QEvent::Type kind = static_cast<QEvent::Type>(QEvent::User + 71);
        explicit Stamped(std::chrono::steady_clock::time_point when) : QEvent(kind), at(when) {}
        std::chrono::steady_clock::time_point at;
    };
    std::thread _poster;
    std::atomic<bool> _stop{false};
    double _longest = 0;
};

// Watches the GUI thread's event dispatcher and keeps the figures of the current phase.
class TurnProbe : public QObject {
public:
    TurnProbe() {
        _wall.start();
        auto* dispatcher = QAbstractEventDispatcher::instance();
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
            const double cpu = thread_cpu_ms();
            end_pass(cpu);
            _pass_open = true;
            _pass_cpu = cpu;
            _pass_wall = _wall.nsecsElapsed() / 1e6;
            _pass_busy_wall = -1;
            if (_in_turn) return;
            _in_turn = true;
            _turn_wall = _pass_wall;
            _turn_cpu = cpu;
        });
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            // The pass's wall time ends here: the wait for events that follows is no work.
            if (_pass_open && _pass_busy_wall < 0) _pass_busy_wall = _wall.nsecsElapsed() / 1e6 - _pass_wall;
            end_turn();
        });
    }

    void begin(const char* name) {
        end_turn();
        end_pass(thread_cpu_ms());
        _name = name;
        _max_wall = _max_cpu = _max_pass_cpu = _max_pass_wall = 0;
        _input.take_longest();
        _over30 = _over100 = _turns = 0;
        _phase_wall = _wall.nsecsElapsed() / 1e6;
        _phase_cpu = process_cpu_ms();
    }

    // Prints the phase: longest pass (GUI CPU) and passes over 30 and 100 ms; longest busy
    // stretch (wall and CPU); process CPU.
    void report(const char* note = "") {
        end_turn();
        end_pass(thread_cpu_ms());
        const double wall = _wall.nsecsElapsed() / 1e6 - _phase_wall;
        const double cpu = process_cpu_ms() - _phase_cpu;
        char input[48] = "";
        if (_input.enabled()) std::snprintf(input, sizeof input, "  input waits <= %.1f ms", _input.take_longest());
        std::printf("%-34s longest turn %7.1f ms GUI CPU  turns>30ms %3d  >100ms %3d  (busy stretch %7.1f ms, CPU %7.1f)%s  process CPU %5.1f %%%s\n",
                    _name.c_str(), _max_pass_cpu, _over30, _over100, _max_wall, _max_cpu, input, 100.0 * cpu / std::max(1.0, wall), note);
        std::fflush(stdout);
    }

    double now_ms() const { return _wall.nsecsElapsed() / 1e6; }

    // The longest pass of the phase so far in wall time and in GUI CPU time.
    std::pair<double, double> longest_pass() {
        end_pass(thread_cpu_ms());
        return {_max_pass_wall, _max_pass_cpu};
    }

private:
    void end_pass(double cpu_now) {
        if (!_pass_open) return;
        _pass_open = false;
        const double wall = _pass_busy_wall >= 0 ? _pass_busy_wall : _wall.nsecsElapsed() / 1e6 - _pass_wall;
        _max_pass_wall = std::max(_max_pass_wall, wall);
        const double cpu = cpu_now - _pass_cpu;
        if (std::getenv("TURNS_VERBOSE") != nullptr && (cpu > 30 || wall > 100))
            std::printf("    pass at +%.0f ms: CPU %.1f ms, wall %.1f ms\n", _pass_wall - _phase_wall, cpu, wall);
        _max_pass_cpu = std::max(_max_pass_cpu, cpu);
        if (cpu > 30) ++_over30;
        if (cpu > 100) ++_over100;
    }

    void end_turn() {
        if (!_in_turn) return;
        _in_turn = false;
        const double wall = _wall.nsecsElapsed() / 1e6 - _turn_wall;
        const double cpu = thread_cpu_ms() - _turn_cpu;
        ++_turns;
        if (std::getenv("TURNS_VERBOSE") != nullptr && wall > 30)
            std::printf("    busy stretch at +%.0f ms: %.1f ms (CPU %.1f ms)\n", _turn_wall - _phase_wall, wall, cpu);
        _max_wall = std::max(_max_wall, wall);
        _max_cpu = std::max(_max_cpu, cpu);
    }

    InputWait _input;
    QElapsedTimer _wall;
    bool _in_turn = false, _pass_open = false;
    double _turn_wall = 0, _turn_cpu = 0, _pass_wall = 0, _pass_cpu = 0, _pass_busy_wall = -1;
    std::string _name;
    double _max_wall = 0, _max_cpu = 0, _max_pass_cpu = 0, _max_pass_wall = 0;
    int _over30 = 0, _over100 = 0, _turns = 0;
    double _phase_wall = 0, _phase_cpu = 0;
};

// Notes the first paint of any widget of one window; `painted` turns true once a turn with a
// paint has ended (the frame is on screen).
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget* window) : _window(window) { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == _window) {
            seen = true;
            QTimer::singleShot(0, [this] {
                painted = true;
                if (on_painted) on_painted();
            });
        }
        return false;
    }
    bool painted = false;
    // Called on the turn the first frame was handed over, before any later timer of that turn.
    std::function<void()> on_painted;

private:
    QWidget* _window;
};

void setup_application() {
    std::setlocale(LC_NUMERIC, "C");
    vantoro::platform::register_ui_fonts();
    QApplication::setFont(QFont(QString::fromUtf8(vantoro::platform::UI_FONT_FAMILY), 9));
}

// A window on `folder` at `width` x `height`, shown and its project's state in, then left
// 1.5 s to settle; kept to the end, as the program keeps its windows.
MainWindow* settled_window(const fs::path& folder, int width, int height) {
    auto* window = new MainWindow(QString::fromStdString(folder.string()));
    window->resize(width, height);
    window->show();
    run_until([&] { return !window->project_loading(); }, 120000);
    run_for(1500);
    return window;
}

// Adds "`label` wall / GUI CPU ms" of a longest pass to the summary line, comma-separated.
void add_to_summary(std::string& summary, const std::string& label, std::pair<double, double> longest) {
    char line[128];
    std::snprintf(line, sizeof line, "%s%s %.1f / %.1f ms", summary.empty() ? "" : ", ", label.c_str(), longest.first,
                  longest.second);
    summary += line;
}

// Prints the summary of the longest passes, removes what the bench wrote (the quick exit skips
// the program folder's own clean-up) and ends the program at once.
[[noreturn]] void end_with(const std::string& summary, const std::vector<fs::path>& written) {
    std::printf("longest pass, wall / GUI CPU: %s (goal: under 100 ms)\n", summary.c_str());
    std::fflush(stdout);
    std::error_code ec;
    for (const fs::path& folder : written) fs::remove_all(folder, ec);
    std::_Exit(0);
}

vantoro::testing::FixtureProject large_project() {
    vantoro::testing::FixtureProject spec;
    spec.episodes = 200;
    spec.clip_episodes = 200;
    spec.clips_per_episode = 8;
    spec.ledger_entries = 3000;
    spec.films = 40;
    spec.prompt_bytes = 2800;
    spec.media_bytes = 1024;
    spec.full_layers = true;
    return spec;
}

// Posts `action` as a click would arrive: in a turn of its own.
void click(const std::function<void()>& action) { QTimer::singleShot(0, action); }

template <class T>
T* find_visible(MainWindow& window) {
    for (T* widget : window.findChildren<T*>()) {
        if (widget->isVisible()) return widget;
    }
    return nullptr;
}

// `only`: empty for the whole walk, else one phase after the window is built: "settings",
// "workbench" or "player" (for profiling one click).
int walk(const QString& folder, const std::string& only = {}) {
    const auto wanted = [&only](const char* phase) { return only.empty() || only == phase; };
    vantoro::video_player::preload_media_backend();
    TurnProbe probe;
    probe.begin("window built and first frame");
    const double t0 = probe.now_ms();
    auto window = std::make_unique<MainWindow>(folder);
    const double built = probe.now_ms() - t0;
    FirstPaint first(window.get());
    window->show();
    run_until([&] { return first.painted; }, 20000);
    const double painted = probe.now_ms() - t0;
    char note[128];
    std::snprintf(note, sizeof note, "  (built %.0f ms, first frame %.0f ms)", built, painted);
    probe.report(note);
    // The project is read on a worker; its state arrives on a later turn, which builds the pages.
    probe.begin("state arrives, pages built");
    run_until([&] { return !window->project_loading(); }, 60000);
    const double arrived = probe.now_ms() - t0;
    run_for(3000);  // covers, pages filled on later turns, the resume check
    std::snprintf(note, sizeof note, "  (state in %.0f ms after the start)", arrived);
    probe.report(note);
    if (only == "state") {
        window->close();
        window.reset();
        return 0;
    }

    if (only.empty()) {
    probe.begin("at rest 10 s");
    run_for(10000);
    probe.report();

    // Step 6: the storyboard editor focused (its caret blinks), then typed in.
    probe.begin("step-6 page opened");
    click([&] { window->show_step(6); });
    run_for(1500);
    probe.report();
    QTextEdit* editor = nullptr;
    for (QTextEdit* e : window->findChildren<QTextEdit*>()) {
        if (e->isVisible() && !e->isReadOnly()) editor = e;
    }
    if (editor != nullptr) {
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        probe.begin("step-6 editor focused 3 s");
        run_for(3000);
        probe.report();
        probe.begin("step-6 editor typing 5 s");
        QElapsedTimer typing;
        typing.start();
        int keys = 0;
        while (typing.elapsed() < 5000) {
            const QString text = QStringLiteral("字");
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
            QApplication::sendEvent(editor, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, text);
            QApplication::sendEvent(editor, &release);
            ++keys;
            run_for(120);
        }
        std::snprintf(note, sizeof note, "  (%d keys)", keys);
        probe.report(note);
        probe.begin("step-6 autosave after typing");
        run_for(2000);
        probe.report();
    } else {
        std::printf("step-6 editor: none found\n");
    }

    }
    if (wanted("settings")) {
    // The settings dialog: opened, left open 1 s, closed (which saves). The dialog runs its own
    // nested event loop, so everything while it is open happens in timer callbacks.
    probe.begin("settings dialog opened");
    double opened_at = -1, close_at = -1, closed_at = -1;
    const double clicked_at = probe.now_ms();
    QPointer<QDialog> dialog;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (dialog) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<vantoro::main_window::ModelDialog*>(w);
            if (d == nullptr || !d->isVisible()) continue;
            dialog = d;
            opened_at = probe.now_ms();
            QTimer::singleShot(1000, d, [&] {
                std::snprintf(note, sizeof note, "  (shown %.0f ms after the click)", opened_at - clicked_at);
                probe.report(note);
                probe.begin("settings dialog closed (saves)");
                close_at = probe.now_ms();
                QTimer::singleShot(0, dialog, [&] { dialog->reject(); });
            });
        }
    });
    watcher.start();
    click([&] {
        window->open_config();
        closed_at = probe.now_ms();
    });
    run_until([&] { return closed_at >= 0; }, 60000);
    watcher.stop();
    run_for(1000);
    std::snprintf(note, sizeof note, "  (closed %.0f ms after the click)", closed_at - close_at);
    probe.report(note);

    }
    if (wanted("workbench")) {
    probe.begin("step-5 workbench opened");
    click([&] { window->show_step(5); });
    run_for(2000);
    probe.report();

    }
    if (wanted("resize")) {
    // The step-5 and step-7 pages resized between the laptop sizes and the default: their card
    // grids take the columns the new width holds. Each size is one request, on a turn of its own.
    const QSize sizes[] = {{1232, 720}, {1536, 960}, {1318, 760}, {1200, 720}, {1536, 960}, {1280, 720}};
    for (const int step : {5, 7}) {
        click([&] { window->show_step(step); });
        run_for(2500);  // the cards placed on later turns
        char name[64];
        std::snprintf(name, sizeof name, "step-%d page resized 6 times", step);
        probe.begin(name);
        for (const QSize size : sizes) {
            click([&] { window->resize(size); });
            run_for(400);
        }
        probe.report();
    }

    }
    if (wanted("player")) {
    // The player, opened from the window on a real film and closed with its close button. Its
    // dialog runs a nested event loop, so everything while it is open happens in timer callbacks.
    const fs::path film = fs::temp_directory_path() / ("vantoro-turns-film-" + std::to_string(::getpid()) + ".mp4");
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=1080x1920:rate=25 -f lavfi -i "
                             "sine=frequency=440 -t 4 -shortest -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                             "-c:a aac '" + film.string() + "'";
    if (std::system(make.c_str()) == 0) {
        for (const char* which : {"first", "second"}) {
            char open_name[64], close_name[64];
            std::snprintf(open_name, sizeof open_name, "player opened (%s)", which);
            std::snprintf(close_name, sizeof close_name, "player closed (%s)", which);
            probe.begin(open_name);
            const double play_click = probe.now_ms();
            double framed_at = -1, close_click = -1, returned_at = -1;
            QPointer<vantoro::video_player::VideoPlayerDialog> player;
            QTimer player_watch;
            player_watch.setInterval(5);
            QObject::connect(&player_watch, &QTimer::timeout, [&] {
                if (!player) {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        auto* d = qobject_cast<vantoro::video_player::VideoPlayerDialog*>(w);
                        if (d != nullptr && d->isVisible()) player = d;
                    }
                    return;
                }
                if (framed_at >= 0 || player->video_widget == nullptr || !player->video_widget->has_frame()) return;
                framed_at = probe.now_ms();
                QTimer::singleShot(1000, player, [&] {
                    std::snprintf(note, sizeof note, "  (first frame %.0f ms after the click)", framed_at - play_click);
                    probe.report(note);
                    probe.begin(close_name);
                    close_click = probe.now_ms();
                    QTimer::singleShot(0, player, [&] { player->close(); });
                });
            });
            player_watch.start();
            click([&] {
                vantoro::video_player::play_video(QString::fromStdString(film.string()), QStringLiteral("第 01 集 · 成片"),
                                                  window.get());
                returned_at = probe.now_ms();
            });
            run_until([&] { return returned_at >= 0; }, 60000);
            player_watch.stop();
            run_for(1500);
            std::snprintf(note, sizeof note, "  (window back %.0f ms after the click)", returned_at - close_click);
            probe.report(note);
        }
        fs::remove(film);
    } else {
        std::printf("player: ffmpeg could not make the film\n");
    }

    }
    if (only.empty()) {
    probe.begin("step-2 page and its graph tab");
    click([&] { window->show_step(2); });
    run_for(1000);
    click([&] {
        for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
            if (tabs->isVisible() && tabs->count() > 1) tabs->setCurrentIndex(1);
        }
    });
    run_for(1500);
    probe.report();

    probe.begin("Stop");
    click([&] { window->stop_current_task(); });
    run_for(2000);
    probe.report();
    }
    if (wanted("overview")) {
    probe.begin("first overview");
    const double overview_click = probe.now_ms();
    click([&] { window->show_overview(); });
    run_until([&] { return window->overview_center && window->overview_center->isVisible(); }, 20000);
    const double overview_shown = probe.now_ms() - overview_click;
    run_for(2000);
    std::snprintf(note, sizeof note, "  (page shown %.0f ms after the click)", overview_shown);
    probe.report(note);

    if (const char* shot = std::getenv("TURNS_OVERVIEW_SHOT")) {
        window->grab().save(QString::fromUtf8(shot));
        // And scrolled to its end (the task queue).
        window->overview_center->verticalScrollBar()->setValue(window->overview_center->verticalScrollBar()->maximum());
        run_for(300);
        window->grab().save(QString::fromUtf8(shot).replace(QStringLiteral(".png"), QStringLiteral("_end.png")));
    }

    probe.begin("at rest on the overview 5 s");
    run_for(5000);
    probe.report();
    }
    window->close();
    window.reset();
    return 0;
}

// One start to the first painted frame; prints "MODE wall_ms process_cpu_ms".
int first_paint(const std::string& mode, const QString& folder) {
    QElapsedTimer wall;
    wall.start();
    std::unique_ptr<QWidget> window;
    if (mode == "bare") {
        window = std::make_unique<QWidget>();
        window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window->setAttribute(Qt::WA_TranslucentBackground);
        window->resize(1536, 960);
    } else {
        window = std::make_unique<MainWindow>(mode == "empty" ? QString() : folder, mode == "empty");
    }
    FirstPaint first(window.get());
    // The figures are taken the moment the first frame is out: work the window defers to
    // after it (its pages, a project read) is not counted.
    first.on_painted = [&] {
        std::printf("%s %.1f %.1f\n", mode.c_str(), wall.nsecsElapsed() / 1e6, process_cpu_ms());
        std::fflush(stdout);
        std::_Exit(0);
    };
    window->show();
    run_until([&] { return first.painted; }, 60000);
    std::_Exit(0);
}

// A project whose clip list is about 100 MB of JSON.
fs::path write_big_project(const fs::path& folder_wanted) {
    vantoro::testing::FixtureProject spec = large_project();
    spec.full_layers = false;
    const fs::path folder = vantoro::testing::write_fixture_project(folder_wanted, spec);
    {
        std::ofstream out(folder / "06_video_jobs.json", std::ios::binary | std::ios::trunc);
        out << "[";
        const std::string prompt(4000, 'x');
        for (int i = 0; i < 25000; ++i) {
            out << (i ? ",\n" : "\n") << R"({"episode": )" << (i / 8 + 1) << R"(, "clip_id": "E)" << (i / 8 + 1)
                << "_C" << (i % 8 + 1) << R"(", "status": "pending", "prompt": ")" << prompt << "\"}";
        }
        out << "\n]";
    }
    std::printf("clip list: %.0f MB\n", fs::file_size(folder / "06_video_jobs.json") / 1e6);
    return folder;
}

int big_json(const fs::path& projects) {
    const fs::path folder = write_big_project(projects / "big");
    TurnProbe probe;
    probe.begin("window on a 100 MB clip list");
    const double t0 = probe.now_ms();
    auto window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
    FirstPaint first(window.get());
    window->show();
    run_until([&] { return first.painted; }, 120000);
    const double painted = probe.now_ms() - t0;
    char note[96];
    std::snprintf(note, sizeof note, "  (first frame %.0f ms)", painted);
    probe.report(note);
    probe.begin("state arrives, pages built");
    run_until([&] { return !window->project_loading(); }, 120000);
    const double arrived = probe.now_ms() - t0;
    run_for(5000);
    std::snprintf(note, sizeof note, "  (state in %.0f ms after the start)", arrived);
    probe.report(note);
    std::_Exit(0);
}

// "本窗打开" as the project browser does it, 20 times, each 0-400 ms after the last (a fixed
// sequence), alternating between `a` and `b`; then until the last window stands. Prints the
// longest pass in wall time and GUI CPU.
std::pair<double, double> switch_walk(TurnProbe& probe, const char* name, const fs::path& a, const fs::path& b) {
    auto* window = new MainWindow(QString::fromStdString(a.string()));
    window->show();
    run_until([&] { return !window->project_loading(); }, 120000);
    run_for(1500);
    probe.begin(name);
    std::uint32_t seed = 46;
    for (int turn = 1; turn <= 20; ++turn) {
        const fs::path& target = turn % 2 == 1 ? b : a;
        bool done = false;
        if (std::getenv("TURNS_VERBOSE") != nullptr) std::printf("  switch %d to %s\n", turn, target.filename().c_str());
        click([&] {
            window->_open_project_here(QString::fromStdString(target.string()));
            if (window->_replacement) window = window->_replacement;
            done = true;
        });
        run_until([&] { return done; }, 120000);
        seed = seed * 1664525u + 1013904223u;
        // TURNS_SWITCH_GAP=MS: every switch that long after the last instead.
        const char* gap = std::getenv("TURNS_SWITCH_GAP");
        run_for(gap != nullptr ? std::atoi(gap) : static_cast<int>((seed >> 8) % 401));
    }
    run_until([&] { return !window->project_loading(); }, 120000);
    run_for(2000);
    const auto longest = probe.longest_pass();
    char note[96];
    std::snprintf(note, sizeof note, "  (longest pass %.1f ms wall)", longest.first);
    probe.report(note);
    return longest;
}

int switch_bench(const fs::path& projects) {
    // TURNS_SWITCH=anchor,big,2000 (the default: all three) chooses the walks.
    const std::string chosen = std::getenv("TURNS_SWITCH") != nullptr ? std::getenv("TURNS_SWITCH") : "anchor,big,2000";
    const auto wanted = [&chosen](const char* walk) { return ("," + chosen + ",").find("," + std::string(walk) + ",") != std::string::npos; };
    vantoro::testing::FixtureProject small;
    const fs::path small_a = vantoro::testing::write_fixture_project(projects / "small_a", small);
    const fs::path small_b = vantoro::testing::write_fixture_project(projects / "small_b", small);
    std::vector<fs::path> made{small_a, small_b};
    fs::path big, series;
    if (wanted("big")) made.push_back(big = write_big_project(projects / "big"));
    if (wanted("2000")) {
        // make_fixture_project DIR 2000 2000 8 3000 40 2800 1024: a 50 MB clip list.
        vantoro::testing::FixtureProject spec = large_project();
        spec.episodes = spec.clip_episodes = 2000;
        spec.full_layers = false;
        made.push_back(series = vantoro::testing::write_fixture_project(projects / "series_2000", spec));
        std::printf("2,000-episode clip list: %.0f MB\n", fs::file_size(series / "06_video_jobs.json") / 1e6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // stamps settled, as on disk
    // The confirming notices are answered at once.
    vantoro::main_window::ScopedDialogRunner answer([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    TurnProbe probe;
    std::string summary;
    const auto walk = [&](const char* name, const char* label, const fs::path& a, const fs::path& b) {
        const auto longest = switch_walk(probe, name, a, b);
        add_to_summary(summary, label, longest);
    };
    if (wanted("anchor")) walk("switch small <-> small (anchor)", "small<->small", small_a, small_b);
    if (!big.empty()) walk("switch small <-> 100 MB clip list", "small<->100 MB", small_a, big);
    if (!series.empty()) walk("switch small <-> 2,000 episodes", "small<->2,000 episodes", small_a, series);
    // The windows stay alive to the end, as in the program; the folders (100 MB) go now.
    end_with(summary, made);
}

// A 20 MB GB 18030 novel dropped on the empty workspace: the longest turn while the file is read
// and the project written (until the result arrives), then while the new window stands up.
int import_bench(const fs::path& projects) {
    const std::string line = "\xB5\xDA\xD2\xBB\xD5\xC2\xA3\xBA\xCB\xFB\xD5\xBE\xD4\xDA\xC7\xC5\xCD\xB7\xA3\xAC\xD3\xEA\xCF\xC2\xB5\xC3\xBA\xDC\xB4\xF3\xA1\xA3\n";
    const fs::path novel = projects.parent_path() / "large.txt";
    {
        std::string text;
        text.reserve(20u << 20);
        while (text.size() < (20u << 20)) text += line;
        std::ofstream(novel, std::ios::binary) << text;
    }
    vantoro::main_window::ScopedDialogRunner answer([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    auto* window = new MainWindow(QString(), true);
    window->show();
    run_for(1500);
    TurnProbe probe;
    probe.begin("import 20 MB GB 18030");
    const double t0 = probe.now_ms();
    click([&] { window->_import_novels({QString::fromStdString(novel.string())}); });
    run_until([&] { return window->_replacement != nullptr; }, 120000);
    const double arrived = probe.now_ms() - t0;
    const auto reading = probe.longest_pass();
    char note[96];
    std::snprintf(note, sizeof note, "  (result in %.0f ms, longest pass %.1f ms wall)", arrived, reading.first);
    probe.report(note);
    MainWindow* opened = window->_replacement;
    probe.begin("the imported project's window");
    run_until([&] { return !opened->project_loading(); }, 120000);
    run_for(1500);
    const auto standing = probe.longest_pass();
    std::snprintf(note, sizeof note, "  (longest pass %.1f ms wall)", standing.first);
    probe.report(note);
    std::printf("longest pass while importing, wall / GUI CPU: %.1f / %.1f ms (goal: under 100 ms)\n", reading.first,
                reading.second);
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(projects.parent_path(), ec);
    std::_Exit(0);
}

// A real text (Tang poems) repeated to `chars` characters: the novel a project stores.
std::string long_novel(std::size_t chars) {
    const std::string poems =
        "第一章\n\u3000\u3000床前明月光，疑是地上霜。举头望明月，低头思故乡。\n"
        "\u3000\u3000春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。\n"
        "\u3000\u3000白日依山尽，黄河入海流。欲穷千里目，更上一层楼。\n"
        "\u3000\u3000千山鸟飞绝，万径人踪灭。孤舟蓑笠翁，独钓寒江雪。\n";
    const std::size_t poem_chars = vantoro::text::cp_length(poems);
    std::string text;
    text.reserve(chars / poem_chars * poems.size() + poems.size());
    for (std::size_t have = 0; have < chars; have += poem_chars) text += poems;
    return text;
}

// A run of another process at step 7 of the 200-episode fixture whose config.json holds a novel
// of `chars` characters: status.json every 400 ms, a clip finished every 800 ms, a film every
// 4 s and config.json rewritten every 3 s (the run's settings), for 15 s; the window follows it
// on the step-7 page, then on the overview, then the run ends and the window is replaced by one
// on the folder, as at the end of its own run. Prints the longest pass of each.
int long_novel_bench(const fs::path& projects, std::size_t chars) {
    vantoro::testing::FixtureProject spec = large_project();
    spec.full_layers = false;
    spec.state = "running";
    spec.stage = "视频生成";
    spec.message = "E001_C01 生成中";
    const fs::path folder = vantoro::testing::write_fixture_project(projects / "long_novel", spec);
    const fs::path config = folder / "config.json";
    vantoro::storage::set_members(config, vantoro::Json{{"source_text", long_novel(chars)}});
    std::printf("config.json with a %zu-character novel: %.1f MB\n", chars, fs::file_size(config) / 1e6);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto run_lock = vantoro::pipeline::RunLock::try_acquire(folder);
    if (!run_lock) {
        std::fprintf(stderr, "the run lock of the fixture is taken\n");
        return 1;
    }
    vantoro::main_window::ScopedDialogRunner answer([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    TurnProbe probe;
    // Kept to the end, as the program keeps its windows (a replaced one is closed, not freed).
    auto* window = settled_window(folder, 1400, 900);

    std::atomic<bool> stop{false};
    std::thread run([&] {
        vantoro::Json records = vantoro::storage::read_json(folder / "06_video_jobs.json", vantoro::Json::array());
        std::size_t next = 0;
        for (int beat = 1; !stop.load(); ++beat) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            vantoro::storage::write_json(folder / "status.json",
                                         vantoro::Json{{"state", "running"}, {"stage", "视频生成"}, {"step", 7},
                                                       {"progress", 90.0 + (beat % 90) / 10.0},
                                                       {"message", "E001_C0" + std::to_string(beat % 8 + 1) + " 生成中"},
                                                       {"project_dir", folder.string()}});
            if (beat % 2 == 0 && records.is_array()) {
                while (next < records.size() && records[next].value("status", vantoro::Json()) == "completed") ++next;
                if (next < records.size()) {
                    records[next]["status"] = "completed";
                    vantoro::storage::write_json(folder / "06_video_jobs.json", records);
                }
            }
            if (beat % 10 == 0) {
                char name[32];
                std::snprintf(name, sizeof name, "episode_%03d.mp4", 40 + beat / 10);
                std::ofstream film(folder / "07_final_episodes" / name, std::ios::binary);
                film << std::string(1024, 'v');
            }
            if (beat % 7 == 0) vantoro::storage::set_members(config, vantoro::Json{{"video_concurrency", beat % 3 + 1}});
        }
    });
    std::string summary;
    const auto report = [&](const char* label) {
        const auto longest = probe.longest_pass();
        char note[96];
        std::snprintf(note, sizeof note, "  (longest pass %.1f ms wall)", longest.first);
        probe.report(note);
        add_to_summary(summary, label, longest);
    };
    probe.begin("run at step 7, long novel");
    click([&] { window->show_step(7); });
    run_for(15000);
    report("step 7");
    probe.begin("run on the overview, long novel");
    click([&] { window->show_overview(); });
    run_for(8000);
    report("overview");
    stop = true;
    run.join();
    probe.begin("the run ends, long novel");
    vantoro::storage::write_json(folder / "status.json",
                                 vantoro::Json{{"state", "completed"}, {"stage", "完成"}, {"step", 7}, {"progress", 100},
                                               {"message", "全部完成"}, {"project_dir", folder.string()}});
    run_for(3000);
    // As at the end of this window's own run: the window is replaced by one on its folder.
    MainWindow* current = window;
    click([&] {
        current->_open_project_here(QString::fromStdString(folder.string()));
        if (current->_replacement) current = current->_replacement;
    });
    run_until([&] { return current != window && !current->project_loading(); }, 120000);
    run_for(3000);
    report("the end");
    end_with(summary, {folder});
}

// "打开工程" over 42 projects, one with a 10,000,000-character novel: twice, from the click until
// every row is in the table; the dialog is shown as the program shows it and closed after.
int list_bench(const fs::path& projects) {
    std::uint32_t seed = 88;
    for (int n = 1; n <= 41; ++n) {
        vantoro::testing::FixtureProject spec;
        seed = seed * 1664525u + 1013904223u;
        spec.episodes = 20 + static_cast<int>((seed >> 8) % 61);
        spec.clip_episodes = std::min(spec.episodes, 4);
        spec.ledger_entries = 40 + static_cast<int>((seed >> 4) % 400);
        spec.title = n % 7 == 0 ? "雪夜归途" : "工程" + std::to_string(n);
        char name[48];
        std::snprintf(name, sizeof name, "project_%02d_20261229", n);
        vantoro::testing::write_fixture_project(projects / name, spec);
    }
    vantoro::testing::FixtureProject novel_spec;
    novel_spec.title = "长篇";
    const fs::path novel = vantoro::testing::write_fixture_project(projects / "long_novel_20261229", novel_spec);
    const std::string text = long_novel(10'000'000);
    vantoro::storage::set_members(novel / "config.json", vantoro::Json{{"source_text", text}});
    // Its adapted novel as long.
    vantoro::storage::write_json(novel / "00_adapted_novel.json", vantoro::Json{{"title", "长篇"}, {"adapted_novel", text}});
    std::printf("42 projects, one config.json of %.1f MB, its 00_adapted_novel.json %.1f MB\n",
                fs::file_size(novel / "config.json") / 1e6, fs::file_size(novel / "00_adapted_novel.json") / 1e6);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto* window = settled_window(projects / "project_01_20261229", 1280, 720);
    TurnProbe probe;
    std::string summary;
    for (int open = 1; open <= 2; ++open) {
        double filled_at = -1;
        const double t0 = probe.now_ms();
        // The dialog as the program runs it; closed once its rows are in.
        vantoro::main_window::ScopedDialogRunner runner([&](QDialog& dialog) {
            auto* list = qobject_cast<vantoro::main_window::ProjectManagerDialog*>(&dialog);
            if (list == nullptr) return static_cast<int>(QDialog::Accepted);
            dialog.show();
            run_until([&] { return list->table->rowCount() >= 42; }, 120000);
            filled_at = probe.now_ms() - t0;
            run_for(500);
            const char* shot = std::getenv("TURNS_LIST_SHOT");
            if (shot != nullptr && open == 2) dialog.grab().save(QString::fromLocal8Bit(shot));
            dialog.hide();
            return static_cast<int>(QDialog::Rejected);
        });
        const char* name = open == 1 ? "打开工程 first open, 42 projects" : "打开工程 second open";
        probe.begin(name);
        bool done = false;
        click([&] {
            window->_open_project();
            done = true;
        });
        run_until([&] { return done; }, 120000);
        run_for(500);
        const auto longest = probe.longest_pass();
        char note[96];
        std::snprintf(note, sizeof note, "  (rows in %.0f ms, longest pass %.1f ms wall)", filled_at, longest.first);
        probe.report(note);
        add_to_summary(summary, "open " + std::to_string(open), longest);
    }
    end_with(summary, {projects});
}

// A project whose novel has `chars` characters, on its step-1 page until the whole novel is in
// the view.
int novel_page_bench(const fs::path& projects, std::size_t chars) {
    vantoro::testing::FixtureProject spec;
    const fs::path folder = vantoro::testing::write_fixture_project(projects / "novel_page", spec);
    const std::string text = long_novel(chars);
    vantoro::storage::write_text(folder / "original_source.txt", text);
    const int whole = QString::fromStdString(text).size();
    std::printf("original_source.txt: %zu characters, %.1f MB\n", chars, text.size() / 1e6);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    vantoro::main_window::ScopedDialogRunner answer([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    auto* window = settled_window(folder, 1366, 768);
    TurnProbe probe;
    std::string summary;
    for (int open = 1; open <= 2; ++open) {
        probe.begin(open == 1 ? "step-1 page, long novel" : "step-1 page again");
        const double t0 = probe.now_ms();
        double shown_at = -1, whole_at = -1;
        click([&] {
            window->show_step(1);
            shown_at = probe.now_ms() - t0;
        });
        QTextEdit* viewer = nullptr;
        run_until([&] {
            if (shown_at < 0) return false;
            viewer = nullptr;
            for (QTextEdit* e : window->findChildren<QTextEdit*>(QStringLiteral("reviewViewer"))) {
                if (e->isVisible()) viewer = e;
            }
            return viewer != nullptr && viewer->document()->characterCount() - 1 >= whole;
        }, 120000);
        whole_at = probe.now_ms() - t0;
        run_for(1000);
        const auto longest = probe.longest_pass();
        char note[128];
        std::snprintf(note, sizeof note, "  (page %.0f ms, whole text %.0f ms, longest pass %.1f ms wall)", shown_at, whole_at,
                      longest.first);
        probe.report(note);
        add_to_summary(summary, "open " + std::to_string(open), longest);
        click([&] { window->show_overview(); });
        run_for(1000);
    }
    end_with(summary, {folder});
}

// A clip status result and a storyboard save on the step-6 page, with the project folder free
// and while another process holds its lock for 3 s; each until both writes are on disk.
int held_bench(const fs::path& folder) {
    vantoro::main_window::ScopedDialogRunner answer([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    auto window = std::make_unique<MainWindow>(QString::fromStdString(folder.string()));
    window->resize(1400, 900);
    window->show();
    run_until([&] { return !window->project_loading(); }, 120000);
    window->viewing_step = 6;
    window->_rebuild_review_center(6);
    run_for(1500);
    auto* autosave = vantoro::main_window::StoryboardAutosave::of(window->review_center);
    const vantoro::Json& tasks = window->state_tasks();
    if (autosave == nullptr || !autosave->pending_board() || !tasks.is_array() || tasks.empty()) {
        std::fprintf(stderr, "the project has no storyboard to edit or no clip records\n");
        return 1;
    }
    const QString episode = QString::fromStdString(vantoro::values::text_or_empty(tasks[0].value("episode", vantoro::Json())));
    const QString clip_id = QString::fromStdString(vantoro::values::text_or_empty(tasks[0].value("clip_id", vantoro::Json())));
    const fs::path jobs = folder / "06_video_jobs.json";
    const fs::path board = *autosave->pending_path();
    TurnProbe probe;
    const char* statuses[] = {"QUEUED", "RUNNING", "PENDING"};
    // The first round warms the editor and the writers up and is not reported.
    for (int round = 0; round < 3; ++round) {
        const bool held = round == 2;
        probe.begin(held ? "clip result + board save, folder held 3 s" : "clip result + board save, folder free");
        std::optional<vantoro::testing::FolderLockHolder> other;
        if (held) other.emplace(folder, std::chrono::milliseconds(3000));
        const std::string remote = statuses[round];
        const QString marker = QStringLiteral("，第%1稿").arg(round + 1);
        bool done = false;
        click([&] {
            emit window->clipStatusRefreshed(episode, clip_id, QJsonObject{{"status", QString::fromStdString(remote)}});
            QTextEdit* viewer = autosave->viewer();
            QString text = viewer->toPlainText();
            const int line_end = text.indexOf(QLatin1Char('\n'));
            text.insert(line_end < 0 ? text.size() : line_end, marker);
            viewer->setPlainText(text);
            autosave->save_timer()->start(0);
            done = true;
        });
        run_until([&] { return done; }, 10000);
        if (const char* shot = std::getenv("TURNS_HELD_SHOT"); held && shot != nullptr) {
            // The page while the clip change waits for the other process: saved there.
            const QString waiting = QString::fromUtf8(vantoro::main_window::WAITING_FOR_FILE_TEXT);
            run_until(
                [&] {
                    for (QLabel* toast : window->findChildren<QLabel*>(QStringLiteral("saveToast")))
                        if (toast->text() == waiting) return true;
                    return false;
                },
                10000);
            run_for(250);
            window->grab().toImage().save(QString::fromLocal8Bit(shot));
        }
        const bool landed = run_until(
            [&] {
                if (other && !other->released()) return false;
                if (vantoro::main_window::clip_edits_waiting(folder) != 0) return false;
                const vantoro::Json list = vantoro::storage::read_json(jobs, vantoro::Json::array());
                const std::string saved = vantoro::storage::read_json(board, vantoro::Json()).dump();
                return list.is_array() && !list.empty() && list[0].value("remote_status", vantoro::Json()) == remote &&
                       saved.find(marker.toStdString()) != std::string::npos;
            },
            60000);
        run_for(300);
        if (round > 0) probe.report(landed ? "" : "  (the writes did not land)");
    }
    if (const char* shot = std::getenv("TURNS_STOP_SHOT")) {
        // The overview while a clip's stop waits for the other process: saved there.
        window->show_overview();
        run_for(1500);
        QPushButton* stop = nullptr;
        for (QPushButton* button : window->findChildren<QPushButton*>(QStringLiteral("clipStop")))
            if (button->isVisible()) {
                stop = button;
                break;
            }
        if (stop == nullptr) {
            std::fprintf(stderr, "no clip to stop on the overview\n");
            return 1;
        }
        vantoro::testing::FolderLockHolder other(folder, std::chrono::milliseconds(3000));
        stop->click();
        run_for(400);
        window->grab().toImage().save(QString::fromLocal8Bit(shot));
        run_until([&] { return other.released() && vantoro::main_window::clip_edits_waiting(folder) == 0; }, 20000);
    }
    {
        // The window closed while the board's save waits for another process holding the
        // storyboard folder for 3 s, the closing question answered 取消, the board edited again
        // meanwhile: until the window closes by itself with the last edit written.
        window->viewing_step = 6;
        window->_rebuild_review_center(6);
        run_for(1500);
        autosave = vantoro::main_window::StoryboardAutosave::of(window->review_center);
        int asked = 0;
        vantoro::main_window::ScopedDialogRunner wait([&](QDialog& dialog) {
            if (qobject_cast<vantoro::main_window::NoticeDialog*>(&dialog) != nullptr)
                return static_cast<int>(QDialog::Accepted);
            ++asked;
            return static_cast<int>(QDialog::Rejected);
        });
        const auto edit = [&](const QString& marker) {
            QTextEdit* viewer = autosave->viewer();
            QString text = viewer->toPlainText();
            const int line_end = text.indexOf(QLatin1Char('\n'));
            text.insert(line_end < 0 ? text.size() : line_end, marker);
            viewer->setPlainText(text);
        };
        probe.begin("close while a board save waits, edited again, boards held 3 s");
        vantoro::testing::FolderLockHolder other(board.parent_path(), std::chrono::milliseconds(3000));
        click([&] {
            edit(QStringLiteral("，关闭时"));
            window->close();
        });
        run_until([&] { return asked > 0; }, 20000);
        click([&] {
            edit(QStringLiteral("，等待中"));
            autosave->save_timer()->start(0);
        });
        const bool closed = run_until([&] { return window->closed(); }, 60000);
        const std::string saved = vantoro::storage::read_json(board, vantoro::Json()).dump();
        probe.report(closed && saved.find("，等待中") != std::string::npos ? ""
                                                                              : "  (the window did not close with the edit written)");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vantoro::video_player::select_media_backend();
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ::unsetenv("VD_SAFE_RENDER");
    // Qt's own Unix event dispatcher reports every wait (aboutToBlock) and every wake (awake).
    ::setenv("QT_NO_GLIB", "1", 1);
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    setup_application();
    if (argc > 2 && std::strcmp(argv[1], "--first-paint") == 0) {
        const std::string mode = argv[2];
        if (mode == "project" && argc < 4) {
            std::fprintf(stderr, "--first-paint project needs a project folder\n");
            return 2;
        }
        vantoro::testing::ScopedProgramRoot root;  // the settings file is written here, not in the sources
        return first_paint(mode, mode == "project" ? QString::fromStdString(fs::absolute(argv[3]).string()) : QString());
    }
    if (argc > 2 && std::strcmp(argv[1], "--shot") == 0) {
        // The window as a compositor would show it: its translucent picture over a light desktop.
        vantoro::testing::ScopedProgramRoot root;
        MainWindow window(QString(), true);
        window.show();
        run_for(1500);
        const QImage picture = window.grab().toImage();
        QImage desk(picture.size(), QImage::Format_ARGB32_Premultiplied);
        desk.fill(QColor(QStringLiteral("#c9cfd6")));
        QPainter(&desk).drawImage(0, 0, picture);
        return desk.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    vantoro::testing::ScopedProgramRoot root;
    // The pages read their prompt templates (the step-5 page builds the still prompts).
    root.install_prompts_and_skills();
    if (argc > 1 && std::strcmp(argv[1], "--big-json") == 0) return big_json(root.projects());
    if (argc > 1 && std::strcmp(argv[1], "--switch") == 0) return switch_bench(root.projects());
    if (argc > 1 && std::strcmp(argv[1], "--import") == 0) return import_bench(root.projects());
    if (argc > 1 && std::strcmp(argv[1], "--long-novel") == 0)
        return long_novel_bench(root.projects(), argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000'000);
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) return list_bench(root.projects());
    if (argc > 1 && std::strcmp(argv[1], "--novel-page") == 0)
        return novel_page_bench(root.projects(), argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000'000);
    if (argc > 1 && std::strcmp(argv[1], "--held") == 0) {
        fs::path held = argc > 2 ? fs::absolute(argv[2]) : fs::path();
        if (held.empty()) {
            held = vantoro::testing::write_fixture_project(root.projects() / "large", large_project());
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        }
        const int code = held_bench(held);
        // The quick exit skips the program folder's own clean-up.
        std::error_code ec;
        fs::remove_all(root.path(), ec);
        std::_Exit(code);
    }
    fs::path folder;
    if (argc > 1) {
        folder = fs::absolute(argv[1]);
    } else {
        std::printf("writing the 200-episode fixture...\n");
        std::fflush(stdout);
        folder = vantoro::testing::write_fixture_project(root.projects() / "large", large_project());
        // A project as it lies on disk: files older than the two seconds within which the
        // window treats a file's time stamp as not yet settled.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    const char* only = std::getenv("TURNS_ONLY");
    return walk(QString::fromStdString(folder.string()), only != nullptr ? only : "");
}
