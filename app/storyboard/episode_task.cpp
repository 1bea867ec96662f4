#include "app/storyboard/episode_task.h"

#include "app/continuity/coverage_audit.h"
#include "app/continuity/coverage_repair.h"
#include "app/continuity/storyboard_gate.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/quality_gates/static_camera.h"
#include "app/json.h"
#include "app/storage.h"
#include "app/storage_compare.h"
#include "app/storyboard/record.h"
#include "app/storyboard/request.h"
#include "app/storyboard/reuse.h"
#include "app/storyboard_checks/audit.h"
#include "app/storyboard_checks/balancing.h"
#include "app/storyboard_checks/compiler.h"
#include "app/storyboard_checks/contract.h"
#include "app/storyboard_checks/props.h"
#include "app/storyboard_checks/splitting.h"
#include "app/storyboard_checks/static_breaker.h"
#include "app/storyboard_checks/trimming.h"
#include "app/text.h"

#include <algorithm>
#include <vector>

namespace vantoro::storyboard {

using IssueList = std::vector<std::string>;

StepAbandoned::StepAbandoned() : std::runtime_error("分镜步骤已因其它集失败而停止，本集未再请求模型") {}

void StepState::fail(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(m_);
    if (!first_) first_ = std::move(error);
}

bool StepState::failed() const {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<bool>(first_);
}

std::exception_ptr StepState::first_failure() const {
    std::lock_guard<std::mutex> lock(m_);
    return first_;
}

void StepState::check() const {
    if (failed()) throw StepAbandoned();
}

void StepState::kept_user_board(long long episode) {
    std::lock_guard<std::mutex> lock(m_);
    kept_.push_back(episode);
}

std::vector<long long> StepState::kept_user_boards() const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<long long> sorted = kept_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

std::string kept_user_boards_text(const std::vector<long long>& episodes) {
    std::vector<std::string> numbers;
    for (long long episode : episodes) numbers.push_back(std::to_string(episode));
    return "第" + text::join(numbers, "、") + "集分镜在生成期间已由用户修改保存：保留用户的修改，新生成的分镜未写入";
}

void _validate_storyboard(const pipeline::Pipeline& p, Json& board, long long episode, const Json* script,
                          std::optional<std::pair<int, int>> clip_count_range) {
    const auto [low, high] = clip_count_range ? *clip_count_range : storyboard::clip_count_range(p);
    continuity::StoryboardGateOptions options;
    options.rate = p.cfg.speech_rate;
    options.max_chars = p.cfg.max_dialogue_chars;
    options.script = script;
    options.clip_count_range = std::pair<std::int64_t, std::int64_t>{low, high};
    continuity::validate_storyboard(board, episode, p.clips_per_episode, p.cfg.clip_seconds, options);
}

namespace {

// plan_format 2, 2.0 or "2".
bool is_plan_v2(const Json& reply) {
    auto it = reply.find("plan_format");
    if (it == reply.end()) return false;
    if (it->is_number()) return it->get<double>() == 2.0;
    return it->is_string() && it->get<std::string>() == "2";
}

bool structural(const IssueList& issues) {
    for (const auto& issue : issues)
        for (const char* marker : STRUCTURAL_MARKERS)
            if (text::contains(issue, marker)) return true;
    return false;
}

// The compile and repair chain of a plan-format-2 reply; throws
// std::invalid_argument for a plan that cannot be compiled or stays static.
// Returns the clip-count range the validator accepts afterwards.
std::pair<int, int> compile_plan(pipeline::Pipeline& p, const Json& script, Json& board, const Json& episode_assets,
                                 long long episode) {
    IssueList issues = storyboard_checks::compile_shot_plan(script, board, episode_assets);
    if (!issues.empty()) throw std::invalid_argument(text::join(issues, "；"));
    storyboard_checks::ensure_dynamic_camera(board["clips"]);
    issues = quality_gates::static_camera_issues(board);
    if (!issues.empty()) {
        issues.resize(std::min<std::size_t>(issues.size(), 2));
        throw std::invalid_argument(text::join(issues, "；"));
    }
    const Json clip_seconds(p.cfg.clip_seconds);
    storyboard_checks::balance_clip_dialogue(script, board, p.cfg.speech_rate, clip_seconds);
    IssueList repairs = storyboard_checks::split_overflow_clips(script, board, p.cfg.speech_rate, clip_seconds,
                                                                Json(repair_clip_ceiling(p)));
    for (auto& note : storyboard_checks::trim_overflow_dialogue(script, board, p.cfg.speech_rate, clip_seconds))
        repairs.push_back(std::move(note));
    if (!repairs.empty()) {
        auto notes = board.find("audit_notes");
        Json merged = notes != board.end() && notes->is_array() ? *notes : Json::array();
        for (const auto& note : repairs) merged.push_back(note);
        board["audit_notes"] = std::move(merged);
        const std::string where = "第" + std::to_string(episode) + "集";
        for (const auto& note : repairs) p._soft_issue(STORYBOARD_STAGE, where, note);
    }
    const auto [low, high] = clip_count_range(p);
    auto clips = board.find("clips");
    const int count = clips != board.end() && clips->is_array() ? static_cast<int>(clips->size()) : 0;
    return {low, std::max(high, count)};
}

// The board saved at the episode's file while its request was out, taken as the run takes any
// board the user edited; one it cannot take stops the episode, and stays as it is.
Json board_saved_meanwhile(pipeline::Pipeline& p, long long episode, const Json& script, StepState* state) {
    Json kept = _cached_storyboard(p, episode, &script, false);
    const std::string where = "第" + std::to_string(episode) + "集";
    if (kept.is_null()) {
        throw std::runtime_error(where + "分镜在生成期间已在别处保存，保存的分镜不能直接使用，新生成的分镜没有覆盖它："
                                 "请在第6步修正或重生该集分镜");
    }
    if (state) state->kept_user_board(episode);
    p._soft_issue(STORYBOARD_STAGE, where, kept_user_boards_text({episode}));
    return kept;
}

}  // namespace

Json episode_task(pipeline::Pipeline& p, const StepInputs& inputs, std::size_t position, StepState* state) {
    p.ensure_running();
    if (state) state->check();
    const long long episode = static_cast<long long>(position) + 1;
    const std::filesystem::path path = storyboard_path(p.dir, episode);
    const Json& script = inputs.scripts.at(position);

    // The version the new board may replace: read before the board is judged, so a save that
    // lands after this read is never written over.
    const std::optional<std::string> seen = storage::read_version(path);
    Json saved = _cached_storyboard(p, episode, &script, inputs.force);
    if (!saved.is_null()) return saved;

    Json request = storyboard_request(p, inputs.bible, inputs.outline, inputs.scripts, inputs.assets, position);
    const Json episode_assets = request["assets"];
    Json last_plan;  // null until a reply is an object
    IssueList issues;
    int attempt = 0;
    for (;; ++attempt) {
        p.ensure_running();
        if (state) state->check();
        Json value = p.call(std::string(STORYBOARD_PROMPT), request, std::string(STORYBOARD_SCHEMA),
                            STORYBOARD_MAX_TOKENS);
        issues.clear();
        if (!value.is_object()) {
            issues.push_back(NOT_AN_OBJECT_ISSUE);
        } else {
            const bool plan_v2 = is_plan_v2(value);
            // A plan is sent back as the model wrote it; any other reply with
            // the stamps and the changes the checks made to it.
            if (plan_v2) {
                last_plan = value;
                value["plan_format"] = 2;
            }
            value["episode"] = episode;
            value["coverage_version"] = 1;
            value["shot_contract_version"] = storyboard_checks::VERSION;
            value["prop_contract_version"] = storyboard_checks::PROP_VERSION;
            bool checked = false;
            try {
                std::optional<std::pair<int, int>> allowed;
                if (plan_v2) allowed = compile_plan(p, script, value, episode_assets, episode);
                _validate_storyboard(p, value, episode, &script, allowed);
                checked = true;
            } catch (const std::invalid_argument& e) {
                issues.push_back(e.what());
            } catch (const Json::exception&) {
                // A field of the reply holds a value of the wrong JSON type.
                issues.push_back("分镜 JSON 的字段类型不符合结构提示，请按结构提示输出完整的分镜计划");
            }
            if (checked) {
                try {
                    storyboard_checks::carry_offscreen_props(value);
                    continuity::repair_storyboard_coverage(script, value);
                    issues = continuity::audit_storyboard_coverage(script, value).issues;
                    for (auto& issue : storyboard_checks::audit(script, value, p.cfg.speech_rate))
                        issues.push_back(std::move(issue));
                } catch (const Json::exception&) {
                    issues = {"分镜 JSON 的字段类型不符合结构提示，请按结构提示输出完整的分镜计划"};
                }
            }
            if (!plan_v2) last_plan = value;
            if (checked && issues.empty()) {
                value["source_script_sha256"] = pipeline::_script_fingerprint(script);
                if (storage::replace_if_unchanged(path, seen, json::dump(value))) return value;
                return board_saved_meanwhile(p, episode, script, state);
            }
        }
        if (attempt == 2 || (attempt == 1 && !structural(issues))) break;
        request["storyboard_validation_feedback"] = issues;
        request["previous_storyboard_plan"] = last_plan;
    }
    throw std::invalid_argument("第" + std::to_string(episode) + "集分镜校验失败（已重试" +
                                (attempt == 2 ? "两次" : "一次") + "）：" + text::join(issues, "；"));
}

}  // namespace vantoro::storyboard
