/*
 * Drives the project list dialog and the main window that opens it, using three small projects
 * written under a scoped program root. The dialog fills its table asynchronously, so tests wait on
 * listed() before reading rows or choosing one. Notices and confirmations land in a
 * testing::DialogLog, which also supplies the answers and can run a callback on the browser dialog
 * in place of a user. The last test chains windows: each one opens or is replaced by the next, so
 * its steps depend on the state left by those before.
 */
#include "desktop/main_window/widgets/gauges.h"
#include "tests/support/desktop/paths.h"
#include "desktop/main_window/frame/project_browser.h"
#include "desktop/main_window/frame/title_bar.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/wait.h"

#include "app/settings_members.h"
#include "app/storage.h"
#include "desktop/project_config_members.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

using testing::FixtureProject;
using testing::ScopedProgramRoot;
using testing::write_fixture_project;
namespace fs = std::filesystem;

using vantoro::testing::q;
using vantoro::testing::wait_until;

// Matches the visible text exactly and returns the first hit, or nullptr if there is none. Callers
// click the result directly, so the text they pass has to be that of an existing button.
QPushButton* button(QDialog& dialog, const QString& text) {
    for (auto* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

// Gives each test three projects that differ in step and state: alpha completed at step 3, beta
// cancelled at step 5 with no stage, gamma with the fixture defaults. Expected texts in the tests
// are derived from these values.
class BrowserTest : public ::testing::Test {
protected:
    // Declared before the paths because SetUp() builds them below root.projects().
    ScopedProgramRoot root;
    fs::path a, b, c;
    void SetUp() override {
        a = write_fixture_project(root.projects() / "alpha", FixtureProject{.title = "甲", .last_step = 3, .state = "completed", .stage = "全剧大纲", .step = 3});
        b = write_fixture_project(root.projects() / "beta", FixtureProject{.title = "乙", .last_step = 5, .state = "cancelled", .stage = "", .step = 5});
        c = write_fixture_project(root.projects() / "gamma", FixtureProject{.title = "丙"});
        // The ages fix the order of the list, which puts the youngest first: gamma (1), beta (2),
        // alpha (3). Without distinct ages the order of the titles could not be checked.
        testing::age(a, 3);
        testing::age(b, 2);
        testing::age(c, 1);
    }
    void TearDown() override {
        // A test may install an opener that captures its own local variables by reference, so it
        // must be gone before the next test runs.
        set_folder_opener(nullptr);
        testing::flush_deletes();
    }
};

TEST_F(BrowserTest, TheListMarksTheOpenProjectAndRefusesActionsWithoutAChoice) {
    testing::DialogLog log;
    // The trailing slash makes the folder differ as a string from the one in the table, yet the
    // row still has to be recognised as the open project.
    ProjectManagerDialog dialog(nullptr, q(b) + QStringLiteral("/"));
    ASSERT_TRUE(wait_until([&] { return dialog.listed(); }));
    ASSERT_EQ(dialog.table->rowCount(), 3);
    // No row is chosen at first, not even the marked one. The three clicks further down rely on
    // this to reach the refusal.
    EXPECT_EQ(dialog.table->currentRow(), -1);
    int marked_row = -1;
    for (int r = 0; r < 3; ++r) {
        const bool marked = dialog.table->item(r, 0)->toolTip() == QStringLiteral("当前窗口正在打开的工程");
        if (marked) marked_row = r;
        for (int col = 0; col < 6; ++col) {
            // Compares two booleans, so it checks both directions: the marked row has the colour
            // in all six columns, and an unmarked row has it in none.
            EXPECT_EQ(dialog.table->item(r, col)->background().color() == QColor(QStringLiteral("#2a3a1f")), marked);
        }
    }
    ASSERT_GE(marked_row, 0);
    // Column 5 holds the folder and serves as the row's key in these tests. Column 0 holds the
    // title, 1 the progress, 2 the state and 3 the cost.
    EXPECT_EQ(dialog.table->item(marked_row, 5)->text(), q(b));
    // However the column cuts a folder, its whole path is on hover.
    for (int r = 0; r < 3; ++r) {
        EXPECT_TRUE(dialog.table->item(r, 5)->toolTip().startsWith(dialog.table->item(r, 5)->text()));
    }
    EXPECT_EQ(dialog.table->item(marked_row, 1)->text(), QStringLiteral("第5步 · 98%"));
    EXPECT_EQ(dialog.table->item(marked_row, 2)->text(), QStringLiteral("已停止"));
    EXPECT_EQ(dialog.table->item(marked_row, 3)->text(), QStringLiteral("¥0.500（40次）"));

    // Both signals feed one list, so comparing it with a single entry later also proves that the
    // other signal stayed silent.
    QStringList emitted;
    QObject::connect(&dialog, &ProjectManagerDialog::openHere, [&](const QString& f) { emitted << f; });
    QObject::connect(&dialog, &ProjectManagerDialog::openNew, [&](const QString& f) { emitted << f; });
    // Each of the three buttons must give its own notice, hence exactly three entries and no
    // signal.
    for (const char* text : {"本窗打开", "新窗打开", "查看目录"}) button(dialog, QString::fromUtf8(text))->click();
    ASSERT_EQ(log.shown.size(), 3u);
    for (const auto& s : log.shown) {
        EXPECT_EQ(s.title, QStringLiteral("未选择工程"));
        EXPECT_EQ(s.message, QStringLiteral("请先在列表中选择一个工程。"));
    }
    EXPECT_TRUE(emitted.isEmpty());

    // Viewing a folder goes through the opener; a failure is told with the folder.
    QStringList opened;
    set_folder_opener([&](const QString& f) {
        opened << f;
        // Returning false plays the part of a file manager that could not be started. The call is
        // recorded first, so the folder passed can be checked as well.
        return false;
    });
    dialog.table->setCurrentCell(marked_row, 2);
    button(dialog, QStringLiteral("查看目录"))->click();
    EXPECT_EQ(opened, QStringList{q(b)});
    ASSERT_EQ(log.shown.size(), 4u);
    EXPECT_EQ(log.shown[3].title, QStringLiteral("打开失败"));
    EXPECT_EQ(log.shown[3].message, QStringLiteral("无法在文件管理器中打开：") + q(b));
    // A failed opener must not accept the dialog: the result is still its initial 0, and the user
    // can go on choosing.
    EXPECT_EQ(dialog.result(), 0);

    // A double click opens the row here and closes the dialog with one signal.
    emit dialog.table->cellDoubleClicked(marked_row, 4);
    EXPECT_EQ(emitted, QStringList{q(b)});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(BrowserTest, AnEmptyListSaysSo) {
    // Removes the whole projects folder, so the dialog has to treat a missing folder as an empty
    // list and still reach listed().
    fs::remove_all(root.projects());
    ProjectManagerDialog dialog;
    ASSERT_TRUE(wait_until([&] { return dialog.listed(); }));
    EXPECT_EQ(dialog.table->rowCount(), 0);
    // The dialog is never shown, so isVisible() would be false for its labels. isVisibleTo() asks
    // whether the label would appear if the dialog did.
    bool found = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        found |= label->text() == QStringLiteral("还没有工程。请先导入小说创建项目。") && label->isVisibleTo(&dialog);
    EXPECT_TRUE(found);
    EXPECT_FALSE(open_folder(q(root / "missing")));  // the default opener refuses a missing folder
}

// A config.json that holds a whole novel, written by another program a while ago.
void store_novel(const fs::path& project) {
    // The line takes 79 bytes in UTF-8: 26 characters of three bytes and a newline. The loop below
    // passes 2 MiB (2,097,152 bytes) after 26,547 copies, at 2,097,213 bytes.
    const std::string line = "\u3000\u3000床前明月光，疑是地上霜。举头望明月，低头思故乡。\n";
    std::string novel;
    while (novel.size() < (2u << 20)) novel += line;
    // A failing ASSERT returns from this helper only; the calling test would carry on.
    ASSERT_EQ(storage::set_members(project / "config.json", Json{{"source_text", novel}}), storage::MembersWrite::Written);
    // Must follow the write, which would otherwise leave the file with the current time.
    fs::last_write_time(project / "config.json", fs::file_time_type::clock::now() - std::chrono::seconds(10));
}

TEST_F(BrowserTest, TheListIsReadOffTheGuiThreadAndArrivesWholeInAnOpenDialog) {
    store_novel(a);
    // Writing the novel changed the file's time, so alpha is aged again to keep its place at the
    // end of the list.
    testing::age(a, 3);
    // Taken after the setup, so that the difference to the later counts comes from the dialogs
    // alone.
    const auto before = project_config::read_counts(a);
    // Lists closed before their rows arrive hear nothing; the next one fills.
    for (int n = 0; n < 3; ++n) std::make_unique<ProjectManagerDialog>().reset();
    ProjectManagerDialog dialog;
    ASSERT_TRUE(wait_until([&] { return dialog.listed(); }));
    ASSERT_EQ(dialog.table->rowCount(), 3);
    QStringList titles;
    for (int r = 0; r < 3; ++r) titles << dialog.table->item(r, 0)->text();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("丙"), QStringLiteral("乙"), QStringLiteral("甲")}));
    const auto after = project_config::read_counts(a);
    // Shows that the config really was parsed in between. Without it, the unchanged GUI thread
    // count below would also hold if nothing had been read.
    EXPECT_GT(after.parses, before.parses);
    EXPECT_EQ(after.on_gui_thread, before.on_gui_thread) << "config.json was parsed on the GUI thread";
}

