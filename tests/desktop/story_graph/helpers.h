// Helpers of the graph tests: a click on a view, the items of a scene by type.
#pragma once

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QStringList>

#include <vector>

namespace vantoro::testing {

// A left click on the view's viewport, as press and release events.
inline void click(QGraphicsView& view, QPoint at) {
    const QPointF local(at);
    const QPointF global = view.viewport()->mapToGlobal(local);
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &release);
}

template <typename T>
std::vector<T*> items_of(QGraphicsScene* scene) {
    std::vector<T*> out;
    for (QGraphicsItem* item : scene->items(Qt::AscendingOrder))
        if (auto* typed = dynamic_cast<T*>(item)) out.push_back(typed);
    return out;
}

// Text items' plain texts, in the order they were added.
inline QStringList texts(QGraphicsScene* scene) {
    QStringList out;
    for (auto* item : items_of<QGraphicsTextItem>(scene)) out << item->toPlainText();
    return out;
}

}  // namespace vantoro::testing
