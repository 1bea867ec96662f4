// A model's plan of a whole episode through the storyboard chain.
#include "app/json.h"
#include "tests/app/storyboard_checks/plan_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include "vantoro_source_root.h"

namespace vantoro::storyboard_checks {
namespace {

using namespace testing;

// Runs a generated twelve-clip plan through the storyboard chain and holds the result against a
// stored board, a set of planted defects and parallel runs. Tests build their own board and mostly
// require an empty issue list first, so what they check afterwards starts from a board that
// passed. The golden file pins the full output, while the single expectations beside it show which
// repairs produced it.
const std::string PLAN_GOLDEN = std::string(VANTORO_SOURCE_ROOT) + "/tests/app/storyboard_checks/golden/episode3_compiled.json";

// Uses EXPECT because ASSERT needs a function returning void; the dump is returned even when
// issues were found.
std::string chained(bool all_static = false) {
    Json board = episode_plan(all_static);
    const IssueList issues = run_storyboard_chain(plan_script(), board, plan_library());
    EXPECT_EQ(issues, IssueList{});
    return json::dump(board);
}

TEST(PlanChain, EpisodePassesAndEqualsTheGoldenBoard) {
    Json board = episode_plan();
    ASSERT_EQ(run_storyboard_chain(plan_script(), board, plan_library()), IssueList{});
    const std::string dump = json::dump(board);
    // With the variable set, the file is rewritten before it is read, so the comparison below then
    // passes for whatever was produced. The temporary stream closes at the end of this statement,
    // before the file is reopened.
    if (std::getenv("VANTORO_UPDATE_GOLDEN") != nullptr) std::ofstream(PLAN_GOLDEN, std::ios::binary) << dump;
    std::ifstream in(PLAN_GOLDEN, std::ios::binary);
    ASSERT_TRUE(in) << PLAN_GOLDEN;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(dump, golden.str());

    // The repairs that were made.
    EXPECT_EQ(board["audit_notes"], Json::array({"台词引用顺序与锁定剧本不一致，已按剧本顺序机械归位到现有镜头，无需重生成"}));
    EXPECT_EQ(board["clips"][1]["dialogue"].back()["source_line_id"], "D0007");  // moved back into its scene
    // The plan says only 横移; the direction comes from the shot's action, 镜头右移.
    EXPECT_EQ(board["clips"][0]["shots"][1]["movement"], "缓慢小幅Truck Right，全程匀速");
    EXPECT_EQ(board["clips"][0]["camera_plan"]["camera_direction_repairs"].size(), 1u);
    EXPECT_EQ(board["clips"][1]["characters"], Json::array({"林晚", "周叙"}));
    // The plan named 保险箱 as holder in 客厅. A container cannot hold, so it becomes part of the
    // location.
    EXPECT_EQ(board["clips"][4]["shots"][0]["prop_states"][0]["start"], plan_pos(nullptr, "保险箱 · 客厅"));
    // Twelve clips of 12 seconds would give 144, so the chain added 6. Comparing the dump also
    // pins the integer form, not 150.0.
    EXPECT_EQ(json::dump(board["duration_seconds"]), "150");
    // Auditing twice gives the same (empty) list and changes nothing.
    EXPECT_EQ(audit(plan_script(), board), IssueList{});
    EXPECT_EQ(audit_props(board), IssueList{});
    EXPECT_EQ(json::dump(board), dump);
}

TEST(PlanChain, AllStaticEpisodeGetsOnePromotedShot) {
    Json board = episode_plan(true);
    ASSERT_EQ(run_storyboard_chain(plan_script(), board, plan_library()), IssueList{});
    int moving = 0;
    for (const auto& clip : board["clips"]) {
        // Counts over the whole board, so the promotion is one per episode and not one per clip.
        for (const auto& shot : clip["shots"]) moving += camera_move_type(shot["movement"]) != "Static";
    }
    EXPECT_EQ(moving, 1);
}

TEST(PlanChain, OneDefectPerCheck) {
    Json board = episode_plan();
    ASSERT_EQ(run_storyboard_chain(plan_script(), board, plan_library()), IssueList{});
    Json& clips = board["clips"];
    // From here on, issues of the second clip carry the label E03_C01, including the two prop
    // issues at the end of the list.
    clips[1]["clip_id"] = "E03_C01";                                   // duplicate id
    clips[2]["continuity_in"] = "";                                    // no opening state
    clips[3]["shots"][1]["movement"] = "手持跟拍";                     // unstable camera
    clips[4]["transition_in"]["previous_state"] = "别的状态";          // untraceable entry
    clips[5]["dialogue"][0]["start_second"] = "?";                     // line time
    // One change, two issues: each line spoken on this shot is reported.
    clips[6]["shots"][0]["characters"] = {"路人"};                     // speaker out of frame
    clips[7]["duration_seconds"] = 13;                                 // shots do not add up
    // Also breaks the following shot, whose opening state no longer agrees with the last recorded
    // end state.
    clips[1]["shots"][0]["prop_states"].erase(0);                      // a prop row missing
    const IssueList expected = {
        "E03_C01的片段编号为空或重复",
        "E03_C03缺少具体的开场或结束状态",
        "E03_C04仍含手持、环绕或甩镜等不稳定运镜",
        "E03_C05缺少可追溯的入段转场，需引用上一段结束状态并写明开场承接",
        "E03_C06第1句的起止时间无效",
        "E03_C06第1句跨切点或未完整落在指定镜头",
        "E03_C07第1句的说话人不在指定镜头画面内",
        "E03_C07第2句的说话人不在指定镜头画面内",
        "E03_C08镜头总时长与片段时长不一致",
        "E03_C01镜头1缺少道具「账本」的起止状态",
        "E03_C01镜头2道具「账本」开场的持有人或位置与上一次结束状态不一致",
    };
    EXPECT_EQ(audit(plan_script(), board), expected);
}

TEST(PlanChain, TwelveThreadsGiveTheSingleThreadResult) {
    const std::string expected = chained();
    std::vector<std::string> results(12);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed; i
    // is captured by value because the loop goes on changing it.
    for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&results, i] { results[i] = chained(); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace vantoro::storyboard_checks
