// Pictures of the step-5 page, of the regeneration dialog and of the notices of refused writes
// for a person to look at:
// written only when VANTORO_SHOT_DIR names a folder (run under a real X server).
#include "tests/desktop/asset_workbench/helpers.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/picture_forms.h"

#include "desktop/main_window/frame/style_sheet.h"
#include "desktop/main_window/widgets/thumb_loader.h"

#include <QApplication>

#include <csignal>
#include <sys/resource.h>

#include "tests/support/desktop/photo_pictures.h"

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

TEST(Screenshots, StepFivePageAndRegenerationDialog) {
    const char* target = std::getenv("VANTORO_SHOT_DIR");
    if (target == nullptr) GTEST_SKIP() << "VANTORO_SHOT_DIR not set";
    const fs::path out(target);
    Dialogs dialogs;
    qApp->setStyleSheet(QString::fromUtf8(mw::QSS));
    Workbench bench(fixture_library(), false);
    // Pictures: two portraits, four locations (one a WebP), the typeset ledger and four props (one a
    // turned photo).
    write_picture(bench.folder / "04_character_images" / "lin_feng.png", 380, 560);
    write_picture(bench.folder / "04_character_images" / "su_wan.png", 380, 560);
    bench.build();
    mw::MainWindow& w = *bench.window;
    fs::create_directories(bench.folder / "04_asset_images");
    for (const char* id : {"loc_yard", "loc_study", "loc_street"}) {
        const fs::path file = bench.folder / "04_asset_images" / ("locations_" + std::string(id) + ".png");
        QImage image(640, 420, QImage::Format_RGB32);
        image.fill(QColor(60, 90, 120));
        image.save(q(file));
        asset_images::update_record(bench.folder, "locations", id, Json{{"status", "completed"}, {"path", file.string()}});
    }
    for (const char* id : {"props_002", "props_003", "props_004", "props_005"}) {
        const fs::path file = bench.folder / "04_asset_images" / ("props_" + std::string(id) + ".png");
        QImage image(500, 500, QImage::Format_RGB32);
        image.fill(QColor(120, 90, 50));
        image.save(q(file));
        asset_images::update_record(bench.folder, "props", id, Json{{"status", "completed"}, {"path", file.string()}});
    }
    // A WebP still and a photo turned by its EXIF orientation, shown upright.
    for (const auto& [kind, id, file, form] :
         {std::tuple<const char*, const char*, const char*, const char*>{"locations", "loc_roof", "locations_loc_roof.webp", "a WebP"},
          {"props", "props_005", "props_props_005.jpg", "a photo with EXIF orientation 6"}}) {
        const fs::path path = bench.folder / "04_asset_images" / file;
        write_file(path, picture_form(form).bytes);
        asset_images::update_record(bench.folder, kind, id, Json{{"status", "completed"}, {"path", path.string()}});
    }
    // A picture that cannot be drawn (cut after its first rows) and a 1 x 20,000 strip.
    place_photo(photo_picture(PHOTO_CUT), bench.folder / "04_asset_images" / "props_props_004.png");
    place_photo(photo_picture(PHOTO_STRIP), bench.folder / "04_asset_images" / "locations_loc_study.png");
    w._generate_all_asset_images("props");
    ASSERT_TRUE(wait_until([&] { return !w._asset_image_pending.has_value(); }, 60000));
    QWidget* page = bench.build();
    w._process_pending_thumbs();
    ASSERT_TRUE(wait_until(
        [&] { return (!w._pending_thumbs || w._pending_thumbs->empty()) && w.thumb_loader().in_flight() == 0; }));
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setStyleSheet(QStringLiteral("QWidget#workspace { background: #0d110f; }"));
    page->resize(760, 2000);
    page->show();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(page->grab().save(q(out / "i24-step5.png")));

    // The viewer on a 50 MP photo: its waiting text, then the picture at the size it shows it.
    {
        w.resize(1200, 760);
        w.show();
        mw::ImageViewerDialog viewer(&w, q(photo_picture(PHOTO_JPEG_50MP).file), QStringLiteral("夜市街口"));
        viewer.show();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(viewer.grab().save(q(out / "i78-viewer-waiting.png")));
        ASSERT_TRUE(viewer_settled(viewer, 60000));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(viewer.grab().save(q(out / "i78-viewer.png")));
        w.hide();
    }

    mw::ImageRegenerationDialog dialog(&w, {Json{{"id", "loc_yard"}, {"name", "老宅院子"}}},
                                       Json{{"id", "loc_yard"}, {"name", "老宅院子"}});
    dialog.prompt_input->setPlainText(QStringLiteral("雪后的清晨，屋檐挂着冰棱"));
    dialog.show();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(dialog.grab().save(q(out / "i24-dialog.png")));
}

// The notices of writes the disk refused, as the window shows them: an upload on a full disk,
// a batch upload that partly landed, a clip stop that could not be written, and the run lock of
// a folder that cannot be written.
TEST(Screenshots, NoticesOfRefusedWrites) {
    const char* target = std::getenv("VANTORO_SHOT_DIR");
    if (target == nullptr) GTEST_SKIP() << "VANTORO_SHOT_DIR not set";
    const fs::path out(target);
    qApp->setStyleSheet(QString::fromUtf8(mw::QSS));
    std::vector<QImage> shots;  // saved at the end: the stop's notice comes while no file may grow
    mw::ScopedDialogRunner runner([&](QDialog& dialog) {
        dialog.show();
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        shots.push_back(dialog.grab().toImage());
        return int(QDialog::Accepted);
    });
    Files files;
    TempDir source;
    Workbench bench;
    bench.build();
    mw::MainWindow& w = *bench.window;
    const fs::path picture = source / "老宅院子.png";
    write_picture(picture);
    write_picture(source / "门口.png");
    storage::set_replace_function([](const fs::path& from, const fs::path& to) {
        if (to.extension() == ".png") return std::make_error_code(std::errc::no_space_on_device);
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    });
    files.answers = {{q(picture)}};
    w._upload_asset_images("locations", QStringLiteral("loc_yard"));
    ASSERT_TRUE(uploads_landed(bench.folder));
    storage::set_replace_function({});
    files.answers = {{q(picture), q(source / "门口.png")}};
    w._upload_asset_images("locations");
    ASSERT_TRUE(uploads_landed(bench.folder));
    {
        const vantoro::testing::FileSizeLimit no_room;
        w._stop_one_clip(Json(1), QStringLiteral("E01_C03"));
    }
    const storage::FileFailure refused(storage::FileAction::lock, bench.folder / "run.lock", EROFS);
    mw::notice(&w, mw::run_lock_failure_title(refused), QString::fromStdString(storage::failure_message(refused)));
    ASSERT_EQ(shots.size(), 4u);
    for (std::size_t i = 0; i < shots.size(); ++i)
        EXPECT_TRUE(shots[i].save(q(out / ("notice-" + std::to_string(i + 1) + ".png"))));
}

}  // namespace
