// The program ends cleanly right after a film: the program itself (its own entry, with a
// driver that opens a portrait film in the player on the main window, presses Esc after a
// while and then closes the main window) runs as a child process, many times, Esc coming
// before, while and after the first picture is made and the window closing at once or a
// little later. Every run must end by itself, with exit code 0, and leave no process behind.
#include "tests/support/temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

namespace vantoro::video_player {
namespace {

namespace fs = std::filesystem;

// The ids of the processes still in process group `group`.
std::vector<int> processes_in_group(int group) {
    std::vector<int> left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid pgrp ...: the command name may hold spaces, so read after ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int parent = 0, pgrp = 0;
        rest >> state >> parent >> pgrp;
        if (pgrp == group && state != "Z") left.push_back(std::stoi(name));
    }
    return left;
}

struct ExitRun {
    int close_ms;  // Esc in the player this long after it opened
    int quit_ms;   // the main window closed this long after the player went
};

TEST(ProgramExit, EndsCleanlyWhateverThePlayerIsDoing) {
    testing::TempDir dir("vantoro-exit");
    const fs::path film = dir / "episode_001.mp4";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=1080x1920:rate=25 -f lavfi -i "
                             "sine=frequency=440 -t 4 -shortest -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" +
                             film.string() + "'";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the film";
    const fs::path project = dir / "逆光";
    fs::create_directories(project);

    // Esc before the player exists, while its first picture is made and while it plays; the
    // window closed at once, within 50 ms, or after the release of the player has begun.
    std::vector<ExitRun> runs;
    for (int round = 0; round < 3; ++round)
        for (const int close_ms : {0, 150, 250, 400})
            for (const int quit_ms : {0, 20, 50})
                if (round < 2 || quit_ms == 0) runs.push_back({close_ms, quit_ms});
    runs.push_back({250, 300});
    runs.push_back({1200, 0});

    struct Child {
        ExitRun run;
        std::unique_ptr<QProcess> process;
        qint64 pid = 0;
    };
    const int at_once = 3;  // children running side by side
    std::size_t next = 0;
    std::vector<Child> running;
    auto start = [&](const ExitRun& run) {
        Child child{run, std::make_unique<QProcess>()};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VANTORO_DRIVE_FILM"), QString::fromStdString(film.string()));
        env.insert(QStringLiteral("VANTORO_DRIVE_CLOSE_MS"), QString::number(run.close_ms));
        env.insert(QStringLiteral("VANTORO_DRIVE_QUIT_MS"), QString::number(run.quit_ms));
        child.process->setProcessEnvironment(env);
        child.process->setProcessChannelMode(QProcess::MergedChannels);
        // The child leads a process group of its own: whatever it starts can be found after it.
        child.process->setChildProcessModifier([] { ::setpgid(0, 0); });
        child.process->start(QString::fromUtf8(VANTORO_EXIT_DRIVER), {QString::fromStdString(project.string())});
        ASSERT_TRUE(child.process->waitForStarted(10000));
        child.pid = child.process->processId();
        running.push_back(std::move(child));
    };
    while (next < runs.size() || !running.empty()) {
        while (next < runs.size() && static_cast<int>(running.size()) < at_once) start(runs[next++]);
        Child child = std::move(running.front());
        running.erase(running.begin());
        const std::string what = "Esc after " + std::to_string(child.run.close_ms) + " ms, window closed " +
                                 std::to_string(child.run.quit_ms) + " ms later";
        const bool finished = child.process->waitForFinished(25000);
        if (!finished) {
            ::kill(-static_cast<pid_t>(child.pid), SIGKILL);
            child.process->waitForFinished(5000);
        }
        const QByteArray output = child.process->readAll();
        EXPECT_TRUE(finished) << what << ": still running after 25 s\n" << output.toStdString();
        EXPECT_EQ(child.process->exitStatus(), QProcess::NormalExit) << what << "\n" << output.toStdString();
        EXPECT_EQ(child.process->exitCode(), 0) << what << "\n" << output.toStdString();
        const std::vector<int> left = processes_in_group(static_cast<int>(child.pid));
        EXPECT_TRUE(left.empty()) << what << ": " << left.size() << " process(es) left, the first " << left.front();
        if (!left.empty()) ::kill(-static_cast<pid_t>(child.pid), SIGKILL);
    }
}

}  // namespace
}  // namespace vantoro::video_player
