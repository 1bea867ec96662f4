// The repair and timing chain on a whole episode, and the probes that must
// never change a board.
#include "app/json.h"
#include "app/asset_refs/audit.h"
#include "app/storyboard_checks/assignment.h"
#include "app/storyboard_checks/budget.h"
#include "app/storyboard_checks/split_candidates.h"
#include "app/storyboard_checks/halves.h"
#include "tests/app/storyboard_checks/episode_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include "vantoro_source_root.h"

namespace vantoro::storyboard_checks {
namespace {

using namespace testing;

// Runs the whole repair chain on one fixture episode and compares the result byte for byte with a
// stored board. The same run is repeated on twelve threads to show that it is repeatable and
// shares no state that matters. A last test calls the functions that only measure or propose, and
// checks that the board they looked at has not changed.
const std::string GOLDEN = std::string(VANTORO_SOURCE_ROOT) + "/tests/app/storyboard_checks/golden/episode5_repaired.json";

// Builds its own sources and board on every call, so threads calling it share no object from here.
std::string repaired_dump() {
    const Sources sources(source_lines(episode5_script()));
    Json board = episode5_board();
    const IssueList issues = run_repair_chain(sources, board);
    // The message after the check is evaluated on failure alone, when the list has at least one
    // entry, so front() is not reached on an empty list.
    EXPECT_TRUE(issues.empty()) << issues.front();
    return json::dump(board);
}

TEST(RepairChain, EpisodeEqualsTheGoldenBoard) {
    const Sources sources(source_lines(episode5_script()));
    Json board = episode5_board();
    // Stops the test on an issue, so a board from a failed chain is never written as the golden
    // file below.
    ASSERT_TRUE(run_repair_chain(sources, board).empty());
    const std::string dump = json::dump(board);
    // The variable needs only to be set; its value is not read. The file is written and closed
    // before it is read again, so the comparison passes in such a run and the changed file has to
    // be judged by its diff. Binary mode keeps line ends identical on every platform.
    if (std::getenv("VANTORO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(GOLDEN, std::ios::binary) << dump;
    }
    std::ifstream in(GOLDEN, std::ios::binary);
    ASSERT_TRUE(in) << GOLDEN;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(dump, golden.str());

    // What the chain did: one balancing move, two splits, one trim, ids from E05_C01.
    const Json& clips = board["clips"];
    // Must stop on a wrong count, because the checks below index into clips directly.
    ASSERT_EQ(clips.size(), 12u);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        // Ids are renumbered without gaps after the splits and padded to two digits: index 8 gives
        // E05_C09, index 9 gives E05_C10.
        EXPECT_EQ(clips[i]["clip_id"], "E05_C" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1));
    }
    EXPECT_EQ(clips[1]["dialogue"].size(), 1u);
    EXPECT_EQ(clips[2]["dialogue"][0]["source_line_id"], "D0004");
    const Json& notes = board["audit_notes"];
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].get<std::string>().find("E05_C04的对白"), std::string::npos);
    EXPECT_NE(notes[1].get<std::string>().find("E05_C06的对白"), std::string::npos);
    EXPECT_NE(notes[2].get<std::string>().find("E05_C10已没有可再拆的镜头边界"), std::string::npos);
    EXPECT_TRUE(board.contains("duration_seconds"));

    // The reference audit finds neither speaker nor timing faults.
    EXPECT_TRUE(asset_refs::validate_storyboards(Json::array({board}), episode5_library()).empty());
}

TEST(RepairChain, TwelveThreadsGiveTheSingleThreadResult) {
    const std::string expected = repaired_dump();
    // Sized before the threads start. Each thread writes its own element and the vector never
    // grows, so no lock is needed.
    std::vector<std::string> results(12);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, since the loop variable changes while the threads run.
        threads.emplace_back([&results, i] { results[i] = repaired_dump(); });
    }
    // All threads must be joined before the results are read.
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

TEST(Probes, LeaveTheBoardUnchanged) {
    const Sources sources(source_lines(episode5_script()));
    const Json board = episode5_board();
    const std::string before = json::dump(board);
    // The timing functions work on clips taken from a const board; their return values are ignored
    // because only side effects matter here.
    for (const auto& clip : board["clips"]) {
        clip_capacity(clip, sources, 3.2, 15);
        _assign_dialogue(clip, sources, 3.2);
        auto candidates = _split_candidates(clip, sources, 3.2, 15);
        // The halves have to own their shots and dialogue. If a half shared them with the clip,
        // these edits would show up in the dump at the end.
        for (auto& c : candidates) {  // mutating a half leaves its parent alone
            c.left["shots"][0]["action"] = "改";
            c.right["dialogue"] = Json::array();
            // The key is tested first because indexing a missing one would add it to the half.
            if (c.left.contains("camera_plan")) c.left["camera_plan"]["x"] = 1;
        }
        // This call writes timing into its argument, so it may run on a copy only.
        Json copy = clip;  // the fit test times a copy
        plan_clip_dialogue(copy, sources, 3.2, 15);
    }
    asset_refs::validate_storyboards(Json::array({board}), episode5_library(), nullptr, true);
    EXPECT_EQ(json::dump(board), before);
}

}  // namespace
}  // namespace vantoro::storyboard_checks
