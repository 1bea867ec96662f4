// The window used from the keyboard alone: the control that holds the focus is seen (a ring
// drawn around it as Tab reaches it, none after a click), and the seven steps of the left rail
// are stops of Tab that Enter or Space opens.
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/focus_ring.h"
#include "desktop/main_window/widgets/gauges.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/style_sheet.h"
#include "tests/desktop/frame/helpers.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextEdit>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace vantoro::main_window {
namespace {

using testing::near_colour;
using testing::render_widget;
using testing::wait_until;

// One key pressed and released on the control that holds the focus (the window when none does).
void key(QWidget* window, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The target is read once, before the press. A Tab press moves the focus while it is being
    // handled, and the release still goes to the control that got the press, not to the one just
    // reached.
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : window;
    QKeyEvent press(QEvent::KeyPress, code, modifiers);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers);
    QCoreApplication::sendEvent(target, &release);
}

// Activation comes from the window system some time after the request, and
// QApplication::focusWidget() is null while no window of the program is active. Without the wait,
// key() would send its events to the window instead of the focused control. Callers assert the
// result.
bool shown_and_active(QWidget& window) {
    window.show();
    window.activateWindow();
    return wait_until([&] { return window.isActiveWindow(); });
}

// The pixels of the band just around `control` (two pixels wide, outside it) in `image` of its window.
struct Band {
    int changed = 0;  // differ from `before`
    int accent = 0;   // in the accent colour
    // Band pixels that fall inside the image; parts cut off by its edge are not counted.
    int total = 0;
};
// Both images must show the same window at the same size, since they are read at the same
// coordinates. A control of 120 by 40 has an outer rectangle of 124 by 44, so the band holds 5456
// - 4800 = 656 pixels. QRect's bottom() and right() are the last row and column inside the
// rectangle, hence the <= in the loops.
Band band(const QImage& image, const QImage& before, QWidget* control, QWidget* window) {
    const QRect inner(control->mapTo(window, QPoint(0, 0)), control->size());
    const QRect outer = inner.adjusted(-2, -2, 2, 2);
    Band b;
    for (int y = outer.top(); y <= outer.bottom(); ++y)
        for (int x = outer.left(); x <= outer.right(); ++x) {
            if (inner.contains(x, y) || !image.rect().contains(x, y)) continue;
            ++b.total;
            // Any difference counts as changed, while the accent test below allows 40 per channel
            // for blended pixels.
            if (image.pixel(x, y) != before.pixel(x, y)) ++b.changed;
            if (near_colour(image.pixelColor(x, y), QColor("#c8ff24"), 40)) ++b.accent;
        }
    return b;
}

// Compares the band around a control before Tab, with the focus on it, after the focus has left
// and after a click. The baseline is taken with the focus already on the first button, given for a
// mouse reason, so the images differ only by what the keyboard brings.
TEST(KeyboardFocus, TheControlTabReachesIsRingedAndAClickedOneIsNot) {
    show_keyboard_focus();
    // Each row holds a factory and not a widget, because the host built for that row takes the
    // control as its child and deletes it at the end of the round.
    const struct Row {
        const char* name;
        std::function<QWidget*()> make;
    } rows[] = {
        {"a button", [] { return new PushButton(QStringLiteral("导入")); }},
        {"the main button",
         [] {
             auto* b = new PushButton(QStringLiteral("开始生成"));
             // Named before the button is first shown, so the sheet's rule for this name applies
             // without polishing the button again.
             b->setObjectName(QStringLiteral("primary"));
             return b;
         }},
        {"a check box", [] { return new QCheckBox(QStringLiteral("跳过")); }},
        {"a step of the rail",
         [] {
             auto* row = new StepNavRow(3);
             row->set_available(true);
             row->setMinimumSize(120, 40);
             return row;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget host;
        host.setStyleSheet(QString::fromUtf8(QSS));
        auto* layout = new QHBoxLayout(&host);
        // Gaps of 12 px leave room for the two-pixel bands of neighbouring controls, which take up
        // 4 px between them, so a ring on one control is not counted for the next.
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
        auto* first = new PushButton(QStringLiteral("上一步"));
        QWidget* control = row.make();
        auto* last = new PushButton(QStringLiteral("下一步"));
        layout->addWidget(first);
        layout->addWidget(control);
        layout->addWidget(last);
        host.resize(460, 80);
        ASSERT_TRUE(shown_and_active(host));
        first->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(wait_until([&] { return first->hasFocus(); }));
        const QImage plain = render_widget(&host);

        key(&host, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), control);
        const QImage focused = render_widget(&host);
        const Band ringed = band(focused, plain, control, &host);
        // With a band of 656 pixels, more than 492 must have changed and more than 328 must be in
        // the accent. This asks for a ring on all sides but lets corners and blended pixels
        // differ.
        EXPECT_GT(ringed.changed, ringed.total * 3 / 4);
        EXPECT_GT(ringed.accent, ringed.total / 2);

        // On to the next control: the ring goes with the focus.
        key(&host, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), last);
        // Zero changed pixels means the old ring was wiped completely, not just painted over in
        // part.
        EXPECT_EQ(band(render_widget(&host), plain, control, &host).changed, 0);
        EXPECT_GT(band(render_widget(&host), plain, last, &host).accent, 0);

        // A click moves the focus without a ring.
        const QPoint centre = control->rect().center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, control->mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &press);
        // For a release, the held buttons no longer include the one let go, so NoButton is passed
        // here where the press passed LeftButton.
        QMouseEvent release(QEvent::MouseButtonRelease, centre, control->mapToGlobal(centre), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(control, &release);
        EXPECT_EQ(band(render_widget(&host), plain, last, &host).changed, 0);
        // The missing ring is checked twice: by the pixels around the control that had it, and by
        // the pointer being null.
        EXPECT_EQ(keyboard_focus_ring(), nullptr);
    }
}

