#include "app/file_lock.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vantoro::storage {

namespace fs = std::filesystem;

namespace {

int open_retrying(const fs::path& path, int flags) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags, 0644);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Never through a link planted in the lock file's place (O_NOFOLLOW): a link would let
// whoever planted it have a file of their choice created or locked in the lock's name.
int open_lock_file(const fs::path& file) {
    const fs::path path = lock_file_of(file);
    const int fd = open_retrying(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) return fd;
    // A lock file that is there but cannot be written (read-only, another user's, a
    // folder in its place) is still locked through a read-only descriptor: flock needs
    // no write access, and every holder locks the same file.
    if (errno != EACCES && errno != EPERM && errno != EISDIR && errno != EROFS) return -1;
    return open_retrying(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

fs::path lock_file_of(const fs::path& file) {
    fs::path path = file;
    path += ".lock";
    return path;
}

FileLock::FileLock(const fs::path& file) {
    _fd = open_lock_file(file);
    if (_fd < 0) return;
    while (::flock(_fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(_fd);
        _fd = -1;
        return;
    }
}

FileLock FileLock::on_folder(const fs::path& folder) {
    const int fd = open_retrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FileLock();
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return FileLock();
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::try_lock(const fs::path& lock_path, const char* what) {
    const int fd = open_retrying(lock_path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            throw std::system_error(error, std::generic_category(),
                                    std::string("无法打开") + what + "（其位置是一个符号链接，已拒绝）");
        throw std::system_error(error, std::generic_category(), std::string("无法打开") + what);
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        ::close(fd);
        if (error == EWOULDBLOCK || error == EAGAIN) return std::nullopt;
        throw std::system_error(error, std::generic_category(), std::string("无法锁定") + what);
    }
    return FileLock(fd);
}

FileLock::~FileLock() { release(); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

void FileLock::release() {
    if (_fd < 0) return;
    ::flock(_fd, LOCK_UN);
    ::close(_fd);
    _fd = -1;
}

}  // namespace vantoro::storage