// The keys of the list as a keyboard user presses them on a chosen row: Tab and Shift+Tab go
// on to the dialog's buttons, Enter opens the row here.
TEST_F(BrowserTest, TheKeyboardLeavesTheTableAndEnterOpensTheChosenRow) {
    // One key press and its expected effect; the name only labels a failure.
    struct Row {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool opens;  // else the focus leaves the table for a button of the dialog
    };
    const Row rows[] = {
        {"Tab", Qt::Key_Tab, Qt::NoModifier, false},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, false},
        {"Return", Qt::Key_Return, Qt::NoModifier, true},
        {"Enter of the keypad", Qt::Key_Enter, Qt::KeypadModifier, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::DialogLog log;
        // Built anew for each key, since Return and Enter accept the dialog and end its use.
        ProjectManagerDialog dialog;
        QStringList opened;
        QObject::connect(&dialog, &ProjectManagerDialog::openHere, [&](const QString& f) { opened << f; });
        // The prefix keeps the two signals apart: opening in a new window would give "new:" plus
        // the folder and fail the comparison below.
        QObject::connect(&dialog, &ProjectManagerDialog::openNew, [&](const QString& f) { opened << QStringLiteral("new:") + f; });
        dialog.show();
        dialog.activateWindow();
        // Keyboard focus exists only in an active window, so waiting for the rows alone would not
        // be enough for the hasFocus() check.
        ASSERT_TRUE(wait_until([&] { return dialog.listed() && dialog.isActiveWindow(); }));
        int chosen = -1;
        for (int r = 0; r < dialog.table->rowCount(); ++r) {
            if (dialog.table->item(r, 5)->text() == q(b)) chosen = r;
        }
        ASSERT_GE(chosen, 0);
        dialog.table->setFocus();
        dialog.table->setCurrentCell(chosen, 0);
        ASSERT_TRUE(wait_until([&] { return dialog.table->hasFocus(); }));
        QKeyEvent press(QEvent::KeyPress, row.key, row.modifiers);
        // sendEvent() delivers the key before it returns, so the results can be read straight
        // away.
        QApplication::sendEvent(dialog.table, &press);
        if (row.opens) {
            EXPECT_EQ(opened, QStringList{q(b)});
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
        } else {
            EXPECT_TRUE(opened.isEmpty());
            EXPECT_NE(qobject_cast<QPushButton*>(QApplication::focusWidget()), nullptr);
            EXPECT_TRUE(dialog.isAncestorOf(QApplication::focusWidget()));
            // By default a table uses Tab to step through its cells. The unchanged row shows that
            // the key left the table instead of moving the choice.
            EXPECT_EQ(dialog.table->currentRow(), chosen);
        }
        EXPECT_TRUE(log.shown.empty());
        dialog.hide();
    }
}

