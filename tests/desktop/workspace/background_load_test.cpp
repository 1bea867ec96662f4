// The program's loading order: a window shows its frame at once and reads its project on a
// worker; the overview reads its state and figures the same way and fills its episode grid
// over several event-loop turns.
#include "app/json.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/frame/title_bar.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/wait.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace vantoro::main_window {
namespace {

using vantoro::testing::DialogLog;
using vantoro::testing::FixtureProject;
using vantoro::testing::ScopedProgramRoot;
namespace fs = std::filesystem;

QString bg_text_of(QWidget* page) {
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>()) texts << label->text();
    return texts.join(QLatin1Char('|'));
}

std::string bg_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class BackgroundLoadTest : public ::testing::Test {
protected:
    ScopedProgramRoot root;
    void SetUp() override { MainWindow::set_background_project_reads(true); }
    void TearDown() override {
        MainWindow::set_background_project_reads(false);
        vantoro::testing::flush_deletes();
    }
    fs::path project(const std::string& name, const FixtureProject& spec = {}) {
        return vantoro::testing::write_fixture_project(root.projects() / name, spec);
    }
};

TEST_F(BackgroundLoadTest, TheFrameComesFirstAndThePagesFollowTheReadState) {
    FixtureProject spec;
    spec.clip_episodes = 3;
    const fs::path folder = project("p", spec);
    MainWindow window(QString::fromStdString(folder.string()));
    // Built, not yet read: the folder is known, its records are not; a page says what happens.
    EXPECT_TRUE(window.project_loading());
    EXPECT_EQ(window.state_folder(), folder.string());
    EXPECT_TRUE(window.state_tasks().empty());
    EXPECT_FALSE(window.run_button);
    ASSERT_TRUE(window.live_center);
    EXPECT_TRUE(bg_text_of(window.live_center).contains(QStringLiteral("正在读取项目")));
    EXPECT_FALSE(window.job_timer->isActive());
    window.show();

    ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.project_loading(); }));
    const Json expected = MainWindow::read_project_state(QString::fromStdString(folder.string()), Json::object()).state;
    EXPECT_EQ(window.state["title"], expected["title"]);
    EXPECT_EQ(window.state["step"], 7);
    EXPECT_EQ(window.state_tasks().size(), 24u);
    EXPECT_EQ(window.state["tasks"], expected["tasks"]);
    ASSERT_TRUE(window.run_button);  // the right bar is built from the read state
    EXPECT_FALSE(bg_text_of(window.live_center).contains(QStringLiteral("正在读取项目")));
    EXPECT_EQ(window.center_stack->currentWidget(), window.live_center.data());
    EXPECT_EQ(*window._live_center_signature,
              window._live_signature(window.state_text("status_state"), window.state_step()));
    EXPECT_TRUE(window.windowTitle().contains(QStringLiteral("雪夜归途")));
    vantoro::testing::flush_deletes();
    EXPECT_EQ(window.center_stack->count(), 1);  // the waiting page has gone
}

TEST_F(BackgroundLoadTest, ADamagedProjectFileIsNamedInChineseAndLeftAsItWas) {
    const fs::path folder = project("damaged");
    const std::string broken = "[{\"episode\": 1, \"clip_id\": \"E01_C01\", \"status\": \"completed\"";  // cut short
    { std::ofstream(folder / "06_video_jobs.json", std::ios::binary | std::ios::trunc) << broken; }
    { std::ofstream(folder / "status.json", std::ios::binary | std::ios::trunc) << "{\"state\": "; }
    DialogLog log;
    MainWindow window(QString::fromStdString(folder.string()));
    window.show();
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.project_loading(); }));
    ASSERT_EQ(log.shown.size(), 1u);
    EXPECT_EQ(log.shown[0].title, QStringLiteral("项目文件无法读取"));
    EXPECT_TRUE(log.shown[0].message.contains(QStringLiteral("06_video_jobs.json")));
    EXPECT_TRUE(log.shown[0].message.contains(QStringLiteral("status.json")));
    EXPECT_TRUE(log.shown[0].message.contains(QStringLiteral("未被改动")));
    // Read as absent, written over by nothing.
    EXPECT_TRUE(window.state_tasks().empty());
    EXPECT_EQ(window.state["status_state"], "idle");
    EXPECT_EQ(bg_bytes(folder / "06_video_jobs.json"), broken);
    EXPECT_EQ(bg_bytes(folder / "status.json"), "{\"state\": ");
}

TEST_F(BackgroundLoadTest, AHugeProjectFileIsNamedWhileItIsRead) {
    const fs::path folder = project("huge");
    {
        std::ofstream out(folder / "06_video_jobs.json", std::ios::binary | std::ios::trunc);
        const std::string pad(1 << 20, 'x');
        out << "[";
        for (int i = 0; i < 17; ++i) out << (i ? "," : "") << "{\"status\": \"pending\", \"prompt\": \"" << pad << "\"}";
        out << "]";
    }
    MainWindow window(QString::fromStdString(folder.string()));
    const QString text = bg_text_of(window.live_center);
    EXPECT_TRUE(text.contains(QStringLiteral("06_video_jobs.json"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("约 17 MB"))) << text.toStdString();
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.project_loading(); }));
    EXPECT_EQ(window.state_tasks().size(), 17u);
}

