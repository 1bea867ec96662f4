// Saves that returned survive a killed saver and a second saver on the same project. A
// saver is this test program started again as a child: it saves hand-edited boards with
// save_board as the review page does, and appends "episode revision" to an
// acknowledgement file only after save_board returned. The parent kills it with SIGKILL at
// a random moment, runs what a run start runs (flush_board_index) and checks that every
// acknowledged revision (or a later one) is in the board file and in the index, and that
// every file still parses.
#include "app/json.h"
#include "app/storage.h"
#include "app/storyboard_text/board_index.h"
#include "app/storyboard_text/storyboard_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantoro::storyboard_text {
namespace {

namespace fs = std::filesystem;

constexpr const char* SAVER_VARIABLE = "VANTORO_BOARD_SAVER";

// What one saver does: episodes first, first + step, ... up to `episodes`; revisions
// counted up from `first_revision`; a pause of 0..gap_ms after each save; `saves` saves
// (0: until killed), then the program's end (flush_all_board_indexes). Boards carry
// `prompt_bytes` of video prompt text (their size decides how long an index rewrite takes).
struct SaverJob {
    fs::path root;
    fs::path acks;
    int first = 1;
    int step = 1;
    int episodes = 20;
    long long first_revision = 1;
    int gap_ms = 0;
    int saves = 0;
    int prompt_bytes = 0;
    unsigned seed = 1;

