#include "app/pipeline/run_lock.h"

#include "app/storage.h"

#include <cerrno>
#include <stdexcept>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

std::runtime_error not_a_lock_file(const fs::path& path) {
    return std::runtime_error("运行锁文件的位置不是普通文件，已拒绝启动运行：" + path.string() +
                              "；请删除该位置上的链接或其他对象后重试");
}

// Opens the lock file (creating it with one byte when new) and tries a
// non-blocking exclusive lock. Returns the descriptor, or -1 when the lock is
// held elsewhere. A link or anything but an ordinary file at the lock file's
// place is never opened through nor waited on: the run is refused instead.
int open_and_lock(const fs::path& path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (!create && errno == ENOENT) return -2;
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR) throw not_a_lock_file(path);
        throw storage::FileFailure(storage::FileAction::lock, path, errno);
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw not_a_lock_file(path);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return -1;
        throw storage::FileFailure(storage::FileAction::lock, path, err);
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
