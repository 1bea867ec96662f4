// Every form of picture a user has, uploaded through the window: a whole one is taken and its
// card then shows and opens that picture, upright (a photo's EXIF orientation applied as the
// viewer applies it), whatever picture the card showed before; a cut one is refused and the
// card keeps its picture. Uploads one at a time and in a batch.
#include "tests/desktop/asset_workbench/helpers.h"
#include "tests/support/picture_forms.h"

#include "desktop/main_window/widgets/image_viewer.h"
#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/thumb_cache.h"

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

const QString INCOMPLETE = QStringLiteral("图片不完整（文件可能只复制或下载了一部分），未替换原有图片：");

mw::ClickableImageLabel* card_photo(mw::MainWindow& w, const QString& key) {
    return qobject_cast<mw::ClickableImageLabel*>(w._asset_image_widgets.at(key).photo.data());
}

// The ends of the forms' gradients, top to bottom as stored: the JPEG-made forms run from red
// to blue, the PNG ones from green to red.
enum class Hue { red, green, blue };

Hue hue_of(QColor c) {
    if (c.red() >= c.green() && c.red() >= c.blue()) return Hue::red;
    return c.green() >= c.blue() ? Hue::green : Hue::blue;
}

// The hue a form's upright top left corner shows: a PNG's top is green; a JPEG's (and the
// WebPs made from it) red; the photo turned a quarter clockwise shows its stored bottom left,
// blue, at its top left.
Hue top_left_of(const PictureForm& form) {
    if (form.name == "a photo with EXIF orientation 6") return Hue::blue;
    return form.type == "image/png" ? Hue::green : Hue::red;
}

bool turned(const PictureForm& form) { return form.name == "a photo with EXIF orientation 6"; }

bool card_filled(const QLabel* photo) { return photo->text().isEmpty() && !photo->pixmap().isNull(); }

TEST(CardPictures, EveryWholeFormIsShownUprightOnItsCardAndEveryCutOneChangesNothing) {
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    const QString key = QStringLiteral("locations:loc_street");
    for (const PictureForm& form : picture_forms()) {
        SCOPED_TRACE(form.name);
        const fs::path file = source / form.file;
        write_file(file, form.bytes);
        const Json before = bench.record("locations", "loc_street");
        const QString shown_before = card_photo(w, key)->_image_path;
        dialogs.notices.clear();
        files.answers = {{q(file)}};
        w._asset_image_widgets.at(key).upload->click();
        ASSERT_TRUE(uploads_landed(bench.folder));
        mw::ClickableImageLabel* photo = card_photo(w, key);
        if (!form.whole) {
            EXPECT_TRUE(dialogs.shown("上传失败", "已锁定 0 张参考图，后续生成会使用这些图片；未匹配/失败：夜市街口：" +
                                                     INCOMPLETE + QString::fromStdString(form.file)));
            EXPECT_EQ(bench.record("locations", "loc_street"), before);
            EXPECT_EQ(photo->_image_path, shown_before);
            continue;
        }
        EXPECT_TRUE(dialogs.shown("上传完成", "已锁定 1 张参考图，后续生成会使用这些图片"));
        const QString stored = QString::fromStdString(bench.record("locations", "loc_street").value("path", ""));
        EXPECT_EQ(fs::path(stored.toStdString()).extension(), fs::path(form.file).extension());
        // The card opens the picture its record names and shows it once its thumbnail is made.
        EXPECT_EQ(photo->_image_path, stored);
        ASSERT_TRUE(wait_until([&] { return card_filled(photo); }, 20000));
        const QSize shown = turned(form) ? QSize(240, 320) : QSize(320, 240);
        EXPECT_EQ(photo->pixmap().size(), QSize(190, thumb_cache::scaled_height(shown.width(), shown.height(), 190)));
        const QImage thumb = photo->pixmap().toImage();
        EXPECT_EQ(hue_of(thumb.pixelColor(3, 3)), top_left_of(form));
        // The viewer shows the same picture the same way up.
        mw::ImageViewerDialog viewer(&w, stored, QStringLiteral("夜市街口"));
        ASSERT_TRUE(viewer_settled(viewer));
        const QPixmap large = viewer.picture()->pixmap();
        ASSERT_FALSE(large.isNull());
        EXPECT_EQ(large.width() < large.height(), turned(form));
        EXPECT_EQ(hue_of(large.toImage().pixelColor(3, 3)), top_left_of(form));
    }

    // A batch: a motion photo and a JPEG with a CR LF after its end are taken, a cut PNG is
    // told apart by name.
    const fs::path motion = source / "props_002.jpg", crlf = source / "props_003.jpg", cut = source / "props_004.png";
    write_file(motion, picture_form("a motion photo (a video after the JPEG)").bytes);
    write_file(crlf, picture_form("a JPEG with CR LF after its end marker").bytes);
    write_file(cut, picture_form("a PNG cut at 60 %").bytes);
    dialogs.notices.clear();
    files.answers = {{q(motion), q(crlf), q(cut)}};
    w._upload_asset_images("props");
    ASSERT_TRUE(uploads_landed(bench.folder));
    EXPECT_TRUE(dialogs.shown("上传部分完成", "已锁定 2 张参考图，后续生成会使用这些图片；未匹配/失败：信封：" +
                                                  INCOMPLETE + "props_004.png"));
    EXPECT_EQ(bench.record("props", "props_002").value("source_name", ""), "props_002.jpg");
    EXPECT_EQ(bench.record("props", "props_003").value("source_name", ""), "props_003.jpg");
    EXPECT_NE(bench.record("props", "props_004").value("source", ""), "upload");
}

// A portrait photo turned by its orientation stands upright on its card.
TEST(CardPictures, ATurnedPortraitStandsUprightOnItsCard) {
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    const fs::path photo = source / "苏婉.jpg";
    write_file(photo, picture_form("a photo with EXIF orientation 6").bytes);
    files.answers = {{q(photo)}};
    w._upload_character_image("su_wan");
    ASSERT_TRUE(uploads_landed(bench.folder));
    const auto label = [&] {
        return qobject_cast<mw::ClickableImageLabel*>(w._character_image_widgets.at("su_wan").photo.data());
    };
    ASSERT_TRUE(wait_until([&] { return label()->_image_path.endsWith("su_wan.jpg") && card_filled(label()); }, 20000));
    EXPECT_EQ(label()->pixmap().size(), QSize(190, thumb_cache::scaled_height(240, 320, 190)));
    EXPECT_EQ(hue_of(label()->pixmap().toImage().pixelColor(3, 3)), Hue::blue);
}

}  // namespace
