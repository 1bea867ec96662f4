#include "tests/support/folder_lock_holder.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantoro::testing {

FolderLockHolder::FolderLockHolder(const std::filesystem::path& folder, std::chrono::milliseconds hold) {
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(hold.count()) / 1000.0);
    // `flock -o`: the lock's descriptor stays with flock alone, so its end gives the lock back.
    const std::string script = std::string("echo held; exec sleep ") + seconds;
    const std::string path = folder.string();
    const char* argv[] = {"flock", "-o", "-x", path.c_str(), "sh", "-c", script.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, told[1], STDOUT_FILENO);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);  // a group of its own: ended as a whole
    const int spawned =
        ::posix_spawnp(&pid_, "flock", &actions, &attributes, const_cast<char* const*>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(told[1]);
    if (spawned != 0) pid_ = -1;
    if (pid_ > 0) {
        pollfd wait{told[0], POLLIN, 0};
        char said[8] = {};
        if (::poll(&wait, 1, 30000) == 1 && ::read(told[0], said, 4) == 4) held_ = std::string(said, 4) == "held";
    }
    ::close(told[0]);
}

bool FolderLockHolder::released() {
    if (pid_ <= 0 || reaped_) return true;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) reaped_ = true;
    return reaped_;
}

void FolderLockHolder::stop() {
    if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGSTOP);
}

FolderLockHolder::~FolderLockHolder() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vantoro::testing
