#include "desktop/main_window/widgets/scrolling_body.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace vantoro::main_window {

QVBoxLayout* scrolling_body(QWidget* holder, const QString& name, const QMargins& margins) {
    auto* outer = new QVBoxLayout(holder);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea();
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The holder's background shows through: the viewport paints none (no style sheet of the
    // area's own, which would restyle everything inside it each time the page is made).
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget();
    body->setObjectName(name + QStringLiteral("Body"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(margins);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    const int right = margins.right();
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, layout, [layout, scroll, right](int, int max) {
        const int wanted = max > 0 ? std::max(0, right - scroll->verticalScrollBar()->sizeHint().width()) : right;
        const QMargins m = layout->contentsMargins();
        if (m.right() != wanted) layout->setContentsMargins(m.left(), m.top(), wanted, m.bottom());
    });
    return layout;
}

}  // namespace vantoro::main_window
