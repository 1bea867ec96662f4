/*
 * Runs notices, questions, the dialog title bar and the saved toast against real widgets. Most
 * dialog tests install a ScopedDialogRunner, which receives the built dialog in place of its modal
 * loop, inspects it, closes it and hands back the result that notice or confirm then acts on. The
 * main window's blur is the shared state under test: it must be on while a dialog is open and gone
 * afterwards, even after an exception. One test lets the real loop run, and the last ones send
 * mouse events to the title bar and follow a toast until it is deleted.
 */
#include "desktop/file_picker.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "tests/desktop/frame/helpers.h"
#include "tests/support/desktop/asked_questions.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>

namespace vantoro::main_window {
namespace {

using vantoro::testing::send_mouse;
using testing::run_for;
using testing::wait_until;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the name pointer without copying the text, so the name must outlive the object; a
    // string literal does.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    // Empty when the variable did not exist, so that the destructor removes it again instead of
    // leaving it set to an empty value.
    std::optional<std::string> old_;
};

// Compares the caption the button shows, which is the shortened one, so callers must pass the
// short form. Returns the first match, or null if there is none.
PushButton* button_with_text(QWidget* root, const QString& text) {
    for (auto* button : root->findChildren<PushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

::QPushButton* title_close_button(QDialog& dialog) {
    auto* bar = dialog.findChild<DialogTitleBar*>();
    return bar ? bar->findChild<::QPushButton*>() : nullptr;
}

// The ways a user can end a dialog. Ok is the one that confirm must report as true.
enum class Way { Ok, Cancel, Escape, TitleClose };

// A runner that records what the open dialog looked like and closes it one way.
struct Recorder {
    Way way = Way::Ok;
    // May stay null, in which case blurred_while_open is false whatever the window does.
    MainWindow* watched = nullptr;
    bool blurred_while_open = false;
    QString title;
    QString ok_text;
    int min_width = 0;
    QString object_name;
    bool frameless = false;
    bool title_bar_first = false;

    // The returned function holds a pointer to this Recorder, so the Recorder must outlive the
    // ScopedDialogRunner. The tests declare it first, which makes it the later one to be
    // destroyed.
    DialogRunner runner() {
        return [this](QDialog& dialog) {
            blurred_while_open = watched && watched->is_blurred();
            object_name = dialog.objectName();
            min_width = dialog.minimumWidth();
            frameless = dialog.windowFlags().testFlag(Qt::FramelessWindowHint);
            auto* root = qobject_cast<QVBoxLayout*>(dialog.layout());
            // Looks at the first item of the root layout, so a title bar placed anywhere else
            // leaves title_bar_first false and the title empty.
            auto* bar = root ? qobject_cast<DialogTitleBar*>(root->itemAt(0)->widget()) : nullptr;
            title_bar_first = bar != nullptr;
            // Index 1 is the second label in the bar; the title is expected there.
            if (bar) title = bar->findChildren<QLabel*>().value(1)->text();
            if (auto* primary = dialog.findChild<PushButton*>(QStringLiteral("primary"))) ok_text = primary->text();
            switch (way) {
                case Way::Ok:
                    dialog.findChild<PushButton*>(QStringLiteral("primary"))->click();
                    break;
                case Way::Cancel:
                    button_with_text(&dialog, QStringLiteral("取消"))->click();
                    break;
                case Way::Escape: {
                    // The key goes straight to the dialog, so the test needs neither keyboard
                    // focus nor a visible window.
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QCoreApplication::sendEvent(&dialog, &escape);
                    break;
                }
                case Way::TitleClose:
                    title_close_button(dialog)->click();
                    break;
            }
            // The click or key event is handled synchronously, so the dialog already has its
            // result here although no event loop ran.
            return dialog.result();
        };
    }
};

class DialogsTest : public ::testing::Test {
protected:
    // Runs after the window member has been constructed. It still matters for the blur, which
    // looks at the variable on each call and not just when the window is built.
    void SetUp() override { ::unsetenv("VD_SAFE_RENDER"); }
    std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>(QString(), true);
};

TEST_F(DialogsTest, NoticeBlursItsMainWindowAndAlwaysRemovesTheBlur) {
    for (Way way : {Way::Ok, Way::Escape, Way::TitleClose}) {
        Recorder rec;
        rec.way = way;
        rec.watched = window.get();
        ScopedDialogRunner scoped(rec.runner());
        notice(window.get(), QStringLiteral("提示"), QStringLiteral("消息"));
        EXPECT_TRUE(rec.blurred_while_open);
        EXPECT_FALSE(window->is_blurred());
        EXPECT_EQ(rec.title, QStringLiteral("提示"));
        EXPECT_EQ(rec.ok_text, QStringLiteral("确定"));
        EXPECT_EQ(rec.object_name, QStringLiteral("modalSurface"));
        EXPECT_EQ(rec.min_width, 430);
        EXPECT_TRUE(rec.frameless);
        EXPECT_TRUE(rec.title_bar_first);
    }
}

TEST_F(DialogsTest, ConfirmIsTrueOnlyThroughTheConfirmingButton) {
    const std::pair<Way, bool> cases[] = {
        {Way::Ok, true}, {Way::Cancel, false}, {Way::Escape, false}, {Way::TitleClose, false}};
    for (auto [way, expected] : cases) {
        Recorder rec;
        rec.way = way;
        rec.watched = window.get();
        ScopedDialogRunner scoped(rec.runner());
        QWidget* child = window->pages();  // any widget inside the window blurs the window
        EXPECT_EQ(confirm(child, QStringLiteral("重新生成"), QStringLiteral("确定吗？")), expected);
        EXPECT_TRUE(rec.blurred_while_open);
        EXPECT_FALSE(window->is_blurred());
        // No button text was passed here, so this caption comes from confirm itself; the last case
        // below passes its own.
        EXPECT_EQ(rec.ok_text, QStringLiteral("确认重生"));
        EXPECT_EQ(rec.min_width, 440);
    }
    Recorder rec;
    ScopedDialogRunner scoped(rec.runner());
    EXPECT_TRUE(confirm(window.get(), QStringLiteral("重启软件"), QStringLiteral("?"), QStringLiteral("重启软件")));
    EXPECT_EQ(rec.ok_text, QStringLiteral("重启软件"));
}

TEST_F(DialogsTest, SafeRenderingNeverBlurs) {
    // Set after the fixture built its window, so this shows that the variable counts at the moment
    // the dialog opens.
    ScopedEnv safe("VD_SAFE_RENDER", "1");
    for (Way way : {Way::Ok, Way::Escape}) {
        Recorder rec;
        rec.way = way;
        rec.watched = window.get();
        ScopedDialogRunner scoped(rec.runner());
        notice(window.get(), QStringLiteral("提示"), QStringLiteral("消息"));
        EXPECT_FALSE(rec.blurred_while_open);
        // The runner reads way through its pointer to rec, so the change takes effect without
        // installing a new runner. A question closed by Escape would return false.
        rec.way = Way::Ok;
        EXPECT_TRUE(confirm(window.get(), QStringLiteral("问"), QStringLiteral("?")));
        EXPECT_FALSE(rec.blurred_while_open);
    }
    EXPECT_FALSE(window->is_blurred());
}

TEST_F(DialogsTest, ADialogParentOrNoParentBlursNothing) {
    QDialog browser(window.get());
    window->set_blurred(true);  // as the code that opened the browser did
    Recorder rec;
    ScopedDialogRunner scoped(rec.runner());
    // If this notice blurred and unblurred the main window by itself, the window would end up
    // sharp while the browser dialog still needs it blurred.
    notice(&browser, QStringLiteral("打开失败"), QStringLiteral("x"));
    EXPECT_TRUE(window->is_blurred());  // the opener's blur is left alone
    window->set_blurred(false);

    rec.watched = window.get();
    notice(nullptr, QStringLiteral("提示"), QStringLiteral("x"));
    EXPECT_FALSE(rec.blurred_while_open);
}

TEST_F(DialogsTest, AFailingDialogStillUnblursAndReportsTheFailure) {
    // Throws in place of returning a result, so the blur has to be removed while the exception
    // passes through notice and confirm. The explicit return type is needed because the body has
    // no return statement to deduce int from.
    ScopedDialogRunner scoped([](QDialog&) -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(notice(window.get(), QStringLiteral("提示"), QStringLiteral("x")), std::runtime_error);
    EXPECT_FALSE(window->is_blurred());
    EXPECT_THROW(confirm(window.get(), QStringLiteral("问"), QStringLiteral("x")), std::runtime_error);
    EXPECT_FALSE(window->is_blurred());
}

TEST_F(DialogsTest, TheRealModalLoopEndsThroughItsButtons) {
    // No runner: the dialog runs its own event loop until the button is clicked (the test
    // entry's answering runner is set aside meanwhile). The clicker looks again every 20 ms
    // until the dialog shows (a loaded machine may take longer than one timer period to put
    // it up).
    ScopedDialogRunner real_loop({});
    bool seen_blur = false;
    // confirm blocks until the dialog closes, so the click has to come from a timer that fires
    // inside the dialog's own event loop. It must be started before the call.
    QTimer clicker;
    clicker.setInterval(20);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) {
                if (auto* ok = dialog->findChild<PushButton*>(QStringLiteral("primary"))) {
                    seen_blur = window->is_blurred();
                    // Stopping first keeps a later tick from clicking again. The return then
                    // abandons the widget list, which was taken before the click closed the
                    // dialog.
                    clicker.stop();
                    ok->click();
                    return;
                }
            }
        }
    });
    clicker.start();
    EXPECT_TRUE(confirm(window.get(), QStringLiteral("问"), QStringLiteral("真的吗？"), QStringLiteral("开始生成")));
    EXPECT_TRUE(seen_blur);
    EXPECT_FALSE(window->is_blurred());
}