// Text fields show their focus by their own border, in the settings dialog's darker ground too.
TEST(KeyboardFocus, TextFieldsInADialogShowTheirFocusByTheirBorder) {
    const struct Row {
        const char* name;
        std::function<QWidget*()> make;
    } rows[] = {
        {"a line", [] { return new QLineEdit(QStringLiteral("deepseek-chat")); }},
        {"a choice",
         [] {
             auto* box = new QComboBox();
             box->addItems({QStringLiteral("DeepSeek"), QStringLiteral("通义千问")});
             return box;
         }},
        {"a text", [] { return new QTextEdit(QStringLiteral("补充说明")); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The dialog is both a child of the window and a member declared after it. Members are
        // destroyed in reverse order, so the dialog goes first and takes itself off its parent,
        // and the window does not delete it again.
        testing::StyledDialog styled;
        QDialog& dialog = styled.dialog;
        auto* layout = new QHBoxLayout(&dialog);
        auto* first = new PushButton(QStringLiteral("导入"));
        QWidget* field = row.make();
        field->setFixedSize(160, 40);
        layout->addWidget(first);
        layout->addWidget(field);
        dialog.resize(300, 80);
        ASSERT_TRUE(shown_and_active(dialog));
        first->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(wait_until([&] { return first->hasFocus(); }));
        key(&dialog, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), field);
        // Only the field is rendered, not the dialog, so accent pixels here are the field's own
        // border and not something drawn around it. With the fixed size of 160 by 40 the sample is
        // (80, 0), the middle of the top row.
        const QImage image = render_widget(field);
        EXPECT_TRUE(near_colour(image.pixelColor(image.width() / 2, 0), QColor("#c8ff24"), 40))
            << image.pixelColor(image.width() / 2, 0).name().toStdString();
    }
}

// The window on a project whose seven steps all have something to show.
class RailKeys : public ::testing::Test {
protected:
    // The project is written before the window opens it. The rows may become available only after
    // the window is shown, so the set-up polls until all seven are. A failed assertion here keeps
    // the test body from running.
    void SetUp() override {
        testing::FixtureProject spec;
        spec.full_layers = true;
        spec.episodes = 2;
        spec.state = "completed";
        spec.stage = "全部完成";
        spec.message = "完成";
        spec.progress = 100;
        folder = testing::write_fixture_project(root.projects() / "rail", spec);
        window = std::make_unique<MainWindow>(testing::q(folder));
        window->resize(1280, 720);
        ASSERT_TRUE(shown_and_active(*window));
        ASSERT_TRUE(wait_until([&] {
            // Checked first, so that a list still being filled does not pass with fewer rows.
            if (window->step_widgets.size() != 7) return false;
            for (const StepWidget& w : window->step_widgets)
                if (!w.row || !w.row->available()) return false;
            return true;
        }));
    }
    // Declared first and so destroyed last: the window is closed before the program root it works
    // in goes away.
    testing::ScopedProgramRoot root;
    std::filesystem::path folder;
    std::unique_ptr<MainWindow> window;
};

TEST_F(RailKeys, TabReachesTheSevenStepsInTheirOrder) {
    // Once round the window's Tab chain, from wherever the focus is.
    std::vector<QWidget*> stops;
    std::set<QWidget*> seen;
    // The walk ends when no control has the focus or when one comes up a second time, which also
    // covers a control that keeps Tab for itself. The limit of 400 only bounds the loop.
    for (int i = 0; i < 400; ++i) {
        key(window.get(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == nullptr || !seen.insert(now).second) break;
        stops.push_back(now);
    }
    std::vector<int> steps;
    // Positions of the steps among all stops. Seven stops in a row, say 4 to 10, give a difference
    // of 6; one foreign control between them would make it 7.
    std::vector<size_t> at;
    for (size_t i = 0; i < stops.size(); ++i)
        if (auto* row = qobject_cast<StepNavRow*>(stops[i])) {
            steps.push_back(row->step());
            at.push_back(i);
        }
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7})) << stops.size() << " stops";
    // One after another, as the rail shows them.
    if (at.size() == 7) EXPECT_EQ(at.back() - at.front(), 6u);
}

TEST_F(RailKeys, EnterOrSpaceOnAStepOpensIt) {
    const struct Row {
        const char* name;
        int step;
        int code;
        Qt::KeyboardModifiers modifiers;
    } rows[] = {
        {"Return", 3, Qt::Key_Return, Qt::NoModifier},
        {"Enter of the keypad", 5, Qt::Key_Enter, Qt::KeypadModifier},
        {"Space", 2, Qt::Key_Space, Qt::NoModifier},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Step 7 is not among the rows, so a match below can only come from the key press and not
        // from the step left open by the round before.
        window->show_step(7);
        // Steps count from 1 and the list from 0, so step 3 is at index 2.
        StepNavRow* nav = window->step_widgets[row.step - 1].row;
        ASSERT_NE(nav, nullptr);
        nav->setFocus(Qt::TabFocusReason);
        // key() sends to whatever holds the focus, so the row must really have it before the key
        // goes out.
        ASSERT_TRUE(wait_until([&] { return nav->hasFocus(); }));
        key(window.get(), row.code, row.modifiers);
        EXPECT_EQ(window->viewing_step, row.step);
        // The focus stays on the rail, so the next step is one Tab away.
        EXPECT_EQ(QApplication::focusWidget(), nav);
    }
}

}  // namespace
}  // namespace vantoro::main_window
