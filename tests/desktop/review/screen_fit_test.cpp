// The window on the screens users have (tests/support/desktop/screens.h): it opens inside the
// screen's available area, its minimum fits there, and at the default, minimum and
// screen-filling sizes every card of the step-5 and step-7 pages, every card button and every
// section button lies inside the visible width of its page (the pages scroll up and down only).
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/card_grid.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/review/review_files.h"
#include "tests/desktop/review/helpers.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/desktop/screens.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

using testing::TEST_SCREENS;
using testing::TestScreen;

// The visible buttons and cards of a page's scroll content that reach past the left or right
// edge of what its scroll area shows, one line each; `seen` counts the buttons looked at.
std::vector<std::string> outside_visible_width(QScrollArea* area, int& seen) {
    std::vector<std::string> outside;
    QWidget* viewport = area->viewport();
    QList<QWidget*> widgets;
    for (QAbstractButton* button : area->widget()->findChildren<QAbstractButton*>()) widgets.push_back(button);
    for (QWidget* card : area->widget()->findChildren<QWidget*>(QStringLiteral("panel"))) widgets.push_back(card);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible()) continue;
        if (qobject_cast<QAbstractButton*>(widget)) ++seen;
        const QRect placed(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
        if (placed.left() < 0 || placed.right() >= viewport->width()) {
            QString text;
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
            outside.push_back(QStringLiteral("%1 \"%2\" at %3..%4 of %5")
                                  .arg(QString::fromLatin1(widget->metaObject()->className()), text)
                                  .arg(placed.left())
                                  .arg(placed.right())
                                  .arg(viewport->width())
                                  .toStdString());
        }
    }
    return outside;
}

TEST(ScreenFit, TheWindowAndEveryCardButtonFitEveryScreen) {
    testing::FixtureProject spec = testing::ReviewProject::quiet_spec(7);
    spec.full_layers = true;  // portraits, locations and props with their stills
    spec.films = 5;
    spec.state = "awaiting_approval";  // step 7 shows the pilot decision buttons
    spec.stage = "样片待确认";
    testing::ReviewProject project(spec, "fit");
    project.window.reset();
    // The sheets the step-5 page builds its still records with.
    for (const char* name : {"location_reference_sheet.txt", "location_reference_sheet_outdoor.txt", "character_reference_sheet.txt"})
        testing::write_raw(project.root / "prompts" / name, std::string("版式：") + name);
    for (const TestScreen& row : TEST_SCREENS) {
        SCOPED_TRACE(std::string(row.name) + " (" + row.as_bought + ")");
        QScreen* screen = testing::test_screen(row.name);
        ASSERT_NE(screen, nullptr);
        const QRect area = screen->availableGeometry();
        ASSERT_EQ(area.size(), QSize(row.width, row.height));
        MainWindow window(testing::q(project.folder));
        window.setScreen(screen);
        window._center_on_screen();
        window.show();
        testing::run_for(30);
        EXPECT_EQ(window.screen(), screen);
        // The minimum holds where the screen has room for it, and shrinks to the screen where not.
        EXPECT_EQ(window.minimumSize(), QSize(std::min(1200, row.width), std::min(760, row.height)));
        const QSize opened = window.size();
        EXPECT_TRUE(area.contains(window.geometry())) << "opened at " << window.x() << "," << window.y() << " "
                                                      << window.width() << "x" << window.height();
        const std::pair<const char*, QSize> sizes[] = {
            {"default", opened}, {"minimum", window.minimumSize()}, {"screen", area.size()}};
        for (const auto& [size_name, size] : sizes) {
            SCOPED_TRACE(size_name);
            window.resize(size);
            if (!area.contains(window.geometry())) window.move(area.topLeft());
            testing::run_for(30);
            EXPECT_EQ(window.size(), size);
            EXPECT_TRUE(area.contains(window.geometry()));
            // The step-5 and step-7 result pages, and the live page of the run at step 7 with
            // its films (step 0 here).
            for (const int step : {5, 7, 0}) {
                SCOPED_TRACE("step " + std::to_string(step));
                if (step == 0) {
                    window.show_live_progress();
                    window.live_views().refresh_files(7);
                } else {
                    window.show_step(step);
                }
                CardFeeder::finish_all();
                testing::run_for(30);
                QScrollArea* scroll = nullptr;
                if (step == 0) {
                    ASSERT_EQ(window.center_stack->currentWidget(), window.live_center.data());
                    scroll = window.live_views()._live_video_scroll;
                } else {
                    ASSERT_TRUE(window.review_center);
                    ASSERT_EQ(window.center_stack->currentWidget(), window.review_center.data());
                    scroll = first_scroll_area(window.review_center);
                }
                ASSERT_NE(scroll, nullptr);
                ASSERT_TRUE(scroll->isVisible());
                int seen = 0;
                EXPECT_EQ(outside_visible_width(scroll, seen), std::vector<std::string>{});
                // Step 5: "全部生成" of three sections, 4 buttons of every portrait card and 2 of
                // every still card; step 7: the three pilot decisions and the five films.
                const int portraits = static_cast<int>(window._character_image_widgets.size());
                const int stills = static_cast<int>(window._asset_image_widgets.size());
                if (step == 5) {
                    EXPECT_TRUE(portraits >= 2 && stills >= 4) << portraits << " " << stills;
                }
                EXPECT_GE(seen, step == 5 ? 3 + 4 * portraits + 2 * stills : step == 7 ? 3 + 5 : 5);
                // And as many cards stand in a row as fit the visible width.
                const QMargins margins = scroll->widget()->layout()->contentsMargins();
                const int room = scroll->viewport()->width() - margins.left() - margins.right();
                int grids = 0;
                QList<QGridLayout*> all = scroll->widget()->findChildren<QGridLayout*>();
                if (auto* own = qobject_cast<QGridLayout*>(scroll->widget()->layout()); own && !all.contains(own)) all.push_back(own);
                for (QGridLayout* grid : all) {
                    if (grid->count() == 0 || grid->itemAt(0)->widget() == nullptr) continue;
                    ++grids;
                    const int card = grid->itemAt(0)->widget()->width();
                    const int fit = std::max(1, (room + grid->horizontalSpacing()) / (card + grid->horizontalSpacing()));
                    int first_row = 0;
                    for (int i = 0; i < grid->count(); ++i) {
                        int r = 0, c = 0, rs = 0, cs = 0;
                        grid->getItemPosition(i, &r, &c, &rs, &cs);
                        if (r == 0) ++first_row;
                    }
                    EXPECT_EQ(first_row, std::min(fit, grid->count())) << "cards of " << card << " px in " << room;
                }
                EXPECT_EQ(grids, step == 5 ? 3 : 1);
                if (step == 0) {
                    EXPECT_EQ(window.live_views()._live_video_grid->count(), 5);
                }
                if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR"))
                    window.grab().save(QString::fromLocal8Bit(shots) +
                                       QStringLiteral("/fit-%1-%2-step%3.png").arg(QString::fromUtf8(row.name), QString::fromUtf8(size_name)).arg(step));
            }
        }
        window.close();
    }
}

