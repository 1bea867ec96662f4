// A window opened on an idle project, and a run of the same project that another program
// starts later: the window follows it as it follows a run live when it opens (the main button
// locked with the run's step and percent, the cost of the ledger, the failed clips, the steps
// whose files appear), shows how it ended, and follows a run too short to be seen live.
#include "app/clock.h"
#include "app/pipeline/run_lock.h"
#include "app/storage.h"
#include "desktop/main_window/widgets/gauges.h"
#include "desktop/main_window/frame/main_window.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/desktop/wait.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantoro::main_window {
namespace other_program_run_test {

namespace fs = std::filesystem;

Json ledger_of(int entries) {
    Json ledger = Json::array();
    for (int i = 0; i < entries; ++i)
        ledger.push_back({{"time", "2026-12-16 20:00:00"}, {"stage", "video"}, {"model", "m"}, {"cost_cny", 0.0125}});
    return ledger;
}

Json failed_clips(int count) {
    Json records = Json::array();
    for (int n = 1; n <= count; ++n) {
        const std::string id = "E01_C" + std::string(n < 10 ? "0" : "") + std::to_string(n);
        records.push_back({{"episode", 1}, {"clip_id", id}, {"status", "failed"}, {"error", "显存不足"}});
    }
    return records;
}

// What another program's run writes into the project's status.json.
void run_writes_status(const fs::path& folder, const std::string& state, const std::string& stage, double progress,
                       const std::string& message) {
    storage::write_json(folder / "status.json", Json{{"state", state},
                                                     {"stage", stage},
                                                     {"progress", progress},
                                                     {"message", message},
                                                     {"updated_at", timestamps::local_iso_now()},
                                                     {"project_dir", folder.string()}});
}

bool cost_shows(const MainWindow& window, int entries) {
    return window.cost_label && window.cost_label->text().contains(QStringLiteral("%1 次调用").arg(entries));
}

bool step_open(const MainWindow& window, int step) {
    const auto& row = window.step_widgets.at(static_cast<std::size_t>(step - 1)).row;
    return row && row->available();
}

TEST(OtherProgramRun, AnIdleWindowFollowsARunAnotherProgramStartsAndItsEnd) {
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::FixtureProject spec;
    spec.episodes = 4;
    spec.last_step = 5;
    spec.step = 5;
    spec.clip_episodes = 0;
    spec.films = 0;
    spec.state = "cancelled";
    spec.stage = "角色资产";
    spec.progress = 60;
    spec.message = "任务已停止";
    const fs::path folder = vantoro::testing::write_fixture_project(root.projects() / "雪夜归途_idle", spec);
    MainWindow window(vantoro::testing::q(folder));
    window.show();
    ASSERT_TRUE(window.run_button && window.failed_tasks_label && window.run_status_label);
    ASSERT_TRUE(window.run_button->isEnabled());
    ASSERT_TRUE(cost_shows(window, 40));
    ASSERT_FALSE(step_open(window, 6));
    ASSERT_FALSE(step_open(window, 7));

    // Another program starts a run: it holds the run lock, says it is making the clips, has
    // paid for more calls, has storyboards and a clip list with failed clips.
    {
        const auto run = pipeline::RunLock::try_acquire(folder);
        ASSERT_TRUE(run);
        run_writes_status(folder, "running", "视频生成", 90, "开始处理第1集 E01_C01，共 15 个片段");
        storage::write_json(folder / "cost_ledger.json", ledger_of(67));
        storage::write_json(folder / "05_storyboards_index.json", Json::array({{{"episode", 1}}}));
        storage::write_json(folder / "06_video_jobs.json", failed_clips(15));
        const bool followed = vantoro::testing::wait_until([&] {
            return !window.run_button->isEnabled() && window.run_button->toolTip().startsWith(QStringLiteral("视频生成 · ")) &&
                   window._project_switch_locked && cost_shows(window, 67) && window.failed_tasks_label->text() == "15" &&
                   step_open(window, 6) && step_open(window, 7);
        });
        EXPECT_TRUE(followed) << "button enabled " << window.run_button->isEnabled() << ", tip "
                              << window.run_button->toolTip().toStdString() << ", cost "
                              << window.cost_label->text().toStdString() << ", failed "
                              << window.failed_tasks_label->text().toStdString();
        EXPECT_TRUE(window.stop_button && window.stop_button->isEnabled());

        // The run fails and lets go of the project.
        run_writes_status(folder, "failed", "视频生成", 94, "视频生成失败：余额不足");
    }
    const bool ended = vantoro::testing::wait_until([&] {
        return window.run_button->isEnabled() && window.run_button->text().trimmed() == QStringLiteral("重试生成") &&
               window.run_status_label->text() == QStringLiteral("失败 · 视频生成失败：余额不足") &&
               !window._project_switch_locked;
    });
    EXPECT_TRUE(ended) << window.run_button->text().toStdString() << " / " << window.run_status_label->text().toStdString();

    // A run too short to be seen live (it failed at once): its end and its cost are shown.
    storage::write_json(folder / "cost_ledger.json", ledger_of(70));
    run_writes_status(folder, "failed", "视频生成", 94, "视频配置尚未完成");
    const bool quick = vantoro::testing::wait_until([&] {
        return window.run_status_label->text() == QStringLiteral("失败 · 视频配置尚未完成") && cost_shows(window, 70);
    });
    EXPECT_TRUE(quick) << window.run_status_label->text().toStdString() << " / " << window.cost_label->text().toStdString();

    // While nothing changes, no poll runs and the watch shows nothing again.
    EXPECT_FALSE(window.job_timer->isActive());
    EXPECT_TRUE(window.status_watch_timer->isActive());
    window.run_status_label->setText(QStringLiteral("—"));
    for (int i = 0; i < 3; ++i) window._watch_project_status();
    EXPECT_EQ(window.run_status_label->text(), QStringLiteral("—"));
    for (const auto& asked : vantoro::testing::asked_questions())
        ADD_FAILURE() << "asked: " << asked.title.toStdString() << " — " << asked.message.toStdString();
    window.close();
}

}  // namespace other_program_run_test
}  // namespace vantoro::main_window
