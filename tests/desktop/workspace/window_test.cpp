/*
 * Builds main windows on fixture project folders, or with no project, and checks what their
 * widgets, timers and signatures show. Most tests follow one path: write the project files,
 * construct the window so that it reads them, then change `window.state` or call an underscore
 * member directly and look at the result. Editing `state` does not redraw a page by itself, so a
 * sync, a tick or a fresh page build follows each edit whose effect on a widget is checked.
 * Replaced pages are deleted later through the event loop, which is why the tests hold them in
 * `QPointer` and flush deletions before expecting them gone. Pages built directly with `_center()`
 * or `_overview_center()` are deleted by the test that asked for them.
 */
#include "app/skill_library.h"
#include "tests/support/desktop/paths.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/gauges.h"
#include "desktop/main_window/widgets/rounded_surface.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/title_bar.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/clip_writes.h"
#include "tests/support/fake_clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vantoro::main_window {
namespace {

using testing::FixtureProject;
using testing::ScopedProgramRoot;
using testing::write_file;
using testing::write_fixture_project;
namespace fs = std::filesystem;

using vantoro::testing::q;

// The texts of every label on a page, joined.
QString page_text(QWidget* page) {
    // The search is recursive and takes hidden labels too. The separator keeps the end of one
    // label and the start of the next from forming a match that no single label contains.
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>()) texts << label->text();
    return texts.join(QLatin1Char('|'));
}

// Delivers the press synchronously, so whatever the row emits has happened by the time this
// returns. No release follows: the row has to react to the press itself. The event can live on the
// stack because `sendEvent` does not take ownership, unlike `postEvent`.
void press(QWidget* row, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), row->mapToGlobal(QPointF(5, 5)), button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(row, &event);
}

// Gives each test its own program root. As a fixture member it is built before the test body and
// outlives the windows declared there, so their project folders exist for as long as they do.
class WindowTest : public ::testing::Test {
protected:
    ScopedProgramRoot root;
    // Writes the fixture files and returns the folder. Call it before constructing the window that
    // should read them; the name becomes the folder name, which the title test relies on.
    fs::path project(const std::string& name, const FixtureProject& spec = {}) {
        return write_fixture_project(root.projects() / name, spec);
    }
    // Runs after the windows of the test body are destroyed but before `root` is, so deletions
    // still queued are carried out while the program folders exist.
    void TearDown() override { testing::flush_deletes(); }
};

TEST_F(WindowTest, OnlyTheExactValueOneSwitchesSafeRenderingOn) {
    // The last value has a leading space: the comparison is exact and does not trim. The variable
    // is set before each window is constructed, since the flag and the shadow are checked straight
    // after construction.
    for (const char* value : {"true", "yes", "0", " 1"}) {
        ::setenv("VD_SAFE_RENDER", value, 1);
        MainWindow window(QString(), true);
        EXPECT_FALSE(window._safe_render) << value;
        EXPECT_NE(window.surface_shadow(), nullptr) << value;
    }
    ::setenv("VD_SAFE_RENDER", "1", 1);
    // With safe rendering on, the surface has no graphics effect at all, rather than one that is
    // merely disabled.
    MainWindow safe(QString(), true);
    EXPECT_TRUE(safe._safe_render);
    EXPECT_EQ(safe.surface()->graphicsEffect(), nullptr);
    EXPECT_EQ(safe.surface_shadow(), nullptr);
    ::unsetenv("VD_SAFE_RENDER");
}

TEST_F(WindowTest, ALiveRunLocksTheWindowAndStartsThePoll) {
    FixtureProject queued;
    queued.last_step = 3;
    queued.state = "queued";
    queued.stage = "全剧大纲";
    queued.progress = 37.9;
    queued.step = 3;
    MainWindow window(q(project("queued", queued)));
    // The percentage is cut off, not rounded: 37.9 gives 37, where rounding would give 38.
    EXPECT_EQ(window._running_percent, 37);
    EXPECT_TRUE(window.job_timer->isActive());
    EXPECT_EQ(window.job_timer->interval(), 800);
    EXPECT_TRUE(window._project_switch_locked);
    EXPECT_FALSE(window.title_bar->config_button->isEnabled());
    // A queued run shares the signature of a running one, so moving from queued to running does
    // not count as a new phase for the live page.
    EXPECT_EQ(*window._live_center_signature, Json::array({"running"}));
    // The heartbeat for remote clips has its interval set from the start but stays stopped,
    // because this project has no detached clips.
    EXPECT_FALSE(window.remote_timer->isActive());
    EXPECT_EQ(window.remote_timer->interval(), 1000);

    // Same progress and step as the queued run, with only the state changed. A run being stopped
    // is still polled and still locks project switching, but it has no running percentage and
    // leaves the configuration button enabled.
    FixtureProject stopping = queued;
    stopping.state = "stopping";
    MainWindow follower(q(project("stopping", stopping)));
    EXPECT_FALSE(follower._running_percent.has_value());
    EXPECT_TRUE(follower.job_timer->isActive());
    EXPECT_TRUE(follower._project_switch_locked);
    EXPECT_TRUE(follower.title_bar->config_button->isEnabled());
    EXPECT_EQ(*follower._live_center_signature, Json::array({"step", 4}));  // stopped at 37.9 %: at least step 4
    EXPECT_FALSE(follower._detached_remote_running().size());

    // A finished run is the counterpart to both cases above: no poll and no lock, even though the
    // recorded step and percentage are the same.
    FixtureProject done = queued;
    done.state = "completed";
    MainWindow idle(q(project("done", done)));
    EXPECT_FALSE(idle.job_timer->isActive());
    EXPECT_FALSE(idle._project_switch_locked);
}

