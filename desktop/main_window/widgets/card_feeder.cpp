/*
 * Spreads the building of a page's cards over turns of the event loop. place() builds a card
 * straight away while the page is below its at-once count and nothing is queued; otherwise the
 * card's maker joins a queue that a zero-interval timer drains through feed(). Both routes end in
 * build() and put(). Feeders register themselves in one shared list, which the static calls use to
 * finish, count or cancel cards across pages.
 */
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/card_grid.h"

#include <QEvent>

#include <algorithm>
#include <vector>

namespace vantoro::main_window {

namespace {

const char* const FEEDER_NAME = "cardFeeder";

std::vector<CardFeeder*>& live_feeders() {
    static std::vector<CardFeeder*> all;
    return all;
}

}  // namespace

CardFeeder& CardFeeder::of(QWidget* content) {
    // Direct children only, so a feeder of content nested deeper is not taken for this one.
    if (auto* found = content->findChild<CardFeeder*>(QString::fromLatin1(FEEDER_NAME), Qt::FindDirectChildrenOnly))
        return *found;
    return *new CardFeeder(content);
}

CardFeeder::CardFeeder(QWidget* content) : QObject(content), _content(content) {
    setObjectName(QString::fromLatin1(FEEDER_NAME));
    _turns.setInterval(0);
    connect(&_turns, &QTimer::timeout, this, [this] { feed(); });
    live_feeders().push_back(this);
}

void CardFeeder::set_wait_for_first_paint(bool wait) {
    if (wait == _wait_first_paint) return;
    _wait_first_paint = wait;
    if (wait) _content->installEventFilter(this);
    else _content->removeEventFilter(this);
}

bool CardFeeder::eventFilter(QObject* watched, QEvent* event) {
    if (_wait_first_paint && watched == _content && event->type() == QEvent::Paint && !_painted) {
        _painted = true;
        // Cards go on in the turn after the first frame.
        if (!_waiting.empty() && !_turns.isActive()) _turns.start();
    }
    return QObject::eventFilter(watched, event);
}

CardFeeder::~CardFeeder() {
    _turns.stop();
    auto& all = live_feeders();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

void CardFeeder::finish_all() {
    // Iterates over a copy because a maker run by finish() may create a feeder, and growing the
    // live list would invalidate its iterators.
    const std::vector<CardFeeder*> all = live_feeders();
    for (CardFeeder* feeder : all) feeder->finish();
}

int CardFeeder::waiting_all() {
    int count = 0;
    for (const CardFeeder* feeder : live_feeders()) count += feeder->waiting();
    return count;
}

void CardFeeder::cancel_all() {
    for (CardFeeder* feeder : live_feeders())
        if (!feeder->_kept) feeder->cancel();
}

void CardFeeder::cancel() {
    _waiting.clear();
    _turns.stop();
    _placed = 0;
}

void CardFeeder::put(QGridLayout* grid, QWidget* card, int row, int column, Qt::Alignment alignment) {
    if (auto* cards = qobject_cast<CardGrid*>(grid); cards != nullptr && row < 0) {
        cards->add_card(card, alignment);
    } else {
        grid->addWidget(card, row, column, alignment);
    }
    // On a shown page the card is styled and shown here, within this turn's budget, rather
    // than by the layout's queued call.
    if (_content->isVisible()) card->show();
    ++_placed;
}

void CardFeeder::build(const Waiting& next) {
    if (next.grid.isNull()) return;
    QWidget* card = nullptr;
    // A maker that throws or returns null leaves its place empty and does not count as placed; the
    // cards behind it still get built.
    try {
        card = next.make();
    } catch (...) {
        return;
    }
    if (card != nullptr) put(next.grid, card, next.row, next.column, next.alignment);
}

void CardFeeder::place(QGridLayout* grid, Maker make, int row, int column, Qt::Alignment alignment) {
    Waiting next{QPointer<QGridLayout>(grid), std::move(make), row, column, alignment};
    // The empty-queue test keeps the call order: a new card never overtakes a waiting one. With
    // the default of 15, a fresh page given 40 cards builds 15 here and queues 25.
    if (_waiting.empty() && _placed < _at_once) {
        build(next);
        return;
    }
    _waiting.push_back(std::move(next));
    if (!_turns.isActive()) _turns.start();
}

void CardFeeder::place(CardGrid* grid, Maker make, Qt::Alignment alignment) {
    // The -1 row makes put() choose the cell when the card is built, so a column count that
    // changed while it waited is respected.
    place(static_cast<QGridLayout*>(grid), std::move(make), -1, -1, alignment);
}

void CardFeeder::feed() {
    if (_wait_first_paint && !_painted && _content->isVisible()) {
        if (!_paint_wait.isValid()) _paint_wait.start();
        if (_paint_wait.elapsed() < FIRST_PAINT_WAIT_MS) {
            // The first paint starts the turns again; a page that is never painted goes on later.
            _turns.stop();
            QTimer::singleShot(FIRST_PAINT_WAIT_MS, this, [this] {
                if (!_waiting.empty() && !_turns.isActive()) _turns.start();
            });
            return;
        }
    }
    QElapsedTimer clock;
    clock.start();
    while (!_waiting.empty()) {
        const Waiting next = std::move(_waiting.front());
        // Off the queue before its maker runs, so a maker that calls back into this feeder does
        // not meet the same entry again.
        _waiting.pop_front();
        build(next);
        // Checked after building, so each turn that gets here with cards waiting handles at least
        // one. With a budget of 15 ms and cards of 6 ms, a turn ends after the third, at 18 ms.
        if (clock.elapsed() >= _turn_budget_ms) break;
    }
    if (_waiting.empty()) _turns.stop();
    if (_after_turn) _after_turn();
}

void CardFeeder::finish() {
    while (!_waiting.empty()) {
        const Waiting next = std::move(_waiting.front());
        _waiting.pop_front();
        build(next);
    }
    _turns.stop();
}

}  // namespace vantoro::main_window
