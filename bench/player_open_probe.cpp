// The longest event-loop turn while the embedded player opens on a portrait film
// (1080 x 1920, H.264 and AAC, made here with ffmpeg) until its first frame is painted, and
// how long that takes. Turns are measured with a zero-interval timer: the gap between two of
// its ticks is one turn of the loop, whatever ran in it.
//
// Each open also says when its first picture came, and whether the film's sound or position
// started before it (the playback state or a position past 0 reported before the picture).
//
//   player_open_probe            the program's way: the back end prepared from start-up on
//                                (preload_media_backend right after the application object),
//                                the first film opened as soon as the window is painted, then
//                                5 more opens once the start-up work is over
//   player_open_probe --after MS the first film opened MS ms after the window is painted
//   player_open_probe --cold     the first open loads the back end itself (no preload)
//   player_open_probe --opens N  N opens of about half a second each: the resident size
//                                after the first 2 and after all N
//
// Goals: no turn over 100 ms for any open; the first open's first picture within 2x of a
// later open's (the median of the later ones); nothing heard or moving before the first
// picture; after 200 opens the resident size within 1.2x of that after 2. Runs on Qt's
// offscreen platform unless QT_QPA_PLATFORM is set; the timings that matter come from a
// window system with its graphics (xvfb-run -a player_open_probe under QT_QPA_PLATFORM=xcb).
#include "desktop/video_player.h"
#include "tests/support/resident_size.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMediaPlayer>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantoro::testing::resident_kb;
using vantoro::video_player::VideoPlayerDialog;

struct TurnProbe {
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
    TurnProbe() {
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
    }
    void start() {
        clock.start();
        last = 0;
        worst = 0;
        tick.start();
    }
    double worst_ms() const { return static_cast<double>(std::max(worst, clock.nsecsElapsed() - last)) / 1e6; }
};

bool spin_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct OpenResult {
    double first_picture_ms = 0;
    bool framed = false;
    bool early = false;  // playing, or a position past 0, reported before the first picture
};

// Opens the player on `film`, waits for its first frame, lets it play for `play_ms` and closes
// it; prints the longest turn of each phase unless `quiet`.
OpenResult open_once(const QString& film, const char* label, int play_ms = 1000, bool quiet = false) {
    TurnProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    auto* dialog = new VideoPlayerDialog(film, QStringLiteral("第 01 集 · 成片"));
    OpenResult result;
    // What the dialog had received from its player when the picture came. The reports and the
    // picture reach the GUI thread queued, in the order they were sent.
    QObject::connect(dialog->video_widget, &vantoro::video_player::VideoSurface::first_picture, dialog, [&, dialog] {
        result.first_picture_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        result.early = dialog->reported_state() == QMediaPlayer::PlayingState || dialog->reported_position() > 0;
    });
    dialog->show();
    const double construct = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    result.framed = spin_until([&] { return dialog->video_widget->has_frame(); }, 30000);
    const double opening = probe.worst_ms();
    probe.start();
    spin_until([] { return false; }, play_ms);  // playing on
    const double playing = probe.worst_ms();
    const bool started = dialog->reported_state() == QMediaPlayer::PlayingState && dialog->reported_position() > 0;
    probe.start();
    dialog->close();
    delete dialog;
    QCoreApplication::processEvents();
    const double closing = probe.worst_ms();
    if (!quiet)
        std::printf("%-18s open: longest turn %6.1f ms (dialog built and shown in %5.1f ms, first picture at %6.1f ms)   "
                    "playing: %6.1f ms   closing: %6.1f ms   sound or position before the picture: %s%s%s\n",
                    label, opening, construct, result.first_picture_ms, playing, closing, result.early ? "YES" : "no",
                    result.framed ? "" : "   (no frame)", started ? "" : "   (did not play on)");
    return result;
}

