/*
 * Keeps the column count of a card grid in step with the visible width of the scroll area around
 * it. follow_visible_width() finds that area and filters its viewport's events; each resize goes
 * to take_width(), which places the cards anew only when the column count changes.
 */
#include "desktop/main_window/widgets/card_grid.h"

#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace vantoro::main_window {

CardGrid::CardGrid(int card_width, int spacing) : _card_width(card_width) { setSpacing(spacing); }

int CardGrid::columns_for(int width, int card_width, int spacing) {
    if (card_width <= 0) return 1;
    // The last card needs no spacing after it, hence the one added to the width. Width 900, card
    // 210 and spacing 12 give 912 / 222 = 4 columns, which take up 876.
    return std::max(1, (width + spacing) / (card_width + spacing));
}

void CardGrid::follow_visible_width(QWidget* inside) {
    for (QWidget* widget = inside; widget != nullptr; widget = widget->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(widget);
        if (area == nullptr || area->widget() == nullptr) continue;
        // Skips an area that does not hold the widget in its scrolled content, such as when the
        // widget is itself a scroll area.
        if (area->widget() != inside && !area->widget()->isAncestorOf(inside)) continue;
        if (_area) _area->viewport()->removeEventFilter(this);
        _area = area;
        area->viewport()->installEventFilter(this);
        // A shown page has its width now; a page still to be shown takes it when it is laid out
        // for its showing, before it is painted.
        if (area->isVisible()) take_width(area->viewport()->width());
        return;
    }
}

bool CardGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && _area && watched == _area->viewport()) take_width(_area->viewport()->width());
    return QGridLayout::eventFilter(watched, event);
}

void CardGrid::take_width(int width) {
    if (!_area) return;
    int inset = 0;
    if (QWidget* content = _area->widget(); content != nullptr && content->layout() != nullptr) {
        const QMargins margins = content->layout()->contentsMargins();
        inset = margins.left() + margins.right();
    }
    const int columns = columns_for(width - inset, _card_width, horizontalSpacing());
    if (columns == _columns) return;
    _columns = columns;
    // The cards in their order, placed again row by row.
    std::vector<QLayoutItem*> items;
    while (count() > 0) items.push_back(takeAt(0));
    // takeAt() handed the items over without deleting them, and addItem() gives them back to the
    // layout. Going from 3 columns to 2, the fifth card moves from row 1, column 1 to row 2,
    // column 0.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int index = static_cast<int>(i);
        addItem(items[i], index / _columns, index % _columns, 1, 1, items[i]->alignment());
    }
}

void CardGrid::add_card(QWidget* card, Qt::Alignment alignment) {
    const int index = count();
    addWidget(card, index / _columns, index % _columns, alignment);
}

}  // namespace vantoro::main_window
