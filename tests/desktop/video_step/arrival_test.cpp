// The step-7 page of a window whose project is read on a worker: when the state arrives the
// page shows what a window that read the project itself shows (status header, wait chip,
// detached remote clips, right-bar counts, film cards), without walking the clip records on
// the GUI thread; film covers come as placeholders and are filled once decoded off it.
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/clips/video_cards.h"
#include "tests/desktop/video_step/helpers.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

using vantoro::testing::FixtureProject;
using vantoro::testing::ScopedProgramRoot;
namespace fs = std::filesystem;

QString arrival_q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The cover label of each film card of the live page, in grid order.
std::vector<QLabel*> arrival_cover_labels(MainWindow& window) {
    std::vector<QLabel*> covers;
    QGridLayout* grid = window.live_views()._live_video_grid;
    if (grid == nullptr) return covers;
    for (int i = 0; i < grid->count(); ++i) {
        QWidget* card = grid->itemAt(i)->widget();
        if (card == nullptr) continue;
        const auto labels = card->findChildren<QLabel*>();
        if (!labels.isEmpty()) covers.push_back(labels.front());
    }
    return covers;
}

struct ArrivalPage {
    QString title, description, wait_label, real, failed;
    bool chip = false, timer = false;
    std::size_t detached = 0;
    int cards = 0;
};

ArrivalPage arrival_page_of(MainWindow& window) {
    ArrivalPage page;
    page.title = window.center_title ? window.center_title->text() : QString();
    page.description = window.center_description ? window.center_description->text() : QString();
    page.wait_label = window.wait_label ? window.wait_label->text() : QString();
    page.real = window.real_clips_label ? window.real_clips_label->text() : QString();
    page.failed = window.failed_tasks_label ? window.failed_tasks_label->text() : QString();
    page.chip = window.wait_chip && !window.wait_chip->isHidden();
    page.timer = window.remote_timer && window.remote_timer->isActive();
    page.detached = window._detached_remote_running().size();
    page.cards = window.live_views()._live_video_grid ? window.live_views()._live_video_grid->count() : 0;
    return page;
}

TEST(StateArrival, TheStep7PageMatchesADirectReadAndItsCoversFillInOffTheGuiThread) {
    ScopedProgramRoot root;
    set_cover_maker([](const fs::path&, const fs::path&) { return false; });
    FixtureProject spec;
    spec.clip_episodes = 3;  // 24 records: finished, running and waiting remotely, pending, failed, cancelled
    spec.films = 4;
    spec.state = "stopped";  // no local job: the submitted unfinished clips run on remotely
    spec.stage = "";
    spec.message = "";
    const fs::path folder = vantoro::testing::write_fixture_project(root.projects() / "arrival", spec);
    // Covers of films 1-3 (red); film 4's cover is no picture.
    for (int n = 1; n <= 3; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "episode_%03d.jpg", n);
        vantoro::testing::write_picture(folder / "07_final_episodes" / "thumbnails" / name, 90, 160, Qt::red);
    }
    { std::ofstream(folder / "07_final_episodes" / "thumbnails" / "episode_004.jpg", std::ios::binary) << "no picture"; }
    // Stamps older than 2 s: the step-7 tick trusts them and does not read the clip list again.
    const auto settled = fs::file_time_type::clock::now() - std::chrono::seconds(30);
    for (const char* name : {"06_video_jobs.json", "06_video_clips"}) {
        std::error_code ec;
        fs::last_write_time(folder / name, settled, ec);
    }

    // A window that read the project itself, as the tests' windows do.
    MainWindow direct(arrival_q(folder));
    const ArrivalPage expected = arrival_page_of(direct);
    ASSERT_EQ(expected.title, QStringLiteral("视频片段生成中"));
    ASSERT_GT(expected.detached, 0u);
    ASSERT_TRUE(expected.chip);

    MainWindow::set_background_project_reads(true);
    MainWindow window(arrival_q(folder));
    MainWindow::set_background_project_reads(false);
    window.show();
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.project_loading(); }));
    // Every figure of the page came from the facts the read gathered on its worker.
    EXPECT_EQ(window.live_views().task_facts_cache.gathered, 0);
    // The job monitor's first look at the clip list finds it as the read left it: no second read.
    const void* records = window._tasks_identity();
    window._poll_disk_status();
    EXPECT_FALSE(window.clip_reads().reading());
    EXPECT_EQ(window._tasks_identity(), records);
    EXPECT_EQ(window.live_views().task_facts_cache.gathered, 0);
    const ArrivalPage got = arrival_page_of(window);
    EXPECT_EQ(got.title, expected.title);
    EXPECT_EQ(got.description, expected.description);
    EXPECT_EQ(got.wait_label, expected.wait_label);
    EXPECT_EQ(got.real, expected.real);
    EXPECT_EQ(got.failed, expected.failed);
    EXPECT_EQ(got.chip, expected.chip);
    EXPECT_EQ(got.timer, expected.timer);
    EXPECT_EQ(got.detached, expected.detached);
    EXPECT_EQ(got.cards, 4);
    EXPECT_EQ(window._detached_remote_running(), direct._detached_remote_running());

    // The covers: decoded on a worker, then shown; the one that is no picture keeps the
    // placeholder.
    ASSERT_TRUE(vantoro::testing::wait_until([] { return video_covers_in_flight() == 0; }));
    QCoreApplication::processEvents();
    const std::vector<QLabel*> covers = arrival_cover_labels(window);
    ASSERT_EQ(covers.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        const QColor shown = covers[i]->pixmap().toImage().pixelColor(3, 3);  // a JPEG's red
        EXPECT_GT(shown.red(), 230) << i;
        EXPECT_LT(shown.green(), 30) << i;
    }
    EXPECT_EQ(covers[3]->pixmap().toImage().pixelColor(3, 3), QColor("#1a221a"));
    EXPECT_EQ(covers[3]->pixmap().toImage().pixelColor(102, 134), QColor("#0d1408"));  // the badge stays
    set_cover_maker({});
}

