#include "tests/support/folder_lock_holder.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantoro::testing {

FolderLockHolder::FolderLockHolder(const std::filesystem::path& folder, std::chrono::milliseconds hold) {
    int told[2];
    if (::pipe2(told, O_CLOEXEC) != 0) return;
    const std::string path = folder.string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // The child: only async-signal-safe calls from here on.
        ::close(told[0]);
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) ::_exit(2);
        while (::flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) ::_exit(3);
        const char held = '1';
        if (::write(told[1], &held, 1) != 1) ::_exit(4);
        timespec left{static_cast<time_t>(hold.count() / 1000), static_cast<long>(hold.count() % 1000) * 1000000L};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(told[1]);
    if (pid_ > 0) {
        pollfd wait{told[0], POLLIN, 0};
        char held = 0;
        if (::poll(&wait, 1, 30000) == 1 && ::read(told[0], &held, 1) == 1) held_ = held == '1';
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

FolderLockHolder::~FolderLockHolder() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace vantoro::testing
