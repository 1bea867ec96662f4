// The storyboard index writer: the index text it composes, one parse per index version,
// edits saved beside other index writers, a rewrite that holds the lock only to compare and
// replace, and a process that ends between a board write and the index write.
#include "app/json.h"
#include "app/storyboard_text/board_index.h"

#include "app/storage.h"
#include "app/storyboard_text/storyboard_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantoro::storyboard_text {
namespace {

namespace fs = std::filesystem;

constexpr const char* CRASH_ROOT_VARIABLE = "VANTORO_INDEX_CRASH_ROOT";

Json board(int episode, const std::string& title) {
    return {{"episode", episode},
            {"title", title},
            {"clips", Json::array({{{"clip_id", "E" + std::to_string(episode) + "_C1"},
                                    {"shots", Json::array({{{"shot_no", 1}, {"action", "推门\n进屋"}}})},
                                    {"dialogue", Json::array()},
                                    {"seconds", 7.5}}})},
            {"nested", {{"empty_list", Json::array()}, {"empty_object", Json::object()}}}};
}

Json edited(int episode, const std::string& title) {
    Json b = board(episode, title);
    b["user_edited"] = true;
    return b;
}

fs::path board_path(const fs::path& root, int episode) {
    char name[32];
    std::snprintf(name, sizeof name, "episode_%03d.json", episode);
    return root / "05_storyboards" / name;
}

// A project whose index and board files hold episodes 1..count.
void write_project(const fs::path& root, int count) {
    Json index = Json::array();
    for (int e = 1; e <= count; ++e) {
        index.push_back(board(e, "原稿"));
        storage::write_json(board_path(root, e), board(e, "原稿"));
    }
    storage::write_json(root / "05_storyboards_index.json", index);
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(StoryboardIndexText, ComposedTextIsTheProjectFileForm) {
    const Json cases[] = {
        Json::array(),
        Json::array({1}),
        Json::array({board(1, "雪夜"), 7, "文本", nullptr, Json::array(), Json::object(), Json::array({1, 2})}),
        Json::array({{{"episode", 2}, {"text", "第一行\n第二行\t\"引号\""}, {"inf", 1.0}}}),
    };
    for (const Json& array : cases) {
        std::vector<std::string> texts;
        for (const Json& element : array) texts.push_back(index_element_text(json::dump(element)));
        std::vector<const std::string*> pointers;
        for (const std::string& text : texts) pointers.push_back(&text);
        EXPECT_EQ(index_file_text(pointers), json::dump(array)) << json::dump_line(array);
    }
}

TEST(StoryboardIndex, SavesIntoAnUnchangedIndexParseItOnce) {
    testing::TempDir dir;
    write_project(dir.path(), 30);
    hold_index_writer_thread(true);
    const IndexWriterCounts before = index_writer_counts();
    for (int round = 1; round <= 5; ++round) {
        save_board(dir.path(), board_path(dir.path(), 3), edited(3, "第" + std::to_string(round) + "稿"));
        flush_board_index(dir.path());
    }
    hold_index_writer_thread(false);
    const IndexWriterCounts after = index_writer_counts();
    EXPECT_EQ(after.parses - before.parses, 1);
    EXPECT_EQ(after.writes - before.writes, 5);
    Json expected = Json::array();
    for (int e = 1; e <= 30; ++e) expected.push_back(e == 3 ? edited(3, "第5稿") : board(e, "原稿"));
    EXPECT_EQ(read_text(dir / "05_storyboards_index.json"), json::dump(expected));

    // Another writer replaces the index: the next save starts from its content.
    Json rewritten = expected;
    rewritten[9]["review"] = "复核";
    storage::write_json(dir / "05_storyboards_index.json", rewritten);
    save_board(dir.path(), board_path(dir.path(), 4), edited(4, "改"));
    flush_board_index(dir.path());
    rewritten[3] = edited(4, "改");
    EXPECT_EQ(read_text(dir / "05_storyboards_index.json"), json::dump(rewritten));
    EXPECT_EQ(index_writer_counts().parses - after.parses, 1);
}

// The storyboard step writes its index, then the repair takes in the boards the user edited:
// a board is known by the whole number of its episode, whether the file or the index writes it
// as a number, a text (spaces around it included) or a real; one element per episode.
TEST(StoryboardIndex, TheRepairKnowsAnEpisodeHoweverItsNumberIsWritten) {
    struct Case {
        Json in_file;
        Json in_index;
    };
    const Case cases[] = {
        {2, 2}, {"2", 2}, {" 2 ", 2}, {2.0, 2}, {2, "2"}, {2, " 2 "}, {"2", 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json::dump(c.in_file) + " / " + json::dump(c.in_index));
        testing::TempDir dir;
        write_project(dir.path(), 3);
        Json hand = edited(2, "改");
        hand["episode"] = c.in_file;
        storage::write_json(board_path(dir.path(), 2), hand);
        Json boards = Json::array({board(1, "原稿"), board(2, "重写"), board(3, "原稿")});
        boards[1]["episode"] = c.in_index;
        replace_board_index(dir.path(), boards);
        EXPECT_EQ(storage::read_json(dir / "05_storyboards_index.json"),
                  Json::array({board(1, "原稿"), hand, board(3, "原稿")}));
    }
}

TEST(StoryboardIndex, QueuedEditsAreWrittenTogetherInSaveOrder) {
    testing::TempDir dir;
    write_project(dir.path(), 4);
    hold_index_writer_thread(true);
    const IndexWriterCounts before = index_writer_counts();
    save_board(dir.path(), board_path(dir.path(), 2), edited(2, "甲"));
    save_board(dir.path(), board_path(dir.path(), 4), edited(4, "乙"));
    save_board(dir.path(), board_path(dir.path(), 2), edited(2, "丙"));
    save_board(dir.path(), dir / "05_storyboards" / "extra.json", edited(9, "新"));
    // Nothing reaches the index while the writer is held...
    EXPECT_EQ(storage::read_json(dir / "05_storyboards_index.json")[1], board(2, "原稿"));
    // ...and one flush writes all four saves at once.
    flush_board_index(dir.path());
    hold_index_writer_thread(false);
    EXPECT_EQ(index_writer_counts().writes - before.writes, 1);
    EXPECT_EQ(storage::read_json(dir / "05_storyboards_index.json"),
              Json::array({board(1, "原稿"), edited(2, "丙"), board(3, "原稿"), edited(4, "乙"), edited(9, "新")}));
}

TEST(StoryboardIndex, DroppedUpdatesNeverReachTheNextIndex) {
    testing::TempDir dir;
    write_project(dir.path(), 2);
    hold_index_writer_thread(true);
    save_board(dir.path(), board_path(dir.path(), 1), edited(1, "改"));
    // The window restarts the project from step 6: the storyboards go, a new run writes anew.
    drop_board_index_updates(dir.path());
    fs::remove_all(dir / "05_storyboards");
    storage::write_json(board_path(dir.path(), 1), board(1, "重做"));
    storage::write_json(dir / "05_storyboards_index.json", Json::array({board(1, "重做")}));
    flush_board_index(dir.path());
    hold_index_writer_thread(false);
    EXPECT_EQ(storage::read_json(dir / "05_storyboards_index.json"), Json::array({board(1, "重做")}));
}

// A temporary sibling of the index holding `text`, when one is there.
bool index_temporary_holds(const fs::path& root, const std::string& text) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".05_storyboards_index-", 0) == 0 && read_text(it->path()).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Another program's hold of the project folder's lock: a descriptor of the folder of its own,
// flocked, which no hold of this process shares.
struct ForeignFolderLock {
    explicit ForeignFolderLock(const fs::path& folder) : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    ~ForeignFolderLock() { release(); }
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd;
};

TEST(StoryboardIndex, ARewriteIsBuiltOutsideTheLockAndMergedAgainWhenTheIndexChanged) {
    testing::TempDir dir;
    write_project(dir.path(), 3);
    ForeignFolderLock other(dir.path());
    save_board(dir.path(), board_path(dir.path(), 2), edited(2, "甲"));
    // The new index is read, merged and written beside the index while the other program
    // still holds the lock: the hold the other program waits for is the compare and rename.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!index_temporary_holds(dir.path(), "甲") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(index_temporary_holds(dir.path(), "甲"));
    EXPECT_EQ(storage::read_json(dir / "05_storyboards_index.json")[1], board(2, "原稿"));
    // Meanwhile the holder saves episode 3 and puts it in the index.
    storage::write_json(board_path(dir.path(), 3), edited(3, "乙"));
    storage::write_json(dir / "05_storyboards_index.json",
                        Json::array({board(1, "原稿"), board(2, "原稿"), edited(3, "乙")}));
    other.release();
    // The built file is not put over the changed index: both saves are in it.
    flush_board_index(dir.path());
    EXPECT_EQ(storage::read_json(dir / "05_storyboards_index.json"),
              Json::array({board(1, "原稿"), edited(2, "甲"), edited(3, "乙")}));
}

// The program's end while another program holds the index: the flush of every queued update
// waits a bounded time and says whether it got through; the save stays queued and reaches the
// index once the hold ends.
TEST(StoryboardIndex, TheEndsFlushIsBoundedWhileAnotherProgramHoldsTheIndex) {
    testing::TempDir dir;
    write_project(dir.path(), 2);
    std::optional<ForeignFolderLock> other(std::in_place, dir.path());
    save_board(dir.path(), board_path(dir.path(), 2), edited(2, "甲"));
    EXPECT_FALSE(flush_all_board_indexes(std::chrono::milliseconds(200)));
    EXPECT_EQ(storage::read_json(dir / "05_storyboards_index.json")[1], board(2, "原稿"));
    other.reset();
    EXPECT_TRUE(flush_all_board_indexes(std::chrono::seconds(60)));
    EXPECT_EQ(storage::read_json(dir / "05_storyboards_index.json"),
              Json::array({board(1, "原稿"), edited(2, "甲")}));
}

// The child's part of CrashBetweenBoardAndIndexWrite: saves an edit and is killed the
// moment the index writer puts the new index in place.
TEST(StoryboardIndexCrash, Child) {
    const char* root = std::getenv(CRASH_ROOT_VARIABLE);
    if (root == nullptr) GTEST_SKIP() << "runs only as the child of CrashBetweenBoardAndIndexWrite";
    storage::set_replace_function([](const fs::path& from, const fs::path& to) -> std::error_code {
        if (to.filename() == "05_storyboards_index.json") ::kill(::getpid(), SIGKILL);
        if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::system_category()};
        return {};
    });
    save_board(root, board_path(root, 2), edited(2, "崩溃前"));
    flush_board_index(root);
    ADD_FAILURE() << "the index write was not reached";
}