// A shown window that notes its first paint.
class PaintedLabel : public QLabel {
public:
    using QLabel::QLabel;
    bool painted = false;

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        painted = true;
    }
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer since_start;  // from the application object on
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const bool cold = argc > 1 && std::strcmp(argv[1], "--cold") == 0;
    const int opens = argc > 2 && std::strcmp(argv[1], "--opens") == 0 ? std::max(3, std::atoi(argv[2])) : 0;
    const int after = argc > 2 && std::strcmp(argv[1], "--after") == 0 ? std::max(0, std::atoi(argv[2])) : 0;
    const fs::path dir = fs::temp_directory_path() / ("vantoro-player-probe-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path film = dir / "episode_001.mp4";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=1080x1920:rate=25 -f lavfi -i "
                             "sine=frequency=440 -t 5 -shortest -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                             "-c:a aac '" + film.string() + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the film\n");
        return 1;
    }
    vantoro::video_player::select_media_backend();
    since_start.start();
    QApplication app(argc, argv);
    // As the program does: the back end is prepared from the moment the application object
    // exists, while the window is built and painted.
    if (!cold) vantoro::video_player::preload_media_backend();

    const QString path = QString::fromStdString(film.string());
    // The window's part: a shown widget with Chinese text, so fonts and styles are loaded
    // before the first open as they are in the program.
    PaintedLabel window(QStringLiteral("制作流水线"));
    window.resize(400, 200);
    window.show();
    spin_until([&] { return window.painted; }, 20000);
    const double painted_at = static_cast<double>(since_start.nsecsElapsed()) / 1e6;
    if (opens > 0) {
        spin_until([] { return false; }, 1000);
        spin_until([] { return vantoro::video_player::media_backend_ready(); }, 20000);
        // Memory: the resident size after the first 2 opens and after all of them, with the
        // allocator's live bytes beside it.
        long after_two = 0;
        std::size_t live_two = 0;
        for (int i = 1; i <= opens; ++i) {
            open_once(path, "open", 400, true);
            spin_until([] { return false; }, 100);
            if (i == 2 || i == opens) {
                spin_until([] { return false; }, 1500);  // the released players are gone
                const long kb = resident_kb();
                const std::size_t live = mallinfo2().uordblks;
                if (i == 2) {
                    after_two = kb;
                    live_two = live;
                }
                std::printf("after %3d opens: resident %7.1f MB, allocated %7.1f MB\n", i, kb / 1024.0, live / 1048576.0);
            }
        }
        if (after_two > 0)
            std::printf("resident after %d opens / after 2: %.2f (goal <= 1.2); allocated grew by %.1f kB per open\n", opens,
                        static_cast<double>(resident_kb()) / static_cast<double>(after_two),
                        (static_cast<double>(mallinfo2().uordblks) - static_cast<double>(live_two)) / 1024.0 / (opens - 2));
        fs::remove_all(dir);
        return 0;
    }
    if (after > 0) spin_until([] { return false; }, after);
    const double clicked_at = static_cast<double>(since_start.nsecsElapsed()) / 1e6;
    const OpenResult first = open_once(path, cold ? "first open (cold)" : "first open");
    // The later opens come once the start-up work (the back end, its warm-up) is long over.
    spin_until([] { return false; }, 3000);
    std::vector<OpenResult> later;
    for (int i = 2; i <= 6; ++i) later.push_back(open_once(path, ("open " + std::to_string(i)).c_str()));
    bool early = first.early;
    std::vector<double> later_ms;
    for (const OpenResult& r : later) {
        early = early || r.early;
        if (r.framed) later_ms.push_back(r.first_picture_ms);
    }
    const double typical = median(later_ms);
    std::printf("window painted at %.0f ms after start, first film opened at %.0f ms\n", painted_at, clicked_at);
    if (typical > 0)
        std::printf("first picture: first open %.0f ms, later opens %.0f ms (median; second open %.0f ms), "
                    "ratio %.2f (goal <= 2)\n",
                    first.first_picture_ms, typical, later.front().first_picture_ms, first.first_picture_ms / typical);
    std::printf("sound or position before the first picture in any open: %s\n", early ? "YES" : "no");
    fs::remove_all(dir);
    return 0;
}
