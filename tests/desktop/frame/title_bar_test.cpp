#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/title_bar.h"
#include "desktop/platform.h"
#include "tests/desktop/frame/helpers.h"
#include "tests/support/desktop/asked_questions.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vantoro::main_window {
namespace {

using vantoro::testing::send_mouse;

class TitleBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>(QString(), true);
        window->show();
        window->move(100, 100);
        bar = window->title_bar;
    }
    std::unique_ptr<MainWindow> window;
    TitleBar* bar = nullptr;
};

TEST_F(TitleBarTest, ShowsBrandNameAndTagline) {
    const auto labels = bar->findChildren<QLabel*>();
    ASSERT_GE(labels.size(), 3);
    EXPECT_FALSE(labels[0]->pixmap().isNull());
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Vantoro"));
    EXPECT_EQ(labels[1]->objectName(), QStringLiteral("brand"));
    EXPECT_EQ(labels[2]->text(), QStringLiteral("│  智能创作 · 批量生成 · 连续性控制 · 一键成片"));
    EXPECT_EQ(labels[2]->objectName(), QStringLiteral("muted"));
    EXPECT_EQ(bar->objectName(), QStringLiteral("topbar"));
    EXPECT_EQ(bar->height(), 58);
    EXPECT_EQ(bar->overview_button->text(), QStringLiteral("项目总览"));
    EXPECT_EQ(bar->config_button->text(), QStringLiteral("配置"));
    EXPECT_EQ(bar->restart_button->toolTip(), QStringLiteral("重启软件并重新加载当前项目"));
    EXPECT_EQ(bar->max_button->size(), QSize(40, 36));
}

TEST_F(TitleBarTest, LeftDragMovesTheWindowOtherButtonsDoNot) {
    const QPoint start = window->frameGeometry().topLeft();
    send_mouse(bar, QEvent::MouseButtonPress, start + QPoint(300, 30), Qt::RightButton, Qt::RightButton);
    send_mouse(bar, QEvent::MouseMove, start + QPoint(400, 90), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(window->frameGeometry().topLeft(), start);

    send_mouse(bar, QEvent::MouseButtonPress, start + QPoint(300, 30), Qt::LeftButton, Qt::LeftButton);
    send_mouse(bar, QEvent::MouseMove, start + QPoint(340, 80), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window->frameGeometry().topLeft(), start + QPoint(40, 50));

    // A right release during the drag ends it although the left button is still held.
    send_mouse(bar, QEvent::MouseButtonPress, start + QPoint(340, 80), Qt::RightButton,
               Qt::LeftButton | Qt::RightButton);
    send_mouse(bar, QEvent::MouseButtonRelease, start + QPoint(340, 80), Qt::RightButton, Qt::LeftButton);
    EXPECT_FALSE(bar->drag_offset().has_value());
    send_mouse(bar, QEvent::MouseMove, start + QPoint(500, 300), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(window->frameGeometry().topLeft(), start + QPoint(40, 50));
}

TEST_F(TitleBarTest, DoubleClickMaximisesAndRestoresWithTheMatchingIcon) {
    ASSERT_FALSE(window->isMaximized());
    send_mouse(bar, QEvent::MouseButtonDblClick, QPoint(400, 130), Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(window->isMaximized());
    const QImage restore_icon = bar->max_button->icon().pixmap(18, 18).toImage();
    send_mouse(bar, QEvent::MouseButtonDblClick, QPoint(400, 130), Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(window->isMaximized());
    const QImage maximize_icon = bar->max_button->icon().pixmap(18, 18).toImage();
    EXPECT_NE(restore_icon, maximize_icon);
    bar->max_button->click();
    EXPECT_TRUE(window->isMaximized());
    bar->max_button->click();
    EXPECT_FALSE(window->isMaximized());
}

TEST_F(TitleBarTest, DraggingAMaximisedWindowRestoresItUnderTheCursor) {
    bar->toggle_max();
    ASSERT_TRUE(window->isMaximized());
    const QPoint press = window->frameGeometry().topLeft() + QPoint(window->width() - 60, 30);
    send_mouse(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    const QPoint cursor = press + QPoint(5, 10);
    send_mouse(bar, QEvent::MouseMove, cursor, Qt::NoButton, Qt::LeftButton);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(*bar->drag_offset(), QPoint(window->width() / 2, 24));
    EXPECT_EQ(window->frameGeometry().topLeft(), cursor - QPoint(window->width() / 2, 24));
}

TEST_F(TitleBarTest, CloseButtonClosesOnlyItsOwnWindow) {
    MainWindow other(QString(), true);
    other.show();
    PushButton* close = bar->findChildren<PushButton*>().last();
    close->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(other.isVisible());
}

// ---- restart --------------------------------------------------------------------------

struct Shown {
    QString title;
    QString message;
};

class RestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<MainWindow>(QString(), true);
        _append_window(window.get());
        platform::set_detached_starter([this](const QString& program, const QStringList& args,
                                              const QString& workdir, QString* error) {
            started.push_back(QStringList{program} + args);
            started_in = workdir;
            if (!start_error.isEmpty()) {
                *error = start_error;
                return false;
            }
            return true;
        });
        set_application_quitter([this] { ++quits; });
    }
    void TearDown() override {
        platform::set_detached_starter(nullptr);
        set_application_quitter(nullptr);
    }

    // Answers confirmations with `answer` and records every dialog's title and message.
    DialogRunner answering(bool answer) {
        return [this, answer](QDialog& dialog) {
            const vantoro::testing::AskedQuestion asked = vantoro::testing::describe_dialog(dialog);
            shown.push_back({asked.title, asked.message});
            return answer ? QDialog::Accepted : QDialog::Rejected;
        };
    }

    std::unique_ptr<MainWindow> window;
    std::vector<QStringList> started;
    QString started_in;
    QString start_error;
    int quits = 0;
    std::vector<Shown> shown;
};

TEST_F(RestartTest, IsRefusedWhileAnyWindowOfTheProcessRunsAJob) {
    MainWindow other(QString(), true);
    _append_window(&other);
    other.active_job_id = QStringLiteral("job-1");
    ScopedDialogRunner runner(answering(true));
    window->_restart_app();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("请先停止生成"));
    EXPECT_EQ(shown[0].message, QStringLiteral("当前还有任务在生成，请先点停止按钮，再重启软件。"));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(quits, 0);

    other.active_job_id.clear();
    window->active_job_id = QStringLiteral("job-2");
    shown.clear();
    window->_restart_app();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("请先停止生成"));
    EXPECT_TRUE(started.empty());

    // A window that is not (yet) in the process's list still guards its own run.
    window->active_job_id.clear();
    MainWindow lone(QString(), true);
    lone.active_job_id = QStringLiteral("job-3");
    shown.clear();
    lone._restart_app();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("请先停止生成"));
    EXPECT_TRUE(started.empty());
}

