#include "desktop/main_window/widgets/dialogs.h"
#include "app/redaction.h"

#include "desktop/icons.h"
#include "desktop/main_window/widgets/buttons.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>


namespace vantoro::main_window {

namespace {

DialogRunner& runner_slot() {
    static DialogRunner slot;
    return slot;
}

// Turns one of the owner's main-window states on (DialogHost::set_blurred or
// DialogHost::hold_for_message) for the life of this object and off again after;
// nothing for other owners.
class HostStateHold {
public:
    using Setter = void (DialogHost::*)(bool);
    HostStateHold(QWidget* parent, Setter set) : set_(set) {
        if (DialogHost* host = dialog_host_of(parent)) {
            window_ = parent->window();
            (host->*set_)(true);
        }
    }
    ~HostStateHold() {
        if (DialogHost* host = dialog_host_of(window_)) (host->*set_)(false);
    }
    HostStateHold(const HostStateHold&) = delete;
    HostStateHold& operator=(const HostStateHold&) = delete;

private:
    Setter set_;
    QPointer<QWidget> window_;  // null once the window is gone
};

// Blurs the owner's main window for the life of this object.
class BlurGuard : public HostStateHold {
public:
    explicit BlurGuard(QWidget* parent) : HostStateHold(parent, &DialogHost::set_blurred) {}
};

// Holds the owner's window open for a message for the user while it lives (see
// DialogHost::hold_for_message).
class MessageHold : public HostStateHold {
public:
    explicit MessageHold(QWidget* parent) : HostStateHold(parent, &DialogHost::hold_for_message) {}
};

// Runs a heap dialog and deletes it afterwards unless something else already did
// (for example its parent closing while the dialog was open).
int run_and_dispose(QDialog* dialog) {
    QPointer<QDialog> guard(dialog);
    int result = QDialog::Rejected;
    try {
        result = run_dialog(*dialog);
    } catch (...) {
        delete guard.data();
        throw;
    }
    delete guard.data();
    return result;
}

void frame_modal(QDialog* dialog, const QString& title, QVBoxLayout*& body) {
    dialog->setObjectName(QStringLiteral("modalSurface"));
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    auto* root = new QVBoxLayout(dialog);
    root->setContentsMargins(0, 0, 0, 14);
    // The dialog is never smaller than what its contents need (a wrapped message in full).
    root->setSizeConstraint(QLayout::SetMinimumSize);
    root->addWidget(new DialogTitleBar(dialog, title));
    body = new QVBoxLayout();
    body->setContentsMargins(22, 16, 22, 10);
    root->addLayout(body);
}

// The message of a notice or question: wrapped at one width fixed when it is made, and asking
// its layout for the whole height the wrapped text takes at that width, so no line of it is
// ever cut (a dialog with a minimum width of its own would otherwise size a wrapped label by
// a guessed width and clip its first and last lines).
class MessageLabel : public QLabel {
public:
    MessageLabel(const QString& message, int width) : QLabel(message), _width(width) {
        setWordWrap(true);
        setStyleSheet(QStringLiteral("font-size:14px"));
        setFixedWidth(width);
    }
    QSize sizeHint() const override { return {_width, heightForWidth(_width)}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int _width;
};

// Room a message gets beside the body's margins: the dialog's width, wider for a long text.
constexpr int BODY_MARGINS = 44;
constexpr int LONG_MESSAGE_CHARS = 90;
constexpr int LONG_MESSAGE_WIDTH = 500;

QLabel* message_label(const QString& message, int dialog_width) {
    const int width = message.size() > LONG_MESSAGE_CHARS ? std::max(LONG_MESSAGE_WIDTH, dialog_width - BODY_MARGINS)
                                                          : dialog_width - BODY_MARGINS;
    return new MessageLabel(message, width);
}

}  // namespace

void set_dialog_runner(DialogRunner runner) { runner_slot() = std::move(runner); }

int run_dialog(QDialog& dialog) {
    if (runner_slot()) {
        DialogRunner runner = runner_slot();  // a runner may replace itself while it runs
        return runner(dialog);
    }
    return dialog.exec();
}

ScopedDialogRunner::ScopedDialogRunner(DialogRunner runner) : previous_(runner_slot()) {
    runner_slot() = std::move(runner);
}

ScopedDialogRunner::~ScopedDialogRunner() { runner_slot() = std::move(previous_); }

DialogTitleBar::DialogTitleBar(QDialog* dialog, const QString& title) : QFrame(nullptr), _dialog(dialog) {
    setObjectName(QStringLiteral("dialogTitleBar"));
    setFixedHeight(48);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 6, 8, 6);

