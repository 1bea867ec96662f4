// The client's modal chrome: the dialog title bar, the only notice and yes/no boxes
// (both blur the owning main window while open), the one-line "saved" toast and the
// card frame of the pages. Every modal dialog runs through one injectable runner so
// flows can be driven without a person.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

namespace vantoro::main_window {

// What the modal messages need of the top-level window they are shown over (the main window is
// one): a blur while a dialog is open, whether it has closed or waits to close, and a hold that
// keeps a window waiting to close from closing while a message for the user is being shown.
class DialogHost {
public:
    virtual void set_blurred(bool enabled) = 0;
    // Closed: a message goes to standard error instead.
    virtual bool closed() const = 0;
    // Closed, or its close waits for writes still under way.
    virtual bool closing() const = 0;
    // A close that waits for writes is given up: the window stays open to show a failure.
    virtual void _stop_waiting_to_close() = 0;
    // One more (true) or one fewer (false) message for the user being shown.
    virtual void hold_for_message(bool held) = 0;

protected:
    ~DialogHost() = default;
};

// The host of `widget`'s top-level window, or null when that is no DialogHost.
DialogHost* dialog_host_of(QWidget* widget);

// Runs a modal dialog and returns its result code (QDialog::Accepted / Rejected).
// The default runs exec(); tests install their own.
using DialogRunner = std::function<int(QDialog&)>;
// Installs `runner` for every later modal dialog; an empty function restores exec().
void set_dialog_runner(DialogRunner runner);
int run_dialog(QDialog& dialog);

// Installs a runner for the life of this object and restores the previous one after.
class ScopedDialogRunner {
public:
    explicit ScopedDialogRunner(DialogRunner runner);
    ~ScopedDialogRunner();
    ScopedDialogRunner(const ScopedDialogRunner&) = delete;
    ScopedDialogRunner& operator=(const ScopedDialogRunner&) = delete;

private:
    DialogRunner previous_;
};

// The bar at the top of every modal dialog: accent mark, title, close button (rejects).
// Dragging it with the left button moves the dialog.
class DialogTitleBar : public QFrame {
    Q_OBJECT
public:
    DialogTitleBar(QDialog* dialog, const QString& title);

    QDialog* dialog() const { return _dialog; }
    const std::optional<QPoint>& drag_offset() const { return _drag; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QDialog* _dialog;
    std::optional<QPoint> _drag;
};

// The dialog behind `notice`: a message with one confirming button "确定".
class NoticeDialog : public QDialog {
    Q_OBJECT
public:
    NoticeDialog(QWidget* parent, const QString& title, const QString& message);
};

// Shows a message. Blurs `parent`'s top-level window while open when that is a main
// window; never leaves it blurred, also when the dialog fails. A main window that has closed
// shows none: the message goes to standard error. A main window that waits to close for its
// writes shows it and no longer closes by itself (MainWindow::_stop_waiting_to_close): a
// notice tells of a failure; any other message for the user goes through `tell`.
void notice(QWidget* parent, const QString& title, const QString& message);

// A notice that only confirms that a change of the window was written: as `notice`, except
// that a main window waiting to close (MainWindow::closing) shows none (standard error). With a
// `note` (what the user must know beside it: what the change will cost), it is a message for the
// user, shown after `message` as `tell` shows it, also while a close waits.
void notice_written(QWidget* parent, const QString& title, const QString& message, const QString& note = {});

// A message for the user that tells of no failure (a result, what a change will cost): shown as
// `notice`, but a main window waiting to close goes on waiting, and closes by itself once the
// message is through and its writes are. A main window that has closed shows none (standard
// error).
void tell(QWidget* parent, const QString& title, const QString& message);

// Asks a yes/no question; true only through the confirming button labelled `ok_label`.
// Cancel, Escape and the title bar's close button give false. Blurs like `notice`.
bool confirm(QWidget* parent, const QString& title, const QString& message,
             const QString& ok_label = QStringLiteral("确认重生"));

// As `confirm`, for a question that can stop mattering while it is open: `moot` is asked every
// 100 ms meanwhile, and once it says true the question closes by itself, answered as through
// the confirming button (true).
bool confirm_until_moot(QWidget* parent, const QString& title, const QString& message, const QString& ok_label,
                        const std::function<bool()>& moot);

// Builds the yes/no dialog of `confirm` without running it (for callers and tests that
// need the dialog itself).
QDialog* build_confirm_dialog(QWidget* parent, const QString& title, const QString& message,
                              const QString& ok_label = QStringLiteral("确认重生"));

// Shows a toast over `host` (centred, 22 px above its bottom edge) that fades in for
// 150 ms, stays 600 ms, fades out in 250 ms and deletes itself. Takes no focus; clicks
// pass through. Returns the toast label (object name "saveToast").
QLabel* flash_saved(QWidget* host, const QString& message = QStringLiteral("已保存"));

// The same toast, fading in and staying until it is deleted.
QLabel* hold_note(QWidget* host, const QString& message);

// A new card frame (object name "panel", no parent).
QFrame* make_panel();

}  // namespace vantoro::main_window
