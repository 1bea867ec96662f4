// The cross-process lock of one shared project file. Two windows, or a window and a run,
// may work on one project at once; the storage lock (storage.h) orders the threads of one
// process only. Every read-modify-write of a shared project file (an index, the soft-issue
// list, the cost ledger) therefore also holds this lock around the whole sequence.
//
// The lock is an flock on a sibling file "<name>.lock" that is never replaced (the shared
// file itself is, by each atomic write). Each FileLock opens the lock file afresh, so it
// excludes other processes and also other threads of this process. The lock file is made
// only inside a folder that exists: a lock is never the reason a folder comes back.
//
// Order: a file lock is taken while the storage lock is held, after it. The one exception is
// the storyboard index (app/storyboard_text/board_index.h), whose background writer holds
// its file lock through a long rewrite and takes the storage lock only for the replace; its
// file lock is therefore always taken before the storage lock, never under it.
#pragma once

#include <filesystem>
#include <optional>

namespace vantoro::storage {

class FileLock {
public:
    // Waits for the lock of `file` ("<file>.lock"). A lock file that cannot be opened for
    // writing is locked through a read-only descriptor. A symbolic link in the lock file's
    // place is never followed. When the lock file cannot be opened at all (no folder, a
    // link in its place) the lock is not held: `held()` says so, and the caller decides
    // whether to go on.
    explicit FileLock(const std::filesystem::path& file);
    FileLock() = default;

    // Waits for a lock on the folder `folder` itself: the stand-in of a writer whose lock
    // file cannot be had, taken by every writer of that file that meets the same lock file.
    // Not held when the folder cannot be opened.
    static FileLock on_folder(const std::filesystem::path& folder);

    // Locks the lock file `lock_path` itself (made when missing, never truncated) without
    // waiting: nothing when another descriptor holds it. A file that cannot be opened or
    // locked, a symbolic link in its place included, throws std::system_error (`what`
    // names the kind of lock).
    static std::optional<FileLock> try_lock(const std::filesystem::path& lock_path, const char* what = "锁文件");
    ~FileLock();
    FileLock(FileLock&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return _fd >= 0; }
    // Gives the lock back before the end of the scope.
    void release();

private:
    explicit FileLock(int fd) : _fd(fd) {}
    int _fd = -1;
};

// The lock file of `file`: "<file>.lock" beside it.
std::filesystem::path lock_file_of(const std::filesystem::path& file);

}  // namespace vantoro::storage
