// A left click on a graph view's viewport, as press and release events.
#pragma once

#include <QApplication>
#include <QGraphicsView>
#include <QMouseEvent>

namespace vantoro::testing {

inline void click(QGraphicsView& view, QPoint at) {
    const QPointF local(at);
    const QPointF global = view.viewport()->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &release);
}

}  // namespace vantoro::testing