// A toast over the overview (an upload waiting for another program, say) keeps clear of the
// round close button at the foot of the page, at the window's default and minimum sizes.
TEST_F(WindowTest, AToastOverTheOverviewKeepsClearOfItsCloseButton) {
    MainWindow window(QString(), true);
    // The window has to be shown, because `isVisible()` on the close button is false while any of
    // its ancestors is hidden.
    window.show();
    window.show_overview();
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return window.overview_center != nullptr; }));
    for (const QSize size : {QSize(1536, 960), window.minimumSize()}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        // Lets the resize reach the layouts, otherwise the button would be measured at its place
        // for the previous size.
        QCoreApplication::processEvents();
        QWidget* close = window.overview_center->findChild<QWidget*>(QStringLiteral("overviewClose"));
        ASSERT_TRUE(close != nullptr && close->isVisible());
        QWidget* host = window.centralWidget();
        // Held in a `QPointer` so that the later `delete` is harmless if the toast has gone by
        // itself in the meantime: the pointer is then null.
        QPointer<QLabel> toast = MainWindow::_flash_saved(host, QStringLiteral("正在等待另一个程序释放文件…"));
        // A widget's `geometry()` is relative to its parent, so the button's rectangle is mapped
        // into the host's coordinates before the two are compared.
        const QRect button(close->mapTo(host, QPoint(0, 0)), close->size());
        EXPECT_FALSE(button.intersects(toast->geometry()));
        // Pictures are saved only when a folder is named in the environment. The condition waited
        // for is always false, so the wait runs to its full limit while events are still handled.
        if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR")) {
            vantoro::testing::wait_until([&] { return false; }, 300);  // the toast has faded in
            window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/overview-toast-%1.png").arg(size.width()));
        }
        // Removed at once, so the round at the next size does not start with this toast still on
        // the host.
        delete toast.data();
    }
}

TEST_F(WindowTest, TheTitleNamesTheProjectAndItsFolder) {
    const fs::path folder = project("雪夜_20261216", FixtureProject{.last_step = 2});
    MainWindow window(q(folder));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vantoro — 雪夜归途  ·  雪夜_20261216"));
    // A title of blanks and a tab counts as no title and gets the placeholder. The trailing slash
    // added to the folder tests the other half: `fs::path::filename()` is empty for such a path,
    // yet the window title must still name the folder.
    window.state["title"] = "  \t ";
    window.state["folder"] = folder.string() + "/";
    window._update_window_title();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vantoro — 未创建项目  ·  雪夜_20261216"));
    // With the second argument true the window starts blank although a folder is passed: the title
    // names neither project nor folder, while the window still has a bound project.
    MainWindow blank(q(folder), true);
    EXPECT_EQ(blank.windowTitle(), QStringLiteral("Vantoro — 未创建项目"));
    EXPECT_FALSE(blank._bound_project.isEmpty());
}

