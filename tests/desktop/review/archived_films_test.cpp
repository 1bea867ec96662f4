// The step-7 result page in front while a run archives its films: rebuilt so that no card
// stands for a film that is gone, for a run started from the page itself (which leaves no step
// viewed) and for a run of another process that the window follows on disk, during the run and
// on its end.
#include "app/pipeline/job_registry.h"
#include "app/pipeline/layer_archive.h"
#include "app/pipeline/run_lock.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/run/run_controls.h"
#include "tests/desktop/review/helpers.h"
#include "tests/support/desktop/wait.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::DialogScript;
using testing::ReviewProject;
using testing::write_raw;

const QString PLAY = QStringLiteral("内置播放器播放：");

// The file names of the films the cards of the result page in front play, once every card is
// placed; a card of a film that does not exist fails the test.
std::vector<std::string> card_films(MainWindow& w) {
    std::vector<std::string> films;
    if (!w.review_center) return films;
    for (CardFeeder* feeder : w.review_center->findChildren<CardFeeder*>()) feeder->finish();
    for (QPushButton* card : w.review_center->findChildren<QPushButton*>()) {
        if (!card->toolTip().startsWith(PLAY)) continue;
        const fs::path path(card->toolTip().mid(PLAY.size()).toStdString());
        EXPECT_TRUE(fs::is_regular_file(path)) << "a card of a film that is not there: " << path;
        films.push_back(path.filename().string());
    }
    return films;
}

using Names = std::vector<std::string>;

// Moves the whole film folder into an archive folder of its own, as a rebuild of the pilot does.
void archive_films(const fs::path& folder, const std::string& name) {
    const fs::path archive = folder / name;
    fs::create_directories(archive);
    fs::rename(folder / "07_final_episodes", archive / "07_final_episodes");
}

std::string film_name(int episode) { return "episode_00" + std::to_string(episode) + ".mp4"; }
fs::path film(const fs::path& folder, int episode) { return folder / "07_final_episodes" / film_name(episode); }

// Starts "重生样片" from the step-7 page in front of `w` (the caller's dialog runner confirms) as
// a job of the window that the test moves on (state "running", stage "样片重生"); the job's id
// ("" when none started).
std::string start_rebuild(MainWindow& w, const fs::path& folder) {
    std::string job_id;
    set_pipeline_starter([&](models::ProjectConfig, const fs::path&, const std::string& mode) {
        EXPECT_EQ(mode, "sample_rebuild");
        job_id = pipeline::REGISTRY.create().id;
        pipeline::REGISTRY.update(job_id, {{"state", "running"}, {"stage", "样片重生"}, {"project_dir", folder.string()}});
        return pipeline::REGISTRY.get(job_id);
    });
    for (QPushButton* b : w.review_center->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("重生样片")) b->click();
    set_pipeline_starter(nullptr);
    return job_id;
}

const std::string FAILED = "分镜覆盖检查发现 42 处问题，视频未提交…请在第6步重生分镜";

// A script model the launch path accepts, in the program folder `root`.
void write_script_config(const fs::path& root) {
    storage::write_json(root / "desktop_config.json",
                        Json{{"script", {{"provider", "DeepSeek · 官方 API"}, {"base_url", "https://api.deepseek.com"},
                                         {"model", "deepseek-chat"}}}});
}

class ArchivedFilms : public ::testing::Test {
protected:
    ArchivedFilms() { ::setenv("DEEPSEEK_API_KEY", "sk-test", 1); }
    ~ArchivedFilms() override {
        set_pipeline_starter(nullptr);
        ::unsetenv("DEEPSEEK_API_KEY");
        testing::flush_deletes();
    }
};

TEST_F(ArchivedFilms, ARebuildStartedFromThePageLeavesNoCardOfAFilmItMoved) {
    // The pilot waits for approval; its two films are on the step-7 page in front.
    testing::FixtureProject spec;
    spec.ledger_entries = 0;
    ReviewProject project(spec);
    write_script_config(project.root.path());
    MainWindow& w = project.w();
    const fs::path& folder = project.folder;
    w.viewing_step = 7;
    w._rebuild_review_center(7);
    ASSERT_EQ(card_films(w), (Names{film_name(1), film_name(2)}));

    // "重生样片", confirmed: the run starts (a job of this window that the test moves on).
    DialogScript script;
    const std::string job_id = start_rebuild(w, folder);
    ASSERT_FALSE(job_id.empty());
    EXPECT_EQ(w.active_job_id.toStdString(), job_id);
    // The page stays in front, with no step viewed.
    EXPECT_FALSE(w.viewing_step);
    ASSERT_EQ(w.center_stack->currentWidget(), w.review_center.data());

    // The run archives the video layer: the next poll shows no card of a moved film.
    pipeline::reset_sample_rebuild_layer(folder);
    ASSERT_FALSE(fs::exists(film(folder, 1)));
    w._poll_active_job();
    EXPECT_EQ(w.center_stack->currentWidget(), w.review_center.data());
    EXPECT_TRUE(card_films(w).empty());

    // A new film of the run shows; then the run fails, and in its last moment its films are
    // moved again: the page of its last poll has no card of them.
    write_raw(film(folder, 1), "mp4");
    w._poll_active_job();
    EXPECT_EQ(card_films(w), (Names{film_name(1)}));
    archive_films(folder, "_sample_rebuild_backup_again");
    pipeline::REGISTRY.update(job_id, {{"state", "failed"}, {"message", FAILED}});
    w._poll_active_job();
    EXPECT_TRUE(w.active_job_id.isEmpty());
    EXPECT_TRUE(card_films(w).empty());
    EXPECT_EQ(w.run_status_label->text(), QStringLiteral("失败 · ") + QString::fromStdString(FAILED));
}