TEST_F(BackgroundLoadTest, TheOverviewIsReadOnAWorkerAndItsGridFilledInBatches) {
    FixtureProject spec;
    spec.clip_episodes = 5;
    spec.clips_per_episode = 5;
    const fs::path folder = project("overview", spec);
    MainWindow window(QString::fromStdString(folder.string()));
    window.resize(1536, 960);
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.project_loading(); }));
    window.state["tasks"] = Json::array();  // a reload brings the records back
    window.show_overview();
    EXPECT_TRUE(window.title_bar->overview_button->isChecked());
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return window.overview_center != nullptr; }));
    EXPECT_EQ(window.center_stack->currentWidget(), window.overview_center.data());
    EXPECT_EQ(window.state_tasks().size(), 25u);
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("可播放剧集")]->text(), QStringLiteral("2 / 48"));

    // A long series: the first rows at once, the rest on later turns, in order.
    window.state["episodes"] = 700;
    QScrollArea* page = window._overview_center();
    const auto episode_buttons = [page] {
        int count = 0;
        for (QPushButton* b : page->findChildren<QPushButton*>()) {
            bool digits = false;
            b->text().toInt(&digits);
            if (digits) ++count;
        }
        return count;
    };
    EXPECT_EQ(episode_buttons(), 80);
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return episode_buttons() == 700; }));
    bool found_last = false;
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("700")) found_last = !b->isEnabled() && b->toolTip() == QStringLiteral("尚未生成");
    }
    EXPECT_TRUE(found_last);
    delete page;

    // Left before the reply arrives: the reply does not pull the overview back to the front.
    window.show_live_progress();
    window.show_overview();
    window.show_live_progress();
    vantoro::testing::wait_until([] { return false; }, 300);
    EXPECT_EQ(window.center_stack->currentWidget(), window.live_center.data());
}

int bg_cancelled(const Json& records) {
    int count = 0;
    for (const Json& record : records) count += record.value("status", Json()) == "cancelled" ? 1 : 0;
    return count;
}

// Every file and folder of `folder` (and the folder) an hour old: stamps that are settled.
void bg_settle(const fs::path& folder, fs::file_time_type when) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) fs::last_write_time(entry.path(), when);
    fs::last_write_time(folder, when);
}

