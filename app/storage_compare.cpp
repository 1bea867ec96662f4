#include "app/storage_compare.h"

#include "app/file_lock.h"
#include "app/storage.h"
#include "app/storage_prepared.h"

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoro::storage {

std::optional<std::string> read_version(const fs::path& path) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw fs::filesystem_error("read_version", path, std::error_code(errno, std::system_category()));
    }
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            throw fs::filesystem_error("read_version", path, std::error_code(error, std::system_category()));
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

bool replace_if_unchanged(const fs::path& path, const std::optional<std::string>& expected, std::string_view value) {
    PreparedWrite write(path, value);
    // The file lock before the storage lock, as every writer of a shared file takes them.
    const FileLock file_lock = lock_for_update(path);
    std::lock_guard<std::recursive_mutex> guard(lock());
    if (read_version(path) != expected) return false;
    write.commit();
    return true;
}

}  // namespace vantoro::storage
