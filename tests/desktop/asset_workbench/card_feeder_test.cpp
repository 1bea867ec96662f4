// The step-5 page builds and places its cards over several turns: the first screenful at
// once, the rest later, in library order and at their grid places; a look-up of the window
// (a result, a batch) builds the rest at once; a page built anew or closed early drops what
// its old feeder had still to build.
#include "tests/desktop/asset_workbench/helpers.h"

#include "desktop/main_window/widgets/card_feeder.h"
#include "tests/support/desktop/wait.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// The fixture library with `count` more props.
Json feeder_library(int count) {
    Json library = fixture_library();
    for (int i = 1; i <= count; ++i)
        library["props"].push_back({{"id", "bulk_" + std::to_string(i)}, {"name", "道具" + std::to_string(i)}});
    return library;
}

// The caption of the card at (row, column) of `grid`, empty when that place is empty.
QString feeder_caption_at(QGridLayout* grid, int row, int column) {
    QLayoutItem* item = grid->itemAtPosition(row, column);
    if (item == nullptr || item->widget() == nullptr) return {};
    const auto captions = item->widget()->findChildren<QLabel*>(QStringLiteral("section"));
    return captions.isEmpty() ? QString() : captions.first()->text();
}

TEST(CardFeeder, LongPagePlacesItsCardsOverLaterTurnsInOrder) {
    const int extra = 60;
    Workbench bench(feeder_library(extra), false);
    mw::MainWindow& w = *bench.window;
    QWidget* page = bench.build();
    page->resize(900, 700);
    page->show();
    auto* feeder = page->findChild<mw::CardFeeder*>();
    ASSERT_NE(feeder, nullptr);
    // 3 characters, 4 locations, 5 + 60 props: the first cards are in place, the rest wait.
    const int cards = 3 + 4 + 5 + extra;
    EXPECT_EQ(feeder->placed(), mw::CardFeeder::AT_ONCE);
    EXPECT_EQ(feeder->placed() + feeder->waiting(), cards);
    EXPECT_EQ(w._character_image_widgets.size(), 3u);
    EXPECT_EQ(w._asset_image_widgets.size(), static_cast<std::size_t>(mw::CardFeeder::AT_ONCE - 3));

    ASSERT_TRUE(vantoro::testing::wait_until([&] { return feeder->waiting() == 0; }));
    EXPECT_EQ(feeder->placed(), cards);
    EXPECT_EQ(w._asset_image_widgets.size(), static_cast<std::size_t>(4 + 5 + extra));
    QPushButton* last = bench.still_button(QStringLiteral("props:bulk_60"));
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(page->isAncestorOf(last));
    EXPECT_TRUE(last->isVisible());
    // The props grid: three to a row, in library order.
    QGridLayout* props = nullptr;
    for (QGridLayout* grid : page->findChildren<QGridLayout*>())
        if (feeder_caption_at(grid, 0, 0) == QStringLiteral("账本")) props = grid;
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(feeder_caption_at(props, 1, 2), QStringLiteral("道具1"));
    EXPECT_EQ(feeder_caption_at(props, (5 + extra - 1) / 3, (5 + extra - 1) % 3), QStringLiteral("道具60"));
    EXPECT_EQ(props->count(), 5 + extra);
}

TEST(CardFeeder, ShortPageIsWholeAtOnceAndAClosedPageTakesItsWaitingCards) {
    {
        Workbench bench;  // 12 cards
        QWidget* page = bench.build();
        auto* feeder = page->findChild<mw::CardFeeder*>();
        ASSERT_NE(feeder, nullptr);
        EXPECT_EQ(feeder->waiting(), 0);
        EXPECT_EQ(feeder->placed(), 12);
    }
    Workbench bench(feeder_library(40), false);
    mw::MainWindow& w = *bench.window;
    QWidget* page = bench.build();
    auto* feeder = page->findChild<mw::CardFeeder*>();
    ASSERT_NE(feeder, nullptr);
    ASSERT_GT(feeder->waiting(), 0);
    // A look-up of the window builds every card at once.
    QPushButton* last = bench.still_button(QStringLiteral("props:bulk_40"));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(feeder->waiting(), 0);
    EXPECT_TRUE(page->isAncestorOf(last));
    // A page built anew: the old page's feeder makes nothing more, the new page's cards are
    // the window's cards.
    QWidget* again = bench.build();
    auto* second = again->findChild<mw::CardFeeder*>();
    ASSERT_NE(second, nullptr);
    ASSERT_GT(second->waiting(), 0);
    bench.page.reset();  // the page goes before its cards were built
    QCoreApplication::processEvents();
    EXPECT_LT(w._asset_image_widgets.size(), static_cast<std::size_t>(4 + 5 + 40));
}

// Records how many cards still waited when the watched widget was first painted.
class FeederFirstPaintProbe : public QObject {
public:
    FeederFirstPaintProbe(QWidget* watched, const mw::CardFeeder* feeder) : _feeder(feeder) {
        watched->installEventFilter(this);
    }
    int waiting_at_first_paint = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && waiting_at_first_paint < 0) waiting_at_first_paint = _feeder->waiting();
        return QObject::eventFilter(watched, event);
    }

private:
    const mw::CardFeeder* _feeder;
};

TEST(CardFeeder, ShownPageIsPaintedBeforeItsLaterCardsAndAHiddenPageFillsAllTheSame) {
    Workbench bench(feeder_library(60), false);
    QWidget* page = bench.build();
    auto* feeder = page->findChild<mw::CardFeeder*>();
    ASSERT_NE(feeder, nullptr);
    const int waiting = feeder->waiting();
    ASSERT_GT(waiting, 0);
    auto* area = page->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    FeederFirstPaintProbe probe(area->widget(), feeder);
    page->resize(900, 700);
    page->show();
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return feeder->waiting() == 0; }));
    // The first frame showed the first cards only; the rest came on later turns.
    EXPECT_EQ(probe.waiting_at_first_paint, waiting);

    // A page that is never shown is filled without a paint.
    QWidget* hidden = bench.build();
    auto* second = hidden->findChild<mw::CardFeeder*>();
    ASSERT_NE(second, nullptr);
    ASSERT_GT(second->waiting(), 0);
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return second->waiting() == 0; }));
    EXPECT_FALSE(hidden->isVisible());
}

}  // namespace