TEST_F(WindowTest, TheVideoSignatureCountsTasksAndDetachedClips) {
    MainWindow window(QString(), true);
    window.state["tasks"] = Json::array({{{"task_id", "t"}, {"status", "waiting"}, {"remote_status", "RUNNING"}},
                                         {{"status", "completed"}}, "junk"});
    // The last two numbers are the length of the task list and the count of detached clips. All
    // three entries count towards the 3, even the plain string; only the waiting one with a task
    // id counts towards the 1. A change in either number gives a new signature, and so a new page.
    EXPECT_EQ(window._live_signature(QStringLiteral("idle"), 7), Json::array({"video", true, "idle", 3, 1}));
    window.state["tasks"] = Json::array();
    EXPECT_EQ(window._live_signature(QStringLiteral("running"), 7), Json::array({"video", true, "running", 0, 0}));
    EXPECT_EQ(window._live_signature(QStringLiteral("failed"), 5), Json::array({"step", 5}));
    // Before step 7 the page of clips still running remotely stands for them, with their number.
    window.state["tasks"] = Json::array({{{"task_id", "t"}, {"status", "waiting"}, {"remote_status", "RUNNING"}},
                                         {{"task_id", "u"}, {"status", "pending"}}});
    // Both records have a task id and are unfinished, so both count, although the second has no
    // remote status.
    EXPECT_EQ(window._live_signature(QStringLiteral("failed"), 5), Json::array({"remote", 2}));
    // A local run takes precedence over the remote clips: the same two tasks do not show in the
    // signature while the state is running.
    EXPECT_EQ(window._live_signature(QStringLiteral("running"), 5), Json::array({"running"}));
}

TEST_F(WindowTest, SidebarRowsShowTheRunBoundaryAndEmitOnlyWhenAvailable) {
    // Three skills have their text: the footer counts them.
    for (size_t i = 0; i < 3; ++i) write_file(skill_library::SKILLS[i].source(), "技能");
    FixtureProject running;
    running.state = "running";
    running.stage = "逐集剧本 3/48";
    running.step = 4;
    const fs::path folder = project("running", running);
    // Takes away everything step 6 has on disk while the files of step 7 stay. This leaves a gap,
    // so the checks below can tell availability per step from "everything up to the furthest
    // step".
    fs::remove(folder / "05_storyboards_index.json");
    fs::remove_all(folder / "05_storyboards");
    MainWindow window(q(folder));
    EXPECT_EQ(window.state["step"], 7);  // the files reach step 7; the run is at 4
    window._update_step_visual(4, 4);
    const QString done = QString::fromLatin1(MainWindow::STEP_COLOR_DONE);
    const QString expected_icon[] = {QStringLiteral("check"), QStringLiteral("check"), QStringLiteral("check"),
                                     QStringLiteral("script"), QStringLiteral("person"), QStringLiteral("frame"),
                                     QStringLiteral("play")};
    // Steps count from 1 and `step_widgets` from 0, hence the `i - 1`. With the run at step 4,
    // steps 1 to 3 show the check mark and the later ones keep their own icons, even step 7, whose
    // files exist.
    for (int i = 1; i <= 7; ++i) {
        const StepStyle look = window._step_style(i, window.step_widgets[i - 1].icon_name, 4, 4);
        EXPECT_EQ(look.shown_icon, expected_icon[i - 1]) << i;
        EXPECT_EQ(look.icon_color == done, i <= 3) << i;
        // Availability follows the files, not the run: steps 5 and 7 can be opened though they do
        // not look done, and step 6 cannot.
        EXPECT_EQ(window.step_widgets[i - 1].row->available(), i != 6) << i;
    }
    EXPECT_TRUE(window._step_style(4, QStringLiteral("script"), 4, 4).row_style.contains(QStringLiteral("#212b22")));

    // The same folder after the run: steps 5 and 7 look done.
    window.state["status_state"] = "cancelled";
    // The style is worked out from `state` at the time of the call, so changing the status is
    // enough. Once the run no longer limits it, step 5 is judged by its files; step 6 has none and
    // keeps its own icon.
    EXPECT_EQ(window._step_style(5, QStringLiteral("person"), 4).shown_icon, QStringLiteral("check"));
    EXPECT_EQ(window._step_style(6, QStringLiteral("frame"), 4).shown_icon, QStringLiteral("frame"));
    // A run whose step is set nowhere: only step 1 can look done.
    window.state["status_state"] = "running";
    window.state.erase("runtime_step");
    window.state["step"] = 0;
    EXPECT_TRUE(window._step_complete(1));
    EXPECT_FALSE(window._step_complete(2));

    QList<int> emitted;
    StepNavRow* row6 = window.step_widgets[5].row;
    StepNavRow* row5 = window.step_widgets[4].row;
    QObject::connect(row6, &StepNavRow::clicked, [&](int s) { emitted << s; });
    QObject::connect(row5, &StepNavRow::clicked, [&](int s) { emitted << s; });
    // Three presses, one signal: the left press on row 6 is ignored because the row is
    // unavailable, the right press on row 5 because of its button, and the left press on row 5
    // emits 5.
    press(row6, Qt::LeftButton);
    press(row5, Qt::RightButton);
    press(row5, Qt::LeftButton);
    EXPECT_EQ(emitted, QList<int>{5});

    const auto labels = window.findChildren<QLabel*>(QStringLiteral("good"));
    // Several labels may carry this object name, so the footer is found by its text. The 3 comes
    // from the skill files written before the window was built.
    const bool footer = std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("资料技能  3/23");
    });
    EXPECT_TRUE(footer);
}

