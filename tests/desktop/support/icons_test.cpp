#include "desktop/icons.h"
#include "tests/support/temp_dir.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <gtest/gtest.h>

#include <filesystem>

using namespace vantoro;
namespace fs = std::filesystem;

namespace {

QImage icon_image(const QIcon& icon, int size) {
    // The painted icon holds exactly one pixmap of `size`.
    return icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

int alpha_at(const QImage& image, double x, double y) { return qAlpha(image.pixel(int(x), int(y))); }

int opaque_count(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) ++n;
    return n;
}

}  // namespace

TEST(VectorIcons, CloseDrawsTwoDiagonalsInTheDefaultColour) {
    const QIcon close = icons::icon("close");
    ASSERT_EQ(close.availableSizes(), QList<QSize>{QSize(22, 22)});
    const QImage image = icon_image(close, 22);
    // Crossing point and a point on each diagonal are opaque, in #eef2ef.
    for (const QPoint pt : {QPoint(11, 11), QPoint(6, 6), QPoint(15, 6), QPoint(6, 15)}) {
        const QRgb px = image.pixel(pt);
        EXPECT_GT(qAlpha(px), 200) << pt.x() << "," << pt.y();
        EXPECT_NEAR(qRed(px), 0xee, 2);
        EXPECT_NEAR(qGreen(px), 0xf2, 2);
        EXPECT_NEAR(qBlue(px), 0xef, 2);
    }
    // Between the arms and outside the end points nothing is drawn.
    for (const QPoint pt : {QPoint(11, 4), QPoint(4, 11), QPoint(1, 1), QPoint(20, 20)}) {
        EXPECT_EQ(qAlpha(image.pixel(pt)), 0) << pt.x() << "," << pt.y();
    }
}

TEST(VectorIcons, UnknownNamesGiveATransparentIcon) {
    for (const QString name : {"Close", "CLOSE", "", "nothing"}) {
        const QImage image = icon_image(icons::icon(name, "#c8ff24", 24), 24);
        EXPECT_EQ(image.size(), QSize(24, 24));
        EXPECT_EQ(opaque_count(image), 0) << name.toStdString();
    }
}

TEST(VectorIcons, EveryNameDrawsInTheRequestedColour) {
    ASSERT_EQ(icons::icon_names().size(), 24);
    for (const QString& name : icons::icon_names()) {
        const QImage image = icon_image(icons::icon(name, "#c8ff24", 48), 48);
        ASSERT_EQ(image.size(), QSize(48, 48));
        EXPECT_GT(opaque_count(image), 20) << name.toStdString();
        // Every fully opaque pixel has the requested colour (overlapping anti-aliased
        // edges may round by a unit or two).
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                const QRgb px = image.pixel(x, y);
                if (qAlpha(px) == 255) {
                    ASSERT_NEAR(qRed(px), 0xc8, 3) << name.toStdString() << " at " << x << "," << y;
                    ASSERT_NEAR(qGreen(px), 0xff, 3) << name.toStdString() << " at " << x << "," << y;
                    ASSERT_NEAR(qBlue(px), 0x24, 3) << name.toStdString() << " at " << x << "," << y;
                }
            }
    }
}

