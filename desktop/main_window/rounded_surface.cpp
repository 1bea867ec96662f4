#include "desktop/main_window/rounded_surface.h"

#include "app/values.h"

#include <QRegion>
#include <QResizeEvent>

#include <cmath>
#include <numbers>

namespace vantoro::main_window {

RoundedSurface::RoundedSurface(int radius) : QFrame(nullptr), _radius(radius) {}

QPolygon RoundedSurface::_rounded_polygon(int w, int h, int r, int segments) {
    struct Corner {
        double cx, cy, start;
    };
    const Corner corners[4] = {
        {double(r), double(r), 180.0},
        {double(w - r), double(r), 270.0},
        {double(w - r), double(h - r), 0.0},
        {double(r), double(h - r), 90.0},
    };
    QPolygon polygon;
    polygon.reserve(4 * (segments + 1));
    for (const Corner& c : corners) {
        for (int index = 0; index <= segments; ++index) {
            const double degrees = c.start + 90.0 * index / segments;
            const double radians = degrees * std::numbers::pi / 180.0;
            const auto x = values::round_to_int(c.cx + r * std::cos(radians));
            const auto y = values::round_to_int(c.cy + r * std::sin(radians));
            polygon << QPoint(static_cast<int>(x), static_cast<int>(y));
        }
    }
    return polygon;
}

void RoundedSurface::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    if (_radius == 0) {
        clearMask();
        return;
    }
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0) return;
    setMask(QRegion(_rounded_polygon(w, h, _radius)));
}

}  // namespace vantoro::main_window