TEST_F(WindowTest, AWindowWithoutProjectOffersOnlyStepOne) {
    MainWindow window(QString(), true);
    for (int i = 1; i <= 7; ++i) EXPECT_FALSE(window._step_available(i)) << i;
    EXPECT_TRUE(window.step_widgets[0].row->available());  // the highlighted step stays clickable
    EXPECT_FALSE(window.step_widgets[1].row->available());
    // Nothing is written at this path: a source named in `state` is enough to complete step 1, and
    // the step becomes available with it.
    window.state["source"] = "/somewhere/source.txt";
    EXPECT_TRUE(window._step_complete(1));
    EXPECT_TRUE(window._step_available(1));
    EXPECT_FALSE(window._step_complete(2));
}

TEST_F(WindowTest, PartialOutputMakesAStepAvailableBeforeItIsComplete) {
    FixtureProject early;
    early.last_step = 2;
    const fs::path folder = project("early", early);
    MainWindow window(q(folder));
    // File prefixes run one behind the step numbers: `02_` belongs to step 3, `03_` to step 4 and
    // `05_` to step 6. Each entry is a single piece of its step's output, not the whole result.
    const std::pair<int, std::string> partial[] = {
        {3, "02_outline_batch_001_012.json"}, {4, "03_scripts_txt/第1集.txt"}, {6, "05_storyboards/episode_001.json"}};
    // The step is checked before and after the write with no refresh in between, so availability
    // has to be read from the folder on each call. One piece opens the step for viewing but does
    // not complete it.
    for (const auto& [step, file] : partial) {
        EXPECT_FALSE(window._step_available(step)) << step;
        write_file(folder / file, "{}");
        EXPECT_TRUE(window._step_available(step)) << step;
        EXPECT_FALSE(window._step_complete(step)) << step;
    }
    // Sharing the prefix of step 5 is not enough: an unrelated `04_` file must not open the step.
    write_file(folder / "04_notes.json", "{}");
    EXPECT_FALSE(window._step_available(5));
}

TEST_F(WindowTest, TheLivePageFitsTheProjectAndItsJob) {
    // One combination of step, job state and detached clip, with a text that identifies the page
    // expected for it.
    struct Case {
        int step;
        std::string status;
        bool detached;
        QString marker;
    };
    // The first rows show the precedence: a running job gets the production page, except at step
    // 7, which keeps its video page. A detached clip replaces the page of step 4. Step 0 falls
    // back to the import page, and failed, stopping or cancelled jobs show the page of their step.
    const Case cases[] = {
        {7, "running", false, QStringLiteral("第 7 步  /  视频成片")},
        {4, "running", false, QStringLiteral("第 4 步  /  自动生产")},
        {4, "idle", true, QStringLiteral("远端片段仍在生成")},
        {0, "idle", false, QStringLiteral("小说导入")},
        {2, "failed", false, QStringLiteral("剧情发展")},
        {3, "idle", false, QStringLiteral("故事主线脉络")},
        {5, "stopping", false, QStringLiteral("角色与场景资产")},
        {5, "cancelled", false, QStringLiteral("角色与场景资产")},
    };
    // A window without a project writes nothing, not even into the working folder.
    const fs::path stray = fs::current_path() / "04_asset_images.json";
    // A file left by an earlier run would fail the final check. With an empty project folder,
    // joining the file name gives a relative path, which would resolve to exactly this place in
    // the working folder.
    fs::remove(stray);
    for (const Case& c : cases) {
        MainWindow window(QString(), true);
        window.state["step"] = c.step;
        window.state["status_state"] = c.status;
        window.state["tasks"] = c.detached ? Json::array({{{"task_id", "t"}, {"status", "cancelled"}}}) : Json::array();
        // Builds a page straight from the edited state without putting it in the stack, so the
        // loop deletes it before its window goes.
        QWidget* page = window._center();
        EXPECT_TRUE(page_text(page).contains(c.marker)) << c.step << " " << c.status;
        EXPECT_FALSE(page_text(page).contains(QStringLiteral("返回进度"))) << c.step;
        delete page;
    }
    EXPECT_FALSE(fs::exists(stray));
}

