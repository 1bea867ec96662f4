// Draws the packaged picture files of the desktop client:
//   desktop/control_icons/<name>.png  the small glyphs of buttons and combo boxes
//   brand/vantmark.png                the brand mark (transparent)
//   brand/vantmark.ico                the same mark as a multi-size icon file
// Run it once after changing a drawing and commit the files it writes. It is not part of
// the normal build:
//   g++ -std=c++20 -O1 -fPIC tools/make_icons.cpp -o /tmp/make_icons $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_icons /path/to/source/root
#include <QByteArray>
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

// Glyphs: light strokes on a transparent square, designed on a 24-unit grid.
constexpr int GLYPH_PX = 96;
const QColor GLYPH_COLOR("#e8ece9");
// The painter is scaled along with the grid, so the pen grows too: 2 units become 8 pixels on the
// 96-pixel image. Half the stroke falls outside the drawn line, so coordinates have to stay
// between 1 and 23 or the edge of the image cuts it.
constexpr double GLYPH_STROKE = 2.0;  // grid units

// Borrows the painter of the image being drawn and must not outlive it. Pen and brush are the
// painter's own state, so a change made by one drawing step holds for the steps after it.
struct Glyph {
    QPainter& p;
    void line(double x1, double y1, double x2, double y2) { p.drawLine(QLineF(x1, y1, x2, y2)); }
    // The first point has to be a moveTo, as a path that starts with lineTo would begin at (0, 0).
    // Closing joins the last corner to the first with a round join. With the brush on, even an
    // open path is filled as if it were closed.
    void poly(std::initializer_list<QPointF> pts, bool closed) {
        QPainterPath path;
        bool first = true;
        for (const QPointF& pt : pts) {
            if (first) path.moveTo(pt);
            else path.lineTo(pt);
            first = false;
        }
        if (closed) path.closeSubpath();
        p.drawPath(path);
    }
    void filled(bool on) { p.setBrush(on ? QBrush(GLYPH_COLOR) : QBrush(Qt::NoBrush)); }
};

// The key becomes the file name, without its suffix. The table is built on the first call and
// lives until the program ends, so the returned reference stays valid.
const std::map<QString, std::function<void(Glyph&)>>& glyphs() {
    static const std::map<QString, std::function<void(Glyph&)>> table = {
        {"adjust",
         [](Glyph& g) {
             g.line(3, 6, 21, 6);
             g.line(3, 12, 21, 12);
             g.line(3, 18, 21, 18);
             g.filled(true);
             // With half the stroke added, a knob reaches 3.2 units from its centre and hides the
             // line beneath it.
             g.p.drawEllipse(QPointF(8, 6), 2.2, 2.2);
             g.p.drawEllipse(QPointF(16, 12), 2.2, 2.2);
             g.p.drawEllipse(QPointF(10, 18), 2.2, 2.2);
         }},
        {"back",
         [](Glyph& g) {
             g.line(19, 12, 5.5, 12);
             g.poly({{11.5, 6}, {5.5, 12}, {11.5, 18}}, false);
         }},
        {"check", [](Glyph& g) { g.poly({{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}}, false); }},
        {"clock",
         [](Glyph& g) {
             g.p.drawEllipse(QPointF(12, 12), 9, 9);
             g.poly({{12, 6.5}, {12, 12}, {15.5, 14.5}}, false);
         }},
        {"close",
         [](Glyph& g) {
             g.line(6, 6, 18, 18);
             g.line(18, 6, 6, 18);
         }},
        {"edit",
         [](Glyph& g) {
             g.poly({{4.5, 19.5}, {5.5, 15}, {15.5, 5}, {19, 8.5}, {9, 18.5}}, true);
             g.line(13.5, 7, 17, 10.5);
         }},
        {"external",
         [](Glyph& g) {
             g.poly({{11, 4.5}, {6, 4.5}, {4.5, 6}, {4.5, 18}, {6, 19.5}, {18, 19.5}, {19.5, 18}, {19.5, 13}}, false);
             g.poly({{14, 4.5}, {19.5, 4.5}, {19.5, 10}}, false);
             g.line(19.5, 4.5, 11, 13);
         }},
        {"file",
         [](Glyph& g) {
             g.poly({{6, 2.5}, {14, 2.5}, {19, 7.5}, {19, 21.5}, {6, 21.5}}, true);
             g.poly({{14, 2.5}, {14, 7.5}, {19, 7.5}}, false);
             g.line(9, 12.5, 16, 12.5);
             g.line(9, 16.5, 14, 16.5);
         }},
        {"folder",
         [](Glyph& g) {
             g.p.drawRoundedRect(QRectF(2.5, 6.5, 19, 13.5), 2, 2);
             // The tab starts on the left side of the body and ends on its top edge at y = 6.5, so
             // it can stay open.
             g.poly({{2.5, 9}, {2.5, 4.5}, {9, 4.5}, {11, 6.5}}, false);
             g.line(2.5, 10.5, 21.5, 10.5);
         }},
        {"frame",
         [](Glyph& g) {
             g.poly({{3, 8}, {3, 4}, {7, 4}}, false);
             g.poly({{17, 4}, {21, 4}, {21, 8}}, false);
             g.poly({{21, 16}, {21, 20}, {17, 20}}, false);
             g.poly({{7, 20}, {3, 20}, {3, 16}}, false);
             g.p.drawRoundedRect(QRectF(8, 9, 8, 6), 1, 1);
         }},
        {"landscape",
         [](Glyph& g) {
             g.p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
             g.poly({{3.5, 17}, {9, 11.5}, {13, 15.5}, {15.5, 13}, {20.5, 18}}, false);
             // Switched on only after the ridge, which would otherwise be filled as an area
             // instead of staying a line.
             g.filled(true);
             g.p.drawEllipse(QPointF(16, 9), 1.4, 1.4);
         }},
        {"layers",
         [](Glyph& g) {
             g.poly({{12, 3}, {21.5, 8}, {12, 13}, {2.5, 8}}, true);
             g.poly({{3, 12.5}, {12, 17.5}, {21, 12.5}}, false);
             g.poly({{3, 17}, {12, 22}, {21, 17}}, false);
         }},
        {"play",
         [](Glyph& g) {
             g.filled(true);
             g.poly({{8, 5}, {19, 12}, {8, 19}}, true);
         }},
        {"restart",
         [](Glyph& g) {
             // Qt counts angles in sixteenths of a degree, counterclockwise from three o'clock.
             // The arc runs from 30 to 330 degrees and leaves a gap of 60 on the right; the
             // triangle below covers its upper end near (19, 8).
             g.p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 300 * 16);
             g.filled(true);
             g.poly({{18.5, 2.5}, {21.5, 8.5}, {15, 8}}, true);
         }},
    };
    return table;
}