TEST(VectorIcons, FilledAndOutlinedShapes) {
    // At size 24 grid units are pixels.
    const auto img = [](const char* name) { return icon_image(icons::icon(name, "#ffffff", 24), 24); };
    EXPECT_EQ(alpha_at(img("play"), 11, 12), 255);      // filled triangle
    EXPECT_EQ(alpha_at(img("stop"), 12, 12), 255);      // filled square
    EXPECT_EQ(alpha_at(img("maximize"), 12, 12), 0);    // outline only
    EXPECT_EQ(alpha_at(img("bolt"), 11, 12), 0);        // outline path, not filled
    EXPECT_EQ(alpha_at(img("regenerate"), 18, 6), 255); // filled arrowhead
    // "person": only the upper half of the lower ellipse.
    EXPECT_GT(alpha_at(img("person"), 12, 12), 100);
    EXPECT_EQ(alpha_at(img("person"), 12, 22), 0);
    // Gaps on the right of the circle beside the arrowheads; "pending" has a full circle.
    EXPECT_EQ(alpha_at(img("regenerate"), 20, 12), 0);
    EXPECT_EQ(alpha_at(img("restart"), 20, 12), 0);
    EXPECT_GT(alpha_at(img("pending"), 20, 12), 100);
    // "outline": three dots at x=4 and three rules from x=8.
    const QImage outline = img("outline");
    for (int y : {5, 12, 19}) {
        EXPECT_GT(alpha_at(outline, 4, y), 100) << y;
        EXPECT_GT(alpha_at(outline, 14, y), 200) << y;
        EXPECT_EQ(alpha_at(outline, 6, y), 0) << y;
    }
}

TEST(VectorIcons, ScalesWithSizeAndPaintsAnewEachCall) {
    const QImage small = icon_image(icons::icon("maximize", "#ffffff", 12), 12);
    const QImage large = icon_image(icons::icon("maximize", "#ffffff", 58), 58);
    EXPECT_EQ(small.size(), QSize(12, 12));
    EXPECT_EQ(large.size(), QSize(58, 58));
    // The square runs from 5/24 to 19/24 of the side at both sizes.
    EXPECT_GT(alpha_at(large, 58 * 5.0 / 24, 29), 200);
    EXPECT_EQ(alpha_at(large, 58 * 3.0 / 24, 29), 0);
    const QIcon a = icons::icon("check");
    const QIcon b = icons::icon("check");
    EXPECT_NE(a.cacheKey(), b.cacheKey());
    EXPECT_EQ(icon_image(a, 22), icon_image(b, 22));
}

class ControlIcons : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = tmp_ / "glyphs";
        fs::create_directories(dir_);
        brand_ = tmp_ / "mark.png";
        icons::testing::set_icon_paths(QString::fromStdString(dir_.string()), QString::fromStdString(brand_.string()));
    }
    void TearDown() override { icons::testing::set_icon_paths({}, {}); }

    void write_png(const fs::path& path, QSize size, QColor color) const {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(color);
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    }
    void write_glyph(const QString& name, QSize size, QColor color = Qt::white) const {
        write_png(dir_ / (name.toStdString() + ".png"), size, color);
    }

    vantoro::testing::TempDir tmp_;
    fs::path dir_;
    fs::path brand_;
};

TEST_F(ControlIcons, ThreeResolutionsKeepingTheAspectRatio) {
    write_glyph("square", QSize(60, 60));
    write_glyph("wide", QSize(48, 32));
    const QList<QSize> square = icons::control_icon("square").availableSizes();
    EXPECT_EQ(square, (QList<QSize>{QSize(15, 15), QSize(30, 30), QSize(45, 45)}));
    const QList<QSize> wide = icons::control_icon("wide").availableSizes();
    EXPECT_EQ(wide, (QList<QSize>{QSize(15, 10), QSize(30, 20), QSize(45, 30)}));
    const QPixmap hi = icons::control_icon("square").pixmap(QSize(15, 15), 3.0);
    EXPECT_EQ(hi.size(), QSize(45, 45));
    EXPECT_DOUBLE_EQ(hi.devicePixelRatio(), 3.0);
}

