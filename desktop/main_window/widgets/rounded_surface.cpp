#include "desktop/main_window/widgets/rounded_surface.h"
#include "desktop/program_end.h"

#include "app/values.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QtMath>
#include <QApplication>
#include <QBackingStore>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

// The blur of Qt's own drop-shadow and blur effects (exported by Qt Widgets): the shadow
// painted here is made with the very blur a drop-shadow effect would use.
QT_BEGIN_NAMESPACE
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);
QT_END_NAMESPACE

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
    lower();
}

namespace {

// How far from the surface's edge its shadow still changes: beyond this distance inside the
// surface every row (and column) of the blurred silhouette is the same as the next one. The
// blur halves the picture and runs an exponential filter of radius / 2, whose step falls under
// the last bit of its 12-bit precision within about four radii.
int steady_distance(int r, qreal blur_radius, const QPointF& offset) {
    return r + qCeil(5 * blur_radius) + qCeil(std::max(std::abs(offset.x()), std::abs(offset.y())));
}

}  // namespace

bool SurfaceShadow::shadow_slices(int w, int h, int r, qreal blur_radius, const QColor& color, const QPointF& offset,
                                  qreal dpr, QImage* small, QPoint* origin,
                                  std::vector<std::pair<QRect, QRect>>* pieces) {
    // A large surface: the shadow of a smaller one with the same corners, its middle row and
    // column stretched. Blurring the whole window's silhouette costs a tenth of the first
    // frame; the small one a few per cent of that, with the same pixels.
    const int steady = steady_distance(r, blur_radius, offset);
    int small_w = std::min(w, 2 * steady + 2 - (w % 2));
    int small_h = std::min(h, 2 * steady + 2 - (h % 2));
    if (dpr != 1.0 || (small_w >= w && small_h >= h)) return false;
    QPoint small_origin;
    *small = render_shadow_whole(small_w, small_h, r, blur_radius, color, offset, dpr, &small_origin);
    const QRectF shape(0, 0, w, h);
    const QRect bound =
        shape.united(shape.translated(offset).adjusted(-blur_radius, -blur_radius, blur_radius, blur_radius))
            .toAlignedRect();
    *origin = bound.topLeft();
    // Columns and rows of the small picture: [0, cut) at the start, the cut itself stretched
    // over the extra width, (cut, end) at the end.
    const int cut_x = small->width() / 2;
    const int cut_y = small->height() / 2;
    const int extra_x = bound.width() - small->width();
    const int extra_y = bound.height() - small->height();
    const int xs_src[3] = {0, cut_x, cut_x + 1};
    const int ws_src[3] = {cut_x, 1, small->width() - cut_x - 1};
    const int xs_dst[3] = {0, cut_x, cut_x + 1 + extra_x};
    const int ws_dst[3] = {cut_x, 1 + extra_x, small->width() - cut_x - 1};
    const int ys_src[3] = {0, cut_y, cut_y + 1};
    const int hs_src[3] = {cut_y, 1, small->height() - cut_y - 1};
    const int ys_dst[3] = {0, cut_y, cut_y + 1 + extra_y};
    const int hs_dst[3] = {cut_y, 1 + extra_y, small->height() - cut_y - 1};
    pieces->clear();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (ws_dst[i] <= 0 || hs_dst[j] <= 0) continue;
            pieces->emplace_back(QRect(xs_dst[i], ys_dst[j], ws_dst[i], hs_dst[j]),
                                 QRect(xs_src[i], ys_src[j], ws_src[i], hs_src[j]));
        }
    }
    return true;
}

QImage SurfaceShadow::render_shadow(int w, int h, int r, qreal blur_radius, const QColor& color, const QPointF& offset,
                                    qreal dpr, QPoint* origin) {
    QImage small;
    QPoint at;
    std::vector<std::pair<QRect, QRect>> pieces;
    if (shadow_slices(w, h, r, blur_radius, color, offset, dpr, &small, &at, &pieces)) {
        const QRectF shape(0, 0, w, h);
        const QRect bound =
            shape.united(shape.translated(offset).adjusted(-blur_radius, -blur_radius, blur_radius, blur_radius))
                .toAlignedRect();
        if (origin != nullptr) *origin = at;
        QImage shadow(bound.size(), QImage::Format_ARGB32_Premultiplied);
        shadow.fill(0);
        QPainter painter(&shadow);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        for (const auto& [to, from] : pieces) painter.drawImage(to, small, from);
        return shadow;
    }
    return render_shadow_whole(w, h, r, blur_radius, color, offset, dpr, origin);
}