TEST(StateArrival, ACardShowsThePlaceholderUntilItsCoverIsDecodedAndAKnownCoverAtOnce) {
    vantoro::testing::TempDir dir;
    vantoro::testing::write_picture(dir / "cover.png", 1080, 1920, Qt::blue);
    { std::ofstream(dir / "broken.jpg", std::ios::binary) << std::string(300, '\xff'); }
    const QString cover = arrival_q(dir / "cover.png");

    std::unique_ptr<QPushButton> first(video_episode_card(1, "/p/episode_001.mp4", cover, "成片"));
    std::unique_ptr<QPushButton> broken(video_episode_card(2, "/p/episode_002.mp4", arrival_q(dir / "broken.jpg"), "成片"));
    QLabel* first_cover = first->findChildren<QLabel*>().front();
    QLabel* broken_cover = broken->findChildren<QLabel*>().front();
    EXPECT_EQ(first_cover->pixmap().toImage().pixelColor(3, 3), QColor("#1a221a"));  // not decoded yet
    // A card that goes away before its cover arrives is simply not filled.
    std::unique_ptr<QPushButton> gone(video_episode_card(3, "/p/episode_003.mp4", cover, "成片"));
    gone.reset();
    ASSERT_TRUE(vantoro::testing::wait_until([] { return video_covers_in_flight() == 0; }));
    EXPECT_EQ(first_cover->pixmap().toImage().pixelColor(3, 3), QColor(Qt::blue));
    EXPECT_EQ(broken_cover->pixmap().toImage().pixelColor(3, 3), QColor("#1a221a"));
    EXPECT_EQ(broken_cover->pixmap().size(), QSize(204, 268));

    // The same cover again: shown at once, nothing decoded.
    std::unique_ptr<QPushButton> again(video_episode_card(1, "/p/episode_001.mp4", cover, "成片"));
    EXPECT_EQ(video_covers_in_flight(), 0);
    EXPECT_EQ(again->findChildren<QLabel*>().front()->pixmap().toImage().pixelColor(3, 3), QColor(Qt::blue));
}

}  // namespace
}  // namespace vantoro::main_window
