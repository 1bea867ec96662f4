// A grid of cards of one fixed width on a page that scrolls up and down: it takes as many
// columns as fit the width the page's scroll area shows, and places its cards anew, in
// their order, when that width changes, so no card reaches past the visible width.
#pragma once

#include <QGridLayout>
#include <QPointer>

class QScrollArea;

namespace vantoro::main_window {

// The width of the step-5 page's portrait, location and prop cards.
inline constexpr int STILL_CARD_WIDTH = 210;

class CardGrid : public QGridLayout {
    Q_OBJECT
public:
    // Columns before the grid knows the width it is shown at (a page built before it is shown).
    static constexpr int UNKNOWN_WIDTH_COLUMNS = 3;

    CardGrid(int card_width, int spacing);

    // The column rule: how many cards of `card_width` with `spacing` between them fit in
    // `width`; at least one.
    static int columns_for(int width, int card_width, int spacing);

    // Follows the visible width of the scroll area that shows `inside` (a widget the grid
    // stands in, directly or not): that width less the margins of the area's content. Without
    // such an area the grid keeps UNKNOWN_WIDTH_COLUMNS.
    void follow_visible_width(QWidget* inside);

    // Puts `card` after the cards already placed.
    void add_card(QWidget* card, Qt::Alignment alignment = {});

    int columns() const { return _columns; }
    int card_width() const { return _card_width; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void take_width(int width);

    int _card_width;
    int _columns = UNKNOWN_WIDTH_COLUMNS;
    QPointer<QScrollArea> _area;
};

}  // namespace vantoro::main_window
