/*
 * Renders small gauge widgets into images and checks colours at chosen points, so painting is
 * tested without a screenshot to compare with. The ring gauge is also tested through its static
 * angle and caption functions, and the step row through mouse events sent straight to it. The
 * progress bar tests share a fixture that puts the bar in a host widget under a fake clock,
 * because the busy stripe's place depends on the time and on whether the host is shown.
 */
#include "desktop/main_window/widgets/gauges.h"
#include "desktop/main_window/widgets/progress_bar.h"
#include "tests/desktop/frame/helpers.h"
#include "tests/support/fake_clock.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>

namespace vantoro::main_window {
namespace {

using testing::near_colour;
using testing::render_widget;
using testing::send_mouse;

const QColor ACCENT("#c8ff24");
const QColor RING_TRACK("#303532");

// Points on the arc's circle (radius 60 around (85, 85)) at twelve, three, six and nine o'clock.
const QPoint TWELVE(85, 25), THREE(145, 85), SIX(85, 145), NINE(25, 85);

// The arc and the caption treat out-of-range values differently: 250 fills the whole ring but
// still reads "250%", and -10 paints no arc while -5 reads "-5%".
TEST(Donut, ArcRunsClockwiseFromTwelveAndIsClampedTextIsNot) {
    Donut gauge;
    EXPECT_EQ(gauge.size(), QSize(170, 170));
    QImage image = render_widget(&gauge);
    for (QPoint p : {TWELVE, THREE, SIX, NINE}) EXPECT_TRUE(near_colour(image.pixelColor(p), RING_TRACK));
    EXPECT_EQ(Donut::label_text(0), QStringLiteral("0%"));

    gauge.set_value(50);
    image = render_widget(&gauge);
    // Sampled six pixels past twelve o'clock, because the arc starts exactly there and its edge
    // could blend with the track.
    EXPECT_TRUE(near_colour(image.pixelColor(TWELVE + QPoint(6, 0)), ACCENT));
    EXPECT_TRUE(near_colour(image.pixelColor(THREE), ACCENT));
    EXPECT_TRUE(near_colour(image.pixelColor(NINE), RING_TRACK));
    // (43, 43) is 42 px left of and above the centre, about 59 px away from it, so it lies on the
    // ring between nine and twelve.
    EXPECT_TRUE(near_colour(image.pixelColor(QPoint(43, 43)), RING_TRACK));  // upper left stays empty

    gauge.set_value(250);
    image = render_widget(&gauge);
    for (QPoint p : {TWELVE, THREE, SIX, NINE}) EXPECT_TRUE(near_colour(image.pixelColor(p), ACCENT));

    gauge.set_value(-10);
    image = render_widget(&gauge);
    for (QPoint p : {THREE, SIX, NINE}) EXPECT_TRUE(near_colour(image.pixelColor(p), RING_TRACK));

    // Spans are in Qt's sixteenths of a degree, and negative means clockwise: 50% is 180 degrees,
    // so -(180 * 16) = -2880. A full turn is 5760, where 250% is clamped.
    EXPECT_EQ(Donut::arc_span(50), -2880);
    EXPECT_EQ(Donut::arc_span(12.5), -720);
    EXPECT_EQ(Donut::arc_span(25), -1440);
    EXPECT_EQ(Donut::arc_span(250), -5760);
    EXPECT_EQ(Donut::arc_span(-10), 0);
    EXPECT_EQ(Donut::label_text(42.0), QStringLiteral("42%"));
    EXPECT_EQ(Donut::label_text(33.333333), QStringLiteral("33.3333%"));
    EXPECT_EQ(Donut::label_text(12.5), QStringLiteral("12.5%"));
    EXPECT_EQ(Donut::label_text(250), QStringLiteral("250%"));
    EXPECT_EQ(Donut::label_text(-5), QStringLiteral("-5%"));
}

TEST(Donut, DrawsItsNumberInTheMiddle) {
    Donut gauge(42);
    const QImage image = render_widget(&gauge);
    int accent_pixels = 0;
    for (int y = 60; y < 110; ++y) {
        // The searched box reaches at most about 47 px from the centre, inside the arc's radius of
        // 60, so the pixels counted belong to the number and not to the ring. The wide tolerance
        // of 40 also accepts the blended edges of the digits.
        for (int x = 45; x < 125; ++x) accent_pixels += near_colour(image.pixelColor(x, y), ACCENT, 40);
    }
    EXPECT_GT(accent_pixels, 40);
}

TEST(StepNavRow, EmitsOnlyForALeftPressOnAnAvailableRow) {
    StepNavRow row(3);
    EXPECT_EQ(row.objectName(), QStringLiteral("stepNav"));
    // The property does not exist until set_available is first called, which is a third state
    // beside true and false. A press in that state must emit nothing.
    EXPECT_FALSE(row.property("available").isValid());
    int emitted = 0;
    int last_step = 0;
    QObject::connect(&row, &StepNavRow::clicked, [&](int step) {
        ++emitted;
        last_step = step;
    });
    send_mouse(&row, QEvent::MouseButtonPress, row.mapToGlobal(QPoint(5, 5)), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(emitted, 0);

    row.set_available(true);
    EXPECT_TRUE(row.property("available").toBool());
    EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor);
    send_mouse(&row, QEvent::MouseButtonPress, row.mapToGlobal(QPoint(5, 5)), Qt::RightButton, Qt::RightButton);
    EXPECT_EQ(emitted, 0);
    send_mouse(&row, QEvent::MouseButtonPress, row.mapToGlobal(QPoint(5, 5)), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(last_step, 3);

    row.set_available(false);
    EXPECT_FALSE(row.property("available").toBool());
    EXPECT_EQ(row.cursor().shape(), Qt::ArrowCursor);
}

// ---- task progress bar ------------------------------------------------------------------

const QColor TRACK("#313a33");
const QColor FILL("#c8ff24");
const QColor STRIPE("#91aa66");

class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The layout is set on the host before the bar is added, so addWidget makes the bar a
        // child of the host, which then deletes it. The fixed width of 300 is what the sample
        // positions below are reckoned from.
        host.setLayout(new QVBoxLayout());
        bar = new TaskProgressBar();
        host.layout()->addWidget(bar);
        bar->setFixedWidth(300);
        host.resize(320, 40);
    }
    // Each call paints the bar anew at half its height of 10 px, so a clock advance shows up
    // without waiting for a repaint.
    QColor at(int x) { return render_widget(bar).pixelColor(x, 5); }

