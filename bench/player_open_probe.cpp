// The longest event-loop turn while the embedded player opens on a portrait film
// (1080 x 1920, H.264 and AAC, made here with ffmpeg) until its first frame is painted, and
// how long that takes. Turns are measured with a zero-interval timer: the gap between two of
// its ticks is one turn of the loop, whatever ran in it.
//
//   player_open_probe            the window's way: the back end preloaded at start-up,
//                                the film opened 1 s later, then 5 more opens
//   player_open_probe --cold     the first open loads the back end itself (no preload)
//
// Goal: no turn over 100 ms for any open. Runs on Qt's offscreen platform unless
// QT_QPA_PLATFORM is set.
#include "desktop/video_player.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMediaPlayer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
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

// Opens the player on `film`, waits for its first frame, lets it play and closes it; prints
// the longest turn of each phase.
void open_once(const QString& film, const char* label) {
    TurnProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    auto* dialog = new VideoPlayerDialog(film, QStringLiteral("第 01 集 · 成片"));
    dialog->show();
    const double construct = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const bool framed = spin_until([&] { return dialog->video_widget->has_frame(); }, 30000);
    const double first_frame = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const double opening = probe.worst_ms();
    probe.start();
    spin_until([] { return false; }, 1000);  // playing on for a second
    const double playing = probe.worst_ms();
    probe.start();
    dialog->close();
    delete dialog;
    QCoreApplication::processEvents();
    const double closing = probe.worst_ms();
    std::printf("%-18s open: longest turn %6.1f ms (dialog built and shown in %5.1f ms, first frame at %6.1f ms)   "
                "playing: %6.1f ms   closing: %6.1f ms%s\n",
                label, opening, construct, first_frame, playing, closing, framed ? "" : "   (no frame)");
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const bool cold = argc > 1 && std::strcmp(argv[1], "--cold") == 0;
    vantoro::video_player::select_media_backend();
    QApplication app(argc, argv);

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
    const QString path = QString::fromStdString(film.string());
    // The window's part: a shown widget with Chinese text, so fonts and styles are loaded
    // before the first open as they are in the program.
    QLabel window(QStringLiteral("制作流水线"));
    window.resize(400, 200);
    window.show();
    spin_until([] { return false; }, 200);
    if (!cold) {
        vantoro::video_player::preload_media_backend();
        spin_until([] { return false; }, 1000);  // the window at work while the back end loads
        std::printf("back end loaded 1 s after start: %s\n", vantoro::video_player::media_backend_ready() ? "yes" : "no");
    }
    open_once(path, cold ? "first open (cold)" : "first open");
    for (int i = 2; i <= 6; ++i) open_once(path, ("open " + std::to_string(i)).c_str());
    fs::remove_all(dir);
    return 0;
}
