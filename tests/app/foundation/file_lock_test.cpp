// The cross-process lock of a shared project file: held on a sibling that survives the
// file's atomic replace, excluding every other descriptor (another process, another
// thread) until released, and never the reason a missing folder comes back.
#include "app/file_lock.h"
#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantoro::storage {
namespace {

namespace fs = std::filesystem;

// Whether another holder could take the lock of `file` now.
bool free_for_another_holder(const fs::path& file) {
    const int fd = ::open(lock_file_of(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return taken;
}

TEST(SharedFileLock, ExcludesOtherHoldersAcrossReplacesUntilReleased) {
    testing::TempDir dir;
    const fs::path file = dir / "05_storyboards_index.json";
    {
        FileLock lock(file);
        ASSERT_TRUE(lock.held());
        EXPECT_TRUE(fs::exists(dir / "05_storyboards_index.json.lock"));
        EXPECT_FALSE(free_for_another_holder(file));
        // The file itself is replaced by each write; the lock on its sibling holds on.
        write_text(file, "[]");
        write_text(file, "[1]");
        EXPECT_FALSE(free_for_another_holder(file));
        lock.release();
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(free_for_another_holder(file));
        FileLock again(file);
        EXPECT_FALSE(free_for_another_holder(file));
    }
    // The end of the scope gives it back.
    EXPECT_TRUE(free_for_another_holder(file));

    // A folder that is gone is not made again for its lock.
    const FileLock none(dir / "deleted_project" / "quality_soft_issues.json");
    EXPECT_FALSE(none.held());
    EXPECT_FALSE(fs::exists(dir / "deleted_project"));
}

// A lock file that is there but cannot be opened for writing (a folder in its place; a
// read-only file, for a user other than root) is still the lock every holder takes.
TEST(SharedFileLock, ALockFileThatCannotBeWrittenIsStillLocked) {
    const struct {
        const char* name;
        std::function<void(const fs::path& lock_path)> plant;
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a read-only file",
         [](const fs::path& p) {
             write_text(p, "");
             fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path file = dir / "cost_ledger.json";
        c.plant(lock_file_of(file));
        {
            FileLock lock(file);
            EXPECT_TRUE(lock.held());
            EXPECT_FALSE(free_for_another_holder(file));
        }
        EXPECT_TRUE(free_for_another_holder(file));
    }
}

// A symbolic link planted where a lock file belongs is never followed, by either form of
// the lock: the file it names is neither made, nor cut, nor locked in the lock's name, and
// the lock says it is not held.
TEST(SharedFileLock, ALinkPlantedAtTheLockFileIsNeverFollowed) {
    const struct {
        const char* name;
        bool victim_exists;
        bool waiting_form;
    } cases[] = {
        {"waiting, link to a file", true, true},
        {"waiting, dangling link", false, true},
        {"without waiting, link to a file", true, false},
        {"without waiting, dangling link", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const fs::path file = dir / "quality_soft_issues.json";
        const fs::path victim = dir / "victim.txt";
        if (c.victim_exists) write_text(victim, "precious");
        fs::create_symlink(victim, lock_file_of(file));

        std::optional<FileLock> lock;
        if (c.waiting_form) {
            lock.emplace(file);
            EXPECT_FALSE(lock->held());
        } else {
            try {
                lock = FileLock::try_lock(lock_file_of(file), "片段锁文件");
                ADD_FAILURE() << "locked through a link";
            } catch (const std::system_error& e) {
                EXPECT_EQ(e.code().value(), ELOOP);
                EXPECT_NE(std::string(e.what()).find("无法打开片段锁文件（其位置是一个符号链接，已拒绝）"),
                          std::string::npos)
                    << e.what();
            }
        }
        EXPECT_TRUE(fs::is_symlink(lock_file_of(file)));
        EXPECT_EQ(fs::exists(victim), c.victim_exists);
        if (c.victim_exists) {
            EXPECT_EQ(testing::read_file(victim), "precious");
            const int fd = ::open(victim.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            ::close(fd);
        }
    }
}

}  // namespace
}  // namespace vantoro::storage