// The cost of a project of thousands of calls is read whole on a laptop screen.
TEST_F(BrowserTest, TheCostColumnHoldsItsWholeText) {
    std::string ledger = "[";
    // The first entry gets no separator, which keeps the array valid JSON. 3000 entries of 0.0125
    // add up to 37.5, shown as ¥37.500.
    for (int n = 0; n < 3000; ++n) ledger += std::string(n ? ", " : "") + R"({"cost_cny": 0.0125})";
    testing::write_file(a / "cost_ledger.json", ledger + "]");
    ProjectManagerDialog dialog;
    dialog.resize(1160, 600);
    dialog.show();
    ASSERT_TRUE(wait_until([&] { return dialog.listed(); }));
    for (int r = 0; r < dialog.table->rowCount(); ++r) {
        if (dialog.table->item(r, 5)->text() != q(a)) continue;
        const QString text = dialog.table->item(r, 3)->text();
        EXPECT_EQ(text, QStringLiteral("¥37.500（3000次）"));
        // Measured in the table's own font, with 8 pixels to spare for the cell's margins, so the
        // check holds whatever font the machine has.
        EXPECT_GE(dialog.table->columnWidth(3), dialog.table->fontMetrics().horizontalAdvance(text) + 8);
    }
}

// Picks the row of `folder` in the browser and presses `choice`.
std::function<int(QDialog&)> choose(const fs::path& folder, const QString& choice) {
    // Captures copies, because the callback runs later, when the arguments of choose() may be
    // gone. The cast requires that the dialog handed in is a ProjectManagerDialog. If the rows do
    // not arrive in time, it reports Rejected without pressing anything.
    return [folder, choice](QDialog& dialog) {
        auto& browser = static_cast<ProjectManagerDialog&>(dialog);
        if (!wait_until([&] { return browser.listed(); })) return static_cast<int>(QDialog::Rejected);
        for (int r = 0; r < browser.table->rowCount(); ++r) {
            if (browser.table->item(r, 5)->text() == q(folder)) browser.table->setCurrentCell(r, 0);
        }
        button(dialog, choice)->click();
        return dialog.result();
    };
}

