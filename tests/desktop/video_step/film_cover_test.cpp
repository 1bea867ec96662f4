// A film whose cover is missing (its thumbnails folder removed): the window makes the cover in
// the background, and every film card already shown for that film takes it as soon as it
// exists: the live step-7 page's card and the step-7 result page's card alike, without a job
// tick or a rebuild of the page.
#include "app/media/covers.h"
#include "app/process/runner.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/clips/video_cards.h"
#include "tests/desktop/video_step/helpers.h"

#include <QGridLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantoro::main_window {
namespace {

using vantoro::testing::FixtureProject;
using vantoro::testing::ScopedProgramRoot;
namespace fs = std::filesystem;

// The cover label of every film card below `page` (cards are the buttons that play a film).
std::vector<QLabel*> film_cover_labels(QWidget* page) {
    std::vector<QLabel*> covers;
    if (page == nullptr) return covers;
    for (QPushButton* card : page->findChildren<QPushButton*>()) {
        if (!card->toolTip().startsWith(QStringLiteral("内置播放器播放："))) continue;
        const auto labels = card->findChildren<QLabel*>();
        if (!labels.isEmpty()) covers.push_back(labels.front());
    }
    return covers;
}

// What a cover label shows at its top left corner: the red film's cover, or the placeholder.
bool shows_red_cover(QLabel* label) {
    const QColor shown = label->pixmap().toImage().pixelColor(3, 3);
    return shown.red() > 200 && shown.green() < 60 && shown.blue() < 60;
}

// Holds the cover maker until released, so both pages stand before the cover exists.
struct CoverGate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> made{0};
    void release() {
        {
            std::lock_guard<std::mutex> hold(lock);
            open = true;
        }
        opened.notify_all();
    }
};

TEST(FilmCover, ACoverMadeAfterTheCardsStandAppearsOnTheLiveAndTheResultPage) {
    if (!process::find_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    ScopedProgramRoot root;
    FixtureProject spec;
    spec.clip_episodes = 1;
    spec.statuses = "completed";
    spec.films = 1;
    spec.state = "completed";
    spec.stage = "完成";
    spec.message = "";
    const fs::path folder = vantoro::testing::write_fixture_project(root.projects() / "cover", spec);
    // A real film, red and wide; no covers folder at all.
    const fs::path film = folder / "07_final_episodes" / "episode_001.mp4";
    fs::remove(film);
    const auto made = process::run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=128x72:d=0.4",
                                    "-pix_fmt", "yuv420p", film.string()},
                                   std::chrono::seconds(60));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    fs::remove_all(folder / "07_final_episodes" / "thumbnails");
    const fs::path cover = folder / "07_final_episodes" / "thumbnails" / "episode_001.jpg";

    auto gate = std::make_shared<CoverGate>();
    set_cover_maker([gate](const fs::path& video, const fs::path& target) {
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->opened.wait(hold, [&] { return gate->open; });
        hold.unlock();
        const bool ok = media::ensure_video_thumbnail(video, target);
        ++gate->made;
        return ok;
    });
    struct Restore {
        std::shared_ptr<CoverGate> gate;
        ~Restore() {
            gate->release();
            set_cover_maker({});
        }
    } restore{gate};

    // The program's loading order: the state arrives from a worker after the first frame.
    MainWindow::set_background_project_reads(true);
    MainWindow window(vantoro::testing::q(folder));
    MainWindow::set_background_project_reads(false);
    window.show();
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.project_loading(); }));
    ASSERT_TRUE(window.live_center);
    ASSERT_EQ(window.center_stack->currentWidget(), window.live_center.data());
    QPointer<QWidget> live_page = window.live_center;
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return film_cover_labels(live_page).size() == 1; }));
    QPointer<QLabel> live_cover = film_cover_labels(live_page).front();
    EXPECT_FALSE(shows_red_cover(live_cover));
    EXPECT_FALSE(fs::exists(cover));

    // The step-7 result page, opened while the cover is still being made.
    window.show_step(7);
    ASSERT_TRUE(window.review_center);
    QPointer<QWidget> result_page = window.review_center;
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return film_cover_labels(result_page).size() == 1; }));
    QPointer<QLabel> result_cover = film_cover_labels(result_page).front();
    EXPECT_FALSE(shows_red_cover(result_cover));

    // The cover is made; with no job polling (the project is finished) both cards show it
    // within a few seconds, in the shape of a wide film.
    gate->release();
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return gate->made.load() == 1; }, 30000));
    ASSERT_TRUE(fs::exists(cover));
    EXPECT_FALSE(window.job_timer->isActive());
    ASSERT_TRUE(vantoro::testing::wait_until(
        [&] { return live_cover && result_cover && shows_red_cover(live_cover) && shows_red_cover(result_cover); }, 5000));
    EXPECT_EQ(live_cover->parentWidget()->size(), QSize(216, 179));
    EXPECT_EQ(result_cover->parentWidget()->size(), QSize(216, 179));
    // The live page is the one that was shown: nothing rebuilt it to get there.
    EXPECT_EQ(window.live_center.data(), live_page.data());
}

}  // namespace
}  // namespace vantoro::main_window
