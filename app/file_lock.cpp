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

int open_lock_file(const fs::path& file) {
    const fs::path path = lock_file_of(file);
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EINTR) return fd;
    }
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

std::optional<FileLock> FileLock::try_lock(const fs::path& lock_path, const char* what) {
    int fd = -1;
    do {
        fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), std::string("无法打开") + what);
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
