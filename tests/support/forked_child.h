// Runs a piece of a test in a child process of its own (fork), for what must be shown
// between processes, or what might hang: the parent never waits longer than a watchdog.
#pragma once

#include <chrono>
#include <functional>

#include <sys/types.h>

namespace vantoro::testing {

// Forks; the child runs `body` and ends with its result (an exception ends it with 99).
// The parent waits for the child's end, at most `watchdog`, after which the child is killed.
// Returns the child's exit code, or -1 when the watchdog ended it (or it died of a signal).
int run_forked(const std::function<int()>& body, std::chrono::seconds watchdog = std::chrono::seconds(120));

// Waits for the end of `child`, at most `watchdog` (then kills it); the exit code as above.
int wait_child(pid_t child, std::chrono::seconds watchdog = std::chrono::seconds(120));

}  // namespace vantoro::testing
