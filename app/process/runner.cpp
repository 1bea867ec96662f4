#include "app/process/runner.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// The child's side of the start: its own process group, death with the
// parent (the kernel sends SIGKILL when the parent ends, by SIGKILL too),
// standard input from /dev/null, both outputs into the pipes, no other
// descriptor, default signal handling, then the exec. A failed start writes
// its errno into `report` and ends the child. Only async-signal-safe calls.
// The death signal follows the thread that started the child; run() waits on
// that thread for the child, so the thread outlives it.
//
// The child shares the parent's memory until its exec (see spawn_child), so it
// writes nothing but its own stack, and no handler of the parent may run in
// it: every caught signal goes back to its default before signals are let in.
[[noreturn]] void fail_start(int report) {
    int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
}

[[noreturn]] void start_child(pid_t parent, char* const* argv, int out_fd, int err_fd, int report) {
    // A program started with some of 0, 1 and 2 closed gets its pipes (and
    // the report pipe) on those numbers. Each one first moves above 2, so that
    // placing one stream never overwrites the source of another, and so that
    // every stream is placed by a dup2 between two different numbers, which
    // alone clears close-on-exec on the copy (dup2 of a number onto itself
    // changes nothing and the stream would close at the exec).
    if (report <= 2) report = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (report < 0) ::_exit(127);
    auto fail = [&report]() { fail_start(report); };
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
    // The parent may have died before the request above took effect.
    if (::getppid() != parent) ::_exit(127);
    int sources[3] = {::open("/dev/null", O_RDONLY | O_CLOEXEC), out_fd, err_fd};
    for (int& fd : sources) {
        if (fd >= 0 && fd <= 2) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) fail();
    }
    for (int target = 0; target < 3; ++target)
        if (::dup2(sources[target], target) < 0) fail();
    // Whatever else this process holds open (sockets, project files, other
    // children's pipes) stays out of the child, whether or not it is marked
    // close-on-exec. The report pipe is close-on-exec and lasts until the exec.
    for (int fd = 3; fd < report; ++fd) ::close(fd);
    ::syscall(SYS_close_range, static_cast<unsigned>(report) + 1, ~0U, 0U);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv, environ);
    fail_start(report);
}

struct ChildStart {
    pid_t parent;
    char* const* argv;
    int out_fd, err_fd, report;
};

int child_main(void* arg) {
    const auto* start = static_cast<const ChildStart*>(arg);
    start_child(start->parent, start->argv, start->out_fd, start->err_fd, start->report);
}

// Starts the child the way posix_spawn does: it borrows our memory and runs on
// a stack of its own while this thread waits for its exec (or its end). A
// fork would copy the page tables of the whole process and leave every thread
// taking a fault on its next write to each page, which in a large process
// stalls the window for tens of milliseconds per program started. Signals
// stay blocked on this thread across the start, so none is handled in the
// child before it has set every handler back to the default.
pid_t spawn_child(ChildStart& start) {
    constexpr std::size_t stack_size = 64 * 1024;
    const std::unique_ptr<char[]> stack(new char[stack_size]);
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(child_main, stack.get() + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return pid;
}

}  // namespace

Stop::Stop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Stop::~Stop() { ::close(fd_); }

void Stop::stop() noexcept {
    stopped_.store(true);
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
}

Stopped::Stopped(std::string program_name)
    : std::runtime_error("程序已停止：" + program_name), program(std::move(program_name)) {}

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

Result run(const std::vector<std::string>& args, std::chrono::duration<double> time_limit, const Stop* stop) {
    if (args.empty()) throw std::invalid_argument("process::run: empty argument list");
    const std::string& name = args.front();
    if (stop && stop->stopped()) throw Stopped(name);
    std::optional<fs::path> program = find_program(name);
    if (!program) {
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "找不到程序 " + name);
    }

    Fd out_r, out_w, err_r, err_w;
    make_pipe(out_r, out_w);
    make_pipe(err_r, err_w);

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    std::string program_text = program->string();
    argv.push_back(program_text.data());
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (std::string& a : rest) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child reports a failed start through this pipe (closed by a successful exec).
    Fd exec_r, exec_w;
    make_pipe(exec_r, exec_w);

    const auto started = std::chrono::steady_clock::now();
    ChildStart start{::getpid(), argv.data(), out_w.get(), err_w.get(), exec_w.get()};
    const pid_t pid = spawn_child(start);
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "无法启动程序 " + name);
    exec_w.reset();
    int child_errno = 0;
    for (;;) {
        const ssize_t n = ::read(exec_r.get(), &child_errno, sizeof child_errno);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof child_errno)) child_errno = 0;  // closed by the exec: started
        break;
    }
    if (child_errno != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        throw std::system_error(child_errno, std::generic_category(), "无法启动程序 " + name);
    }
    out_w.reset();
    err_w.reset();

    const auto deadline = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(time_limit);
    Result result;
    // The stop's descriptor, when given, wakes the wait once the run is stopped.
    struct pollfd fds[3] = {
        {out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}, {stop ? stop->descriptor() : -1, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    char buffer[65536];
    while (open_streams > 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            kill_and_reap(pid);
            throw TimedOut(name, time_limit.count());
        }
        if (stop && stop->stopped()) {
            kill_and_reap(pid);
            throw Stopped(name);
        }
        auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(wait_ms, 1000)));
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
        if (stop && stop->stopped()) {
            kill_and_reap(pid);
            throw Stopped(name);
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
