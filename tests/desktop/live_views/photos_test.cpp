// The live picture grid and the viewer on photo-sized pictures: nothing is decoded on the GUI
// thread (each card shows a placeholder until its picture is decoded, off that thread, at
// the size it is shown at), and a picture that cannot be drawn says so.
#include "tests/desktop/live_views/helpers.h"

#include "app/asset_images/index.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/widgets/image_viewer.h"
#include "desktop/main_window/widgets/thumbnails.h"
#include "tests/support/desktop/photo_pictures.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// A card label has its picture or says why it has none.
bool card_settled(const QLabel* label) {
    return !label->pixmap().isNull() || label->text().startsWith(QStringLiteral("图片无法显示"));
}

TEST(LivePhotos, DecodedOffTheGuiThreadAtTheSizeShown) {
    struct Row {
        const char* form;
        const char* file;
        const char* chosen = nullptr;  // the user's file of an upload
    };
    const Row rows[] = {{PHOTO_JPEG_50MP, "still_0.jpg"}, {PHOTO_PROGRESSIVE_50MP, "still_1.jpg"},
                        {PHOTO_PNG_50MP, "still_2.png"}, {PHOTO_STRIP, "still_3.png"}, {PHOTO_CUT, "still_4.png"},
                        {PHOTO_CUT, "still_5.png", "cut.png"}};
    LiveProject project(5);
    Json stills = Json::array();
    std::vector<QString> paths;
    for (const Row& row : rows) {
        const fs::path file = project.folder / "04_asset_images" / row.file;
        place_photo(photo_picture(row.form), file);
        paths.push_back(q(file));
        stills.push_back({{"kind", "props"}, {"id", std::string(row.file)}, {"label", "道具"},
                          {"name", row.form}, {"status", "completed"}, {"path", file.string()}});
        if (row.chosen) {
            stills.back()["source"] = "upload";
            stills.back()["source_name"] = row.chosen;
        }
    }
    storage::write_json(project.folder / std::string(asset_images::INDEX_FILE), stills);
    main_window::testing::clear_asset_thumb_memory();

    DecodeLog decodes;
    project.build();
    project.views()._live_assets_host->resize(700, 400);
    project.window->_refresh_live_assets();
    auto pictures = project.views()._live_assets_host->findChildren<main_window::ClickableImageLabel*>();
    ASSERT_EQ(pictures.size(), static_cast<qsizetype>(std::size(rows)));
    const int side = pictures[0]->width();
    // The grid stands at once; every picture is still to come.
    for (auto* picture : pictures) {
        EXPECT_TRUE(picture->pixmap().isNull()) << picture->_image_path.toStdString();
        EXPECT_EQ(picture->size(), QSize(side, side));
    }
    ASSERT_TRUE(wait_until([&] { return std::all_of(pictures.begin(), pictures.end(), card_settled); }, 60000));

    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].form);
        const PhotoPicture& photo = photo_picture(rows[i].form);
        main_window::ClickableImageLabel* picture = pictures[static_cast<qsizetype>(i)];
        EXPECT_EQ(picture->_image_path, paths[i]);
        EXPECT_EQ(picture->size(), QSize(side, side));
        const auto asked = decodes.of(paths[i]);
        EXPECT_FALSE(asked.empty());
        for (const auto& decode : asked) {
            EXPECT_FALSE(decode.on_gui_thread);
            // Decoded at the size of the card's thumbnail, never whole.
            EXPECT_LE(decode.size.width(), main_window::ASSET_THUMB_W);
            EXPECT_LE(decode.size.height(), 2 * main_window::ASSET_THUMB_W);
        }
        if (photo.drawable) {
            ASSERT_FALSE(picture->pixmap().isNull());
            EXPECT_LE(picture->pixmap().width(), side);
            EXPECT_LE(picture->pixmap().height(), side);
        } else {
            // Named as the user knows it: the file an upload was chosen from, else the picture's.
            const QString named = rows[i].chosen ? QString::fromUtf8(rows[i].chosen) : QFileInfo(paths[i]).fileName();
            EXPECT_EQ(picture->text(), QStringLiteral("图片无法显示：") + named);
            EXPECT_EQ(picture->property(main_window::PICTURE_NAME_PROPERTY).toString(),
                      rows[i].chosen ? named : QString());
        }
    }

    // The viewer: its picture at the size it shows it, decoded off the GUI thread too.
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QSize box = main_window::viewer_fitting_box(screen->availableGeometry());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].form);
        const PhotoPicture& photo = photo_picture(rows[i].form);
        const std::size_t before = decodes.of(paths[i]).size();
        // As a click on the card opens it: with the name the card knows its picture by.
        const QString known = pictures[static_cast<qsizetype>(i)]->property(main_window::PICTURE_NAME_PROPERTY).toString();
        main_window::ImageViewerDialog viewer(project.window.get(), paths[i], QStringLiteral("道具"), known);
        QLabel* shown = viewer.picture();
        ASSERT_TRUE(wait_until([&] { return !shown->pixmap().isNull() || shown->text().startsWith("图片无法读取"); },
                               60000));
        const auto asked = decodes.of(paths[i]);
        ASSERT_GT(asked.size(), before);
        for (std::size_t d = before; d < asked.size(); ++d) {
            EXPECT_FALSE(asked[d].on_gui_thread);
            EXPECT_LE(asked[d].size.width(), box.width());
            EXPECT_LE(asked[d].size.height(), box.height());
        }
        if (photo.drawable) {
            QSize fitted = photo.size.scaled(box, Qt::KeepAspectRatio);
            fitted = fitted.expandedTo(QSize(1, 1));
            EXPECT_EQ(shown->pixmap().size(), fitted);
        } else {
            EXPECT_EQ(shown->text(), QStringLiteral("图片无法读取：") +
                                         (rows[i].chosen ? QString::fromUtf8(rows[i].chosen) : QFileInfo(paths[i]).fileName()));
        }
    }
}

}  // namespace
