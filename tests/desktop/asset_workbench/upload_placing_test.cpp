// An upload changes a picture only together with its record: on a share that grants no lock the
// window says the upload was not written and the picture is the old one; while another program
// holds the index the picture waits beside its place, copied once, and goes there with its
// record when the hold ends.
#include "tests/desktop/asset_workbench/helpers.h"

#include "app/file_lock.h"
#include "app/voice_refs/voice_refs.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/folder_lock_holder.h"
#include "tests/support/forked_child.h"
#include "tests/support/wave_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

// A lock call that every share refuses: no file lock can be had at all.
int no_file_lock_granted(int, int) {
    errno = ENOLCK;
    return -1;
}

// The hidden files beside the pictures of a folder.
std::vector<std::string> hidden_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& name : names_in(folder))
        if (!name.empty() && name[0] == '.') out.push_back(name);
    return out;
}

bool waiting_toast_shown(mw::MainWindow& w) {
    for (QLabel* toast : w.findChildren<QLabel*>(QStringLiteral("saveToast")))
        if (toast->text() == QString::fromUtf8(mw::WAITING_FOR_FILE_TEXT)) return true;
    return false;
}

// One kind of upload, from its card: a location's still or a character's portrait.
struct UploadKind {
    const char* name;
    fs::path picture;  // relative to the project
    std::function<void(mw::MainWindow&)> click;
    std::function<Json(Workbench&)> record;
    const char* refused_title;  // the notice of an upload that was not written
    const char* landed_title;   // and of one that was
};

std::vector<UploadKind> upload_kinds() {
    return {
        {"still", "04_asset_images/locations_loc_street.png",
         [](mw::MainWindow& w) { w._asset_image_widgets.at("locations:loc_street").upload->click(); },
         [](Workbench& b) { return b.record("locations", "loc_street"); }, "上传失败", "上传完成"},
        {"portrait", "04_character_images/su_wan.png",
         [](mw::MainWindow& w) { w._character_image_widgets.at("su_wan").upload->click(); },
         [](Workbench& b) {
             for (const Json& r : asset_images::load_character_records(b.folder))
                 if (r.value("id", "") == "su_wan") return r;
             return Json();
         },
         "上传失败", "角色参考图已更新"},
    };
}

// The picture and record of each kind as they stand before the upload: a finished one.
std::string finish_before(Workbench& bench, const UploadKind& kind) {
    const fs::path file = bench.folder / kind.picture;
    write_picture(file, 30, 30);
    if (std::string(kind.name) == "still")
        asset_images::update_record(bench.folder, "locations", "loc_street",
                                    Json{{"status", "completed"}, {"path", file.string()}, {"source", "generated"}});
    else
        asset_images::replace_character_record(bench.folder,
                                               Json{{"id", "su_wan"}, {"status", "completed"}, {"path", file.string()}});
    return read_file(file);
}

// What an upload test starts from: the finished picture and record before the
// upload, and the chosen new picture, which the file picker answers with.
struct BeforeUpload {
    std::string picture;
    Json record;
    fs::path chosen;
};
BeforeUpload prepare_upload(UploadScene& scene, const UploadKind& kind) {
    BeforeUpload b;
    b.picture = finish_before(scene.bench, kind);
    scene.bench.build();
    b.record = kind.record(scene.bench);
    b.chosen = scene.source / "new.png";
    write_picture(b.chosen, 80, 50);
    scene.files.answers = {{q(b.chosen)}};
    return b;
}

TEST(UploadPlacing, AShareWithoutLocksKeepsTheOldPictureAndSaysSo) {
    for (const UploadKind& kind : upload_kinds()) {
        SCOPED_TRACE(kind.name);
        UploadScene scene;
        auto& [dialogs, files, source, bench, w] = scene;
        const auto [before, record_before, chosen] = prepare_upload(scene, kind);
        const storage::FlockFunction previous = storage::set_flock_function(&no_file_lock_granted);
        kind.click(w);
        const bool landed = uploads_landed(bench.folder);
        storage::set_flock_function(previous);
        ASSERT_TRUE(landed);
        bool told = false;
        for (const QStringList& texts : dialogs.notices)
            told = told || (texts.contains(kind.refused_title) && texts.join("|").contains("无法锁定共享文件，本次未写入"));
        EXPECT_TRUE(told);
        EXPECT_EQ(read_file(bench.folder / kind.picture), before);
        EXPECT_EQ(kind.record(bench), record_before);
        EXPECT_TRUE(hidden_in((bench.folder / kind.picture).parent_path()).empty());
    }
}

