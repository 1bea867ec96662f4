// One episode of step 6: the saved board when it can be reused, otherwise up
// to three storyboard requests, each reply compiled, repaired and checked in
// code, the problems of a failed reply fed back to the model with its plan.
#pragma once

#include "app/json_type.h"

#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::storyboard {

// The stage text of step 6 (status reports and soft issues).
inline constexpr const char* STORYBOARD_STAGE = "并行分镜";
// The issue of a reply that is not one JSON object.
inline constexpr const char* NOT_AN_OBJECT_ISSUE = "分镜必须输出为完整的 JSON 对象";
// Issue texts that justify a third request: a wrong clip count, a line on a shot of another scene.
inline constexpr const char* STRUCTURAL_MARKERS[2] = {"片段数错误", "不属于该原场次"};

// What every episode of one step run reads: the whole story bible, outline
// (card i belongs to script i), locked scripts and asset library.
struct StepInputs {
    const Json& bible;
    const Json& outline;
    const Json& scripts;
    const Json& assets;
    bool force = false;
};

// Raised by an episode or an attempt that begins after the step has failed.
class StepAbandoned : public std::runtime_error {
public:
    StepAbandoned();
};

// Whether one step run has failed, shared by its episode tasks. The first
// failure recorded is the step's error; once one is recorded, every episode
// task and every attempt that begins ends without a request.
class StepState {
public:
    // Records `error` unless an earlier failure is recorded.
    void fail(std::exception_ptr error);
    bool failed() const;
    std::exception_ptr first_failure() const;
    // Raises StepAbandoned once a failure is recorded.
    void check() const;
    // The episodes whose board the user saved while its request was out: the user's board was
    // kept, the new one not written.
    void kept_user_board(long long episode);
    std::vector<long long> kept_user_boards() const;

private:
    mutable std::mutex m_;
    std::exception_ptr first_;
    std::vector<long long> kept_;
};

// What the run says of the episodes that kept a board the user saved during the step
// ("第2、5集分镜在生成期间已由用户修改保存：保留用户的修改，新生成的分镜未写入").
std::string kept_user_boards_text(const std::vector<long long>& episodes);

// Checks `board` with the storyboard gate at the project's clip length,
// speaking rate and line length; `clip_count_range` defaults to the normal
// band. Throws the gate's std::invalid_argument; may re-time lines in place.
void _validate_storyboard(const pipeline::Pipeline& p, Json& board, long long episode, const Json* script = nullptr,
                          std::optional<std::pair<int, int>> clip_count_range = std::nullopt);

// The board of the script at `position` (episode position + 1): the reused
// saved board, or a freshly generated one that passed every check and was
// written to its episode file. The file is replaced only while it holds what the task read
// before its request: a board saved meanwhile (the user's edit, in this window, another one
// or another program) stays, and the task goes on with it as with any board the user edited
// (noted in `state` and as a soft issue). After the last allowed attempt fails, throws
// std::invalid_argument "第{e}集分镜校验失败（已重试一次|两次）：{issues}".
// Model call errors, stops and every other error end the task at once.
Json episode_task(pipeline::Pipeline& p, const StepInputs& inputs, std::size_t position, StepState* state = nullptr);

}  // namespace vantoro::storyboard