TEST_F(RestartTest, DeclinedConfirmationChangesNothing) {
    ScopedDialogRunner runner(answering(false));
    window->_restart_app();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, QStringLiteral("重启软件"));
    EXPECT_EQ(shown[0].message,
              QStringLiteral("将关闭软件并重新打开，自动加载当前项目。\n现有生成进度已保存，不会丢失。"));
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(quits, 0);
}

TEST_F(RestartTest, StartsTheProgramOnTheSameProjectThenQuits) {
    window->state["folder"] = "/data/projects/雪夜_1234abcd";
    ScopedDialogRunner runner(answering(true));
    window->_restart_app();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (QStringList{platform::executable_path(), QStringLiteral("/data/projects/雪夜_1234abcd")}));
    EXPECT_FALSE(started_in.isEmpty());
    EXPECT_EQ(quits, 1);

    // No project, however the state spells it: a command line without a folder.
    for (const Json& none : {Json(""), Json(nullptr), Json::array()}) {
        started.clear();
        window->state["folder"] = none;
        window->_restart_app();
        ASSERT_EQ(started.size(), 1u) << none.dump();
        EXPECT_EQ(started[0], QStringList{platform::executable_path()});
    }
    started.clear();
    window->state = Json::array();
    window->_restart_app();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], QStringList{platform::executable_path()});
}

TEST_F(RestartTest, AFailedStartIsReportedAndTheWindowStays) {
    start_error = QStringLiteral("权限不足");
    ScopedDialogRunner runner(answering(true));
    window->_restart_app();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, QStringLiteral("重启失败"));
    EXPECT_EQ(shown[1].message, QStringLiteral("无法重新启动软件：权限不足"));
    EXPECT_EQ(quits, 0);
}

TEST(RestartDetached, ARealStartOfAMissingProgramFailsWithAReason) {
    QString error;
    EXPECT_FALSE(platform::start_detached(QStringLiteral("/no/such/program"), {}, QStringLiteral("/"), &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace vantoro::main_window
