// Small helpers shared by the window-frame tests.
#pragma once

#include "desktop/main_window/frame/style_sheet.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/desktop/wait.h"

#include <QColor>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace vantoro::testing {

// Delivers one mouse event to `target` with the cursor at `global` (screen coordinates).
inline void send_mouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button,
                       Qt::MouseButtons held) {
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, QPointF(global), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// True when `pixel` is within `tolerance` of `expected` in every channel.
inline bool near_colour(QColor pixel, QColor expected, int tolerance = 12) {
    return std::abs(pixel.red() - expected.red()) <= tolerance &&
           std::abs(pixel.green() - expected.green()) <= tolerance &&
           std::abs(pixel.blue() - expected.blue()) <= tolerance;
}

// Renders `widget` on a transparent image of its size.
inline QImage render_widget(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

// A window in the program's style sheet, and a dialog over it on the modal surface's ground.
struct StyledDialog {
    struct Window : QWidget {
        Window() { setStyleSheet(QString::fromUtf8(main_window::QSS)); }
    } window;
    QDialog dialog{&window};
    StyledDialog() { dialog.setObjectName(QStringLiteral("modalSurface")); }
};

}  // namespace vantoro::testing
