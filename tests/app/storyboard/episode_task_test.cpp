// One episode of the storyboard step against a model scripted per attempt:
// which replies pass, which are fed back, and when the task gives up.
#include "app/storyboard/episode_task.h"

#include "app/pipeline/script_record.h"
#include "app/pipeline/stop_signals.h"
#include "app/storyboard/request.h"
#include "tests/app/storyboard/step_fixture.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard {
namespace {

using namespace testing;

// A reply that fails one check of its own kind.
enum class Reply { Good, List, WrongCount, WrongCountWithStamps, MissingState };

Json reply(Reply kind, int episode) {
    Json plan = plan_for(episode);
    switch (kind) {
        case Reply::Good:
            return plan;
        case Reply::List:
            return Json::array({plan});
        case Reply::WrongCount:  // a board of no plan format is held to 4-8 clips
        case Reply::WrongCountWithStamps:
            plan.erase("plan_format");
            return plan;
        case Reply::MissingState:
            plan["clips"][2]["continuity_in"] = "";
            return plan;
    }
    return plan;
}

struct RetryCase {
    const char* name;
    std::vector<Reply> replies;
    std::size_t requests;
    bool written;
    std::string error_head;  // the start of the failure text
};

TEST(StoryboardEpisodeTask, RetryTable) {
    const RetryCase cases[] = {
        {"passes at once", {Reply::Good}, 1, true, ""},
        {"list, then a good plan", {Reply::List, Reply::Good}, 2, true, ""},
        {"two lists", {Reply::List, Reply::List}, 2, false, "第2集分镜校验失败（已重试一次）：分镜必须输出为完整的 JSON 对象"},
        {"plain issue twice", {Reply::MissingState, Reply::MissingState}, 2, false, "第2集分镜校验失败（已重试一次）："},
        {"structural, then a list", {Reply::WrongCount, Reply::List}, 2, false,
         "第2集分镜校验失败（已重试一次）：分镜必须输出为完整的 JSON 对象"},
        {"structural twice, then good", {Reply::WrongCount, Reply::WrongCount, Reply::Good}, 3, true, ""},
        {"structural three times", {Reply::WrongCount, Reply::WrongCount, Reply::WrongCount}, 3, false,
         "第2集分镜校验失败（已重试两次）：第2集片段数错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StepProject project(3, [&](int episode, int attempt) {
            if (attempt >= static_cast<int>(c.replies.size())) return Json::array();
            return reply(c.replies.at(attempt), episode);
        });
        const StepInputs inputs{project.bible, project.outline, project.scripts, project.assets, false};
        std::string error;
        Json board;
        try {
            board = episode_task(*project.p, inputs, 1);
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
        const auto payloads = project.model->payloads_of(2);
        EXPECT_EQ(payloads.size(), c.requests);
        EXPECT_EQ(std::filesystem::exists(project.board_file(2)), c.written);
        if (c.written) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(storage::read_json(project.board_file(2)), board);
            EXPECT_EQ(board["episode"], 2);
            EXPECT_EQ(board["plan_format"], 2);
            EXPECT_EQ(board["source_script_sha256"], pipeline::_script_fingerprint(project.scripts[1]));
        } else {
            EXPECT_EQ(error.rfind(c.error_head, 0), 0u) << error;
        }
        // Every retry carries the issues of the attempt before and the last object reply.
        Json last_plan;
        for (std::size_t i = 1; i < payloads.size(); ++i) {
            const Json& before = payloads[i - 1];
            const Json& now = payloads[i];
            EXPECT_FALSE(before.contains("storyboard_validation_feedback") && i == 1);
            ASSERT_TRUE(now.contains("storyboard_validation_feedback"));
            ASSERT_TRUE(now["storyboard_validation_feedback"].is_array());
            ASSERT_EQ(now["storyboard_validation_feedback"].size(), 1u);
            const Reply previous = c.replies[i - 1];
            const std::string feedback = now["storyboard_validation_feedback"][0].get<std::string>();
            if (previous == Reply::List) {
                EXPECT_EQ(feedback, NOT_AN_OBJECT_ISSUE);
            } else if (previous == Reply::WrongCount) {
                EXPECT_EQ(feedback.rfind("第2集片段数错误：需在4-8段之间，得到12段", 0), 0u) << feedback;
                last_plan = now["previous_storyboard_plan"];
                // No plan format: checked in place, so sent back with the stamps.
                EXPECT_EQ(last_plan["episode"], 2);
                EXPECT_EQ(last_plan["shot_contract_version"], 1);
                EXPECT_FALSE(last_plan.contains("plan_format"));
            } else if (previous == Reply::MissingState) {
                EXPECT_EQ(feedback, "第2集片段3缺少continuity_in");
                // A plan is sent back exactly as the model wrote it.
                EXPECT_EQ(now["previous_storyboard_plan"], reply(Reply::MissingState, 2));
            }
            if (previous == Reply::List) {
                EXPECT_EQ(now["previous_storyboard_plan"], i == 1 ? Json() : last_plan);
            }
            // The retry keys come last, after the 22 keys of the request.
            EXPECT_EQ(std::prev(now.end()).key(), "previous_storyboard_plan");
            EXPECT_EQ(now.size(), 24u);
        }
    }
}

