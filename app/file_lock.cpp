#include "app/file_lock.h"

#include "app/project_folders.h"
#include "app/storage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <system_error>
#include <tuple>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

int openat_retrying(int dir_fd, const std::string& name, int flags) {
    for (;;) {
        const int fd = ::openat(dir_fd, name.c_str(), flags, 0644);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

thread_local int t_no_wait_depth = 0;

std::atomic<FlockFunction> g_flock{nullptr};  // none: the system's flock

int call_flock(int fd, int operation) {
    const FlockFunction fn = g_flock.load();
    return fn ? fn(fd, operation) : ::flock(fd, operation);
}

// How a share that cannot lock a folder answers: Linux's NFS client emulates flock with a
// write lock, which a folder's descriptor (never open for writing) cannot have (EBADF);
// other shares have no flock at all.
bool folder_lock_refused(int error) { return error == EBADF || error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP; }

std::atomic<std::size_t> g_order_faults{0};

// A lock that would be waited for in an order that can close a cycle between processes:
// under the storage lock, or under another folder's lock. Counted and told on the error
// output; fatal when VANTORO_LOCK_ORDER_CHECK is "abort" (the test programs set it).
void order_fault(const char* what, const fs::path& file) {
    g_order_faults.fetch_add(1);
    std::fprintf(stderr, "锁顺序错误：%s时等待共享文件锁：%s\n", what, file.c_str());
    const char* mode = std::getenv("VANTORO_LOCK_ORDER_CHECK");
    if (mode && std::string(mode) == "abort") std::abort();
}

std::string busy_text(const fs::path& what) { return "共享文件正被另一个程序写入，稍后重试：" + what.string(); }

std::string ended_text(const fs::path& what) { return "程序正在退出，未等待共享文件锁：" + what.string(); }

// The program's end (end_lock_waits), and the wake-up of the waits that poll for it.
std::atomic<bool> g_waits_ended{false};
std::mutex& end_mutex() {
    static std::mutex* const m = new std::mutex;  // never destroyed: a wait may end during exit
    return *m;
}
std::condition_variable& end_signal() {
    static std::condition_variable* const c = new std::condition_variable;
    return *c;
}

enum class Flocked { yes, busy, failed, ended };

// The exclusive flock of `fd`: waiting for it (tried again after a pause that grows from 1 to
// 20 ms, so the program's end is noticed at once), or, on a thread in a NoWaitScope, only when
// it is free now.
Flocked flock_exclusive(int fd) {
    const bool no_wait = t_no_wait_depth > 0;
    for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 20)) {
        if (call_flock(fd, LOCK_EX | LOCK_NB) == 0) return Flocked::yes;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK && errno != EAGAIN) return Flocked::failed;
        if (no_wait) return Flocked::busy;
        std::unique_lock<std::mutex> guard(end_mutex());
        if (end_signal().wait_for(guard, std::chrono::milliseconds(pause_ms), [] { return g_waits_ended.load(); }))
            return Flocked::ended;
    }
}