TEST_F(WindowTest, TheLivePageIsRebuiltOnlyWhenItsPhaseChanges) {
    FixtureProject running;
    running.last_step = 4;
    running.state = "running";
    running.stage = "逐集剧本";
    running.step = 4;
    MainWindow window(q(project("p", running)));
    // A `QPointer` turns null when the page is destroyed, which lets the test tell a page waiting
    // for deletion from one already deleted.
    QPointer<QWidget> first = window.live_center;
    window._sync_live_center(QStringLiteral("running"), 5);
    EXPECT_EQ(window.live_center, first);  // still ("running",)
    // Leaving the running state changes the signature from `["running"]` to `["step", 6]`, and
    // that difference is what triggers the rebuild. While running, the step is not part of the
    // signature, so the move to step 5 above kept the page.
    window._sync_live_center(QStringLiteral("completed"), 6);
    QPointer<QWidget> second = window.live_center;
    EXPECT_NE(second, first);
    EXPECT_EQ(*window._live_center_signature, Json::array({"step", 6}));
    EXPECT_EQ(window.center_stack->currentWidget(), second.data());
    // The old page leaves the stack at once, even though the object itself lives on until
    // deletions are flushed.
    EXPECT_EQ(window.center_stack->indexOf(first), -1);
    EXPECT_TRUE(first);  // deleted later, never at once
    testing::flush_deletes();
    EXPECT_FALSE(first);
    window._sync_live_center(QStringLiteral("completed"), 6);
    EXPECT_EQ(window.live_center, second);

    // While a review or the overview is in front nothing changes; coming back catches up.
    window.show_step(3);
    EXPECT_EQ(window.viewing_step, 3);
    // The phase passed here differs from the one on the live page, so the page would be rebuilt if
    // it were in front.
    window._sync_live_center(QStringLiteral("failed"), 2);
    EXPECT_EQ(window.live_center, second);
    window.show_overview();
    EXPECT_TRUE(window.title_bar->overview_button->isChecked());
    window._sync_live_center(QStringLiteral("failed"), 2);
    EXPECT_EQ(window.live_center, second);
    // `show_live_progress()` takes no arguments and reads the phase from `state`. The two ignored
    // syncs passed theirs as arguments and left no trace, so the state has to be set before the
    // return.
    window.state["status_state"] = "failed";
    window.state["stage"] = "剧情发展";
    window.state["runtime_step"] = 2;
    window.show_live_progress();
    EXPECT_FALSE(window.title_bar->overview_button->isChecked());
    EXPECT_FALSE(window.viewing_step.has_value());
    EXPECT_NE(window.live_center, second);
    EXPECT_EQ(*window._live_center_signature, Json::array({"step", 2}));
}

TEST_F(WindowTest, ALivePageReplacedFromItsOwnButtonOutlivesTheClick) {
    MainWindow window(QString(), true);
    // As a child of the live page the button is destroyed along with it, which puts the sender of
    // the signal inside the page being replaced.
    auto* button = new PushButton(QStringLiteral("开始"), window.live_center);
    QPointer<PushButton> sender(button);
    bool alive_after_sync = false;
    // The slot runs directly inside `click()`, so the page is swapped while the button is still
    // emitting. Deleting the page at once would leave Qt returning into a destroyed button;
    // deferred deletion keeps it alive until the flush below.
    QObject::connect(button, &QPushButton::clicked, &window, [&] {
        window._sync_live_center(QStringLiteral("running"), 1);
        alive_after_sync = static_cast<bool>(sender);
        sender->setText(QStringLiteral("生成中"));  // the sender is still usable here
    });
    button->click();
    EXPECT_TRUE(alive_after_sync);
    EXPECT_TRUE(window.center_title);
    testing::flush_deletes();
    EXPECT_FALSE(sender);
}

TEST_F(WindowTest, ShowStepOpensAvailableReviewsAndTheRunningStepShowsTheLivePage) {
    FixtureProject running;
    running.state = "running";
    running.stage = "逐集剧本";
    running.step = 4;
    running.last_step = 4;
    MainWindow window(q(project("p", running)));
    QWidget* live = window.live_center;
    // Asking for the step that is running opens no separate page: `viewing_step` stays empty and
    // the live page stays in front.
    window.show_step(4);
    EXPECT_FALSE(window.viewing_step.has_value());
    EXPECT_EQ(window.center_stack->currentWidget(), live);
    window.show_step(6);  // nothing to open
    EXPECT_FALSE(window.viewing_step.has_value());
    window.show_step(2);
    EXPECT_EQ(window.viewing_step, 2);
    EXPECT_EQ(window.center_stack->currentWidget(), window.review_center.data());
    EXPECT_TRUE(page_text(window.review_center).contains(QStringLiteral("剧情发展")));
    window.show_step(3);
    EXPECT_EQ(window.viewing_step, 3);
    // The same request made from another step's page leads back to the live page, and it is the
    // same object as before, not a rebuilt one.
    window.show_step(4);
    EXPECT_EQ(window.center_stack->currentWidget(), live);
}