// A plan of eleven clips whose first clip is split (a soft issue is recorded)
// and whose third clip has no opening state (the attempt fails).
Json overfull_plan(int episode) {
    Json plan = plan_for(episode);
    Json& into = plan["clips"][0]["shots"][1]["spoken"];
    for (auto& shot : plan["clips"][1]["shots"])
        for (auto& spoken : shot["spoken"]) into.push_back(spoken);
    plan["clips"].erase(1);
    return plan;
}

TEST(StoryboardEpisodeTask, StopEndsTheTaskBeforeAnotherRequest) {
    for (const bool during_request : {true, false}) {
        SCOPED_TRACE(during_request ? "during the request" : "between two attempts");
        StepProject* self = nullptr;
        StepProject project(3, [&](int episode, int) {
            if (during_request) pipeline::request_stop(self->dir.path());
            Json plan = overfull_plan(episode);
            plan["clips"][2]["continuity_in"] = "";
            return plan;
        });
        self = &project;
        // Between attempts: the stop arrives with the soft issue the first attempt records.
        WriteWatch watch([&](const std::filesystem::path& to) {
            if (!during_request && to.filename() == "quality_soft_issues.json") pipeline::request_stop(project.dir.path());
        });
        const StepInputs inputs{project.bible, project.outline, project.scripts, project.assets, false};
        EXPECT_THROW(episode_task(*project.p, inputs, 0), pipeline::PipelineCancelled);
        EXPECT_EQ(project.model->seen().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(project.board_file(1)));
        EXPECT_EQ(std::filesystem::exists(project.dir / "quality_soft_issues.json"), !during_request);
    }
}

TEST(StoryboardEpisodeTask, FailedStepAllowsNoFurtherRequest) {
    StepProject project(3, [](int episode, int) { return reply(Reply::MissingState, episode); });
    const StepInputs inputs{project.bible, project.outline, project.scripts, project.assets, false};
    StepState state;
    state.fail(std::make_exception_ptr(std::runtime_error("第1集失败")));
    EXPECT_THROW(episode_task(*project.p, inputs, 2, &state), StepAbandoned);
    EXPECT_TRUE(project.model->seen().empty());
}

TEST(StoryboardEpisodeTask, OverfullClipIsSplitNotedAndRecorded) {
    StepProject project(3, [](int episode, int) {
        Json plan = overfull_plan(episode);
        plan["episode"] = 7;  // the position decides the number
        return plan;
    });
    const StepInputs inputs{project.bible, project.outline, project.scripts, project.assets, false};
    const Json board = episode_task(*project.p, inputs, 0);
    EXPECT_EQ(board["episode"], 1);
    EXPECT_EQ(board["clips"].size(), 12u);
    ASSERT_EQ(board["audit_notes"].size(), 2u);
    const std::string note = board["audit_notes"][1].get<std::string>();
    EXPECT_EQ(note.rfind("E01_C01的对白、停顿和必要镜头共需", 0), 0u) << note;
    EXPECT_EQ(storage::read_json(project.dir / "quality_soft_issues.json"),
              Json::array({{{"stage", "并行分镜"}, {"location", "第1集"}, {"problem", note}, {"count", 1}}}));
    EXPECT_EQ(storage::read_json(project.board_file(1)), board);
}

}  // namespace
}  // namespace vantoro::storyboard