    std::string encoded() const {
        std::ostringstream out;
        out << first << ' ' << step << ' ' << episodes << ' ' << first_revision << ' ' << gap_ms << ' ' << saves
            << ' ' << prompt_bytes << ' ' << seed << ' ' << acks.string() << '\n'
            << root.string();
        return out.str();
    }
    static SaverJob decoded(const std::string& text) {
        SaverJob job;
        std::istringstream in(text);
        std::string acks, root;
        in >> job.first >> job.step >> job.episodes >> job.first_revision >> job.gap_ms >> job.saves >> job.prompt_bytes >> job.seed;
        in.get();
        std::getline(in, acks, '\n');
        // The acknowledgement path is the rest of the first line after the seed's space.
        job.acks = acks.substr(acks.find_first_not_of(' '));
        std::getline(in, root);
        job.root = root;
        return job;
    }
};

fs::path saver_board_path(const fs::path& root, int episode) {
    char name[32];
    std::snprintf(name, sizeof name, "episode_%03d.json", episode);
    return root / "05_storyboards" / name;
}

// A board of the size of a short episode; the revision travels in the title.
Json saver_board(int episode, long long revision, bool edited, int prompt_bytes) {
    Json clips = Json::array();
    for (int c = 1; c <= 3; ++c)
        clips.push_back({{"clip_id", "E" + std::to_string(episode) + "_C" + std::to_string(c)},
                         {"scene", "雨夜的旧宅"},
                         {"shots", Json::array({{{"shot_no", 1}, {"action", "推门\n进屋"}, {"framing", "中景"}}})},
                         {"dialogue", Json::array({{{"speaker", "林晚"}, {"line", "你到底瞒了我什么？"}}})},
                         {"duration_seconds", 7.5}});
    Json board = {{"episode", episode},
                  {"title", "第" + std::to_string(revision) + "稿"},
                  {"video_prompt", std::string(static_cast<std::size_t>(prompt_bytes), 'v')},
                  {"clips", clips}};
    if (edited) board["user_edited"] = true;
    return board;
}

long long revision_of(const Json& board) {
    if (!board.is_object() || !board.contains("title") || !board["title"].is_string()) return -1;
    const std::string title = board["title"].get<std::string>();
    static const std::string head = "第";
    if (title.rfind(head, 0) != 0) return -1;
    return std::atoll(title.c_str() + head.size());
}

// Episodes 1..count, each board and index element at revision 0.
void write_saver_project(const fs::path& root, int count, int prompt_bytes) {
    Json index = Json::array();
    for (int e = 1; e <= count; ++e) {
        index.push_back(saver_board(e, 0, false, prompt_bytes));
        storage::write_json(saver_board_path(root, e), index.back());
    }
    storage::write_json(root / "05_storyboards_index.json", index);
}

// The child's part: runs a saver job from the environment.
TEST(BoardSaverProcess, Child) {
    const char* encoded = std::getenv(SAVER_VARIABLE);
    if (encoded == nullptr) GTEST_SKIP() << "runs only as a saver started by the kill and two-saver tests";
    const SaverJob job = SaverJob::decoded(encoded);
    const int acks = ::open(job.acks.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(acks, 0);
    std::mt19937 random(job.seed);
    std::vector<int> mine;
    for (int e = job.first; e <= job.episodes; e += job.step) mine.push_back(e);
    std::uniform_int_distribution<std::size_t> pick(0, mine.size() - 1);
    std::uniform_int_distribution<int> pause(0, job.gap_ms);
    // The review page reads the index when it opens.
    prepare_board_index(job.root);
    long long revision = job.first_revision;
    for (int done = 0; job.saves == 0 || done < job.saves; ++done, ++revision) {
        const int episode = mine[pick(random)];
        save_board(job.root, saver_board_path(job.root, episode), saver_board(episode, revision, true, job.prompt_bytes));
        const std::string line = std::to_string(episode) + " " + std::to_string(revision) + "\n";
        ASSERT_EQ(::write(acks, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        if (job.gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    }
    flush_all_board_indexes();
    ::close(acks);
}

class Saver {
public:
    explicit Saver(const SaverJob& job) {
        const std::string variable = std::string(SAVER_VARIABLE) + "=" + job.encoded();
        std::vector<char*> env;
        for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
        env.push_back(const_cast<char*>(variable.c_str()));
        env.push_back(nullptr);
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=BoardSaverProcess.Child";
        char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), nullptr};
        posix_spawn_file_actions_t quiet;
        ::posix_spawn_file_actions_init(&quiet);
        ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawn(&_pid, self.c_str(), &quiet, nullptr, argv, env.data());
        ::posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) _pid = 0;
    }
    ~Saver() {
        if (_pid > 0 && !_reaped) {
            ::kill(_pid, SIGKILL);
            wait();
        }
    }
    bool started() const { return _pid > 0; }
    void kill() { ::kill(_pid, SIGKILL); }
    // The wait status.
    int wait() {
        if (!_reaped) {
            while (::waitpid(_pid, &_status, 0) < 0 && errno == EINTR) {
            }
            _reaped = true;
        }
        return _status;
    }

private:
    pid_t _pid = 0;
    bool _reaped = false;
    int _status = 0;
};

// The highest acknowledged revision of each episode (complete lines only).
std::map<int, long long> acknowledged(const fs::path& acks) {
    std::map<int, long long> out;
    std::string text;
    if (fs::exists(acks)) text = testing::read_file(acks);
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
        int episode = 0;
        long long revision = 0;
        if (std::sscanf(text.c_str() + from, "%d %lld", &episode, &revision) == 2)
            out[episode] = std::max(out[episode], revision);
    }
    return out;
}

std::size_t acknowledged_lines(const fs::path& acks) {
    std::error_code ec;
    const auto size = fs::file_size(acks, ec);
    return ec ? 0 : static_cast<std::size_t>(size);
}

// What a check of the project found.
struct Findings {
    int missing_in_boards = 0;
    int missing_in_index = 0;
    int unparsable = 0;
    std::string first;  // the first problem, for the message

