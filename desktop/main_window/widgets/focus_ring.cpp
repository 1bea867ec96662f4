/*
 * One event filter on the whole application watches keys, mouse presses, focus changes and
 * geometry changes. It reduces them to a single flag, whether the keyboard is in use, and calls
 * place(). That works out the focused control afresh each time and creates, moves, masks, shows or
 * hides the one ring, so no control is remembered between calls. The filter only observes: each
 * event goes on to its receiver. Moving the ring causes events of its own, which is why place()
 * refuses to run inside itself.
 */
#include "desktop/main_window/widgets/focus_ring.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPen>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegion>
#include <QTextEdit>

namespace vantoro::main_window {

namespace {

constexpr int THICKNESS = 2;  // the ring's width, drawn just outside the control
constexpr int RADIUS = 5;

// The outline itself: no input, no background, only its two pixels painted.
class Ring : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("keyboardFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // The window's sheet gives every widget its ground; the ring has none.
        setStyleSheet(QStringLiteral("background: transparent;"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(0xc8, 0xff, 0x24));
        pen.setWidth(THICKNESS);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on the line it draws, so the rectangle is drawn in by half the pen, 1
        // px on each side. Without this the outer half of the stroke would fall outside the widget
        // and be clipped.
        const qreal half = THICKNESS / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), RADIUS, RADIUS);
    }
};

// A control that shows its focus by its own border in the style sheet.
bool shows_own_focus(const QWidget* widget) {
    // The casts follow inheritance, so subclasses of these four types go without a ring too.
    return qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr || qobject_cast<const QComboBox*>(widget) != nullptr;
}