TEST_F(WindowTest, TheEpisodeGridColumnsFollowTheWindowWidth) {
    const fs::path folder = project("grid");
    MainWindow window(q(folder));
    // Pairs on both sides of each limit: 7 columns up to 1299, 8 from 1300, 10 from 1400.
    const std::pair<int, int> widths[] = {{1299, 7}, {1300, 8}, {1399, 8}, {1400, 10}};
    for (const auto& [width, columns] : widths) {
        // The resize comes before the page is built, because the grid takes its column count from
        // the width at that moment.
        window.resize(width, 900);
        QScrollArea* page = window._overview_center();
        QPushButton* eighth = nullptr;
        QPushButton* last = nullptr;
        for (auto* b : page->findChildren<QPushButton*>()) {
            if (b->text() == QStringLiteral("08")) eighth = b;
            if (b->text() == QStringLiteral("48")) last = b;
        }
        ASSERT_TRUE(eighth && last);
        auto* grid = qobject_cast<QGridLayout*>(eighth->parentWidget()->layout()->itemAt(1)->layout());
        ASSERT_NE(grid, nullptr);
        int row, column, rs, cs;
        grid->getItemPosition(grid->indexOf(eighth), &row, &column, &rs, &cs);
        // Button "08" has index 7. With 7 columns it wraps to row 1, column 0; with 8 or 10 it
        // stays in row 0, column 7.
        EXPECT_EQ(row, 7 / columns) << width;
        EXPECT_EQ(column, 7 % columns) << width;
        // Rounds 48 episodes up to whole rows: 7 rows for 7 columns, 6 for 8 and 5 for 10.
        EXPECT_EQ(grid->rowCount(), (48 + columns - 1) / columns) << width;
        delete page;
    }
}

TEST_F(WindowTest, OverviewNamesTheLocalPreviewsOfARunWaitingForAVideoService) {
    FixtureProject spec;
    spec.films = 0;
    spec.statuses = "completed";
    spec.state = "awaiting_video";
    spec.stage = "视频待生成";
    const fs::path folder = project("local", spec);
    // The provider of each record is rewritten on disk before the window exists, so the window
    // loads the jobs as local previews from the start.
    Json jobs = storage::read_json(folder / "06_video_jobs.json");
    for (Json& record : jobs) record["provider"] = "local_motion_comic";
    storage::write_json(folder / "06_video_jobs.json", jobs);
    MainWindow window(q(folder));
    window.resize(1536, 960);
    window.show_overview();
    ASSERT_TRUE(window.overview_center);
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("可播放剧集")]->text(),
              QStringLiteral("0 / 48（本地预览在 07_motion_previews/）"));
}

