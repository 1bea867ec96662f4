// A write that never replaces what someone else saved after the writer read the file: a run
// that read a file, worked on it for long (a model request) and writes its result keeps the
// version a window or another program saved meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::storage {

namespace fs = std::filesystem;

// The bytes `path` holds now, or nothing when no file stands there: the version a later
// replace_if_unchanged compares with. A file that cannot be read raises, as read_json does.
std::optional<std::string> read_version(const fs::path& path);

// Makes `value` the complete content of `path` only when the file still holds `expected`
// (nothing: no file stands there). The new content is written beside the file first,
// without any lock; then the file's cross-process lock (lock_for_update, app/file_lock.h)
// and the storage lock after it are held only to compare the file with `expected` and to
// put the new one in place. Returns false, with nothing written, when the file changed. Every
// writer of such a file that may overwrite another's save takes the same lock (the board
// editor's save_board does), so no save lands between the comparison and the replace.
bool replace_if_unchanged(const fs::path& path, const std::optional<std::string>& expected, std::string_view value);

}  // namespace vantoro::storage
