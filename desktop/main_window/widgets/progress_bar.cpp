/*
 * Paints the track and on it either a filled share or, for the range 0..0, a gliding stripe. The
 * stripe's place is computed from the monotonic clock at each paint, so no animation state is kept
 * and the timer merely requests repaints. Range changes, showing and hiding keep that timer
 * running only while it is needed.
 */
#include "desktop/main_window/widgets/progress_bar.h"

#include "app/clock.h"

#include <QColor>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace vantoro::main_window {

namespace {
constexpr double TRACK_HEIGHT = 5.0;
constexpr double TRACK_RADIUS = 2.5;
constexpr double STRIPE_SHARE = 0.24;

double mono_seconds() {
    auto since = clock().mono_now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}
}  // namespace

TaskProgressBar::TaskProgressBar(QWidget* parent) : QProgressBar(parent) {
    // Must exist before setRange() below, which already reaches for it through _sync_busy_clock().
    _busy_clock = new QTimer(this);
    _busy_clock->setInterval(33);
    connect(_busy_clock, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    setRange(0, 100);
    setValue(0);
    setTextVisible(false);
    setFixedHeight(10);
    setAccessibleName(QStringLiteral("当前步骤进度"));
}

// QProgressBar::setRange is not virtual: a call through a base class pointer would skip the sync.
void TaskProgressBar::setRange(int minimum, int maximum) {
    QProgressBar::setRange(minimum, maximum);
    _sync_busy_clock();
}

bool TaskProgressBar::busy_clock_running() const { return _busy_clock->isActive(); }

void TaskProgressBar::_sync_busy_clock() {
    const bool busy = minimum() == maximum() && maximum() == 0;
    if (busy && isVisible()) {
        // Starting a running timer restarts its interval, so frequent range calls could hold back
        // the next repaint.
        if (!_busy_clock->isActive()) _busy_clock->start();
    } else {
        _busy_clock->stop();
    }
}

void TaskProgressBar::showEvent(QShowEvent* event) {
    QProgressBar::showEvent(event);
    _sync_busy_clock();
}

void TaskProgressBar::hideEvent(QHideEvent* event) {
    _busy_clock->stop();
    QProgressBar::hideEvent(event);
}

// On a track 200 wide the stripe is 48 and travels 152: its left edge is at 0 at 0 s, 76 at 0.5 s,
// 152 at 1 s and 0 again at 2 s.
double TaskProgressBar::busy_stripe_left(double track_width, double seconds) {
    const double stripe = track_width * STRIPE_SHARE;
    const double phase = std::fmod(seconds, 2.0) / 2.0;
    const double position = (1.0 - std::cos(2.0 * std::numbers::pi * phase)) / 2.0;
    return (track_width - stripe) * position;
}

void TaskProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0.0, (height() - TRACK_HEIGHT) / 2.0, width(), TRACK_HEIGHT);
    painter.setBrush(QColor("#313a33"));
    painter.drawRoundedRect(track, TRACK_RADIUS, TRACK_RADIUS);

    const int lo = minimum();
    const int hi = maximum();
    QRectF fill = track;
    if (lo == hi && hi == 0) {
        fill.setWidth(track.width() * STRIPE_SHARE);
        fill.moveLeft(busy_stripe_left(track.width(), mono_seconds()));
        painter.setBrush(QColor("#91aa66"));
    } else {
        // At or below the minimum only the track shows. The test also keeps the division below
        // from a zero or negative range.
        if (hi <= lo || value() <= lo) return;
        fill.setWidth(track.width() * double(value() - lo) / double(hi - lo));
        painter.setBrush(QColor("#c8ff24"));
    }
    // A fill narrower than 5 px gets a smaller radius, 1 for a width of 2, so its corners never
    // exceed its width.
    const double radius = std::min(TRACK_RADIUS, fill.width() / 2.0);
    painter.drawRoundedRect(fill, radius, radius);
}

}  // namespace vantoro::main_window
