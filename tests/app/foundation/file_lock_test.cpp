// The cross-process lock of a shared project file: held on a sibling that survives the
// file's atomic replace, excluding every other descriptor (another process, another
// thread) until released, and never the reason a missing folder comes back.
#include "app/file_lock.h"
#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantoro::storage {
namespace {

namespace fs = std::filesystem;

// Whether another holder could take the lock of `file` now.
bool free_for_another_holder(const fs::path& file) {
    const int fd = ::open(lock_file_of(file).c_str(), O_RDWR | O_CLOEXEC);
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

}  // namespace
}  // namespace vantoro::storage
