// A user's walk through the window around the embedded player, driven by input events that
// enter through the window's own surface (press, release, wheel and key events hit-tested by
// the window as the window system's are): the step-4 page scrolled, the step-7 page, a real
// film played and closed with Esc, the step-4 page and the overview scrolled and clicked
// again. The player must leave the main window as it found it: no native child window is
// made inside it, and every page still receives the wheel and clicks afterwards.
#include "tests/support/desktop/wait.h"
#include "tests/support/desktop/paths.h"
#include "app/storage.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/gauges.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/title_bar.h"
#include "desktop/video_player.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMediaPlayer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

// Qt's entries for window-system input, exported by Qt GUI for its test library.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers mods,
                                    const QString& text, bool autorep, ushort count);

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;
using main_window::MainWindow;
using main_window::StepNavRow;
using video_player::VideoPlayerDialog;

using vantoro::testing::q;


// Widgets of `window` itself (not of dialogs parented inside it) that own a native window.
int native_windows(QWidget* window) {
    int count = 0;
    QList<QWidget*> all = window->findChildren<QWidget*>();
    all.prepend(window);
    for (QWidget* w : all)
        if (w->window() == window && (w->testAttribute(Qt::WA_NativeWindow) || w->internalWinId() != 0)) ++count;
    return count;
}

// Input as it enters from the window system: presses, releases and keys go through Qt's own
// entry for window-system events (the one QTest uses), so hit-testing, modality and native
// windows act on them as on real input. A wheel turn goes to the widget under the pointer
// and up its parents until one takes it, as the application hands on a real one.
class Input {
public:
    explicit Input(QWidget* window) : window_(window) {}

    QPoint at(QWidget* widget, QPoint local = {-1, -1}) const {
        if (local.x() < 0) local = widget->rect().center();
        return widget->mapTo(window_, local);
    }
    void click(QWidget* widget) const {
        const QPointF local = at(widget);
        const QPointF global = window_->mapToGlobal(local.toPoint());
        QWindow* surface = window_->windowHandle();
        stamp_ += 1000;  // far apart: never a double-click
        qt_handleMouseEvent(surface, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, stamp_);
        qt_handleMouseEvent(surface, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, stamp_ + 50);
    }
    static void key(QWidget* window, int key) {
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyPress, key, Qt::NoModifier, QString(), false, 1);
        qt_handleKeyEvent(window->windowHandle(), QEvent::KeyRelease, key, Qt::NoModifier, QString(), false, 1);
    }
    void wheel_down(QWidget* widget, int notches = 3) const {
        const QPoint local = at(widget);
        QWidget* target = window_->childAt(local);
        if (target == nullptr) target = window_;
        for (QWidget* w = target; w != nullptr; w = w->isWindow() ? nullptr : w->parentWidget()) {
            const QPointF point = w->mapFrom(window_, local);
            QWheelEvent wheel(point, window_->mapToGlobal(local), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(w, &wheel);
            if (wheel.isAccepted()) break;
        }
    }

private:
    QWidget* window_;
    mutable int stamp_ = 0;
};

// The scroll area of the shown page with the most to scroll.
QAbstractScrollArea* page_scroller(MainWindow& w) {
    QAbstractScrollArea* best = nullptr;
    for (auto* area : w.pages()->currentWidget()->findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisible() || area->verticalScrollBar()->maximum() <= 0) continue;
        if (best == nullptr || area->verticalScrollBar()->maximum() > best->verticalScrollBar()->maximum()) best = area;
    }
    if (auto* self = qobject_cast<QAbstractScrollArea*>(w.pages()->currentWidget());
        self && self->verticalScrollBar()->maximum() > 0 &&
        (best == nullptr || self->verticalScrollBar()->maximum() > best->verticalScrollBar()->maximum()))
        best = self;
    return best;
}

StepNavRow* step_row(MainWindow& w, int step) {
    for (auto* row : w.findChildren<StepNavRow*>())
        if (row->step() == step && row->isVisible()) return row;
    return nullptr;
}

