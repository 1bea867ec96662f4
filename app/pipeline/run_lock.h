// The per-project run lock: a live run holds an OS lock on a small lock file
// in its project folder, so a second run (in this process, another window or
// another process) cannot start in the same folder, and a window can tell a
// live run from an interrupted one. The lock belongs to the open file, so it
// is released when the holder closes it or when the process ends; a crash
// leaves no stale lock behind (the file itself may stay, unlocked).
#pragma once

#include <filesystem>
#include <memory>

namespace vantoro::pipeline {

inline constexpr const char* RUN_LOCK_NAME = "run.lock";

class RunLock {
public:
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Takes the lock of `project_dir` without waiting; nullptr when another
    // holder has it. Raises storage::FileFailure (a filesystem_error worded for the
    // user) when the lock file cannot be made, opened or locked.
    static std::unique_ptr<RunLock> try_acquire(const std::filesystem::path& project_dir);

    const std::filesystem::path& path() const { return path_; }

private:
    RunLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::filesystem::path path_;
    int fd_;
};

// True when a live run (of any process) holds the lock of `project_dir`.
bool is_run_locked(const std::filesystem::path& project_dir);

}  // namespace vantoro::pipeline