TEST_F(WindowTest, OverviewShowsFiguresFilmsAndTheLatestTasks) {
    FixtureProject spec;
    spec.clip_episodes = 5;
    spec.clips_per_episode = 5;  // 25 records
    const fs::path folder = project("overview", spec);
    MainWindow window(q(folder));
    window.resize(1536, 960);
    window.show_overview();
    ASSERT_TRUE(window.overview_center);
    EXPECT_EQ(window.center_stack->currentWidget(), window.overview_center.data());
    EXPECT_TRUE(window.title_bar->overview_button->isChecked());
    const QString text = page_text(window.overview_center);
    EXPECT_TRUE(text.contains(QStringLiteral("现有大纲")));
    EXPECT_TRUE(text.contains(QStringLiteral("—")));  // a pilot manifest plans no clips for the series
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("可播放剧集")]->text(), QStringLiteral("2 / 48"));
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("当前阶段")]->text(), QStringLiteral("样片待确认"));

    auto* table = window.overview_center->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 20);
    EXPECT_EQ(table->height(), 300);
    // Five clips per episode put record 6 at episode 2, clip 1. The table shows the last 20 of 25
    // in file order, so row 0 is index 5.
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("第 2 集 / E02_C01"));  // records 6..25
    EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("-"));  // pending: no task yet
    // The cell keeps the first eight characters of the task id and an ellipsis; the full id is in
    // the tooltip.
    EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("task-002…"));
    EXPECT_EQ(table->item(1, 3)->toolTip(), QStringLiteral("task-002002-a1b2c3"));
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("8 秒"));
    // Record 12 of the file (row 6) is running remotely.
    EXPECT_EQ(table->item(6, 0)->text(), QStringLiteral("第 3 集 / E03_C02"));
    EXPECT_EQ(table->item(6, 1)->text(), QStringLiteral("远端生成中"));
    EXPECT_EQ(table->item(6, 1)->toolTip(), QStringLiteral("本地状态：生成中\n远端状态：生成中（RUNNING）"));
    for (int r = 0; r < table->rowCount(); ++r) {
        // The five oldest records are left out of the table, so row `r` belongs to record index `r
        // + 5`.
        const Json record = window.state["tasks"][static_cast<size_t>(r + 5)];
        const std::string status = record["status"];
        const bool playable = status == "completed";
        EXPECT_EQ(table->cellWidget(r, 4) != nullptr, playable) << r;
        QWidget* actions = table->cellWidget(r, 5);
        // The two actions are independent: stopping depends on the local status, refreshing on
        // having a task id. A record with neither gets no action widget at all, rather than an
        // empty one.
        const bool stoppable = status == "running" || status == "waiting" || status == "pending";
        const bool refreshable = record.contains("task_id");
        EXPECT_EQ(actions != nullptr, stoppable || refreshable) << r;
        if (actions) {
            EXPECT_EQ(actions->findChild<QPushButton*>(QStringLiteral("clipStop")) != nullptr, stoppable) << r;
            EXPECT_EQ(actions->findChild<QPushButton*>(QStringLiteral("clipRefresh")) != nullptr, refreshable) << r;
        }
    }

    // A click on "停止" settles that clip in place once the clip list is written; "刷新" asks the service in the background
    // (here without a token, so nothing leaves the process) and opens no dialog.
    testing::DialogLog log;
    table->cellWidget(6, 5)->findChild<QPushButton*>(QStringLiteral("clipStop"))->click();
    // The cell changes only after the clip list has been written in the background, so reading it
    // straight after the click would be too early.
    ASSERT_TRUE(testing::clip_writes_landed(folder));
    // Stopping ends the local wait, not the remote work, so the row goes on reporting remote
    // execution.
    EXPECT_EQ(table->item(6, 1)->text(), QStringLiteral("远端执行中"));
    {
        const char* key = std::getenv("AUTODL_COMFYUI_API_KEY");
        // Copied into a string because the pointer from `getenv` may no longer be valid once the
        // variable is removed.
        const std::optional<std::string> saved = key ? std::optional<std::string>(key) : std::nullopt;
        ::unsetenv("AUTODL_COMFYUI_API_KEY");
        // Events run while the query is out and might replace the button. The `QPointer` then ends
        // the loop instead of leaving it to read a deleted object, and the timer limits the wait
        // to ten seconds.
        QPointer<QPushButton> refresh = table->cellWidget(6, 5)->findChild<QPushButton*>(QStringLiteral("clipRefresh"));
        refresh->click();
        EXPECT_EQ(refresh->text(), QStringLiteral("查询中"));
        EXPECT_FALSE(refresh->isEnabled());
        QElapsedTimer waited;
        waited.start();
        while (refresh && !refresh->isEnabled() && waited.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_TRUE(refresh);
        EXPECT_TRUE(refresh->isEnabled());  // the failed query gives the button back
        if (saved) ::setenv("AUTODL_COMFYUI_API_KEY", saved->c_str(), 1);
    }
    EXPECT_TRUE(log.shown.empty());

    // Three records: a table of 138 pixels; an id of exactly eight characters stays whole.
    window.state["tasks"] = Json::array({{{"status", "pending"}, {"task_id", "abcdefgh"}},
                                         {{"status", "ready"}},
                                         {{"status", "failed"}, {"task_id", "abcdefghi"}, {"provider", "autodl_api"}}});
    // Builds a second overview from the edited tasks, leaving the one in the stack as it was.
    QScrollArea* small = window._overview_center();
    auto* short_table = small->findChild<QTableWidget*>();
    EXPECT_EQ(short_table->height(), 138);
    EXPECT_EQ(short_table->item(0, 3)->text(), QStringLiteral("abcdefgh"));
    EXPECT_EQ(short_table->item(1, 3)->text(), QStringLiteral("-"));
    // This record names neither an episode nor a clip, and a dash stands in for each.
    EXPECT_EQ(short_table->item(1, 0)->text(), QStringLiteral("第 - 集 / -"));
    EXPECT_EQ(short_table->cellWidget(1, 5), nullptr);
    EXPECT_NE(short_table->cellWidget(2, 5), nullptr);  // 刷新 only
    delete small;

    window.show_live_progress();
    EXPECT_FALSE(window.title_bar->overview_button->isChecked());
}

