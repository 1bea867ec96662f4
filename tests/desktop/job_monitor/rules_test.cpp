// Tables of the job monitor's pure rules: steps from stage texts, shown percents, the wait
// chip texts, the clip progress line and the age of a status record.
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/frame/status_file.h"
#include "tests/support/fake_clock.h"

#include <QFrame>
#include <QLabel>
#include <QFontMetrics>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace vantoro::main_window {
namespace {

using testing::ScopedFakeClock;

TEST(StepInference, StageTable) {
    const struct {
        const char* stage;
        int step;
    } cases[] = {
        {"", 1},          {"等待", 1},          {"视频 分镜", 7},      {"分镜 剧本", 6},   {"剧情 大纲", 3},
        {"剧本 完成", 4}, {"完成", 7},          {"主线建议", 3},       {"主线梳理", 2},    {"主线 与 建议", 1},
        {"小说导入", 1},  {"剧情发展", 2},      {"全剧大纲", 3},       {"逐集剧本", 4},    {"角色资产", 1},
        {"导演分镜", 6},  {"视频生成", 7},      {"资产同步", 5},       {"引用校验", 6},    {"命名统一", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindow::_stage_step(QString::fromUtf8(c.stage)), c.step) << c.stage;
    }
}

TEST(StepInference, ReportedStepTable) {
    const struct {
        Json step;
        const char* stage;
        int fallback;
        int expected;
    } cases[] = {
        {5, "分镜", 2, 5},   {1, "分镜", 2, 6},   {1, "等待", 3, 1},       {Json(), "等待", 3, 3},
        {9, "等待", 3, 3},   {3.0, "等待", 2, 2}, {0, "", -1, -1},         {"4", "等待", 2, 2},
        {true, "等待", 5, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindow::_reported_step(c.step, QString::fromUtf8(c.stage), c.fallback), c.expected)
            << c.step.dump() << " " << c.stage;
    }
}

TEST(StepInference, PollStepTable) {
    const struct {
        int state_step;
        const char* state;
        const char* stage;
        double progress;
        bool adapted;
        int expected;
    } cases[] = {
        {7, "running", "逐集剧本", 30, true, 4}, {7, "stopping", "逐集剧本", 30, true, 4},
        {7, "cancelled", "逐集剧本", 30, true, 7}, {7, "", "逐集剧本", 30, true, 7},
        {1, "failed", "", 23.9, true, 2},        {1, "failed", "", 24, true, 4},
        {0, "cancelled", "", 0, false, 1},       {6, "completed", "逐集剧本", 100, false, 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainWindow::_poll_step_for(c.state_step, QString::fromUtf8(c.state), QString::fromUtf8(c.stage),
                                             c.progress, c.adapted, false),
                  c.expected)
            << c.state << " " << c.stage << " " << c.progress;
    }
}

TEST(ProgressDisplay, ShownPercentByState) {
    MainWindow window({}, true);
    const struct {
        Json status;
        Json percent;
        int expected;
    } cases[] = {
        {"running", 100, 99}, {"running", 99.9, 99}, {"running", 45.5, 45}, {"running", Json(), 0},
        {"queued", 100, 99},  {"stopping", 120, 99}, {"completed", 100, 100}, {"completed", 100.0, 100},
        {Json(), 100, 100},   {"running", "37.5", 37}, {"running", "abc", 0}, {"running", Json::array(), 0},
        {"running", "nan", 0},
    };
    for (const auto& c : cases) {
        if (c.status.is_null()) {
            window.state.erase("status_state");
        } else {
            window.state["status_state"] = c.status;
        }
        EXPECT_EQ(window._shown_percent(c.percent), c.expected) << c.status.dump() << " " << c.percent.dump();
    }
}

TEST(ProgressDisplay, PrimaryProgressOnBothButtonsOrOnlyTheRightBar) {
    MainWindow window({}, true);
    window.state["status_state"] = "running";
    auto* run = new QPushButton(&window);
    window.run_button = run;
    auto* center = new QPushButton(&window);
    window.center_run_button = center;
    window._set_primary_progress({}, 12.7);
    EXPECT_EQ(run->text(), QStringLiteral("生成中 · 12%"));
    EXPECT_EQ(run->toolTip(), QStringLiteral("生成中 · 12%"));
    EXPECT_EQ(center->text(), QStringLiteral("生成中 · 12%"));
    delete center;  // the import page was replaced
    window._set_primary_progress(QStringLiteral("逐集剧本"), 45);
    EXPECT_EQ(run->text(), QStringLiteral("逐集剧本 · 45%"));

    // A shown button too narrow for the whole text keeps the stage's own name and leaves the
    // percent to the tooltip (and the progress bar); only one too narrow for the name shortens it.
    QFont big = run->font();
    big.setPixelSize(17);
    run->setFont(big);
    run->setFixedWidth(120);
    window.show();
    window._set_primary_progress(QStringLiteral("逐集剧本"), 45);
    EXPECT_EQ(run->text(), QStringLiteral("逐集剧本"));
    EXPECT_LE(QFontMetrics(run->font()).horizontalAdvance(run->text()), 120 - 32) << run->text().toStdString();
    EXPECT_EQ(run->toolTip(), QStringLiteral("逐集剧本 · 45%"));
    run->setFixedWidth(80);
    window._set_primary_progress(QStringLiteral("逐集剧本"), 45);
    EXPECT_NE(run->text(), QStringLiteral("逐集剧本"));
    EXPECT_TRUE(run->text().endsWith(QStringLiteral("45%"))) << run->text().toStdString();
    EXPECT_EQ(run->toolTip(), QStringLiteral("逐集剧本 · 45%"));
}

TEST(ProgressDisplay, ElapsedAndClipIds) {
    const struct {
        int seconds;
        const char* text;
    } elapsed[] = {{0, "0 秒"}, {42, "42 秒"}, {59, "59 秒"}, {60, "1分00秒"}, {187, "3分07秒"}, {600, "10分00秒"}};
    for (const auto& c : elapsed) EXPECT_EQ(elapsed_text(c.seconds), QString::fromUtf8(c.text)) << c.seconds;

    const struct {
        const char* message;
        const char* clip;  // nullptr: none
    } ids[] = {
        {"第3集 E03_C07 · 生成中", "E03_C07"},
        {"（E03_C07）", "E03_C07"},
        {"集 E03_C07，E04_C01", "E03_C07"},
        {"E03_C07a 生成中", nullptr},
        {"片段E03_C07 生成中", nullptr},
        {"E03_C07片段", nullptr},
        {"9E03_C07", nullptr},
        {"", nullptr},
    };
    for (const auto& c : ids) {
        const auto found = clip_id_in(QString::fromUtf8(c.message));
        if (c.clip) {
            ASSERT_TRUE(found.has_value()) << c.message;
            EXPECT_EQ(*found, QString::fromUtf8(c.clip));
        } else {
            EXPECT_FALSE(found.has_value()) << c.message;
        }
    }
}

Json clips(std::initializer_list<std::tuple<Json, const char*, const char*>> rows) {
    Json list = Json::array();
    for (const auto& [episode, status, id] : rows) {
        Json row = Json::object();
        if (!episode.is_null()) row["episode"] = episode;
        row["status"] = status;
        row["clip_id"] = id;
        list.push_back(row);
    }
    return list;
}

TEST(ProgressDisplay, VideoProgressText) {
    Json two_episodes = clips({{4, "completed", "E04_C01"}, {4, "completed", "E04_C02"}, {4, "completed", "E04_C03"},
                               {4, "completed", "E04_C04"}, {5, "completed", "E05_C01"}, {5, "completed", "E05_C02"},
                               {5, "running", "E05_C03"}, {5, "pending", "E05_C04"}, {5, "pending", "E05_C05"},
                               {5, "pending", "E05_C06"}});
    const struct {
        Json tasks;
        std::optional<QString> active;
        const char* expected;
    } cases[] = {
        {Json(), std::nullopt, "当前片段生成中"},
        {Json::array({1, "x"}), std::nullopt, "当前片段生成中"},
        {two_episodes, std::nullopt, "第5集 · 2/6 段已完成（全部 6/10 段）"},
        {two_episodes, QStringLiteral("E05_C05"), "第5集 · 2/6 段已完成（全部 6/10 段）"},
        {two_episodes, QStringLiteral("E04_C02"), "第4集 · 4/4 段已完成（全部 6/10 段）"},
        {two_episodes, QStringLiteral("E99_C01"), "第5集 · 2/6 段已完成（全部 6/10 段）"},
        {clips({{2, "waiting", "a"}, {3, "running", "b"}}), std::nullopt, "第2集 · 0/1 段已完成（全部 0/2 段）"},
        {clips({{Json(), "running", "a"}, {7, "pending", "b"}}), std::nullopt, "第7集 · 0/1 段已完成（全部 0/2 段）"},
        {clips({{9, "completed", "a"}, {2, "completed", "b"}, {"2", "completed", "c"}, {2.7, "completed", "d"}}),
         std::nullopt, "第2集 · 3/3 段已完成（全部 4/4 段）"},
        {clips({{"E03", "completed", "a"}, {Json(), "running", "b"}, {"1.5", "failed", "c"}}), std::nullopt,
         "当前片段生成中 · 1/3 段已完成"},
        {clips({{120, "running", "a"}}), std::nullopt, "第120集 · 0/1 段已完成（全部 0/1 段）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(video_progress_text(c.tasks, c.active), QString::fromUtf8(c.expected)) << c.tasks.dump();
    }
}

TEST(ProgressDisplay, WaitChip) {
    MainWindow window({}, true);
    // Without a chip nothing happens.
    window._update_wait_chip(Json{{"state", "running"}}, true, 42);

    auto* chip = new QFrame(&window);
    auto* dot = new QLabel(chip);
    auto* label = new QLabel(QStringLiteral("旧"), chip);
    auto* seconds = new QLabel(QStringLiteral("旧"), chip);
    window.wait_chip = chip;
    window.wait_dot = dot;
    window.wait_label = label;
    window.wait_seconds = seconds;
    chip->show();

    for (const char* state : {"stopping", "queued"}) {
        window._update_wait_chip(Json{{"state", state}, {"step_progress", 50}}, false, 0);
        EXPECT_TRUE(chip->isHidden()) << state;
        EXPECT_EQ(seconds->text(), QStringLiteral("旧"));
    }

    window.state["tasks"] = clips({{3, "completed", "E03_C06"}, {3, "running", "E03_C07"}, {4, "pending", "E04_C01"}});
    const struct {
        bool waiting;
        int secs;
        Json step_progress;
        const char* message;
        const char* label;
        const char* seconds;
    } cases[] = {
        {true, 42, Json(), "第3集 E04_C01 · 生成中", "第4集 · 0/1 段已完成（全部 1/3 段）", "本段已用 42 秒"},
        {true, 187, Json(), "", "第3集 · 1/2 段已完成（全部 1/3 段）", "本段已用 3分07秒"},
        {false, 0, 37.9, "", "正在处理当前任务", "37%"},
        {false, 0, Json(), "", "正在处理当前任务", "0%"},
        {false, 0, "bad", "", "正在处理当前任务", "0%"},
    };
    for (const auto& c : cases) {
        Json job{{"state", "running"}, {"message", c.message}, {"step_progress", c.step_progress}};
        window._activity_tick = c.secs % 2;
        window._update_wait_chip(job, c.waiting, c.secs);
        EXPECT_FALSE(chip->isHidden());
        EXPECT_EQ(label->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(seconds->text(), QString::fromUtf8(c.seconds));
        EXPECT_EQ(dot->text(), c.secs % 2 == 0 ? QStringLiteral("●") : QStringLiteral("○"));
    }
    window.state["tasks"] = Json::array();
    window._update_wait_chip(Json{{"state", "running"}}, true, 5);
    EXPECT_EQ(label->text(), QStringLiteral("当前片段生成中"));
}

TEST(StatusFile, UpdatedAge) {
    // The fake clock reads 2025-03-01 06:05:09 UTC with local time at +08:00.
    ScopedFakeClock fake;
    const struct {
        Json stamp;
        double age;
    } cases[] = {
        {"2025-03-01T14:05:09+08:00", 0},        {"2025-03-01T14:03:09+08:00", 120},
        {"2025-03-01T06:04:09Z", 60},            {"2025-03-01T05:04:09.5+00:00", 3659.5},
        {"2025-03-01T14:04:09", 60},             {"2025-03-01 14:04:09", 60},
        {"2025-03-01", 14 * 3600 + 309},         {"2025-03-01T14:06:09+08:00", -60},
        {"2025-03-01T01:05:09-05:00", 0},        {"2025-03-01T14:05:09+0800", 0},
        {"", 0},                                 {Json(), 0},
        {"yesterday", 0},                        {"2025-02-30T10:00:00", 0},
        {"2025-03-01T25:00:00", 0},              {12345, 0},
    };
    for (const auto& c : cases) {
        Json record = Json::object();
        if (!c.stamp.is_null()) record["updated_at"] = c.stamp;
        EXPECT_DOUBLE_EQ(MainWindow::_status_updated_age(record), c.age) << c.stamp.dump();
    }
}

TEST(StatusFile, StaleStopping) {
    ScopedFakeClock fake;
    MainWindow window({}, true);
    const struct {
        const char* state;
        const char* stamp;
        bool stale;
    } cases[] = {
        {"stopping", "2025-03-01T14:03:08+08:00", true},   // 121 s
        {"stopping", "2025-03-01T14:03:09+08:00", false},  // 120 s
        {"stopping", "", false},
        {"running", "2025-03-01T10:00:00+08:00", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window._is_stale_stopping(Json{{"state", c.state}, {"updated_at", c.stamp}}), c.stale)
            << c.state << " " << c.stamp;
    }
}

}  // namespace
}  // namespace vantoro::main_window
