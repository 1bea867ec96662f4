/*
 * Supplies icons in two ways: icon() draws a named line picture with QPainter on each call, while
 * control_icon() and app_icon() load PNG files, recolour them on request and keep the results in
 * small least-recently-used tables. Each loaded picture is stored at three pixel densities. The
 * table keys hold name, size and colour variant but not the file's path, so set_icon_paths must
 * empty both tables when it redirects the folders. The tables and path overrides are unguarded
 * function-local statics, and pixmaps need a running GUI application.
 */
#include "desktop/icons.h"

#include "app/brand.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <tuple>
#include <utility>

namespace vantoro::icons {

namespace {

// A small least-recently-used table: the front of `order_` is the most recent key.
template <typename Key>
class LruIcons {
public:
    explicit LruIcons(std::size_t capacity) : capacity_(capacity) {}

    // Returns the stored icon or calls make once and stores its result. A null icon from an
    // unreadable file is stored too, so the file is not tried again until the entry is pushed out
    // or the table is cleared.
    QIcon get_or_make(const Key& key, const std::function<QIcon()>& make) {
        auto found = index_.find(key);
        if (found != index_.end()) {
            // splice moves the node without copying it, so the iterator held in index_ stays
            // valid.
            order_.splice(order_.begin(), order_, found->second);
            return found->second->second;
        }
        QIcon made = make();
        order_.emplace_front(key, made);
        index_[key] = order_.begin();
        while (order_.size() > capacity_) {
            // The index entry goes first because its key is read from the list node that pop_back
            // destroys.
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return made;
    }

    void clear() {
        order_.clear();
        index_.clear();
    }

private:
    using Entry = std::pair<Key, QIcon>;
    std::size_t capacity_;
    std::list<Entry> order_;
    // Holds list iterators, which survive insertions and removals of other nodes. Both containers
    // must change together, or an iterator is left dangling.
    std::map<Key, typename std::list<Entry>::iterator> index_;
};

using ControlKey = std::tuple<QString, int, bool>;
using BrandKey = std::pair<int, bool>;

LruIcons<ControlKey>& control_memo() {
    static LruIcons<ControlKey> memo(64);
    return memo;
}

LruIcons<BrandKey>& brand_memo() {
    static LruIcons<BrandKey> memo(16);
    return memo;
}

// Empty means no override, so setting it back to "" returns to the default folder.
QString& control_dir_override() {
    static QString value;
    return value;
}

QString& brand_png_override() {
    static QString value;
    return value;
}

QString default_control_dir() {
    return QString::fromStdString((brand::root() / "desktop" / "control_icons").string());
}

QString brand_png() {
    if (!brand_png_override().isEmpty()) return brand_png_override();
    return QString::fromStdString(brand::icon_png().string());
}

// Three copies of `pix` fitted into size*scale squares, for device pixel ratios 1, 2, 3.
QIcon three_scales(const QPixmap& pix, int size) {
    QIcon result;
    for (int scale = 1; scale <= 3; ++scale) {
        // For size 16 this makes pixmaps of 16, 32 and 48 pixels. With ratios 1, 2 and 3 set on
        // them they all measure 16 logical units, and Qt picks the one that suits the screen. A
        // source that is not square keeps its shape: 200 by 100 becomes 16 by 8.
        QPixmap scaled = pix.scaled(size * scale, size * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(scale);
        result.addPixmap(scaled, QIcon::Normal, QIcon::Off);
    }
    return result;
}

// Coordinates lie on a 24 by 24 grid and are multiplied by s: at size 48, s is 2 and point (12, 2)
// lands on pixel (24, 4). The caller sets the pen and an empty brush, so shapes are outlines
// unless fill() is called. An unknown name draws nothing.
void draw_picture(QPainter& p, const QString& name, const QColor& color, double s) {
    const auto line = [&p, s](double x1, double y1, double x2, double y2) {
        p.drawLine(QLineF(x1 * s, y1 * s, x2 * s, y2 * s));
    };
    const auto rect = [s](double x, double y, double w, double h) { return QRectF(x * s, y * s, w * s, h * s); };
    const auto pt = [s](double x, double y) { return QPointF(x * s, y * s); };
    // The brush stays set afterwards, so fill() comes just before the last shape of a picture;
    // hollow shapes have to be drawn earlier.
    const auto fill = [&p, &color] { p.setBrush(QBrush(color)); };
    // A closed polygon path through grid points.
    const auto closed_path = [&pt](std::initializer_list<std::pair<double, double>> points) {
        QPainterPath path;
        bool first = true;
        for (const auto& [x, y] : points) {
            if (first) path.moveTo(pt(x, y));
            else path.lineTo(pt(x, y));
            first = false;
        }
        path.closeSubpath();
        return path;
    };

    if (name == QLatin1String("bible")) {
        p.drawRoundedRect(rect(4, 3, 16, 18), 2 * s, 2 * s);
        line(8, 3, 8, 21);
        line(11, 8, 17, 8);
        line(11, 12, 17, 12);
    } else if (name == QLatin1String("outline")) {
        for (int y : {5, 12, 19}) {
            // The box starts one unit above y and is two high, which centres the dot on the line
            // beside it.
            p.drawEllipse(rect(3, y - 1, 2, 2));
            line(8, y, 21, y);
        }
    } else if (name == QLatin1String("script")) {
        p.drawRoundedRect(rect(5, 2, 14, 20), 1.5 * s, 1.5 * s);
        line(9, 7, 16, 7);
        line(9, 11, 16, 11);
        line(9, 15, 14, 15);
    } else if (name == QLatin1String("person")) {
        p.drawEllipse(rect(8, 3, 8, 8));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: 2880
        // is 180 degrees, the upper half of the ellipse, which forms the shoulders.
        p.drawArc(rect(4, 12, 16, 11), 0, 2880);
    } else if (name == QLatin1String("frame")) {
        p.drawRect(rect(3, 5, 18, 14));
        line(3, 9, 21, 9);
        line(8, 5, 8, 19);
        line(16, 5, 16, 19);
    } else if (name == QLatin1String("play")) {
        const QPainterPath path = closed_path({{8, 5}, {19, 12}, {8, 19}});
        fill();
        p.drawPath(path);
    } else if (name == QLatin1String("bolt")) {
        p.drawPath(closed_path({{13, 2}, {5, 14}, {11, 14}, {9, 22}, {19, 10}, {13, 10}}));
    } else if (name == QLatin1String("settings")) {
        p.drawEllipse(rect(8, 8, 8, 8));
        p.drawEllipse(rect(3, 3, 18, 18));
        line(12, 1, 12, 4);
        line(12, 20, 12, 23);
        line(1, 12, 4, 12);
        line(20, 12, 23, 12);
    } else if (name == QLatin1String("shield")) {
        QPainterPath path;
        path.moveTo(pt(12, 2));
        path.lineTo(pt(20, 5));
        path.lineTo(pt(19, 15));
        // The left side mirrors the right about x = 12: control point 17 pairs with 7, and corner
        // 19 with 5. Moving one side alone makes the shield lopsided.
        path.quadTo(pt(17, 20), pt(12, 22));
        path.quadTo(pt(7, 20), pt(5, 15));
        path.lineTo(pt(4, 5));
        path.closeSubpath();
        p.drawPath(path);
        line(8, 12, 11, 15);
        line(11, 15, 17, 8);
    } else if (name == QLatin1String("layers")) {
        p.drawPath(closed_path({{12, 3}, {22, 8}, {12, 13}, {2, 8}}));
        line(3, 13, 12, 18);
        line(12, 18, 21, 13);
        line(3, 18, 12, 23);
        line(12, 23, 21, 18);
    } else if (name == QLatin1String("check")) {
        line(4, 12, 9, 17);
        line(9, 17, 20, 6);
    } else if (name == QLatin1String("pending")) {
        p.drawEllipse(rect(4, 4, 16, 16));
        line(12, 8, 12, 13);
        line(12, 13, 16, 15);
    } else if (name == QLatin1String("empty")) {
        p.drawRoundedRect(rect(4, 6, 16, 13), 2 * s, 2 * s);
        line(8, 3, 16, 3);
        line(12, 3, 12, 6);
        line(8, 12, 16, 12);
    } else if (name == QLatin1String("minimize")) {
        line(5, 16, 19, 16);
    } else if (name == QLatin1String("maximize")) {
        p.drawRect(rect(5, 5, 14, 14));
    } else if (name == QLatin1String("restore")) {
        p.drawRect(rect(7, 4, 13, 13));
        p.drawRect(rect(4, 7, 13, 13));
    } else if (name == QLatin1String("close")) {
        line(5, 5, 19, 19);
        line(19, 5, 5, 19);
    } else if (name == QLatin1String("stop")) {
        fill();
        p.drawRoundedRect(rect(6, 6, 12, 12), 1.5 * s, 1.5 * s);
    } else if (name == QLatin1String("regenerate")) {
        // Starts at 560 / 16 = 35 degrees and sweeps 4560 / 16 = 285, leaving a gap of 75 degrees.
        // The arrowhead sits at the starting end, so changing the start angle means moving the
        // triangle too.
        p.drawArc(rect(4, 4, 16, 16), 560, 4560);
        const QPainterPath path = closed_path({{18, 3}, {21, 8}, {15, 8}});
        fill();
        p.drawPath(path);
    } else if (name == QLatin1String("restart")) {
        // A wider sweep than "regenerate": from 400 / 16 = 25 degrees over 5120 / 16 = 320, with a
        // gap of 40.
        p.drawArc(rect(4, 4, 16, 16), 400, 5120);
        const QPainterPath path = closed_path({{19, 2}, {22, 7}, {16, 7}});
        fill();
        p.drawPath(path);
    } else if (name == QLatin1String("newproject")) {
        p.drawRoundedRect(rect(4, 5, 16, 15), 2 * s, 2 * s);
        line(8, 5, 8, 9);
        line(16, 5, 16, 9);
        line(12, 11, 12, 17);
        line(9, 14, 15, 14);
    } else if (name == QLatin1String("folder")) {
        p.drawRoundedRect(rect(2.5, 6, 19, 14), 1.8 * s, 1.8 * s);
        line(2.5, 10, 21.5, 10);
        line(6, 6, 6, 3.5);
        line(6, 3.5, 11, 3.5);
        line(11, 3.5, 12.5, 6);
    } else if (name == QLatin1String("upload")) {
        line(12, 16, 12, 3);
        line(7, 8, 12, 3);
        line(17, 8, 12, 3);
        line(4, 14, 4, 20);
        line(4, 20, 20, 20);
        line(20, 20, 20, 14);
    } else if (name == QLatin1String("edit")) {
        p.drawPath(closed_path({{5, 18}, {7, 13}, {16, 4}, {20, 8}, {11, 17}}));
        line(4, 20, 20, 20);
    }
}

}  // namespace

// Each name here needs a branch in draw_picture; one without it would give a fully transparent
// icon.
const QStringList& icon_names() {
    static const QStringList names = {
        "bible", "outline", "script", "person", "frame", "play", "bolt", "settings",
        "shield", "layers", "check", "pending", "empty", "minimize", "maximize", "restore",
        "close", "stop", "regenerate", "restart", "newproject", "folder", "upload", "edit",
    };
    return names;
}

QIcon icon(const QString& name, const QString& color, int size) {
    QPixmap pix(size, size);
    // A new pixmap's contents are undefined, so it has to be cleared before drawing.
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor pen_color(color);
    QPen pen(pen_color);
    // The line grows with the icon but stays at least 1.5 wide: size 16 would give 1.23 and gets
    // 1.5, while size 26 gets 2.
    pen.setWidthF(std::max(1.5, size / 13.0));
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    draw_picture(p, name, pen_color, size / 24.0);
    // Painting must be finished before the pixmap is shared with the icon.
    p.end();
    return QIcon(pix);
}

QString control_icon_dir() {
    if (!control_dir_override().isEmpty()) return control_dir_override();
    return default_control_dir();
}

// Base names of the PNG files in control_icon_dir(). This list is separate from icon_names():
// "check" is in both, but "clock" has no drawn version.
const QStringList& control_icon_names() {
    static const QStringList names = {
        "adjust", "back", "check", "clock", "close", "edit", "external",
        "file", "folder", "frame", "landscape", "layers", "play", "restart",
    };
    return names;
}

QIcon build_control_icon(const QString& file, int size, bool dark) {
    QPixmap pix(file);
    if (pix.isNull()) return QIcon();
    if (dark) {
        QPainter p(&pix);
        // SourceAtop keeps the picture's own alpha, so the tint colours the drawn pixels and
        // leaves the transparent background clear. At alpha 192 of 255 about three quarters of the
        // colour is tint: opaque white turns into roughly (77, 91, 80).
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(pix.rect(), QColor(18, 37, 23, 192));
        p.end();
    }
    return three_scales(pix, size);
}

QIcon build_app_icon(const QString& file, int size, bool light) {
    QPixmap pix(file);
    if (pix.isNull()) return QIcon();
    if (light) {
        // Invert the straight (not premultiplied) colour so semi-transparent edges keep
        // their true inverse.
        QImage image = pix.toImage().convertToFormat(QImage::Format_ARGB32);
        // InvertRgb leaves alpha alone: black at half opacity becomes white at half opacity.
        image.invertPixels(QImage::InvertRgb);
        pix = QPixmap::fromImage(image);
    }
    return three_scales(pix, size);
}

QIcon control_icon(const QString& name, int size, bool dark) {
    // Capturing by reference is fine because the function is called, if at all, before get_or_make
    // returns. The folder is therefore looked up only when the icon is not in the table.
    return control_memo().get_or_make({name, size, dark}, [&] {
        return build_control_icon(control_icon_dir() + QLatin1Char('/') + name + QStringLiteral(".png"), size, dark);
    });
}

QIcon app_icon(int size, bool light) {
    return brand_memo().get_or_make({size, light}, [&] { return build_app_icon(brand_png(), size, light); });
}

namespace testing {

// Clearing is needed because icons loaded from the old paths would otherwise still be found under
// the same keys. Icons already handed out keep their old pictures.
void set_icon_paths(const QString& control_dir, const QString& brand_file) {
    control_dir_override() = control_dir;
    brand_png_override() = brand_file;
    control_memo().clear();
    brand_memo().clear();
}

}  // namespace testing

}  // namespace vantoro::icons
