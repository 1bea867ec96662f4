#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/rounded_surface.h"
#include "desktop/main_window/frame/title_bar.h"
#include "tests/desktop/frame/helpers.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace vantoro::main_window {
namespace {

TEST(RoundedSurface, PolygonSamplesEveryCornerArc) {
    const QPolygon p = RoundedSurface::_rounded_polygon(200, 100, 18);
    ASSERT_EQ(p.size(), 100);
    const std::pair<int, QPoint> expected[] = {
        {1, {0, 18}},    {2, {0, 17}},    {3, {0, 16}},    {4, {0, 14}},   {25, {18, 0}},  {26, {182, 0}},
        {50, {200, 18}}, {51, {200, 82}}, {75, {182, 100}}, {76, {18, 100}}, {100, {0, 82}},
    };
    for (const auto& [number, point] : expected) EXPECT_EQ(p.at(number - 1), point) << "point " << number;
}

TEST(RoundedSurface, MaskFollowsTheSizeAndRadiusZeroHasNone) {
    RoundedSurface rounded(18);
    rounded.resize(200, 100);
    rounded.show();
    EXPECT_FALSE(rounded.mask().isEmpty());
    EXPECT_FALSE(rounded.mask().contains(QPoint(1, 1)));     // cut corner
    EXPECT_TRUE(rounded.mask().contains(QPoint(100, 50)));   // inside
    EXPECT_TRUE(rounded.mask().contains(QPoint(100, 1)));    // straight top edge
    rounded.resize(400, 300);
    EXPECT_TRUE(rounded.mask().contains(QPoint(390, 150)));

    RoundedSurface square(0);
    square.resize(200, 100);
    square.show();
    square.resize(300, 100);
    EXPECT_TRUE(square.mask().isEmpty());
}

TEST(MainWindowFrame, PlacementFitsTheScreenAndCentres) {
    const QSize minimum = MainWindow::WINDOW_MINIMUM;
    // Screen area, gap, then the window's minimum there and where the 1536 x 960 window goes.
    const struct {
        QRect area;
        int gap;
        QSize minimum;
        QRect placed;
    } rows[] = {
        // Enough room: the size stays and the window is centred.
        {QRect(0, 0, 1920, 1040), 24, QSize(1200, 760), QRect(192, 40, 1536, 960)},
        // A small laptop screen below a task bar: the request 1318 x 680 is raised to the
        // minimum height as far as the screen has room, never past its top or bottom.
        {QRect(0, 0, 1366, 728), 24, QSize(1200, 728), QRect(24, 0, 1318, 728)},
        {QRect(0, 0, 1366, 768), 24, QSize(1200, 760), QRect(24, 4, 1318, 760)},
        // 1920 x 1080 at 150 %, and 2560 x 1440 at 200 %.
        {QRect(0, 0, 1280, 720), 24, QSize(1200, 720), QRect(24, 0, 1232, 720)},
        // A second screen right of the first, with a task bar above.
        {QRect(1920, 40, 1280, 680), 24, QSize(1200, 680), QRect(1944, 40, 1232, 680)},
        // 1920 x 1080 at 200 %: even the minimum width is more than the screen has.
        {QRect(0, 0, 960, 540), 24, QSize(960, 540), QRect(0, 0, 960, 540)},
        // Safe rendering has no gap.
        {QRect(0, 0, 1400, 900), 0, QSize(1200, 760), QRect(0, 0, 1400, 900)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.area.width()) + "x" + std::to_string(row.area.height()));
        EXPECT_EQ(MainWindow::_minimum_for(row.area), row.minimum);
        const QRect placed = MainWindow::_placement_for(row.area, QSize(1536, 960), MainWindow::_minimum_for(row.area), row.gap);
        EXPECT_EQ(placed, row.placed);
        EXPECT_TRUE(row.area.contains(placed));
        // The constant minimum gives the same place: the screen bounds it.
        EXPECT_EQ(MainWindow::_placement_for(row.area, QSize(1536, 960), minimum, row.gap), row.placed);
    }
    EXPECT_EQ(MainWindow::_outer_margins(false), (std::array<int, 4>{24, 24, 24, 24}));
    EXPECT_EQ(MainWindow::_outer_margins(true), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(MainWindowFrame, NormalRenderingIsTranslucentRoundedAndShadowed) {
    ::unsetenv("VD_SAFE_RENDER");
    MainWindow window(QString(), true);
    EXPECT_FALSE(window._safe_render);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window.centralWidget()->objectName(), QStringLiteral("windowRoot"));
    EXPECT_EQ(window.centralWidget()->layout()->contentsMargins(), QMargins(24, 24, 24, 24));
    EXPECT_EQ(window.surface()->radius(), 18);
    // The shadow is drawn by its own content-free widget behind the surface, never by an effect
    // on the surface (which would re-render the whole window on every small repaint).
    EXPECT_EQ(window.surface()->graphicsEffect(), nullptr);
    SurfaceShadow* shadow = window.surface_shadow();
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->blurRadius(), 26);
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 150));
    EXPECT_EQ(shadow->offset(), QPointF(0, 4));
    EXPECT_EQ(shadow->parentWidget(), window.centralWidget());
    EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(shadow->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(shadow->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(window.surface()->layout()->itemAt(0)->widget(), window.title_bar);
    EXPECT_EQ(window.minimumSize(), QSize(1200, 760));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vantoro — 未创建项目"));
}

TEST(MainWindowFrame, SafeRenderingIsOpaqueSquareAndUnblurred) {
    ::setenv("VD_SAFE_RENDER", "1", 1);
    MainWindow window(QString(), true);
    EXPECT_TRUE(window._safe_render);
    EXPECT_FALSE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.centralWidget()->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(window.surface()->radius(), 0);
    EXPECT_EQ(window.surface()->graphicsEffect(), nullptr);
    EXPECT_EQ(window.surface_shadow(), nullptr);
    EXPECT_TRUE(window.centralWidget()->findChildren<SurfaceShadow*>().isEmpty());
    EXPECT_TRUE(window.surface()->styleSheet().contains(QStringLiteral("border-radius: 0")));
    window.set_blurred(true);
    EXPECT_FALSE(window.is_blurred());
    ::unsetenv("VD_SAFE_RENDER");
    // The blur reads the variable at every call, the window's flag only at construction.
    window.set_blurred(true);
    EXPECT_TRUE(window.is_blurred());
    window.set_blurred(false);
}

// Renders a translucent stand-in of the window frame: a root with 24 px margins around a
// rounded 18 px surface, the surface's shadow either a drop-shadow effect on it (the look to
// keep) or the shadow widget behind it.
QImage render_frame(bool with_effect, QSize size = QSize(420, 300)) {
    QWidget root;
    root.setAttribute(Qt::WA_TranslucentBackground);
    root.setStyleSheet(QStringLiteral("QFrame#windowSurface { background: #0d100f; border-radius: 18px; }"));
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* surface = new RoundedSurface(18);
    surface->setObjectName(QStringLiteral("windowSurface"));
    layout->addWidget(surface);
    if (with_effect) {
        auto* effect = new QGraphicsDropShadowEffect(&root);
        effect->setBlurRadius(26);
        effect->setColor(QColor(0, 0, 0, 150));
        effect->setOffset(0, 4);
        surface->setGraphicsEffect(effect);
    } else {
        new SurfaceShadow(surface, 26, QColor(0, 0, 0, 150), QPointF(0, 4));
    }
    root.resize(size);
    root.show();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    root.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(SurfaceShadow, LooksLikeTheDropShadowEffectItReplaces) {
    const QImage expected = render_frame(true);
    const QImage actual = render_frame(false);
    ASSERT_EQ(expected.size(), actual.size());
    int worst = 0;
    int shadowed = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb a = expected.pixel(x, y);
            const QRgb b = actual.pixel(x, y);
            if (qAlpha(a) > 0 && (x < 24 || y < 24 || x >= expected.width() - 24 || y >= expected.height() - 24)) {
                ++shadowed;
            }
            // The corner arcs' anti-aliased edge may differ by a rounding step.
            const bool corner_edge = (x < 24 + 18 || x >= expected.width() - 24 - 18) &&
                                     (y < 24 + 18 || y >= expected.height() - 24 - 18);
            if (corner_edge) continue;
            worst = std::max({worst, std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                              std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        }
    }
    EXPECT_GT(shadowed, 1000);  // the margin really holds a shadow
    EXPECT_LE(worst, 2);
    // Below the surface the shadow is darker than above it (offset 4 px down).
    EXPECT_GT(qAlpha(actual.pixel(210, 300 - 24 + 6)), qAlpha(actual.pixel(210, 24 - 6)));
}

TEST(SurfaceShadow, ALargeSurfaceShadowIsStretchedFromASmallBlurWithTheSamePixels) {
    // Window-sized surfaces of both parities, the blur of the window's own shadow.
    for (const QSize size : {QSize(1488, 912), QSize(1271, 713), QSize(330, 1201)}) {
        QPoint whole_origin, sliced_origin;
        const QImage whole = SurfaceShadow::render_shadow_whole(size.width(), size.height(), 18, 26,
                                                                QColor(0, 0, 0, 150), QPointF(0, 4), 1.0, &whole_origin);
        const QImage sliced = SurfaceShadow::render_shadow(size.width(), size.height(), 18, 26, QColor(0, 0, 0, 150),
                                                           QPointF(0, 4), 1.0, &sliced_origin);
        ASSERT_EQ(whole.size(), sliced.size()) << size.width();
        EXPECT_EQ(whole_origin, sliced_origin);
        int worst = 0;
        for (int y = 0; y < whole.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(whole.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(sliced.constScanLine(y));
            for (int x = 0; x < whole.width(); ++x) worst = std::max(worst, std::abs(qAlpha(a[x]) - qAlpha(b[x])));
        }
        EXPECT_LE(worst, 1) << size.width() << "x" << size.height();
        EXPECT_GT(qAlpha(sliced.pixel(sliced.width() / 2, 3)), 0);  // the shadow reaches the margin
    }
}

TEST(SurfaceShadow, IsBlurredOncePerSizeAndNeverCoversTheSurface) {
    ::unsetenv("VD_SAFE_RENDER");
    MainWindow window(QString(), true);
    window.show();
    SurfaceShadow* shadow = window.surface_shadow();
    ASSERT_TRUE(shadow);
    ASSERT_TRUE(testing::wait_until([&] { return shadow->renders() == 1; }));
    EXPECT_EQ(shadow->geometry(), window.centralWidget()->rect());
    // Stacked behind the surface: every point of the surface reaches the surface's own widgets.
    const auto siblings = window.centralWidget()->children();
    EXPECT_LT(siblings.indexOf(shadow), siblings.indexOf(window.surface()));
    const QPoint inside = window.surface()->geometry().center();
    QWidget* hit = window.centralWidget()->childAt(inside);
    ASSERT_TRUE(hit);
    EXPECT_NE(hit, shadow);
    EXPECT_TRUE(hit == window.surface() || window.surface()->isAncestorOf(hit));
    // Small repaints of the content do not blur again; a new size does, once.
    for (int i = 0; i < 5; ++i) {
        window.title_bar->update();
        testing::run_for(20);
    }
    EXPECT_EQ(shadow->renders(), 1);
    window.resize(window.width() + 40, window.height());
    ASSERT_TRUE(testing::wait_until([&] { return shadow->renders() == 2; }));
    EXPECT_EQ(shadow->geometry(), window.centralWidget()->rect());
}

// A host with some sharp content inside a shown container.
struct BlurScene {
    QWidget container;
    QWidget* host = new QWidget(&container);
    BlurScene() {
        container.resize(260, 180);
        container.setStyleSheet(QStringLiteral("background: #0d100f;"));
        host->setGeometry(20, 20, 220, 140);
        host->setStyleSheet(QStringLiteral("QLabel { background: #c8ff24; color: #091009; font-size: 20px; }"));
        auto* label = new QLabel(QStringLiteral("已保存 12:34"), host);
        label->setGeometry(30, 40, 150, 50);
        container.show();
    }
};

// A host with some sharp content inside a container, blurred either by a blur effect (the look
// to keep) or by the overlay; returns the container rendered.
QImage render_blurred(bool with_effect) {
    BlurScene scene;
    QWidget& container = scene.container;
    QWidget* host = scene.host;
    if (with_effect) {
        auto* blur = new QGraphicsBlurEffect(host);
        blur->setBlurRadius(4);
        host->setGraphicsEffect(blur);
    } else {
        // Taken and blurred at once here (the window's overlay does it on later turns).
        (new BlurOverlay(host, 4))->finish();
    }
    QImage image(container.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    container.render(&image);
    return image.copy(20, 20, 220, 140);
}

TEST(BlurOverlay, LooksLikeTheBlurEffectItReplaces) {
    const QImage expected = render_blurred(true);
    const QImage actual = render_blurred(false);
    if (std::getenv("FRAME_TEST_DUMP")) {
        expected.save(QStringLiteral("/tmp/blur_expected.png"));
        actual.save(QStringLiteral("/tmp/blur_actual.png"));
    }
    int worst = 0;
    // The picture's outer few pixels blur against what lies outside the host; the inside must match.
    for (int y = 8; y < expected.height() - 8; ++y) {
        for (int x = 8; x < expected.width() - 8; ++x) {
            const QRgb a = expected.pixel(x, y);
            const QRgb b = actual.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    }
    EXPECT_LE(worst, 3);
    // Blurred indeed: the label's sharp left edge (x 30 in the host) is softened.
    const int edge = qGreen(actual.pixel(29, 65));
    EXPECT_GT(edge, 0x10 + 10);
    EXPECT_LT(edge, 0xff - 10);
}

// The window's overlay: nothing shown until its picture is ready (taken on a later turn from
// what the window shows, blurred on a worker), then the same picture a fresh render gives.
TEST(BlurOverlay, TakenLaterFromTheShownWindowLooksTheSame) {
    BlurScene scene;
    QWidget& container = scene.container;
    QWidget* host = scene.host;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // painted
    auto shown_with = [&](BlurOverlay* blur) {
        QImage image(container.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        container.render(&image);
        delete blur;
        return image.copy(20, 20, 220, 140);
    };
    auto* later = new BlurOverlay(host, 4);
    EXPECT_TRUE(later->isHidden());
    EXPECT_FALSE(later->ready());
    ASSERT_TRUE(vantoro::testing::wait_until([&] { return later->ready(); }));
    EXPECT_TRUE(later->isVisible());
    const QImage from_window = shown_with(later);
    auto* now = new BlurOverlay(host, 4);
    now->finish();
    const QImage rendered = shown_with(now);
    int worst = 0;
    for (int y = 0; y < rendered.height(); ++y)
        for (int x = 0; x < rendered.width(); ++x) {
            const QRgb a = rendered.pixel(x, y), b = from_window.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    EXPECT_LE(worst, 3);
    const int edge = qGreen(from_window.pixel(29, 65));  // blurred: the label's edge is soft
    EXPECT_GT(edge, 0x10 + 10);
    EXPECT_LT(edge, 0xff - 10);
}

TEST(MainWindowFrame, BlurTwiceLeavesOneEffectAndOffRemovesIt) {
    ::unsetenv("VD_SAFE_RENDER");
    MainWindow window(QString(), true);
    window.set_blurred(true);
    window.set_blurred(true);
    EXPECT_EQ(window.centralWidget()->findChildren<BlurOverlay*>().size(), 1);
    // No effect on the root: a blurred picture laid over the whole window, above the surface.
    EXPECT_EQ(window.centralWidget()->graphicsEffect(), nullptr);
    BlurOverlay* blur = window.blur_overlay();
    ASSERT_TRUE(blur);
    EXPECT_EQ(blur->blurRadius(), 4);
    EXPECT_EQ(blur->geometry(), window.centralWidget()->rect());
    EXPECT_EQ(window.centralWidget()->children().last(), blur);
    window.set_blurred(false);
    EXPECT_FALSE(window.is_blurred());
    window.set_blurred(false);
    EXPECT_FALSE(window.is_blurred());
}

TEST(MainWindowFrame, AClosedWindowStopsItsTimersAndWorkerReports) {
    MainWindow window(QString(), true);
    window.show();
    auto* poll = new QTimer(&window);
    poll->start(800);
    auto token = window.report_token();
    EXPECT_TRUE(token->load());

    // Reports from a worker thread arrive on the GUI thread while the window is open.
    int delivered = 0;
    QObject::connect(&window, &MainWindow::regenQueueFinished, &window, [&](int, int) { ++delivered; });
    std::thread([&] { emit window.regenQueueFinished(1, 0); }).join();
    EXPECT_TRUE(testing::wait_until([&] { return delivered == 1; }));

    window.close();
    EXPECT_FALSE(poll->isActive());
    EXPECT_FALSE(token->load());
    EXPECT_TRUE(window.closed());
    std::thread([&] { emit window.regenQueueFinished(2, 0); }).join();
    testing::run_for(50);
    EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace vantoro::main_window

namespace vantoro::main_window {
namespace {

TEST(MainWindowFrame, RunControlsLockTheSettingsButtonAndClearLayoutEmptiesNestedLayouts) {
    MainWindow window(QString(), true);
    window._set_running_controls(12.5);
    EXPECT_FALSE(window.title_bar->config_button->isEnabled());
    window._release_run_controls();
    EXPECT_TRUE(window.title_bar->config_button->isEnabled());

    QWidget host;
    auto* outer = new QVBoxLayout(&host);
    QPointer<QWidget> direct = new QWidget();
    outer->addWidget(direct);
    auto* inner = new QHBoxLayout();
    QPointer<QWidget> nested = new QWidget();
    inner->addWidget(nested);
    outer->addLayout(inner);
    MainWindow::_clear_layout(outer);
    EXPECT_EQ(outer->count(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(direct.isNull());
    EXPECT_TRUE(nested.isNull());
}

}  // namespace
}  // namespace vantoro::main_window
