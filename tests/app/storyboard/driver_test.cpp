// The storyboard step over several episodes: progress, the index, reuse,
// and what a failed episode leaves behind.
#include "app/storyboard/driver.h"

#include "app/storyboard/episode_task.h"
#include "tests/app/storyboard/step_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <sstream>

namespace vantoro::storyboard {
namespace {

using namespace testing;
namespace fs = std::filesystem;

Json good(int episode, int) { return plan_for(episode); }

TEST(StoryboardStep, ProgressIndexAndReuse) {
    StepProject project(4, good);
    std::vector<std::pair<double, std::string>> progress;
    Json boards;
    {
        WriteWatch watch;
        boards = _storyboards(*project.p, project.bible, project.outline, project.scripts, project.assets);
        progress = watch.progress();
        for (const auto& name : watch.board_threads()) EXPECT_EQ(name.rfind("storyboard", 0), 0u) << name;
        EXPECT_EQ(watch.board_threads().size(), 4u);
    }
    const std::vector<std::pair<double, std::string>> expected = {
        {50, "开始检查或生成 4 集分镜"},    {59.5, "已完成 1/4 集，4 路并发"}, {69, "已完成 2/4 集，4 路并发"},
        {78.5, "已完成 3/4 集，4 路并发"}, {88, "已完成 4/4 集，4 路并发"}};
    EXPECT_EQ(progress, expected);
    ASSERT_EQ(boards.size(), 4u);
    for (int e = 1; e <= 4; ++e) {
        EXPECT_EQ(boards[e - 1]["episode"], e);
        EXPECT_EQ(storage::read_json(project.board_file(e)), boards[e - 1]);
    }
    EXPECT_EQ(storage::read_json(project.dir / "05_storyboards_index.json"), boards);
    EXPECT_EQ(project.model->seen().size(), 4u);

    // A second step reuses every saved board: no request, every file byte for byte.
    std::vector<std::string> before;
    for (int e = 1; e <= 4; ++e) before.push_back(bytes(project.board_file(e)));
    before.push_back(bytes(project.dir / "05_storyboards_index.json"));
    EXPECT_EQ(_storyboards(*project.p, project.bible, project.outline, project.scripts, project.assets), boards);
    std::vector<std::string> after;
    for (int e = 1; e <= 4; ++e) after.push_back(bytes(project.board_file(e)));
    after.push_back(bytes(project.dir / "05_storyboards_index.json"));
    EXPECT_EQ(after, before);
    EXPECT_EQ(project.model->seen().size(), 4u);

    // Forced, every episode is requested again.
    _storyboards(*project.p, project.bible, project.outline, project.scripts, project.assets, true);
    EXPECT_EQ(project.model->seen().size(), 8u);
}

TEST(StoryboardStep, NoScripts) {
    StepProject project(0, good);
    WriteWatch watch;
    EXPECT_EQ(_storyboards(*project.p, project.bible, project.outline, Json::array(), project.assets), Json::array());
    EXPECT_EQ(watch.progress(), (std::vector<std::pair<double, std::string>>{{50, "开始检查或生成 0 集分镜"}}));
    EXPECT_EQ(storage::read_json(project.dir / "05_storyboards_index.json"), Json::array());
}

struct FailureCase {
    const char* name;
    int workers;
    int failing;                   // the episode whose replies are never objects
    std::vector<int> written;      // episodes with a board file afterwards
    std::size_t requests;          // storyboard requests in all
};

TEST(StoryboardStep, FailedEpisodeLeavesTheIndexAndStopsLaterRequests) {
    const FailureCase cases[] = {
        {"episode 2 of 3, three workers", 3, 2, {1, 3}, 4},
        {"episode 1 of 3, one worker", 1, 1, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepProject* self = nullptr;
        auto answer = [&](int episode, int) {
            if (episode != c.failing) return plan_for(episode);
            // With one worker per episode, every other episode's request is in
            // flight before this one fails.
            while (c.workers == 3 && self->model->seen().size() < 3) std::this_thread::yield();
            return Json::array();
        };
        StepProject project(3, answer, c.workers);
        self = &project;
        const fs::path index = project.dir / "05_storyboards_index.json";
        vantoro::testing::write_file(index, "[\n  \"上次的索引\"\n]");
        const std::string old_index = bytes(index);
        try {
            _storyboards(*project.p, project.bible, project.outline, project.scripts, project.assets);
            ADD_FAILURE() << "the step passed";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "第" + std::to_string(c.failing) +
                                                 "集分镜校验失败（已重试一次）：分镜必须输出为完整的 JSON 对象");
        }
        EXPECT_EQ(bytes(index), old_index);
        for (int e = 1; e <= 3; ++e) {
            const bool expected = std::find(c.written.begin(), c.written.end(), e) != c.written.end();
            EXPECT_EQ(fs::exists(project.board_file(e)), expected) << e;
        }
        EXPECT_EQ(project.model->seen().size(), c.requests);
    }
}

TEST(StoryboardStep, DamagedBoardFileIsNamedAndKept) {
    StepProject project(3, good, 1);
    vantoro::testing::write_file(project.board_file(2), "{坏");
    try {
        _storyboards(*project.p, project.bible, project.outline, project.scripts, project.assets);
        ADD_FAILURE() << "the step passed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("05_storyboards/episode_002.json 不是有效的 JSON 文件", 0), 0u) << e.what();
    }
    EXPECT_EQ(bytes(project.board_file(2)), "{坏");
    EXPECT_FALSE(fs::exists(project.dir / "05_storyboards_index.json"));
    EXPECT_EQ(project.model->seen().size(), 1u);  // episode 1 only; episode 3 begins after the failure
}

}  // namespace
}  // namespace vantoro::storyboard
