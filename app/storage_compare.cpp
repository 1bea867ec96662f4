/*
 * Compares whole bytes rather than times, so a file rewritten with identical content still counts
 * as unchanged.
 */
#include "app/storage_compare.h"

#include "app/file_lock.h"
#include "app/storage.h"
#include "app/storage_prepared.h"

#include <mutex>
#include <system_error>

namespace vantoro::storage {

std::optional<std::string> read_version(const fs::path& path) {
    std::lock_guard<std::recursive_mutex> guard(lock());
    try {
        return read_bytes(path);
    } catch (const FileFailure& e) {
        // Only absence becomes nullopt; other failures must not pass for a missing file.
        if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory)
            return std::nullopt;
        throw;
    }
}

bool replace_if_unchanged(const fs::path& path, const std::optional<std::string>& expected, std::string_view value) {
    PreparedWrite write(path, value);
    // The file lock before the storage lock, as every writer of a shared file takes them.
    const FileLock file_lock = lock_for_update(path);
    std::lock_guard<std::recursive_mutex> guard(lock());
    // read_version takes the storage lock again, which the re-entrant mutex allows. On a mismatch
    // the destructor of `write` removes the temporary sibling.
    if (read_version(path) != expected) return false;
    write.commit();
    return true;
}

}  // namespace vantoro::storage
