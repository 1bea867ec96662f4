// The cross-process lock of one shared project file. Two windows, or a window and a run,
// may work on one project at once; the storage lock (storage.h) orders the threads of one
// process only. Every read-modify-write of a shared project file (an index, the soft-issue
// list, the clip list, the cost ledger) therefore also holds this lock around the whole
// sequence.
//
// Between processes the lock is an flock on the file's folder itself, opened as a folder:
// one object that whatever stands at "<name>.lock" (a link, a pipe, nothing, a file that is
// replaced or removed while a writer works) cannot change, so every writer of the file
// takes the same object in every state. Within one process the folder's flock is shared by
// every thread that holds a lock in that folder, and each file has its own mutex: threads
// working on different files of one folder never wait for each other (and never deadlock
// through the storage lock), threads on one file exclude each other.
//
// For the writers of older versions, which lock only the sibling "<name>.lock", that file
// is also made (when the folder can be written) and locked while it is an ordinary file or
// a folder. It is opened without following a link and without waiting on a pipe, and it is
// never written.
//
// A share that refuses a lock on a folder (Linux's NFS client emulates flock with a write
// lock, which a folder's descriptor cannot have: EBADF; other shares answer ENOLCK or
// EOPNOTSUPP) refuses it to every process, and there the "<name>.lock" file, opened for
// writing, is the lock between processes: writers still exclude each other. A lock file that
// cannot be taken so (a link, anything but an ordinary file) leaves the lock not held.
//
// The lock never makes a folder: a lock is never the reason a folder comes back.
//
// Order, in every process and on every thread: a file lock is waited for before the storage
// lock (storage.h), never while holding it, and never while holding another file lock (of
// another folder, or of the same one: on a share that refuses folder locks each file has a
// lock of its own). Two processes that each hold what the other waits for would otherwise
// wait for good. A wait in a wrong order is counted (lock_order_faults) and told on the
// error output, and ends the process when VANTORO_LOCK_ORDER_CHECK is "abort", as in the
// test programs. A lock taken in a NoWaitScope never waits, and is not checked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vantoro::storage {

// Raised by lock_for_update when no lock can be had; the message is the user's text and
// nothing has been written.
class LockUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised, while a NoWaitScope is alive on this thread, by a lock that would have to wait
// (another process holds it, or another thread of this process holds the same file): the
// message names the file ("共享文件正被另一个程序写入，稍后重试：<file>"), nothing has been
// taken and nothing written. A LockUnavailable, so a caller that only refuses still refuses.
class LockBusy : public LockUnavailable {
public:
    using LockUnavailable::LockUnavailable;
};

// Raised, once the program's end has begun (end_lock_waits), by a lock that would have to wait
// (another process holds it, or another thread of this process holds the same file): the
// message names the file, nothing has been taken and nothing written.
class LockWaitEnded : public LockUnavailable {
public:
    using LockUnavailable::LockUnavailable;
};

// The program's end has begun: every wait for a file lock of every thread, those waiting now
// and those to come, gives up with LockWaitEnded (a lock that is free is still taken). A wait
// for another process's lock tries it every few milliseconds until then. Never undone.
void end_lock_waits();
bool lock_waits_ended();

// While one is alive on this thread, every FileLock acquisition (the constructor, on_folder,
// lock_for_update) that would have to wait throws LockBusy instead. For the GUI thread,
// which must never wait for another program. Nests; the mode ends with the outermost scope.
class NoWaitScope {
public:
    NoWaitScope();
    ~NoWaitScope();
    NoWaitScope(const NoWaitScope&) = delete;
    NoWaitScope& operator=(const NoWaitScope&) = delete;
    // Whether a scope is alive on this thread.
    static bool active();
};

class FileLock {
public:
    // Waits for the lock of `file`: only ever on another holder of a lock in the same
    // folder, never on what stands at the lock file's place. Not held when the folder
    // cannot be opened (it is gone, or not readable): `held()` says so, and the caller
    // decides whether to go on (lock_for_update refuses).
    explicit FileLock(const std::filesystem::path& file);
    FileLock();

    // Waits for the lock on the folder `folder` itself: the object every FileLock of a file
    // in that folder takes between processes. Not held when the folder cannot be opened or
    // refuses a lock.
    static FileLock on_folder(const std::filesystem::path& folder);

    // Locks the lock file `lock_path` itself (made when missing, never truncated) without
    // waiting: nothing when another descriptor holds it. A file that cannot be opened or
    // locked, a symbolic link or anything but an ordinary file in its place included,
    // throws std::system_error (a storage::FileFailure worded for the user when the system
    // refused the open or the lock; `what` names the kind of lock of a refused link or
    // non-file in its place). The lock is only ever
    // taken on the file that stands at `lock_path` once it is held.
    // A shared lock excludes only exclusive holders and is excluded only by them: several
    // shared holders may hold the file at once.
    enum class Mode { exclusive, shared };
    static std::optional<FileLock> try_lock(const std::filesystem::path& lock_path, const char* what = "锁文件",
                                            Mode mode = Mode::exclusive);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return _fd >= 0 || _folder != nullptr; }
    // Gives the lock back before the end of the scope.
    void release();

private:
    struct FolderHold;  // this process's share of a folder's lock
    explicit FileLock(int fd);
    int _fd = -1;  // the lock file (a lock of older versions, or try_lock's file)
    std::unique_ptr<FolderHold> _folder;
};

// The lock waits in a wrong order seen by this process so far.
std::size_t lock_order_faults();

// The flock call every lock goes through, swappable for tests (a share that refuses some
// locks); returns the previous one. Null: the system's flock.
using FlockFunction = int (*)(int fd, int operation);
FlockFunction set_flock_function(FlockFunction fn);

// The lock file of `file`: "<file>.lock" beside it.
std::filesystem::path lock_file_of(const std::filesystem::path& file);

// The lock of `file` for a read-modify-write that may end in a write. A folder that is
// missing is made first, as the write would make it (a project folder that is gone raises
// ProjectFolderGone, app/project_folders.h, and nothing is made); when no lock can be had
// even then, raises LockUnavailable, and the caller writes nothing.
FileLock lock_for_update(const std::filesystem::path& file);

}  // namespace vantoro::storage
