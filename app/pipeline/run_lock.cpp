#include "app/pipeline/run_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

// Opens the lock file (creating it with one byte when new) and tries a
// non-blocking exclusive lock. Returns the descriptor, or -1 when the lock is
// held elsewhere.
int open_and_lock(const fs::path& path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (!create && errno == ENOENT) return -2;
        throw fs::filesystem_error("无法打开运行锁文件", path, std::error_code(errno, std::generic_category()));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return -1;
        throw fs::filesystem_error("无法锁定运行锁文件", path, std::error_code(err, std::generic_category()));
    }
    return fd;
}

}  // namespace

RunLock::~RunLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

std::unique_ptr<RunLock> RunLock::try_acquire(const fs::path& project_dir) {
    fs::path path = project_dir / RUN_LOCK_NAME;
    int fd = open_and_lock(path, true);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        ssize_t n = ::write(fd, "1", 1);
        (void)n;
    }
    return std::unique_ptr<RunLock>(new RunLock(path, fd));
}

bool is_run_locked(const fs::path& project_dir) {
    try {
        int fd = open_and_lock(project_dir / RUN_LOCK_NAME, false);
        if (fd == -2) return false;
        if (fd == -1) return true;
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace vantoro::pipeline