    // Declared before the host, so it is destroyed after the host and the bar in it.
    testing::ScopedFakeClock clock;  // starts at an even whole second of the monotonic clock
    QWidget host;
    TaskProgressBar* bar = nullptr;
};

TEST_F(ProgressBarTest, DeterminateFillFollowsTheValue) {
    EXPECT_EQ(bar->height(), 10);
    EXPECT_EQ(bar->accessibleName(), QStringLiteral("当前步骤进度"));
    EXPECT_FALSE(bar->isTextVisible());
    EXPECT_TRUE(near_colour(at(20), TRACK));  // a new bar shows the track only
    EXPECT_TRUE(near_colour(at(280), TRACK));

    // Half of 300 px ends at 150, and the samples at 140 and 160 lie on either side of that edge.
    bar->setValue(50);
    EXPECT_TRUE(near_colour(at(20), FILL));
    EXPECT_TRUE(near_colour(at(140), FILL));
    EXPECT_TRUE(near_colour(at(160), TRACK));

    bar->setValue(100);
    EXPECT_TRUE(near_colour(at(296), FILL));

    bar->setRange(5, 5);  // not busy: both ends must be 0
    EXPECT_FALSE(bar->busy_clock_running());
    EXPECT_TRUE(near_colour(at(20), TRACK));
}

TEST_F(ProgressBarTest, BusyStripeGlidesByTheMonotonicClockAndOnlyWhileVisible) {
    bar->setRange(0, 0);
    EXPECT_FALSE(bar->busy_clock_running());  // hidden: no repaint clock
    host.show();
    EXPECT_TRUE(bar->busy_clock_running());

    // Even second: stripe (72 px) at the left end.
    EXPECT_TRUE(near_colour(at(30), STRIPE));
    // The stripe has 300 - 72 = 228 px to travel. It covers 0 to 72 at an even second, about 114
    // to 186 when centred and 228 to 300 at an odd one, so 30, 150 and 270 tell the three places
    // apart.
    EXPECT_TRUE(near_colour(at(150), TRACK));
    // Half a second later the stripe is centred.
    clock->advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(near_colour(at(150), STRIPE));
    EXPECT_TRUE(near_colour(at(30), TRACK));
    // Odd second: right end.
    clock->advance(std::chrono::milliseconds(500));
    EXPECT_TRUE(near_colour(at(270), STRIPE));
    EXPECT_TRUE(near_colour(at(150), TRACK));
    EXPECT_DOUBLE_EQ(TaskProgressBar::busy_stripe_left(300, 3601.0), 228.0);
    EXPECT_DOUBLE_EQ(TaskProgressBar::busy_stripe_left(300, 3602.0), 0.0);

    host.hide();
    EXPECT_FALSE(bar->busy_clock_running());
    host.show();
    EXPECT_TRUE(bar->busy_clock_running());

    // Leaving the 0 to 0 range has to stop the repaint clock although the host is still visible.
    // The value 30 then fills 90 px, past 60 and short of 150.
    bar->setValue(0);
    bar->setRange(0, 100);
    EXPECT_FALSE(bar->busy_clock_running());
    bar->setValue(30);
    EXPECT_TRUE(near_colour(at(60), FILL));
    EXPECT_TRUE(near_colour(at(150), TRACK));
}

}  // namespace
}  // namespace vantoro::main_window