// A window moved to another screen takes that screen's minimum, and a size larger than that
// screen is brought inside it; back on the full-HD screen the minimum is 1200 x 760 again.
TEST(ScreenFit, AWindowMovedToAnotherScreenFitsThatScreen) {
    QScreen* desktop = testing::test_screen(TEST_SCREENS[0].name);
    ASSERT_NE(desktop, nullptr);
    for (const TestScreen& row : TEST_SCREENS) {
        SCOPED_TRACE(row.name);
        QScreen* screen = testing::test_screen(row.name);
        ASSERT_NE(screen, nullptr);
        MainWindow window(QString(), true);
        window.show();
        testing::run_for(20);
        ASSERT_EQ(window.screen(), desktop);
        EXPECT_EQ(window.size(), QSize(1536, 960));
        window.setScreen(screen);
        testing::run_for(20);
        const QRect area = screen->availableGeometry();
        EXPECT_EQ(window.minimumSize(), MainWindow::_minimum_for(area));
        EXPECT_LE(window.width(), area.width());
        EXPECT_LE(window.height(), area.height());
        window.setScreen(desktop);
        testing::run_for(20);
        EXPECT_EQ(window.minimumSize(), QSize(1200, 760));
        window.close();
    }
}

// The column rule: as many cards as fit with the spacing between them, never none.
TEST(ScreenFit, CardColumnsAreAsManyAsFitTheWidth) {
    const struct {
        int width, card, spacing, columns;
    } rows[] = {{0, 210, 12, 1},   {209, 210, 12, 1}, {210, 210, 12, 1}, {431, 210, 12, 1}, {432, 210, 12, 2},
                {653, 210, 12, 2}, {654, 210, 12, 3}, {876, 210, 12, 4}, {446, 216, 14, 2}, {445, 216, 14, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(CardGrid::columns_for(r.width, r.card, r.spacing), r.columns) << r.width << " " << r.card;
}

}  // namespace
}  // namespace vantoro::main_window