TEST_F(WindowTest, TheOverviewProgressFollowsTheRunOnlyWhileShown) {
    MainWindow window(q(project("p")));
    window.show_overview();
    // Empty texts do not blank the label: it still shows the project's own stage.
    window._refresh_overview_video_progress(QString(), QString());
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("当前阶段")]->text(), QStringLiteral("样片待确认"));
    window._refresh_overview_video_progress(QStringLiteral("视频生成"), QStringLiteral("第 3 集"));
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("当前阶段")]->text(), QStringLiteral("视频生成"));
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("项目状态")]->text(), QStringLiteral("第 3 集"));
    window.show_live_progress();
    // Leaving the overview keeps its labels alive but stops the updates, so the check below finds
    // the last text set while it was shown.
    window._refresh_overview_video_progress(QStringLiteral("别的"), QString());
    EXPECT_EQ(window.overview_video_labels[QStringLiteral("当前阶段")]->text(), QStringLiteral("视频生成"));
}

TEST_F(WindowTest, RemoteClipsKeepAOneSecondHeartbeatUntilNothingWaits) {
    // Installed before the window is built, so the wait's start is taken from the fake time and
    // the elapsed seconds come out exact.
    testing::ScopedFakeClock clock;
    FixtureProject spec;
    spec.last_step = 4;
    spec.state = "cancelled";
    spec.stage = "逐集剧本";
    spec.progress = 30;
    spec.step = 4;
    MainWindow window(q(project("remote", spec)));
    // Clips of an earlier run still work remotely.
    window.state["tasks"] =
        Json::array({{{"task_id", "t1"}, {"status", "cancelled"}, {"remote_status", "RUNNING"}, {"local_stopped", true}}});
    window._sync_live_center(QStringLiteral("cancelled"), 5);
    ASSERT_TRUE(window.center_title);
    EXPECT_EQ(window.center_title->text(), QStringLiteral("远端片段仍在生成"));
    EXPECT_EQ(window.center_description->text(), QStringLiteral("1 个远端片段仍在执行；点「刷新」查询真实状态。"));
    EXPECT_TRUE(window.remote_timer->isActive());
    EXPECT_FALSE(window.wait_chip->isHidden());

    // The page ran one tick when it was built.
    EXPECT_EQ(window.wait_dot->text(), QStringLiteral("●"));
    EXPECT_EQ(window.wait_seconds->text(), QStringLiteral("本段已用 0 秒"));
    // 125 seconds make 2 minutes and 5 seconds, with the seconds padded to two digits. The tick is
    // called by hand; the real timer cannot add one, because no events are processed in this test.
    clock->advance(std::chrono::seconds(125));
    window._tick_remote_wait();
    EXPECT_EQ(window.wait_seconds->text(), QStringLiteral("本段已用 2分05秒"));
    EXPECT_EQ(window.wait_dot->text(), QStringLiteral("○"));
    clock->advance(std::chrono::seconds(1));
    window._tick_remote_wait();
    EXPECT_EQ(window.wait_dot->text(), QStringLiteral("●"));
    // One tick from building the page and two by hand. Each flips the dot, which gives the filled,
    // hollow, filled sequence checked above.
    EXPECT_EQ(window._activity_tick, 3);

    Json finished = window.state["tasks"];  // the window replaces its records as a whole
    finished[0]["status"] = "completed";
    window.state["tasks"] = finished;
    // The tick itself stops the timer once no detached clip is left; no page sync is needed for
    // that.
    window._tick_remote_wait();
    EXPECT_FALSE(window.remote_timer->isActive());
}

TEST_F(WindowTest, ANewProjectWindowShowsTheReducedOverviewNotAnotherProject) {
    // Puts another project in the program's folder, so a window that fell back to an existing
    // project would be caught by the empty folder check below.
    project("someone_else");
    MainWindow window(QString(), true);
    window.show_overview();
    EXPECT_EQ(window.state["folder"], "");
    const QString text = page_text(window.overview_center);
    EXPECT_TRUE(text.contains(QStringLiteral("尚未导入小说")));
    EXPECT_EQ(window.overview_center->findChild<QTableWidget*>(), nullptr);
    EXPECT_EQ(window.overview_center->findChild<Donut*>(), nullptr);
    auto* choose = window.overview_center->findChild<QPushButton*>(QStringLiteral("primary"));
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->text(), QStringLiteral("选择小说"));
    EXPECT_NE(window.overview_center->findChild<QPushButton*>(QStringLiteral("overviewClose")), nullptr);
}

}  // namespace
}  // namespace vantoro::main_window