    auto* mark = new QLabel();
    mark->setPixmap(icons::icon(QStringLiteral("settings"), QStringLiteral("#c8ff24"), 20).pixmap(20, 20));
    layout->addWidget(mark);

    auto* caption = new QLabel(title);
    caption->setStyleSheet(QStringLiteral("font-weight:750;font-size:14px"));
    layout->addWidget(caption);
    layout->addStretch();

    auto* close = new PushButton(icons::icon(QStringLiteral("close"), QStringLiteral("#e8ece9"), 17), QString());
    close->setFixedSize(38, 34);
    close->setStyleSheet(QStringLiteral("QPushButton:hover{background:#d93636}"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(close);
}

void DialogTitleBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _drag = event->globalPosition().toPoint() - _dialog->frameGeometry().topLeft();
        event->accept();
    }
}

void DialogTitleBar::mouseMoveEvent(QMouseEvent* event) {
    if (_drag && (event->buttons() & Qt::LeftButton)) {
        _dialog->move(event->globalPosition().toPoint() - *_drag);
        event->accept();
    }
}

void DialogTitleBar::mouseReleaseEvent(QMouseEvent* event) {
    _drag.reset();
    event->accept();
}

// Every text a notice or question shows passes the one redaction of keys:
// a message may quote a service's reply.
static QString scrubbed(const QString& text) {
    return QString::fromStdString(redaction::redact(text.toStdString()));
}

NoticeDialog::NoticeDialog(QWidget* parent, const QString& title, const QString& message) : QDialog(parent) {
    QVBoxLayout* body = nullptr;
    frame_modal(this, scrubbed(title), body);
    setMinimumWidth(430);
    body->addWidget(message_label(scrubbed(message), 430));
    body->addSpacing(12);
    auto* ok = new PushButton(QStringLiteral("确定"), nullptr, {QStringLiteral("check"), true});
    ok->setObjectName(QStringLiteral("primary"));
    ok->setFixedWidth(110);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    body->addWidget(ok, 0, Qt::AlignRight);
}

namespace {

void to_standard_error(const QString& title, const QString& message) {
    std::fprintf(stderr, "%s：%s\n", scrubbed(title).toUtf8().constData(), scrubbed(message).toUtf8().constData());
}

}  // namespace

DialogHost* dialog_host_of(QWidget* widget) {
    return widget != nullptr ? dynamic_cast<DialogHost*>(widget->window()) : nullptr;
}

namespace {

// Shows the notice; a main window waiting to close does not close under it.
void show_notice(QWidget* parent, const QString& title, const QString& message) {
    const MessageHold hold(parent);
    BlurGuard blur(parent);
    run_and_dispose(new NoticeDialog(parent, title, message));
}

}  // namespace

void notice(QWidget* parent, const QString& title, const QString& message) {
    if (DialogHost* window = dialog_host_of(parent)) {
        if (window->closed()) {
            to_standard_error(title, message);
            return;
        }
        // What it says is what the user waited for: the window stays open to say it.
        if (window->closing()) window->_stop_waiting_to_close();
    }
    show_notice(parent, title, message);
}

void tell(QWidget* parent, const QString& title, const QString& message) {
    if (const DialogHost* window = dialog_host_of(parent); window && window->closed()) {
        to_standard_error(title, message);
        return;
    }
    show_notice(parent, title, message);
}

void notice_written(QWidget* parent, const QString& title, const QString& message, const QString& note) {
    if (!note.isEmpty()) {
        tell(parent, title, message + note);
        return;
    }
    if (const DialogHost* window = dialog_host_of(parent); window && window->closing()) {
        to_standard_error(title, message);
        return;
    }
    show_notice(parent, title, message);
}

QDialog* build_confirm_dialog(QWidget* parent, const QString& title, const QString& message,
                              const QString& ok_label) {
    auto* dialog = new QDialog(parent);
    QVBoxLayout* body = nullptr;
    frame_modal(dialog, scrubbed(title), body);
    dialog->setMinimumWidth(440);
    body->addWidget(message_label(scrubbed(message), 440));
    body->addSpacing(14);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new PushButton(QStringLiteral("取消"), nullptr, {QStringLiteral("close"), false});
    cancel->setFixedWidth(100);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(cancel);
    auto* ok = new PushButton(ok_label, nullptr, {QStringLiteral("check"), true});
    ok->setObjectName(QStringLiteral("primary"));
    ok->setMinimumWidth(120);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(ok);
    body->addLayout(row);
    return dialog;
}

bool confirm(QWidget* parent, const QString& title, const QString& message, const QString& ok_label) {
    BlurGuard blur(parent);
    return run_and_dispose(build_confirm_dialog(parent, title, message, ok_label)) == QDialog::Accepted;
}

bool confirm_until_moot(QWidget* parent, const QString& title, const QString& message, const QString& ok_label,
                        const std::function<bool()>& moot) {
    BlurGuard blur(parent);
    QDialog* dialog = build_confirm_dialog(parent, title, message, ok_label);
    auto* watch = new QTimer(dialog);
    watch->setInterval(100);
    QObject::connect(watch, &QTimer::timeout, dialog, [dialog, watch, moot] {
        bool settled = false;
        try {
            settled = moot && moot();
        } catch (...) {
        }
        if (!settled) return;
        watch->stop();
        dialog->done(QDialog::Accepted);
    });
    watch->start();
    return run_and_dispose(dialog) == QDialog::Accepted;
}

namespace {

// The toast's label at the bottom centre of `host`, fading in.
QLabel* fading_in_toast(QWidget* host, const QString& message) {
    auto* toast = new QLabel(message, host);
    toast->setObjectName(QStringLiteral("saveToast"));
    toast->setAlignment(Qt::AlignCenter);
    toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    toast->setStyleSheet(QStringLiteral(
        "#saveToast{background:rgba(20,28,22,0.92);color:#c8ff24;border:1px solid #3a4a3c;border-radius:8px;"
        "padding:6px 14px;font-size:12px;font-weight:600;}"));
    toast->adjustSize();
    const int x = std::max(0, (host->width() - toast->width()) / 2);
    const int y = std::max(0, host->height() - toast->height() - 22);
    toast->move(x, y);

    auto* effect = new QGraphicsOpacityEffect(toast);
    effect->setOpacity(0.0);
    toast->setGraphicsEffect(effect);
    toast->raise();
    toast->show();

    auto* fade_in = new QPropertyAnimation(effect, "opacity", toast);
    fade_in->setObjectName(QStringLiteral("_fade_in"));
    fade_in->setStartValue(0.0);
    fade_in->setEndValue(1.0);
    fade_in->setDuration(150);
    fade_in->start();
    return toast;
}

}  // namespace

QLabel* hold_note(QWidget* host, const QString& message) { return fading_in_toast(host, message); }

QLabel* flash_saved(QWidget* host, const QString& message) {
    QLabel* toast = fading_in_toast(host, message);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(toast->graphicsEffect());
    auto* fade_in = toast->findChild<QPropertyAnimation*>(QStringLiteral("_fade_in"));
    auto* fade_out = new QPropertyAnimation(effect, "opacity", toast);
    fade_out->setObjectName(QStringLiteral("_fade_out"));
    fade_out->setStartValue(1.0);
    fade_out->setEndValue(0.0);
    fade_out->setDuration(250);
    QObject::connect(fade_out, &QPropertyAnimation::finished, toast, &QObject::deleteLater);
    // The timer's context is the toast: once the toast is gone nothing fires.
    QObject::connect(fade_in, &QPropertyAnimation::finished, toast,
                     [toast, fade_out] { QTimer::singleShot(600, toast, [fade_out] { fade_out->start(); }); });
    return toast;
}

QFrame* make_panel() {
    auto* panel = new QFrame();
    panel->setObjectName(QStringLiteral("panel"));
    return panel;
}

}  // namespace vantoro::main_window