// Scrolls the shown page with the wheel under the pointer; true when the scroll area under
// it (the page's own or one inside it) moved.
bool wheel_scrolls(MainWindow& w, const Input& input) {
    QAbstractScrollArea* area = page_scroller(w);
    if (area == nullptr) return false;
    QList<QAbstractScrollArea*> areas = w.pages()->currentWidget()->findChildren<QAbstractScrollArea*>();
    if (auto* self = qobject_cast<QAbstractScrollArea*>(w.pages()->currentWidget())) areas << self;
    for (auto* each : areas) each->verticalScrollBar()->setValue(0);
    input.wheel_down(area->viewport());
    QCoreApplication::processEvents();
    for (auto* each : areas)
        if (each->verticalScrollBar()->value() > 0) return true;
    return false;
}

TEST(PlayerWindow, PlayingAFilmLeavesTheWindowAsItFoundIt) {
    ScopedProgramRoot root;
    FixtureProject spec;
    spec.films = 1;
    spec.clip_episodes = 1;
    spec.state = "completed";
    spec.stage = "";
    spec.message = "";
    spec.progress = 100.0;
    spec.full_layers = true;
    const fs::path folder = write_fixture_project(root.projects() / "walk", spec);
    const fs::path film = folder / "07_final_episodes" / "episode_001.mp4";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=180x320:rate=25 -f lavfi -i "
                             "sine=frequency=440 -t 6 -shortest -c:v libx264 -pix_fmt yuv420p -c:a aac '" +
                             film.string() + "'";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the film";

    video_player::preload_media_backend();
    ASSERT_TRUE(wait_until([] { return video_player::media_backend_ready(); }, 60000));

    MainWindow w(q(folder));
    w.show();
    ASSERT_TRUE(wait_until([&] { return w.windowHandle() != nullptr && w.windowHandle()->isExposed(); }));
    const Input input(&w);
    const int before = native_windows(&w);

    // Step 4: clicked in the sidebar and scrolled with the wheel.
    ASSERT_NE(step_row(w, 4), nullptr);
    input.click(step_row(w, 4));
    ASSERT_EQ(w.viewing_step, 4);
    EXPECT_TRUE(wheel_scrolls(w, input));

    // Step 7: the film's card, clicked, opens the player; it plays, then Esc closes it.
    input.click(step_row(w, 7));
    ASSERT_EQ(w.viewing_step, 7);
    QPushButton* card = nullptr;
    for (auto* button : w.pages()->currentWidget()->findChildren<QPushButton*>())
        if (button->toolTip().startsWith(QStringLiteral("内置播放器播放："))) card = button;
    ASSERT_NE(card, nullptr);

    int while_open = -1;
    int dialog_natives = -1;
    bool framed = false;
    bool closed = false;
    QTimer watch;
    watch.setInterval(20);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&watch, &QTimer::timeout, [&] {
        VideoPlayerDialog* dialog = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<VideoPlayerDialog*>(top); d && d->isVisible()) dialog = d;
        if (dialog == nullptr) return;
        const bool playing = dialog->player != nullptr && dialog->player->position() > 300 &&
                             dialog->video_widget != nullptr && dialog->video_widget->has_frame();
        if (!playing && clock.elapsed() < 20000) return;
        framed = playing;
        while_open = native_windows(&w);
        dialog_natives = 0;
        for (QWidget* child : dialog->findChildren<QWidget*>())
            if (child->testAttribute(Qt::WA_NativeWindow) || child->internalWinId() != 0) ++dialog_natives;
        watch.stop();
        Input::key(dialog, Qt::Key_Escape);
        closed = !dialog->isVisible();
    });
    watch.start();
    input.click(card);  // returns when the modal player has been closed
    EXPECT_TRUE(framed) << "no frame was painted";
    EXPECT_TRUE(closed);
    EXPECT_EQ(while_open, before);
    EXPECT_EQ(dialog_natives, 0);
    EXPECT_EQ(native_windows(&w), before);

    // Afterwards every page still answers: step 4 again, then the overview.
    input.click(step_row(w, 4));
    ASSERT_EQ(w.viewing_step, 4);
    EXPECT_TRUE(wheel_scrolls(w, input));
    ASSERT_NE(w.title_bar, nullptr);
    input.click(w.title_bar->overview_button);
    ASSERT_TRUE(w.overview_center);
    EXPECT_EQ(w.pages()->currentWidget(), static_cast<QWidget*>(w.overview_center.data()));
    EXPECT_TRUE(wheel_scrolls(w, input));
    input.click(step_row(w, 7));
    EXPECT_EQ(w.viewing_step, 7);
    EXPECT_EQ(native_windows(&w), before);
}

}  // namespace
}  // namespace vantoro::testing
