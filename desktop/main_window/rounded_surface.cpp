/*
 * Cuts a frame to rounded corners with a mask and paints, as widgets of their own, a shadow behind
 * it and a blurred still picture over a window. The surface rebuilds its mask when resized, and
 * the shadow's silhouette is clipped with the same polygon, so their outlines agree. Shadow and
 * overlay follow other widgets through event filters, keep their picture in an image with an
 * origin offset, and copy just the exposed parts when painting. The shadow renders again when the
 * surface size or device pixel ratio changes, while the overlay takes its picture once, at
 * construction.
 */
#include "desktop/main_window/rounded_surface.h"

#include "app/values.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QtMath>

#include <cmath>
#include <numbers>

// The blur of Qt's own drop-shadow and blur effects (exported by Qt Widgets): the shadow
// painted here is made with the very blur a drop-shadow effect would use.
QT_BEGIN_NAMESPACE
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);
QT_END_NAMESPACE

namespace vantoro::main_window {

// The frame starts without a parent and has to be placed in one before a SurfaceShadow is made for
// it, since the shadow takes the surface's parent as its own.
RoundedSurface::RoundedSurface(int radius) : QFrame(nullptr), _radius(radius) {}

QPolygon RoundedSurface::_rounded_polygon(int w, int h, int r, int segments) {
    struct Corner {
        double cx, cy, start;
    };
    // With y growing downwards, 180 degrees points left and 270 up, so the first arc runs from (0,
    // r) to (r, 0) and the corner order joins the arcs clockwise.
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
            // Both ends of an arc are sampled. For r = 18 and 24 segments, index 12 of the first
            // corner is 225 degrees: 18 - 12.73 = 5.27, rounded to the point (5, 5).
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
    // An empty size keeps the previous mask; the next resize to a real size replaces it.
    if (w <= 0 || h <= 0) return;
    setMask(QRegion(_rounded_polygon(w, h, _radius)));
}

// ---- the shadow behind the surface ----------------------------------------------------------

SurfaceShadow::SurfaceShadow(RoundedSurface* surface, qreal blur_radius, const QColor& color, const QPointF& offset)
    : QWidget(surface->parentWidget()),
      _surface(surface),
      _blur_radius(blur_radius),
      _color(color),
      _offset(offset) {
    setObjectName(QStringLiteral("windowShadow"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    surface->installEventFilter(this);
    if (parentWidget() != nullptr) parentWidget()->installEventFilter(this);
    _follow_surface();
    // Put under its siblings, because the shadow covers the whole parent and would otherwise be
    // painted over the surface.
    lower();
}

QImage SurfaceShadow::render_shadow(int w, int h, int r, qreal blur_radius, const QColor& color, const QPointF& offset,
                                    qreal dpr, QPoint* origin) {
    const QRectF shape(0, 0, w, h);
    // The image covers the surface and its moved, blurred silhouette. A 100 x 60 surface with blur
    // 20 and offset (0, 8) gives a 140 x 100 bound whose origin is (-20, -12), relative to the
    // surface.
    const QRect bound =
        shape.united(shape.translated(offset).adjusted(-blur_radius, -blur_radius, blur_radius, blur_radius))
            .toAlignedRect();
    if (origin != nullptr) *origin = bound.topLeft();
    const QSize pixels(qCeil(bound.width() * dpr), qCeil(bound.height() * dpr));
    // The surface's silhouette (opaque), placed where its shadow falls.
    QImage silhouette(pixels, QImage::Format_ARGB32_Premultiplied);
    silhouette.setDevicePixelRatio(dpr);
    silhouette.fill(0);
    {
        QPainter painter(&silhouette);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(QPointF(-bound.topLeft()) + offset);
        if (r > 0) {
            // The clip repeats the widget's mask, so the antialiased path cannot reach past the
            // polygon's edge.
            painter.setClipRegion(QRegion(RoundedSurface::_rounded_polygon(w, h, r)));
            QPainterPath path;
            path.addRoundedRect(shape, r, r);
            painter.fillPath(path, Qt::black);
        } else {
            painter.fillRect(shape, Qt::black);
        }
    }
    // Blur the alpha channel and colour it: the drop-shadow filter's own steps and blur.
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    shadow.fill(0);
    {
        QPainter painter(&shadow);
        qt_blurImage(&painter, silhouette, blur_radius, false, true);
    }
    {
        // The blur's painter has ended with its block: a paint device takes one active painter at
        // a time.
        QPainter painter(&shadow);
        // SourceIn keeps the blurred alpha and takes the colour from the fill; an alpha in the
        // colour itself scales the shadow down further.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(shadow.rect(), color);
    }
    return shadow;
}

bool SurfaceShadow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (watched == _surface || watched == parentWidget()) _follow_surface();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

// Uses isHidden rather than isVisible, which is also false while just an ancestor is hidden. The
// repaint is requested even when the geometry is unchanged, because the surface may have moved
// inside the parent.
void SurfaceShadow::_follow_surface() {
    if (QWidget* parent = parentWidget()) {
        if (geometry() != parent->rect()) setGeometry(parent->rect());
    }
    setVisible(_surface && !_surface->isHidden());
    update();
}

void SurfaceShadow::paintEvent(QPaintEvent* event) {
    if (!_surface) return;
    const QSize size = _surface->size();
    if (size.width() <= 0 || size.height() <= 0) return;
    const qreal dpr = devicePixelRatioF();
    // A mere move of the surface reuses the image, as only the target position depends on it.
    if (_image.isNull() || _image_for != size || _image_dpr != dpr) {
        _image = render_shadow(size.width(), size.height(), _surface->radius(), _blur_radius, _color, _offset, dpr,
                               &_origin);
        _image_for = size;
        _image_dpr = dpr;
        ++_renders;
    }
    const QRect target(_surface->geometry().topLeft() + _origin, _image.deviceIndependentSize().toSize());
    QPainter painter(this);
    for (const QRect& rect : event->region()) {
        const QRect part = rect & target;
        if (part.isEmpty()) continue;
        // Exposed parts are in logical units and the image in device pixels: at a ratio of 2, a
        // part 10 right of and 5 below the target's corner is read from (20, 10).
        const QRectF source(QPointF(part.topLeft() - target.topLeft()) * dpr, QSizeF(part.size()) * dpr);
        painter.drawImage(QRectF(part), _image, source);
    }
}

// ---- the blur over a window --------------------------------------------------------------

BlurOverlay::BlurOverlay(QWidget* host, qreal radius) : QWidget(host), _radius(radius) {
    setObjectName(QStringLiteral("windowBlur"));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The picture: the host as it is now, with a transparent border that a blur effect adds
    // around its source (2.5 x radius + 1), blurred with 2.5 x radius as that effect does.
    const qreal dpr = host->devicePixelRatioF();
    const int pad = qCeil(2.5 * radius + 1);
    // Taken before show(): the overlay is a child of the host and, once visible, would be part of
    // its own picture.
    const QImage shot = host->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The shot's size is in device pixels but pad is logical, hence the scaling. Radius 10 gives
    // pad 26, which at a ratio of 2 adds 104 pixels to each dimension.
    QImage padded(shot.size() + QSize(2 * pad, 2 * pad) * dpr, QImage::Format_ARGB32_Premultiplied);
    padded.setDevicePixelRatio(dpr);
    padded.fill(0);
    {
        QPainter painter(&padded);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(pad, pad), shot);
    }
    _image = QImage(padded.size(), QImage::Format_ARGB32_Premultiplied);
    _image.setDevicePixelRatio(dpr);
    _image.fill(0);
    {
        QPainter painter(&_image);
        qt_blurImage(&painter, padded, 2.5 * radius, false, false);
    }
    // Moves the picture out by the border, so the host's own content lands at (0, 0).
    _origin = QPoint(-pad, -pad);
    setGeometry(host->rect());
    host->installEventFilter(this);
    raise();
    show();
}

bool BlurOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void BlurOverlay::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The overlay hides the window below it: what lies under it is replaced, not blended.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal dpr = _image.devicePixelRatio();
    const QRect target(_origin, _image.deviceIndependentSize().toSize());
    for (const QRect& rect : event->region()) {
        const QRect part = rect & target;
        if (part.isEmpty()) continue;
        const QRectF source(QPointF(part.topLeft() - target.topLeft()) * dpr, QSizeF(part.size()) * dpr);
        painter.drawImage(QRectF(part), _image, source);
    }
}

}  // namespace vantoro::main_window