TEST_F(ControlIcons, DarkVariantTintsButKeepsAlpha) {
    // Left half opaque white, right half transparent.
    QImage glyph(40, 40, QImage::Format_ARGB32);
    glyph.fill(Qt::transparent);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x) glyph.setPixel(x, y, qRgba(255, 255, 255, 255));
    ASSERT_TRUE(glyph.save(QString::fromStdString((dir_ / "half.png").string())));
    const QImage dark = icons::control_icon("half", 40, true).pixmap(QSize(40, 40), 1.0).toImage()
                            .convertToFormat(QImage::Format_ARGB32);
    const QRgb tinted = dark.pixel(5, 20);
    EXPECT_EQ(qAlpha(tinted), 255);
    EXPECT_NEAR(qRed(tinted), 77, 1);
    EXPECT_NEAR(qGreen(tinted), 91, 1);
    EXPECT_NEAR(qBlue(tinted), 80, 1);
    EXPECT_EQ(qAlpha(dark.pixel(35, 20)), 0);
    // The light variant is the file's own colour.
    const QImage light = icons::control_icon("half", 40).pixmap(QSize(40, 40), 1.0).toImage();
    EXPECT_EQ(light.pixel(5, 20), qRgba(255, 255, 255, 255));
}

TEST_F(ControlIcons, MissingFilesAreNullAndResultsAreMemoised) {
    EXPECT_TRUE(icons::control_icon("late").isNull());
    write_glyph("late", QSize(30, 30));
    // Same arguments: the memoised empty icon; other arguments read the file.
    EXPECT_TRUE(icons::control_icon("late").isNull());
    EXPECT_FALSE(icons::control_icon("late", 16).isNull());
    // 64 other combinations push the first one out; then the file is read again.
    for (int i = 0; i < 64; ++i) icons::control_icon(QStringLiteral("other%1").arg(i));
    EXPECT_FALSE(icons::control_icon("late").isNull());
    // A hit hands out the same icon.
    EXPECT_EQ(icons::control_icon("late").cacheKey(), icons::control_icon("late").cacheKey());
}

TEST_F(ControlIcons, BrandMarkLightVariantInvertsColours) {
    QImage mark(32, 32, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 16; ++x) mark.setPixel(x, y, qRgba(10, 20, 30, 255));
    ASSERT_TRUE(mark.save(QString::fromStdString(brand_.string())));
    const QImage light = icons::app_icon(32, true).pixmap(QSize(32, 32), 1.0).toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(light.pixel(4, 10), qRgba(245, 235, 225, 255));
    EXPECT_EQ(qAlpha(light.pixel(28, 10)), 0);
    const QImage plain = icons::app_icon(32).pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(plain.pixel(4, 10), qRgba(10, 20, 30, 255));
    EXPECT_EQ(icons::app_icon().availableSizes(), (QList<QSize>{QSize(64, 64), QSize(128, 128), QSize(192, 192)}));
}

TEST(PackagedIcons, EveryControlGlyphAndTheBrandMarkArePresent) {
    icons::testing::set_icon_paths({}, {});
    for (const QString& name : icons::control_icon_names()) {
        const QIcon glyph = icons::control_icon(name);
        ASSERT_FALSE(glyph.isNull()) << name.toStdString();
        // Drawn larger than the largest requested pixmap, so the 3x copy stays sharp.
        const QImage source(icons::control_icon_dir() + "/" + name + ".png");
        EXPECT_GE(source.width(), 45) << name.toStdString();
        EXPECT_TRUE(source.hasAlphaChannel()) << name.toStdString();
        EXPECT_EQ(qAlpha(source.pixel(0, 0)), 0) << name.toStdString();
    }
    // The inverted mark on the dark title bar shows the accent colour #c8ff24.
    const QImage light = icons::app_icon(30, true).pixmap(QSize(30, 30), 1.0).toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    bool accent = false;
    for (int y = 0; y < light.height() && !accent; ++y)
        for (int x = 0; x < light.width() && !accent; ++x) {
            const QRgb px = light.pixel(x, y);
            accent = qAlpha(px) == 255 && qAbs(qRed(px) - 0xc8) <= 3 && qAbs(qGreen(px) - 0xff) <= 3 &&
                     qAbs(qBlue(px) - 0x24) <= 3;
        }
    EXPECT_TRUE(accent);
    EXPECT_EQ(qAlpha(light.pixel(0, 0)), 0);
}
