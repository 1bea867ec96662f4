// The surface that holds the title bar and pages of a main window and cuts them to
// rounded corners with a window mask (a drop shadow on the surface switches off the
// style sheet's clipping of its children, the mask restores the rounded silhouette).
#pragma once

#include <QFrame>
#include <QPolygon>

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

}  // namespace vantoro::main_window