// Keeps the keyboard flag and the ring. As a QObject child of the application it is deleted with
// it, and its signal connection ends then.
class Watcher : public QObject {
public:
    explicit Watcher(QObject* parent) : QObject(parent) {
        // The signal also comes when the focus goes to no widget at all, where no FocusIn follows
        // to have the ring hidden.
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget*) { place(); });
    }

    // isVisible() is false as well when the ring's window is hidden, so a ring in a hidden window
    // is not reported.
    QWidget* shown() const { return _ring && _ring->isVisible() ? _ring.data() : nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            // Only the first key after mouse use has to place the ring; later keys that move the
            // focus are handled through FocusIn and focusChanged.
            case QEvent::KeyPress:
                if (!_keyboard) {
                    _keyboard = true;
                    place();
                }
                break;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                if (_keyboard) {
                    _keyboard = false;
                    place();
                }
                break;
            // Other reasons, such as a window becoming active again or a setFocus() from code,
            // leave the flag alone. A button reached by Tab therefore gets its ring back when the
            // user returns to the window.
            case QEvent::FocusIn: {
                const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
                if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                    reason == Qt::ShortcutFocusReason)
                    _keyboard = true;
                else if (reason == Qt::MouseFocusReason)
                    _keyboard = false;
                place();
                break;
            }
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowActivate:
            case QEvent::WindowDeactivate:
                // QWindow objects receive some of these events too, so isWidgetType() has to hold
                // before the static_cast. The ring's own events are left out, since they result
                // from placing it.
                if (_ring && watched != _ring.data() && watched->isWidgetType()) {
                    QWidget* focus = QApplication::focusWidget();
                    auto* widget = static_cast<QWidget*>(watched);
                    // An ancestor that moves or scrolls carries the control along without the
                    // control getting a Move event, so ancestors count as well.
                    if (focus != nullptr && (widget == focus || widget->isAncestorOf(focus))) place();
                }
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void hide_ring() {
        if (_ring && !_ring->isHidden()) _ring->hide();
    }

    // Puts the ring around the focused control, or hides it.
    void place() {
        // Setting the geometry, raising or showing the ring can send events at once, and these
        // come back through eventFilter. The nested call ends here instead of recursing.
        if (_placing) return;
        _placing = true;
        place_now();
        _placing = false;
    }

    void place_now() {
        QWidget* focus = QApplication::focusWidget();
        // The NoFocus test covers a control that was given the focus by code although its policy
        // does not accept it from the user.
        if (!_keyboard || focus == nullptr || !focus->isVisible() || shows_own_focus(focus) ||
            focus->focusPolicy() == Qt::NoFocus) {
            hide_ring();
            return;
        }
        // A pop-up list marks its current item itself.
        QWidget* top = focus->window();
        // Qt::Popup contains the Qt::Window bit, so a plain non-zero test would match every
        // top-level window; all of its bits are compared.
        if (top == nullptr || !top->isActiveWindow() || (top->windowFlags() & Qt::Popup) == Qt::Popup) {
            hide_ring();
            return;
        }
        // The part of the control that can be seen, cut by the scroll areas that hold it.
        QRect seen(focus->mapTo(top, QPoint(0, 0)), focus->size());
        // All rectangles are in the window's coordinates. The bounds start as the window and
        // shrink with each viewport on the way up, so nested scroll areas are all respected.
        QRect bounds = top->rect();
        for (QWidget* w = focus->parentWidget(); w != nullptr && w != top; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                QWidget* view = area->viewport();
                bounds &= QRect(view->mapTo(top, QPoint(0, 0)), view->size());
            }
        }
        // Must be asked before `seen` is cut down. A control 30 px high at y 190 under a viewport
        // covering rows 0 to 199 counts as cut and keeps only rows 190 to 199.
        const bool cut = !bounds.contains(seen);
        seen &= bounds;
        if (seen.isEmpty()) {
            hide_ring();
            return;
        }
        // Just outside the control where there is room, over its edge where it is cut.
        QRect ring = cut ? seen : seen.adjusted(-THICKNESS, -THICKNESS, THICKNESS, THICKNESS);
        // An uncut control at the window's left edge would have its ring start at x = -2; clipped
        // to 0, the ring's left side lies over the control instead.
        ring &= top->rect();
        // Created on first need. It belongs to the window, so when that window is deleted the
        // QPointer turns null and the next call makes a new ring.
        if (!_ring) _ring = new Ring(top);
        // setParent() hides a widget, so the show() at the end is needed after a change of window
        // as well.
        if (_ring->parentWidget() != top) _ring->setParent(top);
        if (_ring->geometry() != ring) {
            _ring->setGeometry(ring);
            // The mask leaves a frame 2 px wide: a 100 x 30 control gets a 104 x 34 ring with a
            // 100 x 30 hole. It depends only on the size, so it stays valid while the geometry is
            // unchanged.
            const QRect inside = QRect(QPoint(0, 0), ring.size()).adjusted(THICKNESS, THICKNESS, -THICKNESS, -THICKNESS);
            _ring->setMask(QRegion(QRect(QPoint(0, 0), ring.size())).subtracted(QRegion(inside)));
        }
        // Qt keeps child widgets in stacking order with the topmost last. The ring is raised only
        // when another child has come after it.
        const QObjectList& siblings = top->children();
        if (siblings.isEmpty() || siblings.last() != _ring.data()) _ring->raise();
        if (_ring->isHidden()) _ring->show();
    }

    QPointer<Ring> _ring;
    bool _keyboard = false;
    bool _placing = false;
};

// Returned by reference so that show_keyboard_focus() can fill it in. It is null before the first
// installation and again once the application is gone.
QPointer<Watcher>& watcher() {
    static QPointer<Watcher> instance;  // a child of the application, gone with it
    return instance;
}

}  // namespace

// Without an application nothing is recorded, so a later call can still install the ring.
void show_keyboard_focus() {
    if (watcher() != nullptr || qApp == nullptr) return;
    watcher() = new Watcher(qApp);
    qApp->installEventFilter(watcher());
}

QWidget* keyboard_focus_ring() { return watcher() != nullptr ? watcher()->shown() : nullptr; }

}  // namespace vantoro::main_window
