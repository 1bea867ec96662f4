// The surface that holds the title bar and pages of a main window and cuts them to
// rounded corners with a window mask, and the drop shadow painted behind it.
#pragma once

#include <utility>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QPolygon>
#include <QRect>

namespace vantoro::main_window {

class RoundedSurface : public QFrame {
    Q_OBJECT
public:
    explicit RoundedSurface(int radius = 18);

    int radius() const { return _radius; }

    // Outline of a w x h rounded rectangle with corner radius r, sampled densely on each
    // corner arc: 4 * (segments + 1) points, clockwise on screen, starting at (0, r).
    static QPolygon _rounded_polygon(int w, int h, int r, int segments = 24);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int _radius;
};

// The drop shadow of a rounded surface, drawn by a content-free sibling stacked behind the
// surface. The blurred shadow is computed once per size of the surface (the same blur, colour
// and offset a drop-shadow graphics effect on the surface would draw) and every later paint
// only copies the part of it that needs repainting, so a small repaint of the surface (a caret
// blink) never renders the surface off-screen or blurs anything again.
class SurfaceShadow : public QWidget {
    Q_OBJECT
public:
    // Made as a child of the surface's parent, behind it; follows the surface's geometry.
    SurfaceShadow(RoundedSurface* surface, qreal blur_radius, const QColor& color, const QPointF& offset);

    qreal blurRadius() const { return _blur_radius; }
    QColor color() const { return _color; }
    QPointF offset() const { return _offset; }
    RoundedSurface* surface() const { return _surface; }
    // How often the blurred shadow has been computed (tests and benchmarks).
    int renders() const { return _renders; }

    // The shadow of a w x h surface with radius r as one image whose top-left corner lies at
    // `origin` relative to the surface's top-left corner (device pixel ratio `dpr`).
    // A large surface's shadow is blurred at a small size with the same corners and stretched
    // (the same pixels as render_shadow_whole, which blurs the whole silhouette).
    static QImage render_shadow(int w, int h, int r, qreal blur_radius, const QColor& color, const QPointF& offset,
                                qreal dpr, QPoint* origin);
    static QImage render_shadow_whole(int w, int h, int r, qreal blur_radius, const QColor& color,
                                      const QPointF& offset, qreal dpr, QPoint* origin);
    // A large surface's shadow as the small picture it is stretched from and its nine pieces
    // (target rectangle relative to `origin`, source rectangle in `small`); false, with
    // nothing set, when the surface is small enough to be blurred whole.
    static bool shadow_slices(int w, int h, int r, qreal blur_radius, const QColor& color, const QPointF& offset,
                              qreal dpr, QImage* small, QPoint* origin, std::vector<std::pair<QRect, QRect>>* pieces);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _follow_surface();

    QPointer<RoundedSurface> _surface;
    qreal _blur_radius;
    QColor _color;
    QPointF _offset;
    QImage _image;  // the whole shadow, or the small picture its pieces come from
    std::vector<std::pair<QRect, QRect>> _pieces;  // empty when _image is the whole shadow
    QSize _image_for;
    qreal _image_dpr = 0;
    QPoint _origin;
    int _renders = 0;
};

// The blur laid over a whole window while a modal dialog is open: a picture of `host` taken
// once, blurred once (the blur a blur effect of `radius` draws) and shown by a child on top of
// everything in `host`. Unlike a blur effect on the host it costs nothing when something in
// the window repaints meanwhile.
class BlurOverlay : public QWidget {
    Q_OBJECT
public:
    BlurOverlay(QWidget* host, qreal radius);
    qreal blurRadius() const { return _radius; }
    // True once the blurred picture is shown.
    bool ready() const { return !_image.isNull(); }
    // Takes and blurs the picture now, on this thread, unless it is shown already.
    void finish();

    // How long after its creation the overlay takes its picture: long enough for the dialog
    // that asked for it to open and be painted first, and for the window to rest a moment.
    static constexpr int TAKE_DELAY_MS = 120;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The host's picture with its border; `from_screen`: copied from what the window shows
    // when it can be, else rendered.
    QImage take_shot(bool from_screen);
    void start();
    void set_picture(const QImage& picture);

    qreal _radius;
    QImage _image;
    QPoint _origin;
    bool _started = false;
    int _generation = 0;
};

}  // namespace vantoro::main_window