QImage SurfaceShadow::render_shadow_whole(int w, int h, int r, qreal blur_radius, const QColor& color,
                                          const QPointF& offset, qreal dpr, QPoint* origin) {
    const QRectF shape(0, 0, w, h);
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
        QPainter painter(&shadow);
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
    if (_image.isNull() || _image_for != size || _image_dpr != dpr) {
        // A large shadow is drawn straight from its small picture, piece by piece: no picture
        // of the whole window's size is made.
        if (!shadow_slices(size.width(), size.height(), _surface->radius(), _blur_radius, _color, _offset, dpr,
                           &_image, &_origin, &_pieces)) {
            _pieces.clear();
            _image = render_shadow_whole(size.width(), size.height(), _surface->radius(), _blur_radius, _color,
                                         _offset, dpr, &_origin);
        }
        _image_for = size;
        _image_dpr = dpr;
        ++_renders;
    }
    // The opaque surface covers its shadow but at the rounded corners: that part is not drawn.
    const QRect surface = _surface->geometry();
    const int r = std::min({_surface->radius(), surface.width() / 2, surface.height() / 2});
    QRegion covered;
    if (!_surface->isHidden())
        covered = QRegion(surface.adjusted(r, 0, -r, 0)) + QRegion(surface.adjusted(0, r, 0, -r));
    const QRegion region = event->region() - covered;
    const QPoint at = surface.topLeft() + _origin;
    QPainter painter(this);
    if (!_pieces.empty()) {
        painter.setClipRegion(region);
        const QRect bounds = region.boundingRect();
        for (const auto& [to, from] : _pieces) {
            const QRect target = to.translated(at);
            if (target.intersects(bounds)) painter.drawImage(target, _image, from);
        }
        return;
    }
    const QRect target(at, _image.deviceIndependentSize().toSize());
    for (const QRect& rect : region) {
        const QRect part = rect & target;
        if (part.isEmpty()) continue;
        const QRectF source(QPointF(part.topLeft() - target.topLeft()) * dpr, QSizeF(part.size()) * dpr);
        painter.drawImage(QRectF(part), _image, source);
    }
}

// ---- the blur over a window --------------------------------------------------------------

namespace {

// The border a blur effect of `radius` adds around its source (2.5 x radius + 1).
int blur_pad(qreal radius) { return qCeil(2.5 * radius + 1); }

// The blurred picture of `shot` (the host as it was) with the transparent border a blur
// effect adds around its source, blurred as that effect of `radius` would draw it. Runs on
// any thread.
QImage blur_picture(const QImage& shot, qreal radius) {
    const qreal dpr = shot.devicePixelRatio();
    const int pad = blur_pad(radius);
    QImage padded(shot.size() + QSize(2 * pad, 2 * pad) * dpr, QImage::Format_ARGB32_Premultiplied);
    padded.setDevicePixelRatio(dpr);
    padded.fill(0);
    {
        QPainter painter(&padded);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(QPoint(pad, pad), shot.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    QImage out(padded.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(0);
    QPainter painter(&out);
    qt_blurImage(&painter, padded, 2.5 * radius, false, false);
    painter.end();
    return out;
}

// The picture the window's last shot was copied into, kept for the next one (a fresh picture
// of the window's size costs the GUI thread more than the copy). GUI thread only.
QImage& shot_buffer() {
    static QImage buffer;
    return buffer;
}

}  // namespace

BlurOverlay::BlurOverlay(QWidget* host, qreal radius) : QWidget(host), _radius(radius) {
    setObjectName(QStringLiteral("windowBlur"));
    setAttribute(Qt::WA_NoSystemBackground);
    // It draws every pixel of its area (see paintEvent), so nothing below it is drawn.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(host->rect());
    host->installEventFilter(this);
    raise();
    // The picture is taken on a later turn (the window renders itself once for it) and
    // blurred on a worker thread; the overlay shows once it is ready. Opening a dialog over
    // the window so costs no turn of its own for the blur.
    hide();
    QTimer::singleShot(TAKE_DELAY_MS, this, [this] { start(); });
}

QImage BlurOverlay::take_shot(bool from_screen) {
    QWidget* host = parentWidget();
    const qreal dpr = host->devicePixelRatioF();
    _origin = QPoint(-blur_pad(_radius), -blur_pad(_radius));
    if (from_screen) {
        // What the window shows already lies in its backing store (a picture wherever widgets
        // are drawn in software): copying it costs no rendering of the whole window.
        QWidget* top = host->window();
        QBackingStore* store = top->isVisible() ? top->backingStore() : nullptr;
        const auto* painted = store != nullptr ? dynamic_cast<const QImage*>(store->paintDevice()) : nullptr;
        if (painted != nullptr && !painted->isNull() && qFuzzyCompare(painted->devicePixelRatio(), dpr)) {
            const QRect area(QPointF(QPointF(host->mapTo(top, QPoint(0, 0))) * dpr).toPoint(),
                             (QSizeF(host->size()) * dpr).toSize());
            if (painted->rect().contains(area) && !area.isEmpty()) {
                QImage& buffer = shot_buffer();
                if (buffer.size() != area.size() || buffer.format() != painted->format() || !buffer.isDetached())
                    buffer = QImage(area.size(), painted->format());
                const int depth = painted->depth() / 8;
                for (int y = 0; y < area.height(); ++y)
                    std::memcpy(buffer.scanLine(y), painted->constScanLine(area.y() + y) + area.x() * depth,
                                static_cast<std::size_t>(area.width()) * depth);
                buffer.setDevicePixelRatio(dpr);
                return buffer;
            }
        }
    }
    QImage shot = host->grab().toImage();
    shot.setDevicePixelRatio(dpr);
    return shot;
}

void BlurOverlay::start() {
    if (_started) return;
    _started = true;
    const QImage shot = take_shot(true);
    const int generation = _generation;
    const qreal radius = _radius;
    QPointer<BlurOverlay> self(this);
    desktop::start_worker_thread([self, shot, radius, generation] {
        try {
            const QImage picture = blur_picture(shot, radius);
            QMetaObject::invokeMethod(
                qApp,
                [self, picture, generation] {
                    if (self && self->_generation == generation) self->set_picture(picture);
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    });
}

void BlurOverlay::finish() {
    if (ready()) return;
    _started = true;
    ++_generation;  // a worker's picture still to come is dropped
    set_picture(blur_picture(take_shot(false), _radius));
}

void BlurOverlay::set_picture(const QImage& picture) {
    _image = picture;
    raise();
    show();
    update();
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