TEST_F(ArchivedFilms, AFollowedRunThatMovesTheFilmsLeavesNoCardOfThemDuringTheRunAndAtItsEnd) {
    // Another process rebuilds the pilot (it holds the project's run lock); the window follows
    // its status file and shows the step-7 page.
    testing::FixtureProject spec;
    spec.ledger_entries = 0;
    spec.state = "running";
    spec.stage = "逐集剧本";
    spec.message = "正在重写第1集剧本";
    testing::ScopedProgramRoot root;
    const fs::path folder = testing::write_fixture_project(root.projects() / "followed", spec);
    const auto lock = pipeline::RunLock::try_acquire(folder);
    ASSERT_TRUE(lock);
    DialogScript script;
    MainWindow w(testing::q(folder));
    w.show_step(7);
    ASSERT_EQ(w.viewing_step, 7);
    ASSERT_EQ(card_films(w), (Names{film_name(1), film_name(2)}));

    // The run archives the video layer (clip list, clips and films).
    pipeline::reset_sample_rebuild_layer(folder);
    const auto tick = [&] {
        w._last_task_refresh_at = 0;  // the once-a-second check of the clip list is due
        w._poll_disk_status();
    };
    tick();
    EXPECT_TRUE(card_films(w).empty());
    write_raw(film(folder, 2), "mp4");
    tick();
    EXPECT_EQ(card_films(w), (Names{film_name(2)}));

    // The run fails, and its film has gone with the last step it took.
    archive_films(folder, "_sample_rebuild_backup_again");
    storage::write_json(folder / "status.json", Json{{"state", "failed"}, {"stage", "分镜覆盖检查"}, {"message", FAILED}});
    tick();
    EXPECT_TRUE(card_films(w).empty());
    // No clip runs remotely any more: the status row says why the run failed.
    ASSERT_TRUE(testing::wait_until([&] { return !w.clip_reads().reading(); }));
    tick();
    EXPECT_EQ(w.state_tasks(), Json::array());
    EXPECT_EQ(w.run_status_label->text(), QStringLiteral("失败 · ") + QString::fromStdString(FAILED));
    EXPECT_TRUE(script.shown.empty());
}

// Saves the window with the step-7 page in front after "重生样片" archived the video layer
// (the run still going) and after that run failed, as <VANTORO_ARCHIVE_SHOTS>-rebuild.png and
// -failed.png (for a look by eye); does nothing without it.
TEST_F(ArchivedFilms, SavesTheWindowAfterARebuildAndAFailedRunWhenAsked) {
    const char* target = std::getenv("VANTORO_ARCHIVE_SHOTS");
    if (target == nullptr) return;
    testing::FixtureProject spec;
    spec.ledger_entries = 0;
    spec.films = 6;
    spec.clip_episodes = 6;
    ReviewProject project(spec);
    write_script_config(project.root.path());
    MainWindow& w = project.w();
    w.resize(1400, 900);
    w.show();
    w.viewing_step = 7;
    w._rebuild_review_center(7);
    DialogScript script;
    const std::string job_id = start_rebuild(w, project.folder);
    ASSERT_FALSE(job_id.empty());
    pipeline::reset_sample_rebuild_layer(project.folder);
    const auto settle = [&] {
        w._last_task_refresh_at = 0;
        w._poll_active_job();
        ASSERT_TRUE(testing::wait_until([&] { return !w.clip_reads().reading(); }));
        w._poll_active_job();  // the next tick shows what the read brought
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    };
    settle();
    EXPECT_TRUE(w.grab().save(QString::fromUtf8(target) + "-rebuild.png"));
    pipeline::REGISTRY.update(job_id, {{"state", "failed"}, {"message", FAILED}});
    settle();
    w._refresh_step_actions();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(w.grab().save(QString::fromUtf8(target) + "-failed.png"));
}

}  // namespace
}  // namespace vantoro::main_window