TEST(UploadPlacing, WhileAnotherProgramHoldsTheIndexThePictureWaitsCopiedOnce) {
    for (const UploadKind& kind : upload_kinds()) {
        SCOPED_TRACE(kind.name);
        UploadScene scene;
        auto& [dialogs, files, source, bench, w] = scene;
        const auto [before, record_before, chosen] = prepare_upload(scene, kind);
        const std::string uploaded = read_file(chosen);

        std::optional<FolderLockHolder> other(std::in_place, bench.folder, std::chrono::milliseconds(120000));
        ASSERT_TRUE(other->holding());
        kind.click(w);
        ASSERT_TRUE(run_until([&] { return waiting_toast_shown(w); }, 20000));
        // Waiting: neither the picture nor its record has changed; the copy lies beside them.
        EXPECT_EQ(read_file(bench.folder / kind.picture), before);
        EXPECT_EQ(kind.record(bench), record_before);
        EXPECT_EQ(hidden_in((bench.folder / kind.picture).parent_path()).size(), 1u);
        // The chosen file is read no more: what lands is the one copy made before the wait.
        fs::remove(chosen);
        other.reset();  // the other program ends its hold

        ASSERT_TRUE(uploads_landed(bench.folder));
        EXPECT_EQ(read_file(bench.folder / kind.picture), uploaded);
        EXPECT_EQ(kind.record(bench).value("source", ""), "upload");
        EXPECT_EQ(kind.record(bench).value("source_name", ""), "new.png");
        EXPECT_TRUE(hidden_in((bench.folder / kind.picture).parent_path()).empty());
        EXPECT_TRUE(dialogs.shown(kind.landed_title));
        EXPECT_FALSE(dialogs.shown("上传失败"));
    }
}

// Of two pictures chosen for one card in a row, the last is the one in place: the first,
// still waiting for another program's hold of the index when the second is chosen, is
// dropped and the window says so, titled as a dropped voice is ("上传未采用").
TEST(UploadPlacing, OfTwoPicturesChosenInARowTheLastIsInPlace) {
    for (const UploadKind& kind : upload_kinds()) {
        SCOPED_TRACE(kind.name);
        UploadScene scene;
        auto& [dialogs, files, source, bench, w] = scene;
        const auto [before, record_before, first] = prepare_upload(scene, kind);
        const fs::path second = source / "second.png";
        write_picture(second, 50, 80);

        std::optional<FolderLockHolder> other(std::in_place, bench.folder, std::chrono::milliseconds(120000));
        ASSERT_TRUE(other->holding());
        kind.click(w);
        ASSERT_TRUE(run_until([&] { return waiting_toast_shown(w); }, 20000));
        files.answers = {{q(second)}};
        kind.click(w);
        other.reset();

        ASSERT_TRUE(uploads_landed(bench.folder));
        EXPECT_EQ(read_file(bench.folder / kind.picture), read_file(second));
        EXPECT_EQ(kind.record(bench).value("source_name", ""), "second.png");
        const QString name = std::string(kind.name) == "still" ? QStringLiteral("夜市街口") : QStringLiteral("苏婉");
        const QString dropped =
            QStringLiteral("之后又为「") + name + QStringLiteral("」选择了另一张图片，本次选择的「new.png」未采用");
        bool told = false;
        for (const QStringList& texts : dialogs.notices)
            told = told || (texts.contains(QStringLiteral("上传未采用")) && texts.join("|").contains(dropped));
        EXPECT_TRUE(told);
        EXPECT_FALSE(dialogs.shown("上传失败"));
        EXPECT_TRUE(hidden_in((bench.folder / kind.picture).parent_path()).empty());
    }
}

