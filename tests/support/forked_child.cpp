#include "tests/support/forked_child.h"

#include <csignal>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace vantoro::testing {

int wait_child(pid_t child, std::chrono::seconds watchdog) {
    const auto until = std::chrono::steady_clock::now() + watchdog;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0) return -1;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_forked(const std::function<int()>& body, std::chrono::seconds watchdog) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    return wait_child(child, watchdog);
}

}  // namespace vantoro::testing