TEST_F(BackgroundLoadTest, TheOverviewReadsTheClipListAndCountsItsFiguresOncePerChange) {
    FixtureProject spec;
    spec.clip_episodes = 5;
    spec.clips_per_episode = 5;
    const fs::path folder = project("figures", spec);
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    bg_settle(folder, hour_ago);
    MainWindow window(QString::fromStdString(folder.string()));
    window.resize(1536, 960);
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.project_loading(); }));
    ASSERT_EQ(fs::last_write_time(folder / "06_video_jobs.json"), hour_ago);  // the load wrote nothing
    const auto open_overview = [&window] {
        QPointer<QScrollArea> before = window.overview_center;
        window.show_overview();
        return vantoro::testing::wait_until([&] {
            return window.overview_center && window.overview_center != before &&
                   window.center_stack->currentWidget() == window.overview_center.data();
        });
    };
    const auto clips_done = [&window] { return window.overview_video_labels[QStringLiteral("已生成片段")]->text(); };

    // The load counted the figures with the records in hand: opening costs no count and no
    // read of the list, again and again.
    const int counted = MainWindow::overview_figure_computations();
    ASSERT_TRUE(open_overview());
    const QString shown = clips_done();
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("可播放剧集")]->text(), QStringLiteral("2 / 48"));
    EXPECT_EQ(window.state_tasks().size(), 25u);
    ASSERT_TRUE(open_overview());
    EXPECT_EQ(MainWindow::overview_figure_computations(), counted);
    EXPECT_EQ(clips_done(), shown);

    // One completed record becomes cancelled (same size). While the list keeps its time stamp
    // it counts as unchanged; once the stamp moves, the list is read again and counted anew.
    const fs::path list = folder / "06_video_jobs.json";
    std::string text = bg_bytes(list);
    const auto at = text.find("\"completed\"");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 11, "\"cancelled\"");
    {
        std::ofstream out(list, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::last_write_time(list, hour_ago);
    ASSERT_TRUE(open_overview());
    EXPECT_EQ(MainWindow::overview_figure_computations(), counted);
    EXPECT_EQ(clips_done(), shown);
    EXPECT_EQ(bg_cancelled(window.state_tasks()) + 1, bg_cancelled(storage::read_json(list, Json::array())));

    fs::last_write_time(list, hour_ago + std::chrono::seconds(5));
    ASSERT_TRUE(open_overview());
    EXPECT_EQ(MainWindow::overview_figure_computations(), counted + 1);
    EXPECT_EQ(clips_done(), QString::number(shown.toInt() - 1));
    EXPECT_EQ(bg_cancelled(window.state_tasks()), bg_cancelled(storage::read_json(list, Json::array())));
    ASSERT_TRUE(open_overview());
    EXPECT_EQ(MainWindow::overview_figure_computations(), counted + 1);
}

// The page of a background read comes to the front only while it is still wanted; the page
// shown until then stays in front meanwhile.
TEST_F(BackgroundLoadTest, AnOverviewLeftBeforeItsPageIsReadyIsNotShown) {
    FixtureProject spec;
    spec.episodes = 300;
    const fs::path folder = project("staged", spec);
    MainWindow window(QString::fromStdString(folder.string()));
    window.resize(1536, 960);
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return !window.project_loading(); }));
    window.show_overview();
    // The page exists before it is shown: leave on the first turn it is there.
    QElapsedTimer waited;
    waited.start();
    while (!window._overview_staged && waited.elapsed() < 20000) QCoreApplication::processEvents();
    ASSERT_TRUE(window._overview_staged);
    QPointer<QScrollArea> staged = window._overview_staged;
    EXPECT_EQ(window.center_stack->currentWidget(), window.live_center.data());
    window.show_live_progress();
    vantoro::testing::wait_until([&] { return staged.isNull(); });
    vantoro::testing::flush_deletes();
    EXPECT_TRUE(staged.isNull());
    EXPECT_EQ(window.center_stack->currentWidget(), window.live_center.data());
    EXPECT_FALSE(window.overview_center);

    // Opened and left alone: shown with its first rows, the rest following.
    window.show_overview();
    ASSERT_TRUE(vantoro::testing::wait_until([&] {
        return window.overview_center && window.center_stack->currentWidget() == window.overview_center.data();
    }));
    const auto buttons = [&window] {
        int count = 0;
        for (QPushButton* b : window.overview_center->findChildren<QPushButton*>()) {
            bool digits = false;
            b->text().toInt(&digits);
            if (digits) ++count;
        }
        return count;
    };
    auto* table = window.overview_center->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);  // the task queue is there when the page is shown
    EXPECT_EQ(table->rowCount(), static_cast<int>(std::min<size_t>(20, window.state_tasks().size())));
    const int episodes = static_cast<int>(window.state["episodes"].get<std::int64_t>());
    ASSERT_GT(episodes, 160);
    EXPECT_GE(buttons(), 80);
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return buttons() == episodes; }));
    EXPECT_EQ(window.center_stack->count(), 2);  // the live page and one overview page
}

// "本窗打开" on the program's loading order: the new window reads its folder after its first
// frame, and the notice that confirms the switch names the project as read, not the folder.
TEST_F(BackgroundLoadTest, TheOpenedNoticeNamesTheProjectAsRead) {
    struct Case {
        const char* mode;  // config.json generation_mode, "" for none
        QString button;
    };
    const Case cases[] = {{"full", QStringLiteral("生成全部")}, {"", QStringLiteral("生成样片")}};
    FixtureProject small;
    small.title = "甲";
    small.clip_episodes = 1;
    const fs::path first_folder = project("甲_20250301_090000", small);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        FixtureProject spec;
        spec.title = "逆光";
        spec.last_step = 5;
        spec.clip_episodes = 0;
        spec.films = 0;
        spec.state = "cancelled";
        spec.stage = "资产库生成";
        spec.step = 5;
        spec.progress = 60;
        spec.message = "已停止";
        const fs::path folder = project(std::string("逆光_20250301_101500") + (*c.mode ? "" : "_b"), spec);
        Json config = {{"title", "逆光"}};
        if (*c.mode) config["generation_mode"] = c.mode;
        storage::write_json(folder / "config.json", config);
        fs::remove(folder / "00_adapted_novel.json");

        auto* first = new MainWindow(QString::fromStdString(first_folder.string()));
        first->show();
        ASSERT_TRUE(vantoro::testing::wait_until([&] { return !first->project_loading(); }));
        DialogLog log;
        first->_open_project_here(QString::fromStdString(folder.string()));
        QPointer<MainWindow> second = first->_replacement;
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->project_loading());  // still reading: nothing is said yet
        EXPECT_TRUE(log.shown.empty());
        ASSERT_TRUE(vantoro::testing::wait_until([&] { return !log.shown.empty(); }));
        ASSERT_EQ(log.shown.size(), 1u);
        EXPECT_EQ(log.shown[0].title, QStringLiteral("工程已打开"));
        EXPECT_EQ(log.shown[0].message,
                  QStringLiteral("逆光\n第 5 步 · 资产库生成\n\n检查点全部保留，可直接点「") + c.button + QStringLiteral("」。"));
        EXPECT_FALSE(second->project_loading());
        EXPECT_EQ(second->state["title"], "逆光");
        second->close();
        second->deleteLater();
        first->deleteLater();
        vantoro::testing::flush_deletes();
    }
}

}  // namespace
}  // namespace vantoro::main_window