TEST_F(DialogsTest, WithoutARunnerOfItsOwnEveryQuestionIsAnsweredAtOnceAndNoted) {
    // The test entry answers for the user: a notice is closed, a question refused, a file
    // dialog cancelled, at once, and each is noted for the test to read.
    vantoro::testing::clear_asked_questions();
    notice(window.get(), QStringLiteral("提示"), QStringLiteral("已保存"));
    EXPECT_FALSE(confirm(window.get(), QStringLiteral("生成全部"), QStringLiteral("真的吗？"), QStringLiteral("生成全部")));
    EXPECT_EQ(file_picker::open_file(window.get(), QStringLiteral("novel"), QStringLiteral("选择小说"), QString(),
                                     QStringLiteral("文本 (*.txt)")),
              QString());
    EXPECT_FALSE(window->is_blurred());
    // A reference to the live list, not a copy: the size check after the own runner and the empty
    // check after clearing both rely on that.
    const auto& asked = vantoro::testing::asked_questions();
    // ASSERT and not EXPECT, because the lines below index the three entries, which stand in the
    // order of the calls above.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].title, QStringLiteral("提示"));
    EXPECT_EQ(asked[0].message, QStringLiteral("已保存"));
    EXPECT_EQ(asked[0].ok, QStringLiteral("确定"));
    EXPECT_EQ(asked[0].kind, QStringLiteral("vantoro::main_window::NoticeDialog"));
    EXPECT_EQ(asked[1].title, QStringLiteral("生成全部"));
    EXPECT_EQ(asked[1].message, QStringLiteral("真的吗？"));
    EXPECT_EQ(asked[1].ok, QStringLiteral("生成全部"));
    EXPECT_EQ(asked[2].title, QStringLiteral("选择小说"));
    EXPECT_EQ(asked[2].kind, QStringLiteral("file dialog"));
    // A runner of the test's own answers for its time; what it answers is not noted.
    {
        // Accepts without showing the dialog or clicking anything, so confirm takes its answer
        // from the runner's return value.
        ScopedDialogRunner own([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
        EXPECT_TRUE(confirm(window.get(), QStringLiteral("生成全部"), QStringLiteral("真的吗？")));
    }
    EXPECT_EQ(asked.size(), 3u);
    vantoro::testing::clear_asked_questions();
    EXPECT_TRUE(asked.empty());
}

// The word-wrapped message of every notice and question gets the whole height its text needs
// at the width it is given, first line and last words included, whatever the length.
TEST_F(DialogsTest, EveryMessageShowsItsWrappedTextWhole) {
    const QString closing =
        QStringLiteral("另一个程序正占用项目「一部名字相当长的短剧工程：重生之我在都市当大佬第二季」的文件，本窗口还有修改等待写入"
                       "（片段列表 3 项、素材图片与索引 2 项）。\n\n"
                       "取消：窗口保持打开，修改写入后自动关闭。\n"
                       "仍然关闭：程序最多再等 30 秒写入；仍未写入的片段停止在下次读取片段列表时按停止标记生效，"
                       "片段状态会重新查询，未写入的上传不会改动原有图片，可重新上传。");
    // The texts stress different ways of wrapping: one short line, paragraphs of mixed length, 320
    // characters without a space (two characters repeated 160 times), and six explicit lines.
    const struct {
        const char* name;
        QString message;
    } messages[] = {
        {"short", QStringLiteral("已保存")},
        {"closing question", closing},
        {"long unbroken", QString(QStringLiteral("路径")).repeated(160)},
        {"many lines", QStringLiteral("第一行\n第二行\n第三行\n第四行\n第五行\n第六行，最后一句话。")},
    };
    for (const auto& m : messages) {
        for (const bool question : {false, true}) {
            SCOPED_TRACE(std::string(m.name) + (question ? " (question)" : " (notice)"));
            // The expectations sit inside the runner, so a runner that was never called would pass
            // unnoticed. This flag is set at its end and checked after the call.
            bool checked = false;
            ScopedDialogRunner scoped([&](QDialog& dialog) {
                // The runner replaces the modal loop that would show the dialog, so it must show
                // it and let events run before the label has its final size.
                dialog.show();
                run_for(30);
                QLabel* label = nullptr;
                // The message is recognised by its word wrap. If several labels wrap, the last one
                // found is used, and the text comparison below catches a wrong pick.
                for (QLabel* candidate : dialog.findChildren<QLabel*>())
                    if (candidate->wordWrap()) label = candidate;
                EXPECT_NE(label, nullptr);
                // ASSERT_NE cannot be used here: it returns without a value, and this lambda must
                // return an int.
                if (label == nullptr) return static_cast<int>(QDialog::Rejected);
                EXPECT_EQ(label->text(), m.message);
                // heightForWidth is the height the wrapped text needs at the label's present
                // width; a smaller label would cut lines off.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                // A label that is tall enough could still stick out of the dialog, so its
                // rectangle is mapped to dialog coordinates and tested as well.
                const QRect inside = QRect(label->mapTo(&dialog, QPoint(0, 0)), label->size());
                EXPECT_TRUE(dialog.rect().contains(inside)) << inside.height() << " in " << dialog.height();
                // Pictures are saved for questions alone, and just when the variable is set.
                // Spaces in the name become hyphens, as in question-long-unbroken.png.
                if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"); shots && question)
                    dialog.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/question-%1.png").arg(QString::fromUtf8(m.name).replace(' ', '-')));
                checked = true;
                return static_cast<int>(QDialog::Rejected);
            });
            if (question) {
                confirm(window.get(), QStringLiteral("修改尚未写入"), m.message, QStringLiteral("仍然关闭"));
            } else {
                notice(window.get(), QStringLiteral("提示"), m.message);
            }
            EXPECT_TRUE(checked);
        }
    }
}

TEST(DialogTitleBar, DragsItsDialogWithTheLeftButtonOnly) {
    QDialog dialog;
    dialog.setGeometry(100, 100, 300, 200);
    auto* bar = new DialogTitleBar(&dialog, QStringLiteral("标题"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(bar);

    send_mouse(bar, QEvent::MouseButtonPress, QPoint(150, 110), Qt::RightButton, Qt::RightButton);
    // Had the right button started a drag, this move by (100, 100) would have taken the dialog to
    // (200, 200).
    send_mouse(bar, QEvent::MouseMove, QPoint(250, 210), Qt::NoButton, Qt::RightButton);
    EXPECT_EQ(dialog.pos(), QPoint(100, 100));
    EXPECT_FALSE(bar->drag_offset().has_value());

    // Pressing at (150, 110) on a dialog at (100, 100) gives the offset (50, 10). The move to
    // (180, 150) minus that offset puts the dialog at (130, 140).
    send_mouse(bar, QEvent::MouseButtonPress, QPoint(150, 110), Qt::LeftButton, Qt::LeftButton);
    send_mouse(bar, QEvent::MouseMove, QPoint(180, 150), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(130, 140));
    send_mouse(bar, QEvent::MouseButtonRelease, QPoint(180, 150), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(bar->drag_offset().has_value());
    // The event still claims the left button is held, so it is the cleared offset that keeps the
    // dialog in place.
    send_mouse(bar, QEvent::MouseMove, QPoint(400, 400), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.frameGeometry().topLeft(), QPoint(130, 140));
}

TEST(SavedToast, SitsCentredAboveTheBottomFadesAndDeletesItself) {
    QWidget host;
    host.resize(400, 300);
    host.show();
    // The QPointer turns null when the toast deletes itself, which is how the last line of this
    // test sees the deletion.
    QPointer<QLabel> toast = flash_saved(&host);
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->text(), QStringLiteral("已保存"));
    EXPECT_EQ(toast->objectName(), QStringLiteral("saveToast"));
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(toast->x(), (400 - toast->width()) / 2);
    // Leaves 22 pixels free below the toast: one 30 pixels high would start at 300 - 30 - 22 =
    // 248.
    EXPECT_EQ(toast->y(), 300 - toast->height() - 22);
    auto* fade_in = toast->findChild<QPropertyAnimation*>(QStringLiteral("_fade_in"));
    auto* fade_out = toast->findChild<QPropertyAnimation*>(QStringLiteral("_fade_out"));
    ASSERT_TRUE(fade_in && fade_out);
    EXPECT_EQ(fade_in->duration(), 150);
    EXPECT_EQ(fade_out->duration(), 250);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(toast->graphicsEffect());
    ASSERT_TRUE(effect);

    // Seen when the fade-in ends (a busy machine may reach a fixed moment only later, in the
    // fade-out): fully shown, and held before it fades out.
    bool faded_in = false;
    // Lies outside the opacity range, so a handler that never ran cannot pass for a finished fade.
    double opacity_then = -1;
    bool fading_out_then = true;
    QObject::connect(fade_in, &QPropertyAnimation::finished, [&] {
        faded_in = true;
        opacity_then = effect->opacity();
        fading_out_then = fade_out->state() == QAbstractAnimation::Running;
    });
    ASSERT_TRUE(wait_until([&] { return faded_in; }));
    EXPECT_DOUBLE_EQ(opacity_then, 1.0);
    EXPECT_FALSE(fading_out_then);
    EXPECT_TRUE(wait_until([&] { return toast.isNull(); }));
}

TEST(SavedToast, ASmallHostGetsTheToastAtTheOriginAndAGoneHostIsHarmless) {
    auto host = std::make_unique<QWidget>();
    host->resize(20, 10);
    QPointer<QLabel> toast = flash_saved(host.get(), QStringLiteral("已停止"));
    // Centring would give negative coordinates here, since 10 minus the toast's height minus 22 is
    // below zero, so the position is held at the origin.
    EXPECT_EQ(toast->pos(), QPoint(0, 0));
    // A second toast while the first still exists takes the same place; toasts are not stacked.
    QPointer<QLabel> second = flash_saved(host.get(), QStringLiteral("已停止"));
    EXPECT_EQ(second->pos(), toast->pos());
    host.reset();  // the toasts go with their host; pending timers must do nothing
    EXPECT_TRUE(toast.isNull());
    run_for(1100);
}

}  // namespace
}  // namespace vantoro::main_window