// A long conversion chosen first and a short WAV file next: the WAV file is bound, and the
// conversion, ending after it, binds nothing and says so.
TEST(UploadPlacing, OfTwoVoicesChosenInARowTheLastIsBound) {
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    // A stand-in ffmpeg that converts only once the test lets it: the long conversion.
    const fs::path go = source / "go";
    const fs::path tone = source / "tone.wav";
    write_file(tone, wave_file(tone_samples()));
    write_file(source / "bin/ffmpeg", "#!/bin/sh\nfor a; do last=$a; done\nwhile [ ! -e '" + go.string() +
                                          "' ]; do sleep 0.02; done\ncp '" + tone.string() + "' \"${last#file:}\"\n");
    fs::permissions(source / "bin/ffmpeg", fs::perms::owner_all);
    const std::string path_before = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((source / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

    const fs::path long_mp3 = source / "两小时.mp3";
    write_file(long_mp3, "ID3 a long recording");
    const fs::path short_wav = source / "一秒.wav";
    const std::string chosen_last = wave_file(tone_samples().substr(0, 1600));
    write_file(short_wav, chosen_last);
    files.answers = {{q(long_mp3)}, {q(short_wav)}};
    w._upload_character_voice("lin_feng");
    w._upload_character_voice("lin_feng");
    const bool bound = run_until([&] { return dialogs.shown("语音已绑定"); }, 20000);
    write_file(go, "");
    const bool dropped = run_until([&] { return dialogs.shown("上传未采用"); }, 20000);
    setenv("PATH", path_before.c_str(), 1);
    ASSERT_TRUE(bound);
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(dialogs.shown("上传未采用",
                              QStringLiteral("之后又为「林峰」选择了另一个语音文件，本次选择的「两小时.mp3」未绑定")));
    EXPECT_EQ(dialogs.notices.size(), 2u);
    EXPECT_EQ(read_file(voice_refs::voice_path(bench.folder, "lin_feng")), chosen_last);
    EXPECT_EQ(names_in(voice_refs::voice_dir(bench.folder)), (std::vector<std::string>{"lin_feng.wav"}));
}

// Killed between the picture's rename and the index's, an upload leaves its placing record: a
// window opened on the project afterwards settles it, and the index on disk says "upload".
TEST(UploadPlacing, AWindowOpenedAfterAKillMidUploadSettlesTheRecord) {
    for (const UploadKind& kind : upload_kinds()) {
        SCOPED_TRACE(kind.name);
        UploadScene scene;
        auto& [dialogs, files, source, bench, w] = scene;
        const auto [before, record_before, chosen] = prepare_upload(scene, kind);
        const int ended = run_forked([&, chosen = chosen] {
            asset_images::set_placing_step_hook_for_tests([](asset_images::PlacingStep step) {
                if (step == asset_images::PlacingStep::before_index) ::raise(SIGKILL);
            });
            if (std::string(kind.name) == "still")
                asset_images::import_upload(bench.folder, "locations", "loc_street", chosen);
            else
                asset_images::import_character_upload(bench.folder, "su_wan", chosen);
            return 0;
        });
        ASSERT_EQ(ended, -1);
        const fs::path index = bench.folder / (kind.picture.parent_path().string() + ".json");
        ASSERT_TRUE(fs::exists(asset_images::placing_path(index)));
        mw::MainWindow opened(q(bench.folder));
        ASSERT_TRUE(uploads_landed(bench.folder));
        EXPECT_FALSE(fs::exists(asset_images::placing_path(index)));
        bool recorded = false;
        for (const Json& r : storage::read_json(index, Json::array()))
            recorded = recorded || (r.value("source", "") == "upload" && r.value("source_name", "") == "new.png");
        EXPECT_TRUE(recorded);
        EXPECT_EQ(read_file(bench.folder / kind.picture), read_file(chosen));
        opened.close();
    }
}

}  // namespace