TEST(StoryboardIndex, CrashBetweenBoardAndIndexWrite) {
    testing::TempDir dir;
    write_project(dir.path(), 3);
    const std::string before = read_text(dir / "05_storyboards_index.json");

    const std::string filter = "--gtest_filter=StoryboardIndexCrash.Child";
    const std::string variable = std::string(CRASH_ROOT_VARIABLE) + "=" + dir.path().string();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), &quiet, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The board was written; the index is the complete old file.
    EXPECT_EQ(storage::read_json(board_path(dir.path(), 2)), edited(2, "崩溃前"));
    EXPECT_EQ(read_text(dir / "05_storyboards_index.json"), before);

    // A generated board newer than the index (a step that failed later) stays out of it.
    storage::write_json(board_path(dir.path(), 3), board(3, "新生成"));

    // The next run's start brings the index in line with the hand-edited boards.
    flush_board_index(dir.path());
    EXPECT_EQ(read_text(dir / "05_storyboards_index.json"),
              json::dump(Json::array({board(1, "原稿"), edited(2, "崩溃前"), board(3, "原稿")})));
    const IndexWriterCounts settled = index_writer_counts();
    flush_board_index(dir.path());
    EXPECT_EQ(index_writer_counts().writes, settled.writes);
}

}  // namespace
}  // namespace vantoro::storyboard_text
