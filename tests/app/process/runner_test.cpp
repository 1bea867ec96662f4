/*
 * Exercises the process runner against real programs, mostly short shell scripts started through
 * the sh helper. Results come back as an exit code plus the two captured outputs, while time-outs,
 * stops and failed starts are expected as distinct exception types. Tests that kill process trees
 * have the script write its pids to a file, which ended then checks through /proc, so these tests
 * rely on Linux. Where a test changes state of the whole process, such as signal handlers or
 * standard streams, it restores that state or works in a forked copy.
 */
#include "app/process/runner.h"

#include <chrono>
#include <csignal>
#include <set>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/text.h"
#include "tests/support/temp_dir.h"

namespace vantoro::process {
namespace {

using namespace std::chrono_literals;

Result sh(const std::string& script, std::chrono::duration<double> limit = 20s) {
    return run({"sh", "-c", script}, limit);
}

// Whether the process `pid` is gone, or at most a zombie waiting for whoever reaps orphans
// (given two seconds to get there).
bool ended(const std::string& pid) {
    // 200 rounds of 10 ms make the two seconds. Polling is needed because a killed process may
    // take a moment to vanish after the kill returns.
    for (int i = 0; i < 200; ++i) {
        std::string stat;
        try {
            stat = testing::read_file("/proc/" + pid + "/stat");
        } catch (...) {
        }
        // A missing stat file leaves the string empty, which counts as gone. In the file, the
        // state letter follows the command name in parentheses, so a zombie reads like "123
        // (sleep) Z 1 ...".
        if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// The text of `file`, empty while it does not exist.
std::string text_of(const std::filesystem::path& file) {
    try {
        return testing::read_file(file);
    } catch (...) {
        return "";
    }
}

// One MiB is far more than a pipe holds by default on Linux (64 KiB), so the child stalls in its
// first write until somebody drains standard error.
TEST(ProcessRunner, ReadsBothStreamsTogetherSoAChattyChildNeverBlocks) {
    // Standard error is filled first: a runner that read standard output to
    // its end before looking at standard error would wait forever.
    Result r = sh("head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr '\\0' o");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.size(), 1048576u);
    EXPECT_EQ(r.err.size(), 1048576u);
    EXPECT_EQ(r.out.find_first_not_of('o'), std::string::npos);
    EXPECT_EQ(r.err.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessRunner, ExitCodesAndOutputsPassThrough) {
    // A normal exit keeps its code up to 255, while death by a signal gives the negated signal
    // number: "kill -9 $$" ends the shell itself and yields -9.
    struct Case {
        std::string script;
        int code;
        std::string out, err;
    } cases[] = {
        {"printf out; printf err >&2", 0, "out", "err"},
        {"printf x; exit 3", 3, "x", ""},
        {"exit 255", 255, "", ""},
        {"cat", 0, "", ""},  // standard input is empty, not ours
        {"kill -9 $$", -SIGKILL, "", ""},
    };
    for (const Case& c : cases) {
        Result r = sh(c.script);
        EXPECT_EQ(r.exit_code, c.code) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
}

TEST(ProcessRunner, ArgumentsReachTheProgramVerbatim) {
    // No shell stands between run and printf, so the command substitution, the star and the line
    // break arrive as plain characters.
    Result r = run({"printf", "%s|%s", "$(touch nope); echo *", "a b\nc"}, 20s);
    EXPECT_EQ(r.out, "$(touch nope); echo *|a b\nc");
}

TEST(ProcessRunner, SleepingChildAndItsChildrenAreKilledAtTheLimit) {
    // Inside vantoro the name testing means vantoro::testing, which hides gtest's namespace of the
    // same name.
    testing::TempDir dir;
    const auto pids = dir / "pids";
    const auto started = std::chrono::steady_clock::now();
    try {
        // $$ is the shell's pid and $! that of the background sleep, giving two lines in the file.
        // The final wait keeps the shell alive until the limit of 0.5 s strikes.
        sh("echo $$ > '" + pids.string() + "'; sleep 30 & echo $! >> '" + pids.string() + "'; wait", 0.5s);
        FAIL() << "no time-out";
    } catch (const TimedOut& e) {
        EXPECT_EQ(e.program, "sh");
        EXPECT_DOUBLE_EQ(e.seconds, 0.5);
    }
    // The sleep inherits the output pipes, so a runner that killed only the shell and then read to
    // the end would take about 30 s and miss this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    std::vector<std::string> lines = text::split(text::trim(dir.read("pids")), "\n");
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_TRUE(ended(line)) << "pid " << line;
}

// A stop from another thread ends a run in hand at once, its child's children too, and a run
// given a stop already stopped starts nothing.
TEST(ProcessRunner, AStoppedRunKillsItsChildrenOrStartsNone) {
    for (const bool during : {true, false}) {
        SCOPED_TRACE(during ? "stopped during the run" : "stopped before");
        testing::TempDir dir;
        const auto pids = dir / "pids";
        Stop stop;
        if (!during) stop.stop();
        // Gets a thread only in the pass that stops during the run; otherwise it stays empty and
        // is not joinable.
        std::thread stopper;
        if (during)
            stopper = std::thread([&] {
                // The child has started its own child once both lines are written.
                while (text::split(text::trim(text_of(pids)), "\n").size() < 2) usleep(1000);
                stop.stop();
            });
        try {
            run({"sh", "-c", "echo $$ > '" + pids.string() + "'; sleep 600 & echo $! >> '" + pids.string() + "'; wait"},
                600s, &stop);
            ADD_FAILURE() << "not stopped";
        } catch (const Stopped& e) {
            EXPECT_EQ(e.program, "sh");
        }
        // The thread uses stop and pids by reference, so it must finish before they leave scope,
        // and destroying a joinable std::thread would terminate the process.
        if (stopper.joinable()) stopper.join();
        if (!during) {
            // The shell's first act is to create this file, so its absence shows that the shell
            // never ran.
            EXPECT_FALSE(std::filesystem::exists(pids));
            continue;
        }
        for (const std::string& line : text::split(text::trim(dir.read("pids")), "\n"))
            EXPECT_TRUE(ended(line)) << "pid " << line;
    }
}

TEST(ProcessRunner, TimeOutIsNoOsError) {
    try {
        run({"sleep", "5"}, 0.1s);
        FAIL();
    } catch (const std::system_error&) {
        // Handlers are tried in order: were TimedOut derived from std::system_error, this first
        // one would take it and fail the test.
        FAIL() << "a time-out must not look like an OS error";
    } catch (const TimedOut&) {
    }
}

TEST(ProcessRunner, MissingProgramIsAnOsError) {
    // A bare name is looked up on PATH and one with a slash is used as it stands; both must end in
    // the same error. The empty string stands for an empty argument list, which is a caller's
    // mistake and no OS error.
    for (const std::string name : {"vantoro-no-such-program", "/nonexistent/ffmpeg", ""}) {
        if (name.empty()) {
            EXPECT_THROW(run({}, 1s), std::invalid_argument);
            continue;
        }
        try {
            run({name}, 1s);
            FAIL() << name;
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory) << name;
        }
    }
}

TEST(ProcessRunner, ChildInheritsNoDescriptorBeyondTheThreeStreams) {
    testing::TempDir dir;
    const auto file = dir.write("held.txt", "x");
    // Opened without close-on-exec, as a library might.
    const int held = ::open(file.c_str(), O_RDONLY);
    // Below 3 the descriptor would be replaced by one of the child's own streams, and the test
    // would prove nothing.
    ASSERT_GE(held, 3);
    // $$ names the shell, not ls, so the descriptor ls opens to read the directory is not listed.
    // The readlink output comes last and is split off below.
    Result r = sh("ls /proc/$$/fd; readlink /proc/$$/fd/0");
    ::close(held);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = text::split(text::trim(r.out), "\n");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "/dev/null");
    lines.pop_back();
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), (std::set<std::string>{"0", "1", "2"}));
}

// A program started from a process whose own standard streams are closed
// (started by a service manager, or with "<&- >&-") has its pipes land on 0,
// 1 or 2; the started program still gets empty input and both outputs.
TEST(ProcessRunner, ChildGetsItsStreamsWhicheverOfOursAreClosed) {
    // With empty input cat prints nothing and succeeds, so "out" follows; a failing cat would drop
    // it. The expected text joins exit code, output and error output with bars.
    const std::string script = "cat && echo out; readlink /proc/$$/fd/0; echo err >&2";
    const std::string expected = "0|out\n/dev/null\n|err\n";
    // Bit n closes stream n: 5 is binary 101, which closes 0 and 2 and leaves 1 open. Values 1 to
    // 7 cover each combination but "none closed".
    for (int closed = 1; closed < 8; ++closed) {
        int report[2];
        ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
        // The report pipe must lie above the three streams, or the forked copy would close it
        // along with them.
        ASSERT_GE(report[0], 3);
        ASSERT_GE(report[1], 3);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The forked copy gives up its own streams, so it cannot report through gtest. It sends
        // one string up the pipe, errors included, and leaves by _exit to skip the parent's exit
        // handlers and buffered output.
        if (pid == 0) {
            ::close(report[0]);
            for (int fd = 0; fd < 3; ++fd)
                if (closed & (1 << fd)) ::close(fd);
            std::string seen;
            try {
                const Result r = run({"sh", "-c", script}, 20s);
                seen = std::to_string(r.exit_code) + "|" + r.out + "|" + r.err;
            } catch (const std::exception& e) {
                seen = std::string("error: ") + e.what();
            }
            (void)!::write(report[1], seen.data(), seen.size());
            ::_exit(0);
        }
        ::close(report[1]);
        std::string seen;
        char buffer[4096];
        // A read of 0 marks the end, which comes only once no write end is open; the parent has
        // therefore closed its own copy first.
        for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(seen, expected) << "closed streams (bit mask of 0, 1, 2): " << closed;
    }
}

// The child borrows our memory until its exec; what it must not borrow is our
// signal state, and a failed exec must still be reported as one.
TEST(ProcessRunner, ChildStartsWithCleanSignalsAndAFailedExecIsAnOsError) {
    // Three kinds of signal state are set up: SIGUSR1 caught, SIGPIPE ignored, SIGUSR2 blocked. An
    // exec resets handlers by itself but keeps ignored signals and the mask, so those two need
    // work by the runner.
    struct sigaction caught {}, old_usr1 {}, ignored {}, old_pipe {};
    caught.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &caught, &old_usr1);
    ignored.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignored, &old_pipe);
    sigset_t usr2, before, after;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &usr2, &before);

    // /proc/self is cat itself here, so the masks printed are the child's. On x86 an inherited
    // SIGUSR2 block would show as 0000000000000800.
    const Result r = run({"cat", "/proc/self/status"}, 20s);
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);

    // Checked only after the handlers and mask are restored, since a failing ASSERT returns at
    // once and would leave them changed for later tests.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("SigBlk:\t0000000000000000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("SigIgn:\t0000000000000000"), std::string::npos) << r.out;
    EXPECT_EQ(sigismember(&after, SIGUSR2), 1) << "the caller's signal mask is put back";
    EXPECT_EQ(sigismember(&after, SIGUSR1), 0);

    testing::TempDir dir;
    // The literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape.
    const auto bogus = dir.write("not-a-program", "\x7f" "ELF garbage");
    ::chmod(bogus.c_str(), 0755);
    try {
        run({bogus.string()}, 5s);
        FAIL() << "a file that cannot be run was reported as started";
    } catch (const std::system_error& e) {
        // The file is executable, so only its content stops it. execvp would retry such a file
        // with the shell, so this code also rules out that fallback.
        EXPECT_EQ(e.code().value(), ENOEXEC);
    }
}

TEST(ProcessRunner, FindProgramGivesAnAbsolutePathOnPath) {
    auto sh_path = find_program("sh");
    ASSERT_TRUE(sh_path);
    EXPECT_TRUE(sh_path->is_absolute());
    EXPECT_FALSE(find_program("vantoro-no-such-program"));
    EXPECT_FALSE(find_program("/etc/passwd"));  // not executable
}

}  // namespace
}  // namespace vantoro::process
