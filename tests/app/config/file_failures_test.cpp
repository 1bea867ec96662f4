// File-system failures reach the user in one Chinese wording that names the project file,
// never a temporary, and says what to do: the wording itself, and the writers, the copy and
// the lock files that go through it.
#include "app/media/task_record.h"
#include "app/pipeline/run_lock.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace st = vantoro::storage;
using vantoro::testing::names_in;
using vantoro::testing::read_file;
using vantoro::testing::TempDir;
using vantoro::testing::write_file;

namespace {

// True when `text` holds a run of three ASCII letters: raw system text ("No space left",
// "filesystem error", "write_text") has them, the Chinese wording does not (the paths and
// the names of file systems are taken out first).
bool has_english(const std::string& text) {
    static const vantoro::text::Regex word{R"([A-Za-z]{3,})"};
    return word.search(text).has_value();
}

void expect_worded(const std::string& text, const fs::path& file, const std::string& reason) {
    EXPECT_NE(text.find(file.string()), std::string::npos) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_EQ(text.find(".tmp"), std::string::npos) << text;
    EXPECT_NE(text.find("后"), std::string::npos) << "what to do: " << text;  // "…后重试" / "…后再上传"
    // Outside the file's own name, nothing is left in the system's English.
    std::string rest = text;
    for (const std::string& name : {file.string(), file.parent_path().string(), std::string("NTFS"),
                                    std::string("APFS"), std::string("FAT"), std::string("ext4")})
        for (std::size_t at; (at = rest.find(name)) != std::string::npos;) rest.erase(at, name.size());
    EXPECT_FALSE(has_english(rest)) << text;
}

TEST(FileFailureWording, EveryErrorAUserCanMeetIsSaidInChineseWithTheFileAndAWayOut) {
    const fs::path file = "/项目/第一部_1a2b3c4d/05_storyboards/episode_001.json";
    struct Row {
        st::FileAction action;
        int error;
        std::string head;
        std::string reason;
    };
    const Row rows[] = {
        {st::FileAction::write, ENOSPC, "无法写入 ", "磁盘空间已满"},
        {st::FileAction::write, EDQUOT, "无法写入 ", "磁盘配额已用完"},
        {st::FileAction::write, EROFS, "无法写入 ", "只读"},
        {st::FileAction::write, EACCES, "无法写入 ", "没有写入文件夹 /项目/第一部_1a2b3c4d/05_storyboards 的权限"},
        {st::FileAction::write, EPERM, "无法写入 ", "的权限"},
        {st::FileAction::lock, ENOLCK, "无法锁定 ", "不支持文件锁"},
        {st::FileAction::write, EIO, "无法写入 ", "磁盘读写出错"},
        {st::FileAction::write, ENAMETOOLONG, "无法写入 ", "文件名或路径过长"},
        {st::FileAction::write, ENOTSUP, "无法写入 ", "不支持此操作"},
        {st::FileAction::write, EOPNOTSUPP, "无法写入 ", "不支持此操作"},
        {st::FileAction::write, ENOSYS, "无法写入 ", "不支持此操作"},
        {st::FileAction::lock, EOPNOTSUPP, "无法锁定 ", "不支持文件锁"},
        // A FUSE FAT volume refuses to set the copy's file modes: every upload there fails, and it says why.
        {st::FileAction::copy, ENOSYS, "无法复制文件到 ", "不支持复制文件所需的操作（例如设置文件权限"},
        {st::FileAction::copy, EPERM, "无法复制文件到 ", "不允许设置文件权限"},
        {st::FileAction::copy, ENOSPC, "无法复制文件到 ", "磁盘空间已满"},
        {st::FileAction::write, EFBIG, "无法写入 ", "文件超过了该磁盘允许的大小"},
        {st::FileAction::write, EBUSY, "无法写入 ", "正被另一个程序占用"},
        {st::FileAction::read, EACCES, "无法读取 ", "没有读取该文件的权限"},
        {st::FileAction::write, EXDEV, "无法写入 ", "文件系统出错（错误码 " + std::to_string(EXDEV) + "）"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        const std::string text = st::file_failure_text(row.action, file, row.error);
        EXPECT_EQ(text.rfind(row.head + file.string() + "：", 0), 0u) << text;
        expect_worded(text, file, row.reason);
        // The error code and the exception carry the same words; code() stays the system's.
        const st::FileFailure failure(row.action, file, std::error_code(row.error, std::generic_category()));
        EXPECT_EQ(std::string(failure.what()), text);
        EXPECT_EQ(failure.code().value(), row.error);
        EXPECT_EQ(failure.path1(), file);
    }
    // Another file-system error shown to the user gets the same words, naming the target of a
    // copy, or the folder of a writer's temporary, never the temporary itself.
    const fs::filesystem_error copy("cannot copy file", "/别处/图.png", file, std::make_error_code(std::errc::no_space_on_device));
    expect_worded(st::failure_message(copy), file, "磁盘空间已满");
    const fs::path tmp = file.parent_path() / ".episode_001-ab12cd34.tmp";
    const fs::filesystem_error write("write_text: write", tmp, std::make_error_code(std::errc::read_only_file_system));
    const std::string worded = st::failure_message(write);
    EXPECT_EQ(worded.rfind("无法写入 " + file.parent_path().string() + "：", 0), 0u) << worded;
    EXPECT_EQ(worded.find(".tmp"), std::string::npos) << worded;
    const fs::filesystem_error unnamed("读写失败", std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(st::failure_message(unnamed), "文件读写失败：没有写入的权限。请检查该文件夹的权限，或把项目放到可写入的位置后重试。");
    EXPECT_EQ(st::failure_message(std::runtime_error("别的问题")), "别的问题");
}

// The real writers, through the replace seam: a refused replace names the target.
class WriterFailures : public ::testing::Test {
protected:
    void TearDown() override { st::set_replace_function({}); }
    void refuse_replace(std::errc error) {
        st::set_replace_function([error](const fs::path&, const fs::path&) { return std::make_error_code(error); });
    }
    TempDir dir_;
};

TEST_F(WriterFailures, EveryWriterNamesTheProjectFileNotItsTemporary) {
    const fs::path board = dir_ / "05_storyboards/episode_001.json";
    const fs::path index = dir_ / "05_storyboards_index.json";
    const fs::path still = dir_ / "03_asset_images/locations/loc_001.png";
    write_file(board, "{}");
    const fs::path source = dir_.write("upload/门口.png", "picture");
    struct Row {
        const char* name;
        std::errc error;
        const char* reason;
    };
    for (const Row& row : {Row{"no space", std::errc::no_space_on_device, "磁盘空间已满"},
                           Row{"read-only", std::errc::read_only_file_system, "只读"},
                           Row{"no locks", std::errc::no_lock_available, "不支持文件锁"},
                           Row{"I/O", std::errc::io_error, "磁盘读写出错"}}) {
        SCOPED_TRACE(row.name);
        refuse_replace(row.error);
        try {
            st::write_json(board, vantoro::Json::object({{"episode", 1}}));  // the storyboard save
            ADD_FAILURE() << "saved";
        } catch (const st::FileFailure& e) {
            expect_worded(e.what(), board, row.reason);
        }
        try {
            st::PreparedWrite(index, "[]").commit();  // the index update
            ADD_FAILURE() << "written";
        } catch (const st::FileFailure& e) {
            expect_worded(e.what(), index, row.reason);
        }
        try {
            st::PreparedCopy(source, still).commit();  // the upload copy
            ADD_FAILURE() << "copied";
        } catch (const st::FileFailure& e) {
            expect_worded(e.what(), still, row.reason);
        }
        st::set_replace_function({});
        EXPECT_EQ(read_file(board), "{}");
        EXPECT_EQ(names_in(board.parent_path()), std::vector<std::string>{"episode_001.json"});
        EXPECT_EQ(names_in(still.parent_path()), std::vector<std::string>{});
    }
}

// A file that may not grow (the process's file size limit) fails in the write and in the copy
// step themselves, as a full disk does: both are worded for the project file.
TEST_F(WriterFailures, AWriteOrCopyThatCannotGrowIsWordedForTheProjectFile) {
    const fs::path board = dir_ / "05_storyboards/episode_001.json";
    const fs::path still = dir_ / "03_asset_images/props/prop_001.png";
    const fs::path source = dir_.write("upload/剑.png", std::string(4096, 'p'));
    write_file(board, "{}");
    std::string saved, copied;
    {
        const vantoro::testing::FileSizeLimit small(1024);
        ASSERT_TRUE(small.active());
        try {
            st::write_text(board, std::string(2048, 'x'));
        } catch (const st::FileFailure& e) {
            saved = e.what();
        }
        try {
            st::PreparedCopy copy(source, still);
        } catch (const st::FileFailure& e) {
            copied = e.what();
        }
    }
    expect_worded(saved, board, "文件超过了该磁盘允许的大小");
    expect_worded(copied, still, "");  // the system's copy gives its own error for a refused write
    EXPECT_EQ(copied.rfind("无法复制文件到 " + still.string() + "：", 0), 0u) << copied;
    EXPECT_EQ(read_file(board), "{}");
    EXPECT_EQ(names_in(board.parent_path()), std::vector<std::string>{"episode_001.json"});
    EXPECT_EQ(names_in(still.parent_path()), std::vector<std::string>{});
}

// A folder that cannot be written: the writer, the copy and the run lock all say so.
TEST_F(WriterFailures, AReadOnlyFolderIsSaidByTheWriterTheCopyAndTheRunLock) {
    if (::geteuid() == 0) GTEST_SKIP() << "the super-user writes into any folder";
    const fs::path project = dir_ / "项目";
    fs::create_directories(project / "03_asset_images");
    const fs::path source = dir_.write("upload/门口.png", "picture");
    fs::permissions(project, fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(project / "03_asset_images", fs::perms::owner_read | fs::perms::owner_exec);
    std::string saved, copied, locked;
    try {
        st::write_text(project / "05_storyboards_index.json", "[]");
    } catch (const st::FolderNotWritable& e) {
        saved = e.what();
    }
    try {
        st::PreparedCopy copy(source, project / "03_asset_images/loc_001.png");
    } catch (const st::FileFailure& e) {
        copied = e.what();
    }
    try {
        vantoro::pipeline::RunLock::try_acquire(project);
    } catch (const st::FileFailure& e) {
        locked = e.what();
    }
    fs::permissions(project / "03_asset_images", fs::perms::owner_all);
    fs::permissions(project, fs::perms::owner_all);
    expect_worded(saved, project / "05_storyboards_index.json", "没有写入文件夹 " + project.string() + " 的权限");
    expect_worded(copied, project / "03_asset_images/loc_001.png", "的权限");
    expect_worded(locked, project / "run.lock", "没有写入文件夹 " + project.string() + " 的权限");
}

// A failure that stops a step says what it stopped, then the one wording: a paid task's record
// that cannot be set aside before a new submission (something else stands where its folder
// goes) is said in Chinese, naming the record, with the system's own error kept as the code.
TEST_F(WriterFailures, AFailureThatStopsAStepSaysWhatItStoppedInTheOneWording) {
    const fs::path clips = dir_ / "项目/06_video_clips";
    const fs::path record = clips / "episode_001_E01_C01.metaso.task.json";
    write_file(record, R"({"task_id": "t-1", "state": "running"})");
    write_file(clips / vantoro::media::UNCONFIRMED_SUBMITS_FOLDER, "a file where the folder goes");
    struct Row {
        const char* what;
        std::function<void()> fail;
        std::string lead;
        fs::path file;
    };
    const Row rows[] = {
        {"set aside before a submission", [&] { vantoro::media::set_aside_before_submission(record); },
         "无法把任务记录 episode_001_E01_C01.metaso.task.json 移入 _unconfirmed_submits/ 保留，未提交新任务：", record},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string told;
        try {
            row.fail();
        } catch (const std::system_error& e) {
            told = st::failure_message(e);
            EXPECT_TRUE(e.code()) << told;
        }
        ASSERT_TRUE(told.starts_with(row.lead)) << told;
        std::string rest = told.substr(row.lead.size());
        EXPECT_TRUE(rest.starts_with("无法写入 " + row.file.string() + "：")) << told;
        for (const std::string& name : {row.file.string(), std::string(vantoro::media::UNCONFIRMED_SUBMITS_FOLDER)})
            for (std::size_t at; (at = rest.find(name)) != std::string::npos;) rest.erase(at, name.size());
        EXPECT_FALSE(has_english(rest)) << told;
    }
    EXPECT_EQ(read_file(record), R"({"task_id": "t-1", "state": "running"})");
}

}  // namespace
