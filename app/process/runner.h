// The one way the engine runs an outside program (ffmpeg, ffprobe, the speech
// program): an argument list, never a shell line; the program looked up on
// PATH and started by its absolute path; empty standard input; standard
// output and error captured as bytes; a time limit after which the child and
// everything it started are killed. A child ends with the process that
// started it, even when that process is killed by SIGKILL (on Linux the
// kernel's parent-death signal, set in the child before the exec).
//
// Outcomes:
//   - the program cannot be found or started: std::system_error (an OS error)
//   - the time limit passed: process::TimedOut (not an OS error, so callers
//     that repeat OS errors do not repeat it)
//   - a process::Stop given to the run was stopped: process::Stopped, the
//     child and everything it started killed (or never started)
//   - otherwise a Result with the exit code and both outputs.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::process {

struct Result {
    // The program's exit code; a child ended by a signal gives minus the signal number.
    int exit_code = 0;
    std::string out;  // standard output, raw bytes
    std::string err;  // standard error, raw bytes

    // Standard error as UTF-8 text (bytes that are not UTF-8 become U+FFFD).
    std::string err_text() const;
};

class TimedOut : public std::runtime_error {
public:
    TimedOut(std::string program, double seconds);
    std::string program;
    double seconds = 0.0;
};

// Ends runs from another thread: once stopped, every run given this stop, in hand or started
// later, kills its child's process group and throws Stopped.
class Stop {
public:
    Stop();
    ~Stop();
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;
    // Any thread; never blocks.
    void stop() noexcept;
    bool stopped() const noexcept { return stopped_.load(); }
    // Becomes readable once stopped (for the runner's wait).
    int descriptor() const noexcept { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> stopped_{false};
};

class Stopped : public std::runtime_error {
public:
    explicit Stopped(std::string program);
    std::string program;
};

// The absolute path of `name` found on PATH (a name holding a '/' is taken as
// a path itself), or nothing when no executable regular file answers to it.
// Empty and relative PATH entries are skipped.
std::optional<std::filesystem::path> find_program(std::string_view name);

// Runs args[0] with the arguments args[1..] and waits for it, at most
// `time_limit`. Both outputs are read together, so a child that writes much
// to either stream never blocks. The child inherits no descriptor of ours
// beyond 0, 1 and 2 and runs in its own process group. `stop`, when given, ends the run early
// (see Stop).
Result run(const std::vector<std::string>& args, std::chrono::duration<double> time_limit,
           const Stop* stop = nullptr);

}  // namespace vantoro::process