    void note(int& counter, const std::string& what) {
        ++counter;
        if (first.empty()) first = what;
    }
};

// Every acknowledged revision (or a later one) in the board file and in the index, and the
// index parses. With `whole`, every board file parses too and each index element is its
// board file's content (after a repair).
Findings check_project(const fs::path& root, int episodes, const std::map<int, long long>& acked, bool whole) {
    Findings f;
    std::map<int, Json> boards;
    for (int e = 1; e <= episodes; ++e) {
        if (!whole && !acked.count(e)) continue;
        try {
            boards[e] = storage::read_json(saver_board_path(root, e));
        } catch (const std::exception& error) {
            f.note(f.unparsable, "board " + std::to_string(e) + ": " + error.what());
        }
    }
    std::map<int, Json> indexed;
    try {
        const Json index = storage::read_json(root / "05_storyboards_index.json");
        if (!index.is_array()) f.note(f.unparsable, "index is no array");
        for (const Json& element : index)
            if (element.is_object() && element.contains("episode") && element["episode"].is_number_integer())
                indexed[element["episode"].get<int>()] = element;
    } catch (const std::exception& error) {
        f.note(f.unparsable, std::string("index: ") + error.what());
    }
    for (const auto& [episode, revision] : acked) {
        if (revision_of(boards[episode]) < revision)
            f.note(f.missing_in_boards, "board " + std::to_string(episode) + " lacks revision " + std::to_string(revision));
        if (revision_of(indexed[episode]) < revision)
            f.note(f.missing_in_index, "index element " + std::to_string(episode) + " lacks revision " +
                                           std::to_string(revision) + " (holds " +
                                           std::to_string(revision_of(indexed[episode])) + ")");
    }
    if (whole)
        for (const auto& [episode, board] : boards)
            if (indexed[episode] != board)
                f.note(f.missing_in_index, "index element " + std::to_string(episode) + " is not its board file");
    return f;
}

// Waits (at most two seconds) until the saver acknowledged a save, so kills fall among saves.
void wait_for_first_save(const fs::path& acks) {
    for (int i = 0; i < 2000 && acknowledged_lines(acks) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The inode of a file (0 when missing): every atomic replace gives a new one.
ino_t inode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Waits (at most three seconds) until the saver's index writer replaced the index, so kills
// fall among its rewrites rather than before the first.
void wait_for_index_rewrite(const fs::path& index, ino_t before) {
    for (int i = 0; i < 3000 && inode_of(index) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct KillCase {
    int episodes;
    int prompt_bytes;  // long boards at 20 episodes make an index rewrite take milliseconds
    int gap_ms;        // 0: saves back to back
    int kills;
};

// One case of the kill test on a project of its own: kill after kill, each followed by the
// run start and a check.
void run_kill_case(const KillCase& c, unsigned seed) {
    SCOPED_TRACE("episodes " + std::to_string(c.episodes) + ", gap up to " + std::to_string(c.gap_ms) +
                 " ms, seed " + std::to_string(seed));
    std::mt19937 random(seed);
    testing::TempDir dir;
    write_saver_project(dir.path(), c.episodes, c.prompt_bytes);
    const fs::path index = dir / "05_storyboards_index.json";
    const fs::path acks = dir / "acks.txt";
    const fs::path trial_acks = dir / "trial_acks.txt";
    std::uniform_int_distribution<int> delay_us(0, c.gap_ms > 0 ? 60000 : 30000);
    for (int kill = 0; kill < c.kills; ++kill) {
        SaverJob job;
        job.root = dir.path();
        job.acks = trial_acks;
        job.episodes = c.episodes;
        job.first_revision = 1000000LL * (kill + 1);
        job.gap_ms = c.gap_ms;
        job.prompt_bytes = c.prompt_bytes;
        job.seed = random();
        fs::remove(trial_acks);
        const ino_t index_before = inode_of(index);
        Saver saver(job);
        ASSERT_TRUE(saver.started());
        wait_for_index_rewrite(index, index_before);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        saver.kill();
        const int status = saver.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the saver ended by itself: " << status;
        if (fs::exists(trial_acks)) {
            const std::string text = testing::read_file(trial_acks);
            std::ofstream all(acks, std::ios::binary | std::ios::app);
            all << text.substr(0, text.rfind('\n') + 1);  // complete lines only
        }

        flush_board_index(dir.path());
        // This kill's saves after each run start; every save of the case at its end.
        const bool last = kill + 1 == c.kills;
        const Findings f = check_project(dir.path(), c.episodes, acknowledged(last ? acks : trial_acks), last);
        if (f.missing_in_boards + f.missing_in_index + f.unparsable != 0) {
            ADD_FAILURE() << "after kill " << kill + 1 << ": " << f.missing_in_boards << " missing in boards, "
                          << f.missing_in_index << " missing in the index, " << f.unparsable << " unparsable; "
                          << f.first;
            return;
        }
    }
    EXPECT_FALSE(acknowledged(acks).empty());
}

TEST(BoardSaverKill, EveryAcknowledgedSaveSurvivesAKillAndTheRunStart) {
    // Two streams of cases at once (each on its own project): a kill's wait overlaps the
    // other stream's work.
    const std::vector<std::vector<KillCase>> streams = {
        {{20, 48000, 0, 100}, {20, 48000, 4, 70}},
        {{2000, 600, 0, 20}, {2000, 600, 4, 10}},
    };
    const unsigned seed = std::random_device{}();
    std::vector<std::thread> threads;
    for (std::size_t s = 0; s < streams.size(); ++s)
        threads.emplace_back([&, s] {
            for (std::size_t i = 0; i < streams[s].size(); ++i)
                run_kill_case(streams[s][i], seed + static_cast<unsigned>(s * 10 + i));
        });
    for (std::thread& t : threads) t.join();
}

TEST(BoardSaverKill, TwoSaversOnOneProjectKeepEachOthersSaves) {
    constexpr int EPISODES = 40;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    for (const bool kill_one : {false, true}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::string(kill_one ? "one saver killed" : "both end normally") + ", round " +
                         std::to_string(round) + ", seed " + std::to_string(seed));
            testing::TempDir dir;
            write_saver_project(dir.path(), EPISODES, 4000);
            std::vector<SaverJob> jobs(2);
            for (int i = 0; i < 2; ++i) {
                jobs[i].root = dir.path();
                jobs[i].acks = dir / ("acks_" + std::to_string(i) + ".txt");
                jobs[i].first = i + 1;
                jobs[i].step = 2;
                jobs[i].episodes = EPISODES;
                jobs[i].first_revision = 1;
                jobs[i].gap_ms = round == 0 ? 0 : 2;
                jobs[i].saves = 120;
                jobs[i].prompt_bytes = 4000;
                jobs[i].seed = random();
            }
            Saver odd(jobs[0]), even(jobs[1]);
            ASSERT_TRUE(odd.started() && even.started());
            if (kill_one) {
                wait_for_first_save(jobs[1].acks);
                std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
                even.kill();
                even.wait();
            }
            const int status = odd.wait();
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            if (!kill_one) {
                const int other = even.wait();
                ASSERT_TRUE(WIFEXITED(other) && WEXITSTATUS(other) == 0) << other;
            }

            std::map<int, long long> acked = acknowledged(jobs[0].acks);
            for (const auto& [episode, revision] : acknowledged(jobs[1].acks)) acked[episode] = revision;
            // Both ended normally: each one's end leaves the index holding its own saves, and
            // neither rewrite dropped the other's.
            if (!kill_one) {
                const Findings f = check_project(dir.path(), EPISODES, acked, false);
                EXPECT_EQ(f.missing_in_boards + f.missing_in_index + f.unparsable, 0)
                    << f.missing_in_boards << " missing in boards, " << f.missing_in_index
                    << " missing in the index, " << f.unparsable << " unparsable; " << f.first;
            }
            flush_board_index(dir.path());
            const Findings f = check_project(dir.path(), EPISODES, acked, true);
            EXPECT_EQ(f.missing_in_boards + f.missing_in_index + f.unparsable, 0)
                << f.missing_in_boards << " missing in boards, " << f.missing_in_index << " missing in the index, "
                << f.unparsable << " unparsable; " << f.first;
        }
    }
}

}  // namespace
}  // namespace vantoro::storyboard_text
