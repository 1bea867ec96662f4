// Builds and places the cards of a long card page over several turns of the event loop: the
// first cards at once (those in view when the page opens), the rest a few at a time, so
// opening the page never builds, styles and lays out hundreds of cards in one turn. Code that
// needs every card of the page (a result for a card, a batch marking its cards busy) calls
// finish_all() first.
#pragma once

#include <QElapsedTimer>
#include <QGridLayout>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

namespace vantoro::main_window {

class CardGrid;

class CardFeeder : public QObject {
    Q_OBJECT
public:
    // Cards placed in the turn that builds the page (a screenful and more).
    static constexpr int AT_ONCE = 15;
    // GUI time one later turn spends on placing cards.
    static constexpr int TURN_BUDGET_MS = 15;
    // How long the later turns of a feeder that waits for the first paint wait at most.
    static constexpr int FIRST_PAINT_WAIT_MS = 250;

    // The feeder of the page whose scroll content is `content`, made on first use as a child
    // of it (so it ends with the page, and waiting cards with it).
    static CardFeeder& of(QWidget* content);

    // Builds a card with `make` (a widget without parent) and puts it at `row`, `column` of
    // `grid`, a layout inside the content: at once while fewer than AT_ONCE cards were placed
    // and none waits, else on a later turn, in the order of the calls.
    using Maker = std::function<QWidget*()>;
    void place(QGridLayout* grid, Maker make, int row, int column, Qt::Alignment alignment = {});
    // The same for a grid whose columns follow its page's width: the card goes after those
    // placed before it.
    void place(CardGrid* grid, Maker make, Qt::Alignment alignment = {});
    // Builds and places every waiting card now.
    void finish();
    // Drops this feeder's waiting cards and counts its placed cards from zero again (its grid
    // is refilled from scratch: the first cards go in at once).
    void cancel();
    // A feeder of a page that stays while others are built anew (the live page's films):
    // cancel_all() leaves its cards alone.
    void set_kept(bool kept) { _kept = kept; }
    // Cards placed at once (AT_ONCE unless set): a small grid in view needs fewer.
    void set_at_once(int count) { _at_once = count; }
    // GUI time each later turn spends on placing cards (TURN_BUDGET_MS unless set): a page
    // whose turns also lay out and paint arriving thumbnails keeps its share smaller.
    void set_turn_budget(int ms) { _turn_budget_ms = ms; }
    // On a shown page the later turns begin after the page's first paint (or after
    // FIRST_PAINT_WAIT_MS), so the first frame does not share its turn with placing cards.
    void set_wait_for_first_paint(bool wait);
    // Runs after each later turn that placed cards (the page's thumbnail queue goes on).
    void set_after_turn(std::function<void()> after) { _after_turn = std::move(after); }

    // Every feeder alive (GUI thread): finish_all() builds all their waiting cards now;
    // cancel_all() drops them (a page built anew replaces the cards they would make).
    static void finish_all();
    static void cancel_all();
    // Cards still to be built by all of them.
    static int waiting_all();
    int waiting() const { return static_cast<int>(_waiting.size()); }
    int placed() const { return _placed; }

    ~CardFeeder() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CardFeeder(QWidget* content);
    void feed();
    void put(QGridLayout* grid, QWidget* card, int row, int column, Qt::Alignment alignment);

    struct Waiting {
        QPointer<QGridLayout> grid;
        Maker make;
        int row;  // -1: after the cards placed before, in a CardGrid
        int column;
        Qt::Alignment alignment;
    };
    QWidget* _content;
    std::deque<Waiting> _waiting;
    QTimer _turns;  // a zero-interval timer: each run is a turn of its own
    int _placed = 0;
    bool _kept = false;
    int _at_once = AT_ONCE;
    int _turn_budget_ms = TURN_BUDGET_MS;
    bool _wait_first_paint = false;
    bool _painted = false;       // the content has had its first paint
    QElapsedTimer _paint_wait;   // since the later turns began waiting for it
    std::function<void()> _after_turn;

    void build(const Waiting& next);
};

}  // namespace vantoro::main_window
