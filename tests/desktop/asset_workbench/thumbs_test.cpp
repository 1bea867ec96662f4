// Thumbnail labels of the step-5 cards: their three states, the lazy queue filled two
// per turn, labels destroyed while queued, and a click before the fill.
#include "tests/desktop/asset_workbench/helpers.h"

#include "desktop/main_window/image_viewer.h"
#include "desktop/main_window/thumbnails.h"

#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

mw::ClickableImageLabel* as_label(QLabel* label) { return qobject_cast<mw::ClickableImageLabel*>(label); }

void press(QWidget* widget, Qt::MouseButton button) {
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button, button, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// A picture whose disk thumbnail is not made yet (unique content keeps the cache cold).
fs::path cold_picture(const fs::path& dir, int n) {
    const fs::path path = dir / ("cold_" + std::to_string(n) + "_" + std::to_string(::getpid()) + ".png");
    QImage image(100 + n, 150, QImage::Format_RGB32);
    image.fill(QColor(n * 20 % 255, 30, 90));
    image.save(q(path));
    return path;
}

TEST(AssetThumbs, LabelStates) {
    TempDir dir;
    Workbench bench(fixture_library(), false);
    mw::MainWindow& w = *bench.window;
    w._pending_thumbs.reset();
    // No picture: the empty placeholder, 190 x 96, no tooltip, a press emits nothing.
    std::unique_ptr<QLabel> empty(w._image_thumbnail(QString(), "林峰", true));
    EXPECT_EQ(empty->text(), "未生成 · 可上传");
    EXPECT_EQ(empty->objectName(), "muted");
    EXPECT_EQ(empty->width(), 190);
    EXPECT_EQ(empty->height(), 96);
    EXPECT_TRUE(empty->toolTip().isEmpty());
    EXPECT_EQ(empty->cursor().shape(), Qt::PointingHandCursor);
    int clicks = 0;
    QObject::connect(as_label(empty.get()), &mw::ClickableImageLabel::imageClicked, [&] { ++clicks; });
    press(empty.get(), Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(w._pending_thumbs.has_value());

    // A picture already on disk in the thumbnail cache: shown at once, not queued.
    const fs::path warm = cold_picture(dir.path(), 1);
    ASSERT_FALSE(mw::_asset_thumb_pixmap(q(warm)).isNull());
    std::unique_ptr<QLabel> shown(w._image_thumbnail(q(warm), "天台", true));
    EXPECT_FALSE(shown->pixmap().isNull());
    EXPECT_EQ(shown->height(), shown->pixmap().height());
    EXPECT_EQ(shown->toolTip(), "点击查看大图");
    EXPECT_FALSE(w._pending_thumbs.has_value());

    // A picture without a disk thumbnail: the lazy placeholder, queued, clickable.
    const fs::path cold = cold_picture(dir.path(), 2);
    std::unique_ptr<QLabel> lazy(w._image_thumbnail(q(cold), "账本", true));
    EXPECT_EQ(lazy->text(), "缩略图加载中…");
    EXPECT_EQ(lazy->height(), 96);
    EXPECT_EQ(lazy->toolTip(), "点击查看大图");
    ASSERT_TRUE(w._pending_thumbs.has_value());
    ASSERT_EQ(w._pending_thumbs->size(), 1u);
    EXPECT_EQ(w._pending_thumbs->front().path, q(cold));
    EXPECT_EQ(w._pending_thumbs->front().caption, "账本");
    // Other buttons never open the viewer; a left press before the fill opens it.
    int viewers = 0;
    QString title;
    Dialogs dialogs;
    dialogs.other = [&](QDialog& dialog) {
        if (qobject_cast<mw::ImageViewerDialog*>(&dialog) != nullptr) {
            ++viewers;
            title = dialog.windowTitle();
        }
        return int(QDialog::Accepted);
    };
    press(lazy.get(), Qt::RightButton);
    press(lazy.get(), Qt::MiddleButton);
    EXPECT_EQ(viewers, 0);
    press(lazy.get(), Qt::LeftButton);
    EXPECT_EQ(viewers, 1);
    EXPECT_EQ(title, "账本");
}

TEST(AssetThumbs, QueueFillsTwoPerTurnAndSkipsDestroyedLabels) {
    TempDir dir;
    Workbench bench(fixture_library(), false);
    mw::MainWindow& w = *bench.window;
    w._pending_thumbs.emplace();
    std::vector<std::unique_ptr<QLabel>> labels;
    for (int i = 0; i < 6; ++i) labels.emplace_back(w._image_thumbnail(q(cold_picture(dir.path(), 10 + i)), "x", true));
    labels[4].reset();  // destroyed before its turn
    labels.erase(labels.begin() + 4);
    ASSERT_EQ(w._pending_thumbs->size(), 6u);
    auto filled = [&] {
        int n = 0;
        for (auto& label : labels) n += label->pixmap().isNull() ? 0 : 1;
        return n;
    };
    // Run the chain one turn at a time: 2, 4, then the destroyed one skipped and the last filled.
    w._process_pending_thumbs();
    EXPECT_EQ(filled(), 2);
    EXPECT_TRUE(labels[0]->text().isEmpty());
    EXPECT_TRUE(labels[0]->objectName().isEmpty());
    EXPECT_EQ(labels[0]->height(), labels[0]->pixmap().height());
    w._process_pending_thumbs();
    EXPECT_EQ(filled(), 4);
    w._process_pending_thumbs();
    EXPECT_EQ(filled(), 5);
    EXPECT_TRUE(w._pending_thumbs->empty());
    // The chain schedules itself while entries remain: five queued labels need three runs.
    w._pending_thumbs.emplace();
    std::vector<std::unique_ptr<QLabel>> more;
    for (int i = 0; i < 5; ++i) more.emplace_back(w._image_thumbnail(q(cold_picture(dir.path(), 30 + i)), "y", true));
    QTimer::singleShot(0, &w, [&w] { w._process_pending_thumbs(); });
    ASSERT_TRUE(wait_until([&] { return w._pending_thumbs->empty(); }, 5000));
    for (auto& label : more) EXPECT_FALSE(label->pixmap().isNull());
}

}  // namespace
