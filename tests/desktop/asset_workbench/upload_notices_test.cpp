// What an upload's notice says: its title tells what happened (done, partly done, failed) by
// one rule for stills, portraits and voice samples; a write the disk refuses is told in
// Chinese, naming the project file and never a temporary; a project folder that cannot be
// written is said to be so, not to be running.
#include "tests/desktop/asset_workbench/helpers.h"

#include "app/pipeline/run_lock.h"
#include "app/voice_refs/voice_refs.h"
#include "tests/support/wave_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <unistd.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

TEST(UploadNotices, TheTitleSaysWhatHappenedByOneRule) {
    struct Row {
        int done;
        int failed;
        int dropped;  // for a later choice of the same card
        const char* all_done;
        const char* title;
    };
    for (const Row& row : {Row{1, 0, 0, "上传完成", "上传完成"}, Row{0, 0, 0, "上传完成", "上传完成"},
                           Row{3, 2, 0, "上传完成", "上传部分完成"}, Row{0, 2, 0, "上传完成", "上传失败"},
                           Row{0, 1, 0, "语音已绑定", "上传失败"}, Row{1, 0, 0, "语音已绑定", "语音已绑定"},
                           Row{0, 0, 1, "上传完成", "上传未采用"}, Row{0, 0, 1, "语音已绑定", "上传未采用"},
                           Row{2, 0, 1, "上传完成", "上传部分完成"}, Row{0, 1, 1, "上传完成", "上传失败"}}) {
        SCOPED_TRACE(std::to_string(row.done) + "/" + std::to_string(row.failed) + "/" + std::to_string(row.dropped));
        EXPECT_EQ(mw::upload_title(row.done, row.failed, QString::fromUtf8(row.all_done), row.dropped),
                  QString::fromUtf8(row.title));
    }
}

// The notice of that title, all its texts joined ("" when none was shown).
QString notice_text(const Dialogs& dialogs, const QString& title) {
    for (const QStringList& texts : dialogs.notices)
        if (texts.contains(title)) return texts.join("|");
    return {};
}

// A disk that takes no more: every replace of a file of `name` is refused for want of space.
class FullDiskFor {
public:
    explicit FullDiskFor(std::string name) {
        storage::set_replace_function([name = std::move(name)](const fs::path& from, const fs::path& to) {
            if (to.filename() == name) return std::make_error_code(std::errc::no_space_on_device);
            std::error_code ec;
            fs::rename(from, to, ec);
            return ec;
        });
    }
    ~FullDiskFor() { storage::set_replace_function({}); }
};

TEST(UploadNotices, AFullDiskIsToldInChineseNamingTheProjectFileForEveryKindOfUpload) {
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    const fs::path picture = source / "门口.png";
    write_picture(picture);
    const fs::path voice = source / "声音.wav";
    write_file(voice, wave_file(tone_samples()));
    struct Row {
        const char* name;
        fs::path target;
        std::function<void()> upload;
    };
    const std::vector<Row> rows = {
        {"still", bench.folder / "04_asset_images/locations_loc_street.png",
         [&] { w._upload_asset_images("locations", QStringLiteral("loc_street")); }},
        {"portrait", bench.folder / "04_character_images/su_wan.png", [&] { w._upload_character_image("su_wan"); }},
        {"voice", voice_refs::voice_path(bench.folder, "su_wan"), [&] { w._upload_character_voice("su_wan"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs.notices.clear();
        files.answers = {{q(std::string(row.name) == "voice" ? voice : picture)}};
        {
            FullDiskFor full(row.target.filename().string());
            row.upload();
            ASSERT_TRUE(uploads_landed(bench.folder));
            ASSERT_TRUE(wait_until([&] { return !notice_text(dialogs, "上传失败").isEmpty(); }, 20000));
        }
        const QString told = notice_text(dialogs, "上传失败");
        EXPECT_TRUE(told.contains(q(row.target) + "：磁盘空间已满。请清理该磁盘的空间后重试。")) << told.toStdString();
        EXPECT_FALSE(told.contains(".tmp")) << told.toStdString();
        EXPECT_FALSE(told.contains("filesystem")) << told.toStdString();
        EXPECT_FALSE(fs::exists(row.target));
    }
}

TEST(UploadNotices, ARunLockThatCannotBeTakenSaysWhatHappened) {
    const fs::path lock = "/项目/run.lock";
    struct Row {
        std::exception_ptr error;
        const char* title;
    };
    const auto failure = [&](int e) { return std::make_exception_ptr(storage::FileFailure(storage::FileAction::lock, lock, e)); };
    for (const Row& row : {Row{failure(EROFS), "工程文件夹无法写入"}, Row{failure(EACCES), "工程文件夹无法写入"},
                           Row{failure(ENOSPC), "工程文件夹无法写入"}, Row{failure(ENOLCK), "无法锁定工程"},
                           Row{std::make_exception_ptr(std::runtime_error("运行锁文件的位置不是普通文件")), "无法锁定工程"}}) {
        try {
            std::rethrow_exception(row.error);
        } catch (const std::exception& e) {
            SCOPED_TRACE(e.what());
            EXPECT_EQ(mw::run_lock_failure_title(e), QString::fromUtf8(row.title));
        }
    }

    // A project folder that cannot be written, from the window (only a user that folder
    // permissions bind can see it).
    if (::geteuid() == 0) GTEST_SKIP() << "the super-user writes into any folder";
    UploadScene scene;
    auto& [dialogs, files, source, bench, w] = scene;
    const fs::path picture = source / "门口.png";
    write_picture(picture);
    fs::remove(bench.folder / pipeline::RUN_LOCK_NAME);
    fs::permissions(bench.folder, fs::perms::owner_read | fs::perms::owner_exec);
    files.answers = {{q(picture)}};
    w._upload_asset_images("locations", QStringLiteral("loc_street"));
    fs::permissions(bench.folder, fs::perms::owner_all);
    const QString told = notice_text(dialogs, "工程文件夹无法写入");
    EXPECT_TRUE(told.contains("无法锁定 " + q(bench.folder / pipeline::RUN_LOCK_NAME) + "：没有写入文件夹 " +
                              q(bench.folder) + " 的权限"))
        << told.toStdString();
    EXPECT_FALSE(dialogs.shown(QString::fromUtf8(mw::RUN_LOCK_TITLE)));
}

}  // namespace
