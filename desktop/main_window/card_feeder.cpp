/*
 * Spreads the placing of a page's cards over turns of the event loop. place() puts the first cards
 * directly and queues the rest; a zero-interval timer then runs feed() until the queue is empty,
 * and finish() empties it in one go. Waiting cards belong to a hidden holder, which the destructor
 * deletes.
 */
#include "desktop/main_window/card_feeder.h"

namespace vantoro::main_window {

namespace {

const char* const FEEDER_NAME = "cardFeeder";

}  // namespace

CardFeeder& CardFeeder::of(QWidget* content) {
    if (auto* found = content->findChild<CardFeeder*>(QString::fromLatin1(FEEDER_NAME), Qt::FindDirectChildrenOnly))
        return *found;
    return *new CardFeeder(content);
}

CardFeeder::CardFeeder(QWidget* content) : QObject(content), _content(content) {
    setObjectName(QString::fromLatin1(FEEDER_NAME));
    _turns.setInterval(0);
    connect(&_turns, &QTimer::timeout, this, [this] { feed(); });
}

CardFeeder::~CardFeeder() {
    _turns.stop();
    delete _holder;  // the cards that never got their place
}

void CardFeeder::put(QGridLayout* grid, QWidget* card, int row, int column) {
    grid->addWidget(card, row, column);
    // On a shown page the card is styled and shown here, within this turn's budget, rather
    // than by the layout's queued call.
    if (_content->isVisible()) card->show();
    ++_placed;
}

void CardFeeder::place(QGridLayout* grid, QWidget* card, int row, int column) {
    // A card may not overtake waiting ones, hence the first test. _placed never goes down, so
    // after 15 cards each later one waits, even when the queue is empty.
    if (_waiting.empty() && _placed < AT_ONCE) {
        put(grid, card, row, column);
        return;
    }
    if (_holder == nullptr) _holder = new QWidget();
    card->setParent(_holder);
    _waiting.push_back(Waiting{QPointer<QGridLayout>(grid), card, row, column});
    if (!_turns.isActive()) _turns.start();
}

void CardFeeder::feed() {
    QElapsedTimer clock;
    clock.start();
    while (!_waiting.empty()) {
        const Waiting next = _waiting.front();
        _waiting.pop_front();
        // The grid went away while the card waited. The card still belongs to _holder, so it is
        // deleted here.
        if (next.grid.isNull()) {
            delete next.card;
            continue;
        }
        put(next.grid, next.card, next.row, next.column);
        // Checked after placing, so each turn gets at least one waiting card done, however slow it
        // is.
        if (clock.elapsed() >= TURN_BUDGET_MS) break;
    }
    if (_waiting.empty()) _turns.stop();
}

void CardFeeder::finish() {
    while (!_waiting.empty()) {
        const Waiting next = _waiting.front();
        _waiting.pop_front();
        if (next.grid.isNull()) {
            delete next.card;
            continue;
        }
        put(next.grid, next.card, next.row, next.column);
    }
    _turns.stop();
}

}  // namespace vantoro::main_window
