#include "app/process/runner.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/text.h"
#include "app/values.h"

extern char** environ;

namespace vantoro::process {

namespace fs = std::filesystem;

namespace {

std::string seconds_text(double seconds) {
    return values::g_format(seconds);
}

// A descriptor closed when the holder dies.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

void make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
}

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Kills the child's whole process group and reaps the child.
void kill_and_reap(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

class SpawnSetup {
public:
    SpawnSetup() {
        check(::posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
        if (int rc = ::posix_spawnattr_init(&attr_); rc != 0) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throw std::system_error(rc, std::generic_category(), "posix_spawnattr_init");
        }
    }
    ~SpawnSetup() {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    static void check(int rc, const char* what) {
        if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

}  // namespace

std::string Result::err_text() const {
    return text::to_valid_utf8(err);
}

TimedOut::TimedOut(std::string program_name, double limit)
    : std::runtime_error("程序运行超时（" + seconds_text(limit) + " 秒）：" + program_name),
      program(std::move(program_name)), seconds(limit) {}

std::optional<fs::path> find_program(std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        fs::path p = fs::absolute(fs::path(name));
        if (is_executable_file(p)) return p;
        return std::nullopt;
    }
    const char* path_env = std::getenv("PATH");
    if (!path_env) return std::nullopt;
    for (const std::string& dir : text::split(path_env, ":")) {
        if (dir.empty() || dir.front() != '/') continue;
        fs::path candidate = fs::path(dir) / std::string(name);
        if (is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

Result run(const std::vector<std::string>& args, std::chrono::duration<double> time_limit) {
    if (args.empty()) throw std::invalid_argument("process::run: empty argument list");
    const std::string& name = args.front();
    std::optional<fs::path> program = find_program(name);
    if (!program) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "找不到程序 " + name);
    }

    Fd out_r, out_w, err_r, err_w;
    make_pipe(out_r, out_w);
    make_pipe(err_r, err_w);

    SpawnSetup setup;
    auto& fa = setup.actions_;
    SpawnSetup::check(::posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0), "addopen");
    SpawnSetup::check(::posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1), "adddup2");
    SpawnSetup::check(::posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2), "adddup2");
    // Whatever else this process holds open (sockets, project files, other
    // children's pipes) stays out of the child, whether or not it is marked
    // close-on-exec.
    SpawnSetup::check(::posix_spawn_file_actions_addclosefrom_np(&fa, 3), "addclosefrom");

    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigaddset(&default_signals, SIGINT);
    sigaddset(&default_signals, SIGTERM);
    sigaddset(&default_signals, SIGCHLD);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    SpawnSetup::check(::posix_spawnattr_setsigdefault(&setup.attr_, &default_signals), "setsigdefault");
    SpawnSetup::check(::posix_spawnattr_setsigmask(&setup.attr_, &empty_mask), "setsigmask");
    SpawnSetup::check(::posix_spawnattr_setpgroup(&setup.attr_, 0), "setpgroup");
    SpawnSetup::check(::posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                                    POSIX_SPAWN_SETPGROUP),
                      "setflags");

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    std::string program_text = program->string();
    argv.push_back(program_text.data());
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (std::string& a : rest) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (int rc = ::posix_spawn(&pid, program_text.c_str(), &fa, &setup.attr_, argv.data(), environ); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "无法启动程序 " + name);
    }
    out_w.reset();
    err_w.reset();

    const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(time_limit);
    Result result;
    struct pollfd fds[2] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill_and_reap(pid);
            throw TimedOut(name, time_limit.count());
        }
        auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(wait_ms, 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            kill_and_reap(pid);
            throw std::system_error(saved, std::generic_category(), "poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open_streams;
            }
        }
    }

    // Both streams are closed; the child has ended or is about to. It still
    // gets only what remains of its time.
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_and_reap(pid);
            throw TimedOut(name, time_limit.count());
        }
        ::usleep(2000);
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exit_code = -WTERMSIG(status);
    }
    return result;
}

}  // namespace vantoro::process