int open_folder(const fs::path& folder) { return open_retrying(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The lock file of older versions, "<name>.lock" in the folder open as `dir_fd`, locked
// when it is an ordinary file or a folder; -1 when there is none to lock. Never through a
// link planted in its place (O_NOFOLLOW: whoever planted it would have a file of their
// choice made or locked in the lock's name), never waiting on a pipe (O_NONBLOCK), and a
// file that cannot be written (read-only, another user's, a folder) through a read-only
// descriptor, since flock needs no write access. `only_writable`: the lock of a folder that
// refuses folder locks, which must be an ordinary file open for writing (such a share locks
// nothing else).
int lock_old_lock_file(int dir_fd, const std::string& lock_name, bool only_writable, Flocked& refused) {
    int fd = openat_retrying(dir_fd, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (only_writable) return -1;
        if (errno != EACCES && errno != EPERM && errno != EISDIR && errno != EROFS) return -1;
        fd = openat_retrying(dir_fd, lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || (!only_writable && S_ISDIR(st.st_mode)))) {
        ::close(fd);
        return -1;
    }
    const Flocked locked = flock_exclusive(fd);
    if (locked != Flocked::yes) {
        refused = locked;
        ::close(fd);
        return -1;
    }
    return fd;
}

using FolderKey = std::pair<dev_t, ino_t>;
using FileKey = std::tuple<dev_t, ino_t, std::string>;

// This process's holds: per folder, the one descriptor whose flock every thread holding a
// lock in it shares; per file, whether a thread holds its lock.
struct Registry {
    struct Folder {
        int fd = -1;  // -1 with users: the folder refuses a lock, each file's lock file stands in
        int users = 0;
        bool acquiring = false;  // a thread waits for the flock; the others wait for it
        std::multiset<std::thread::id> holders;  // the threads that took the holds
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<FolderKey, Folder> folders;
    std::set<FileKey> files;
};

Registry& registry() {
    static Registry* const instance = new Registry;  // never destroyed: a lock may end during exit
    return *instance;
}

}  // namespace

struct FileLock::FolderHold {
    FolderKey folder;
    std::string name;
    std::thread::id holder;
    bool active = false;  // holds its share and its file
    bool refused = false;  // the folder refuses a lock: the file's lock file must be taken

    // Waits until no other thread of this process holds `name` in the folder open as
    // `dir_fd`, then until this process holds the folder's flock (joining a hold that is
    // already there). Nothing when the folder cannot be locked. `dir_fd` stays the caller's.
    // In a NoWaitScope, whatever would wait throws LockBusy naming `shown`.
    static std::unique_ptr<FolderHold> take(int dir_fd, std::string name, const fs::path& shown) {
        struct stat st {};
        if (::fstat(dir_fd, &st) != 0) return nullptr;
        auto hold = std::make_unique<FolderHold>();
        hold->folder = {st.st_dev, st.st_ino};
        hold->name = std::move(name);
        const FileKey file{st.st_dev, st.st_ino, hold->name};

        Registry& r = registry();
        const bool no_wait = t_no_wait_depth > 0;
        hold->holder = std::this_thread::get_id();
        std::unique_lock<std::mutex> guard(r.mutex);
        if (!no_wait) {
            // A wait here under the storage lock or another file lock could close a cycle with
            // another process that takes them the other way round (another file of the same
            // folder too: on a share that refuses folder locks each file has a lock of its own).
            if (lock_held_by_this_thread()) order_fault("持有存储锁", shown);
            for (const auto& [key, other] : r.folders)
                if (other.holders.count(hold->holder) != 0) {
                    order_fault("持有另一共享文件的锁", shown);
                    break;
                }
        }
        if (no_wait && r.files.count(file) != 0) throw LockBusy(busy_text(shown));
        r.changed.wait(guard, [&] { return r.files.count(file) == 0 || g_waits_ended.load(); });
        if (r.files.count(file) != 0) throw LockWaitEnded(ended_text(shown));
        r.files.insert(file);
        for (;;) {
            Registry::Folder& shared = r.folders[hold->folder];
            if (shared.users > 0) {
                ++shared.users;
                shared.holders.insert(hold->holder);
                hold->active = true;
                hold->refused = shared.fd < 0;
                return hold;
            }
            if (!shared.acquiring) break;
            if (no_wait || g_waits_ended.load()) {  // another thread of this process waits for another process
                r.files.erase(file);
                r.changed.notify_all();
                if (no_wait) throw LockBusy(busy_text(shown));
                throw LockWaitEnded(ended_text(shown));
            }
            r.changed.wait(guard);
        }
        r.folders[hold->folder].acquiring = true;
        guard.unlock();
        int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
        Flocked locked = fd >= 0 ? flock_exclusive(fd) : Flocked::failed;
        if (locked == Flocked::failed && fd >= 0 && folder_lock_refused(errno)) {
            // Every process sees the same refusal on this share, and each takes the file's
            // lock file instead, so writers still exclude each other.
            ::close(fd);
            fd = -1;
            hold->refused = true;
            locked = Flocked::yes;
        }
        guard.lock();
        Registry::Folder& shared = r.folders[hold->folder];
        shared.acquiring = false;
        if (locked == Flocked::yes) {
            shared.fd = fd;
            shared.users = 1;
            shared.holders.insert(hold->holder);
            hold->active = true;
        } else {
            r.folders.erase(hold->folder);
            r.files.erase(file);
            if (fd >= 0) ::close(fd);
            hold.reset();
        }
        r.changed.notify_all();
        if (locked == Flocked::busy) throw LockBusy(busy_text(shown));
        if (locked == Flocked::ended) throw LockWaitEnded(ended_text(shown));
        return hold;
    }

    ~FolderHold() {
        if (!active) return;
        Registry& r = registry();
        std::lock_guard<std::mutex> guard(r.mutex);
        r.files.erase(FileKey{folder.first, folder.second, name});
        auto it = r.folders.find(folder);
        if (it == r.folders.end()) return;
        auto mine = it->second.holders.find(holder);
        if (mine != it->second.holders.end()) it->second.holders.erase(mine);
        if (--it->second.users == 0) {
            if (it->second.fd >= 0) {
                call_flock(it->second.fd, LOCK_UN);
                ::close(it->second.fd);
            }
            r.folders.erase(it);
        }
        r.changed.notify_all();
    }
};

fs::path lock_file_of(const fs::path& file) {
    fs::path path = file;
    path += ".lock";
    return path;
}

FileLock::FileLock(const fs::path& file) {
    const int dir_fd = open_folder(file.has_parent_path() ? file.parent_path() : fs::path("."));
    if (dir_fd < 0) return;
    const std::string name = file.filename().string();
    try {
        _folder = FolderHold::take(dir_fd, name, file);
    } catch (...) {
        ::close(dir_fd);
        throw;
    }
    // The older versions' lock only under the folder's: a writer waiting for it then never
    // holds what another writer of this version waits for.
    Flocked refused = Flocked::yes;
    if (_folder) _fd = lock_old_lock_file(dir_fd, name + ".lock", _folder->refused, refused);
    ::close(dir_fd);
    if (refused == Flocked::busy) {  // another writer holds it, and this thread may not wait
        _folder.reset();
        throw LockBusy(busy_text(file));
    }
    if (refused == Flocked::ended) {  // another writer holds it, and the program ends
        _folder.reset();
        throw LockWaitEnded(ended_text(file));
    }
    // On a folder that refuses a lock the lock file is the lock between processes.
    if (_folder && _folder->refused && _fd < 0) _folder.reset();
}

FileLock FileLock::on_folder(const fs::path& folder) {
    FileLock lock;
    const int dir_fd = open_folder(folder);
    if (dir_fd < 0) return lock;
    try {
        lock._folder = FolderHold::take(dir_fd, "", folder);  // no file is named ""
    } catch (...) {
        ::close(dir_fd);
        throw;
    }
    ::close(dir_fd);
    if (lock._folder && lock._folder->refused) lock._folder.reset();  // no lock between processes
    return lock;
}

std::optional<FileLock> FileLock::try_lock(const fs::path& lock_path, const char* what, Mode mode) {
    const int how = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (int attempt = 0;; ++attempt) {
        const int fd = open_retrying(lock_path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP)
                throw std::system_error(error, std::generic_category(),
                                        std::string("无法打开") + what + "（其位置是一个符号链接，已拒绝）");
            throw FileFailure(FileAction::lock, lock_path, error);
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            throw std::system_error(EINVAL, std::generic_category(),
                                    std::string("无法打开") + what + "（其位置不是普通文件，已拒绝）");
        }
        while (call_flock(fd, how) != 0) {
            const int error = errno;
            if (error == EINTR) continue;
            ::close(fd);
            if (error == EWOULDBLOCK || error == EAGAIN) return std::nullopt;
            throw FileFailure(FileAction::lock, lock_path, error);
        }
        // The lock counts only while the file locked is the one at `lock_path`: one removed
        // or replaced between the open and the lock is locked by nobody else either.
        struct stat now {};
        if (::lstat(lock_path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino)
            return FileLock(fd);
        call_flock(fd, LOCK_UN);
        ::close(fd);
        if (attempt >= 100)
            throw std::system_error(EAGAIN, std::generic_category(), std::string("无法锁定") + what);
    }
}

FlockFunction set_flock_function(FlockFunction fn) { return g_flock.exchange(fn); }

void end_lock_waits() {
    {
        std::lock_guard<std::mutex> guard(end_mutex());
        g_waits_ended = true;
    }
    end_signal().notify_all();
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    r.changed.notify_all();
}

bool lock_waits_ended() { return g_waits_ended.load(); }

std::size_t lock_order_faults() { return g_order_faults.load(); }

NoWaitScope::NoWaitScope() { ++t_no_wait_depth; }
NoWaitScope::~NoWaitScope() { --t_no_wait_depth; }
bool NoWaitScope::active() { return t_no_wait_depth > 0; }

FileLock::FileLock() = default;

FileLock::FileLock(int fd) : _fd(fd) {}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : _fd(other._fd), _folder(std::move(other._folder)) { other._fd = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        _fd = other._fd;
        other._fd = -1;
        _folder = std::move(other._folder);
    }
    return *this;
}

void FileLock::release() {
    if (_fd >= 0) {
        call_flock(_fd, LOCK_UN);
        ::close(_fd);
        _fd = -1;
    }
    _folder.reset();
}

FileLock lock_for_update(const fs::path& file) {
    FileLock lock(file);
    if (lock.held()) return lock;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const std::string refused = "无法锁定共享文件，本次未写入：" + file.string();
    // A folder that is gone is made again; one that another writer makes again, or that goes
    // again while it is made (the project is being deleted), is tried a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (folder_gone(folder)) {
            try {
                create_folders(folder);  // a gone project folder: ProjectFolderGone passes on
            } catch (const fs::filesystem_error&) {
                throw LockUnavailable(refused);
            }
        } else if (attempt > 0) {
            break;  // there, and still not to be locked
        }
        lock = FileLock(file);
        if (lock.held()) return lock;
    }
    // Gone again and again: the project is being deleted, said as every write says it.
    if (folder_gone(folder)) raise_if_project_deleted(file, std::make_error_code(std::errc::no_such_file_or_directory));
    throw LockUnavailable(refused);
}

}  // namespace vantoro::storage
