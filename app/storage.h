// The engine's road to the disk for project artifacts: where projects live,
// the folder of a new project, and the JSON/text helpers through which every
// checkpoint and record is read and written.
//
// All reads and writes through these helpers within one process are
// serialised by one re-entrant lock (`lock()`), and every write puts its
// content under the target name by a single replace, so a reader sees either
// the old or the new complete file, never a partial one.
#pragma once

#include "app/json_type.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vantoro::storage {

namespace fs = std::filesystem;

// The program folder (holds prompts/, skills/, brand/, projects/): the
// VANTORO_ROOT environment variable when set, else the source folder the
// program was built from. Absolute, links resolved. Read on every call, so
// tests may point it elsewhere.
fs::path root();

// The projects root, root() / "projects". Created (without parents) when missing.
fs::path data_dir();

// The process-wide re-entrant storage lock. Code that reads, changes and
// writes a shared project file takes it around the whole sequence.
std::recursive_mutex& lock();

// Whether the calling thread holds lock() now (for the lock-order check of app/file_lock;
// false where the platform's mutex does not say).
bool lock_held_by_this_thread();

// Folder-name form of a project title: < > : " / \ | ? * and U+0000..U+001F
// become "_", spaces and full stops are stripped from both ends, the first 60
// code points are kept; an empty result gives "未命名短剧".
std::string safe_name(std::string_view value);

// The most bytes a file system takes in one folder name.
inline constexpr std::size_t MAX_FOLDER_NAME_BYTES = 255;

// data_dir() / (safe_name(title) + "_" + first 8 characters of job_id),
// created with missing parents (an existing folder is reused). Characters
// a folder name must not hold become "_" in the job id part as well, so the
// result is always one folder directly inside data_dir(). When the name would
// pass MAX_FOLDER_NAME_BYTES, the title part is cut at a character boundary.
fs::path project_dir(std::string_view title, std::string_view job_id);

// Raised when a file's bytes are not valid UTF-8 text (reading) or a text to
// write is not valid UTF-8 (writing).
class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole content of a file, read in large pieces; a failure is a `FileFailure`.
std::string read_bytes(const fs::path& path);

// The value stored at `path`, or `default_value` when nothing exists there.
// An empty file, a file that is not UTF-8 (EncodingError), a byte-order mark
// and any text that is not JSON (json::ParseError) raise; nothing is repaired.
Json read_json(const fs::path& path, const Json& default_value = nullptr);

// Serialises `value` in the project file format (indent 2, no final line
// feed) and stores it with write_text. A value that cannot be serialised
// raises before any file is touched.
void write_json(const fs::path& path, const Json& value);

// Makes `value` the complete new content of `path`, atomically: folders are
// created (never a project folder that no longer exists: ProjectFolderGone,
// see app/project_folders.h), the text goes into an exclusively created temporary sibling
// ".<stem>-<8 random [a-z0-9_]>.tmp", which then replaces the target. A busy
// target (see is_busy_replace_error) is retried after 0.05, 0.1, 0.2, 0.4,
// 0.8 and 1.0 s. On every failure the temporary file is removed and the old
// target stays. `owner_only` creates the file readable by its owner alone
// (key files).
void write_text(const fs::path& path, std::string_view value, bool owner_only = false);

// True when `name` has the form of write_text's temporary files
// (".<stem>-<8 characters of [a-z0-9_]>.tmp").
bool is_write_temporary_name(std::string_view name);

// Removes write_text's temporary files left behind by a writer that was
// killed mid-write: files of that name form only, in `folder` and every
// folder below it (links are not followed), last changed more than `min_age`
// ago on the process clock. Returns the files removed; failures are skipped.
std::vector<fs::path> remove_stale_temporaries(const fs::path& folder, std::chrono::seconds min_age);

// The same sweep for the temporary files of another writer: regular files
// whose name passes `is_temporary_name`, in `folder` and below (links are not
// followed), last changed more than `min_age` ago.
std::vector<fs::path> remove_stale_files(const fs::path& folder, std::chrono::seconds min_age,
                                         const std::function<bool(std::string_view name)>& is_temporary_name);

// ---- file-system failures in the user's words ------------------------------

// What a failed file-system operation was doing to the file it concerns.
enum class FileAction { write, copy, lock, read };

// The one wording of a file-system failure, for every writer, reader, copy and lock file:
// Chinese, naming `file` (the project file concerned, never a temporary), saying what went
// wrong for `error` and what to do. Covers no space, quota, read-only file system, missing
// permission, no locks, I/O error, name too long, an operation the file system does not
// support (a copy on a volume that cannot set file modes included), a busy file, and any
// other error by its number. Without a file (an error that names none) it opens with "文件读写失败".
std::string file_failure_text(FileAction action, const fs::path& file, const std::error_code& error);
std::string file_failure_text(FileAction action, const fs::path& file, int error);

// A file-system failure worded by file_failure_text: path1() is the project file concerned,
// code() the system's error, what() the user's text. With a `lead` (what the failure stopped,
// in the user's words), what() is the lead, "：" and that wording.
class FileFailure : public fs::filesystem_error {
public:
    FileFailure(FileAction action, const fs::path& file, const std::error_code& error);
    FileFailure(FileAction action, const fs::path& file, int error);
    FileFailure(FileAction action, const fs::path& file, const std::error_code& error, std::string_view lead);
    const char* what() const noexcept override { return _message.c_str(); }
    FileAction action() const noexcept { return _action; }

private:
    FileAction _action;
    std::string _message;
};

// Raised by the atomic writer when the folder of the file cannot be written (no permission,
// a read-only file system); a FileFailure naming the file.
class FolderNotWritable : public FileFailure {
public:
    FolderNotWritable(const fs::path& file, int error) : FileFailure(FileAction::write, file, error) {}
};

// The user's text of any exception: a FileFailure's own; any other
// std::filesystem::filesystem_error worded by file_failure_text (naming its second path, the
// target of a copy or rename, when it has one, else its first; a temporary of write_text
// gives way to its folder); every other exception's what().
std::string failure_message(const std::exception& error);

// ---- the replace step, swappable for tests ------------------------------

// Replaces `to` with `from` (both in one folder); returns the error, empty on success.
using ReplaceFunction = std::function<std::error_code(const fs::path& from, const fs::path& to)>;

// Installs `fn` as the replace step and returns the previous one; an empty
// function restores the real rename.
ReplaceFunction set_replace_function(ReplaceFunction fn);

// The errors after which a replace is tried again: access denied, a target
// held open or locked by another program (sharing or lock violation).
bool is_busy_replace_error(const std::error_code& ec);

// The waits between replace attempts, in seconds.
inline constexpr double REPLACE_RETRY_WAITS[] = {0.05, 0.1, 0.2, 0.4, 0.8, 1.0};

}  // namespace vantoro::storage
