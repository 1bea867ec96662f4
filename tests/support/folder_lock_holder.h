// Another program's hold of a project folder's lock, for the tests of what waits for it: a
// child process (the system's `flock` program, started without copying this process) takes
// the flock on the folder, as app/file_lock does between processes, says so, keeps it for a
// given time and ends, which gives it back.
#pragma once

#include <chrono>
#include <filesystem>

#include <sys/types.h>

namespace vantoro::testing {

class FolderLockHolder {
public:
    // Returns once the child holds the lock of `folder` (or failed to take it: `holding()`).
    FolderLockHolder(const std::filesystem::path& folder, std::chrono::milliseconds hold);
    ~FolderLockHolder();
    FolderLockHolder(const FolderLockHolder&) = delete;
    FolderLockHolder& operator=(const FolderLockHolder&) = delete;

    // The child took the lock and told the parent.
    bool holding() const { return held_; }
    // The child has ended (the lock is free again); never waits.
    bool released();
    // Stops the child (SIGSTOP) where it stands: it holds the lock until it is ended.
    void stop();

private:
    pid_t pid_ = -1;
    bool held_ = false;
    bool reaped_ = false;
};

}  // namespace vantoro::testing