// Each glyph gets a new image and painter, so a brush left on by one drawing can't reach the next.
QImage draw_glyph(const std::function<void(Glyph&)>& draw) {
    QImage image(GLYPH_PX, GLYPH_PX, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it has to be cleared before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(GLYPH_PX / 24.0, GLYPH_PX / 24.0);
    QPen pen(GLYPH_COLOR, GLYPH_STROKE, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    Glyph g{p};
    draw(g);
    p.end();
    return image;
}

// Brand mark: a folded "V" ribbon with a diamond spark, designed on a 256-unit grid. The
// colours are chosen so that the inverted variant (used on the dark title bar) shows the
// client's accent lime (#c8ff24) and a paler lime.
const QColor MARK_MAIN("#3700db");   // inverts to #c8ff24
// Inverting takes each channel from 255: 1f gives e0, 00 gives ff and 90 gives 6f.
const QColor MARK_FOLD("#1f0090");   // inverts to #e0ff6f

// Draws the shapes anew at the requested size instead of shrinking a finished picture.
QImage draw_mark(int px) {
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(px / 256.0, px / 256.0);
    const auto shape = [&p](const QColor& color, const QPolygonF& poly) {
        // The outline has the colour of the fill, so it widens the shape by 5 units on each side
        // and rounds its corners.
        p.setPen(QPen(color, 10, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPolygon(poly);
    };
    shape(MARK_MAIN, QPolygonF({{26, 42}, {84, 42}, {156, 220}, {100, 220}}));
    // Shares the bottom edge from (100, 220) to (156, 220) with the first strip and is painted
    // over it, which makes the fold.
    shape(MARK_FOLD, QPolygonF({{172, 42}, {230, 42}, {156, 220}, {100, 220}}));
    shape(MARK_MAIN, QPolygonF({{128, 34}, {144, 58}, {128, 82}, {112, 58}}));
    p.end();
    return image;
}

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix to tell it from.
    image.save(&buffer, "PNG");
    return bytes;
}

// Low byte first, as the icon format wants: 256 is written as 00 01. Bits above the sixteenth are
// dropped.
void put_u16(QByteArray& out, unsigned v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}
void put_u32(QByteArray& out, unsigned v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// An icon-format file whose entries are PNG images (one per size).
QByteArray ico_bytes(const std::vector<int>& sizes) {
    // Encoded before the directory is written, since its entries need the length of each image.
    std::vector<QByteArray> images;
    for (int s : sizes) images.push_back(png_bytes(draw_mark(s)));
    QByteArray out;
    put_u16(out, 0);  // reserved
    put_u16(out, 1);  // type: icon
    put_u16(out, unsigned(sizes.size()));
    // The first image follows the 6-byte header and one 16-byte entry per size: with seven sizes
    // it starts at 6 + 112 = 118.
    unsigned offset = 6 + 16 * unsigned(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const int s = sizes[i];
        out.append(char(s >= 256 ? 0 : s));  // width (0 means 256)
        out.append(char(s >= 256 ? 0 : s));  // height
        out.append(char(0));                 // palette colours
        out.append(char(0));                 // reserved
        put_u16(out, 1);                     // colour planes
        put_u16(out, 32);                    // bits per pixel
        put_u32(out, unsigned(images[i].size()));
        put_u32(out, offset);
        offset += unsigned(images[i].size());
    }
    // Same order as the entries and no padding between, or the offsets would point to the wrong
    // bytes.
    for (const QByteArray& img : images) out.append(img);
    return out;
}

// The directory must exist already. Old content is gone as soon as the file opens.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QGuiApplication, which picks its platform when constructed. A value
    // already set is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    const QString glyph_dir = root + "/desktop/control_icons";
    const QString brand_dir = root + "/brand";
    QDir().mkpath(glyph_dir);
    QDir().mkpath(brand_dir);
    bool ok = true;
    for (const auto& [name, draw] : glyphs()) {
        // The write stands left of `&& ok`, so one failure doesn't skip the remaining files, yet
        // `ok` stays false once it is.
        ok = write_file(glyph_dir + "/" + name + ".png", png_bytes(draw_glyph(draw))) && ok;
    }
    ok = write_file(brand_dir + "/vantmark.png", png_bytes(draw_mark(256))) && ok;
    ok = write_file(brand_dir + "/vantmark.ico", ico_bytes({16, 24, 32, 48, 64, 128, 256})) && ok;
    std::printf("%s\n", ok ? "icons written" : "writing some icons failed");
    return ok ? 0 : 1;
}