TEST_F(BrowserTest, AUserOpensProjectsHereAndInANewWindowThenStartsANewOne) {
    // `vantoro <folder>`: the window shows the project at its step.
    auto* first = new MainWindow(q(a));
    first->show();
    // Registers the first window by hand; those opened through _open_project() turn up at the back
    // of _windows() without such a call.
    _append_window(first);
    EXPECT_EQ(first->state["step"], 3);
    // step_widgets counts from zero, so index 2 is the row of step 3.
    EXPECT_TRUE(first->step_widgets[2].row->available());

    // The sidebar opens an available review.
    QWidget* row2 = first->step_widgets[1].row;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), row2->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row2, &press);
    // Only the view moves: the project stands at step 3 while step 2 is being looked at.
    EXPECT_EQ(first->viewing_step, 2);
    EXPECT_EQ(first->center_stack->currentWidget(), first->review_center.data());

    // The browser opens the second project here.
    testing::DialogLog log;
    log.browser = choose(b, QStringLiteral("本窗打开"));
    // Later counts are relative to this one, so windows already in the list do not matter.
    const size_t listed = _windows().size();
    first->_open_project();
    MainWindow* second = first->_replacement;
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    // The count grows by one although the first window is now hidden: being replaced does not take
    // a window off the list.
    EXPECT_EQ(_windows().size(), listed + 1);
    EXPECT_EQ(_windows().back(), second);
    EXPECT_EQ(second->state["folder"], b.string());
    ASSERT_EQ(log.shown.size(), 1u);
    EXPECT_EQ(log.shown[0].title, QStringLiteral("工程已打开"));
    EXPECT_EQ(log.shown[0].message, QStringLiteral("乙\n第 5 步 · 就绪\n\n检查点全部保留，可直接点「生成样片」。"));

    // ... and a third in a new window, which this window survives.
    log.browser = choose(c, QStringLiteral("新窗打开"));
    second->_open_project();
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(_windows().size(), listed + 2);
    MainWindow* third = _windows().back();
    EXPECT_EQ(third->state["folder"], c.string());
    EXPECT_TRUE(third->isVisible());

    // While this window runs a job it says so, opens only new windows and refuses to switch.
    second->active_job_id = QStringLiteral("job-1");
    // Emptied so that the indices below count from this step on.
    log.shown.clear();
    log.browser = choose(a, QStringLiteral("本窗打开"));
    second->_open_project();
    // The first notice comes before the list and explains the limits; the second follows the
    // choice to open here and refuses it.
    ASSERT_EQ(log.shown.size(), 2u);
    EXPECT_EQ(log.shown[0].title, QStringLiteral("请先停止生成"));
    EXPECT_EQ(log.shown[0].message,
              QStringLiteral("当前窗口还有任务在生成，请先停止再切换工程；也可以在列表中选「在新窗口打开」。"));
    EXPECT_EQ(log.shown[1].message, QStringLiteral("当前窗口还有任务在生成，请先停止再切换工程。"));
    EXPECT_TRUE(second->isVisible());
    log.browser = choose(a, QStringLiteral("新窗打开"));
    second->_open_project();
    EXPECT_EQ(_windows().size(), listed + 3);
    EXPECT_TRUE(second->isVisible());

    // 新建项目 is refused during the run, then confirmed: a blank workspace replaces the window.
    log.shown.clear();
    second->_new_project();
    ASSERT_EQ(log.shown.size(), 1u);
    EXPECT_EQ(log.shown[0].message, QStringLiteral("当前还有任务在生成，请先点停止按钮，再新建项目。"));
    // With the job id still set, _new_project() would stop at the refusal and never ask for
    // confirmation.
    second->active_job_id.clear();
    log.answer_ = false;
    second->_new_project();
    EXPECT_EQ(log.shown.back().title, QStringLiteral("新建项目"));
    EXPECT_EQ(log.shown.back().message,
              QStringLiteral("【新建项目】清空当前工作区，回到小说上传界面。\n保留：旧项目全部文件（含视频、剧本、分镜）原样留在项目目录 ") +
                  q(b) + QStringLiteral("，可从「打开工程」找回。\n费用：不调用任何模型。"));
    EXPECT_TRUE(second->isVisible());
    // Answering no leaves the window as it was, with no successor. The same call with yes then
    // creates one.
    EXPECT_EQ(second->_replacement, nullptr);
    log.answer_ = true;
    second->_new_project();
    MainWindow* blank = second->_replacement;
    ASSERT_NE(blank, nullptr);
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(blank->isVisible());
    EXPECT_EQ(blank->state["folder"], "");
    EXPECT_EQ(blank->state["step"], 1);
    EXPECT_EQ(_windows().size(), listed + 3);  // held by the old window, not listed

    // In a window without a project the confirmation has no line about kept files.
    log.shown.clear();
    log.answer_ = false;
    blank->_new_project();
    EXPECT_EQ(log.shown.back().message,
              QStringLiteral("【新建项目】清空当前工作区，回到小说上传界面。\n费用：不调用任何模型。"));
    // The blank window is not in _windows(), so the loop below would miss it. Entries there are
    // checked for null before they are closed.
    for (MainWindow* w : {first, second, blank}) w->close();
    for (const auto& w : _windows()) {
        if (w) w->close();
    }
}

}  // namespace
}  // namespace vantoro::main_window
