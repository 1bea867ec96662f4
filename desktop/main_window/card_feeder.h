// Places the cards of a long card page over several turns of the event loop: the first
// cards at once (those in view when the page opens), the rest a few at a time, so opening
// the page never styles and lays out hundreds of cards in one turn. A card that waits for
// its place exists already (the window reaches its buttons and labels as usual) but has no
// parent in the page, so nothing styles, lays out or paints it before it is placed.
#pragma once

#include <QElapsedTimer>
#include <QGridLayout>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <deque>

namespace vantoro::main_window {

class CardFeeder : public QObject {
    Q_OBJECT
public:
    // Cards placed in the turn that builds the page (a screenful and more).
    static constexpr int AT_ONCE = 15;
    // GUI time one later turn spends on placing cards.
    static constexpr int TURN_BUDGET_MS = 15;

    // The feeder of the page whose scroll content is `content`, made on first use as a child
    // of it (so it ends with the page, and waiting cards with it).
    static CardFeeder& of(QWidget* content);

    // Puts `card` (a widget without parent) at `row`, `column` of `grid`, a layout inside
    // the content: at once while fewer than AT_ONCE cards were placed and none waits, else
    // on a later turn, in the order of the calls.
    void place(QGridLayout* grid, QWidget* card, int row, int column);
    // Places every waiting card now.
    void finish();
    int waiting() const { return static_cast<int>(_waiting.size()); }
    int placed() const { return _placed; }

    ~CardFeeder() override;

private:
    explicit CardFeeder(QWidget* content);
    void feed();
    void put(QGridLayout* grid, QWidget* card, int row, int column);

    struct Waiting {
        QPointer<QGridLayout> grid;
        QWidget* card;
        int row;
        int column;
    };
    QWidget* _content;
    std::deque<Waiting> _waiting;
    QWidget* _holder = nullptr;  // never shown, no parent: owns the waiting cards
    QTimer _turns;               // a zero-interval timer: each run is a turn of its own
    int _placed = 0;
};

}  // namespace vantoro::main_window
