/*
 * Walks a storyboard clip by clip and raises at the first fault: the clip count, then for each
 * clip its required fields, its shots, its dialogue timing and its length. The board's contract
 * stamp and the presence of a script choose which dialogue planner runs. That planner changes the
 * clip, and the length checks read what it left behind, so the two steps cannot be swapped. The
 * clip lengths add up to the episode length, written back at the end only when a script was given.
 */
#include "app/continuity/storyboard_gate.h"
#include "app/json.h"

#include "app/dialogue/issues.h"
#include "app/dialogue/placement.h"
#include "app/storyboard_checks/contract.h"
#include "app/storyboard_checks/ledger.h"
#include "app/storyboard_checks/timing_plan.h"
#include "app/text.h"
#include "app/values.h"

#include <cmath>
#include <limits>
#include <string>

namespace vantoro::continuity {

namespace {

[[noreturn]] void fail(const std::string& message) { throw GateError(message); }

// A length read as a number: a number itself, true 1, a text holding a
// decimal number; empty values give `fallback`; anything else is no number.
double length_of(const Json* value, double fallback) {
    if (value == nullptr || values::is_empty(*value)) return fallback;
    if (value->is_boolean()) return 1.0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return storyboard_checks::_number_text(value->get_ref<const std::string&>());
    // NaN stands for "no number" and is caught by the isfinite tests of the caller, so a list or
    // an object never passes as a length of 0.
    return std::numeric_limits<double>::quiet_NaN();
}

using json::member;

std::size_t count_of(const Json* clips) {
    if (clips == nullptr || values::is_empty(*clips)) return 0;
    if (clips->is_array() || clips->is_object()) return clips->size();
    // The result for a value that is not an array serves the failure text only: a text of 12
    // characters reports 12 but is still refused, because the caller also asks for an array.
    if (clips->is_string()) return text::cp_length(clips->get_ref<const std::string&>());
    return 0;  // a non-zero number or true: nothing to count
}

}  // namespace

void validate_storyboard(Json& board, std::int64_t episode, std::int64_t clip_count, int clip_seconds,
                         const StoryboardGateOptions& options) {
    const std::string ep = "第" + std::to_string(episode) + "集";
    const Json* clips_value = member(board, "clips");
    const std::size_t count = count_of(clips_value);
    const bool is_list = clips_value != nullptr && clips_value->is_array();
    if (!options.clip_count_range) {
        if (!is_list || static_cast<std::int64_t>(count) != clip_count) {
            fail(ep + "片段数错误：期望" + std::to_string(clip_count) + "，得到" + std::to_string(count));
        }
    } else {
        const auto [low, high] = *options.clip_count_range;
        const auto n = static_cast<std::int64_t>(count);
        // Both ends of the range are allowed: with 6 to 8, counts of 6 and 8 pass.
        if (!is_list || n < low || n > high) {
            fail(ep + "片段数错误：需在" + std::to_string(low) + "-" + std::to_string(high) + "段之间，得到" +
                 std::to_string(count) + "段");
        }
    }

    // A named null, so that the reference below has something to bind to for the whole call when
    // no script is given.
    const Json null_script;
    const Json& script = options.script != nullptr ? *options.script : null_script;
    const storyboard_checks::Sources sources(storyboard_checks::source_lines(script));
    const bool current = storyboard_checks::is_current_stamp(storyboard_checks::field(board, "shot_contract_version"),
                                                             storyboard_checks::VERSION);
    // The ledger planner needs both a current stamp and a script to take lines from. A current
    // board without a script goes to the other planner with style checks off; a board with another
    // stamp goes there with them on.
    const bool ledger_path = current && options.script != nullptr && !options.script->is_null();
    const bool style_checks = !current;
    const auto [floor_s, ceiling_s] = dialogue::clip_range(clip_seconds);

    // The count check has proved that this is an array, so the lookup cannot create a new key.
    Json& clips = board["clips"];
    double total = 0.0;
    bool whole_total = true;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::string prefix = ep + "片段" + std::to_string(i + 1);
        Json& clip = clips[i];
        if (!clip.is_object()) fail(prefix + "格式错误");
        for (const char* key : {"spatial_anchor", "continuity_in", "continuity_out", "video_prompt"}) {
            const Json* value = member(clip, key);
            if (value == nullptr || !filled(*value)) fail(prefix + "缺少" + key);
        }
        const Json* shots = member(clip, "shots");
        if (shots == nullptr || !shots->is_array() || shots->empty()) fail(prefix + "至少需要一个有效镜头");
        for (std::size_t s = 0; s < shots->size(); ++s) {
            const Json& shot = (*shots)[s];
            const Json* action = member(shot, "action");
            const Json* composition = member(shot, "composition");
            if (!shot.is_object() || action == nullptr || !filled(*action) || composition == nullptr ||
                !filled(*composition)) {
                fail(prefix + "镜头" + std::to_string(s + 1) + "缺少动作或构图");
            }
        }

        dialogue::IssueList issues;
        if (ledger_path) {
            issues = storyboard_checks::plan_clip_dialogue(clip, sources, options.rate, clip_seconds);
        } else {
            try {
                issues = dialogue::place_clip_dialogue(
                    clip, {.rate = options.rate, .max_chars = options.max_chars, .clip_seconds = clip_seconds,
                           .style_checks = style_checks});
            } catch (const dialogue::DialogueValueError& e) {
                fail(prefix + e.what());
            }
        }
        if (!issues.empty()) fail(prefix + join_first(issues, 3));

        // Looked up after the dialogue step, which may have rewritten the clip; an earlier pointer
        // could be stale.
        const Json* stored = member(clip, "duration_seconds");
        // A clip without a length is measured as clip_seconds: at 10, its shots must add up to
        // between 9.5 and 10.5.
        const double d = length_of(stored, clip_seconds);
        double sum = 0.0;
        for (const auto& shot : clip["shots"]) {
            if (!shot.is_object()) continue;
            // A shot without a length adds 0, so the gap shows up in the sum below.
            const double seconds = length_of(member(shot, "duration_seconds"), 0.0);
            if (!std::isfinite(seconds)) fail(prefix + "镜头时长总和不等于片段时长");
            sum += seconds;
        }
        // A length that is no number skips this test and fails in the next one, whose message can
        // show the stored value.
        if (std::isfinite(d) && std::fabs(sum - d) > 0.5) fail(prefix + "镜头时长总和不等于片段时长");
        if (!std::isfinite(d) || d < floor_s - 0.5 || d > ceiling_s + 0.5) {
            const std::string shown = std::isfinite(d) ? values::g_format(d)
                                      : stored != nullptr && stored->is_string() ? stored->get<std::string>()
                                      : stored != nullptr ? values::to_text(*stored)
                                                          : values::g_format(d);
            fail(prefix + "时长" + shown + "秒不在" + std::to_string(floor_s) + "-" + std::to_string(ceiling_s) +
                 "秒范围内");
        }
        total += d;
        // One length stored as a fraction or a text makes the episode length a floating value: 10
        // and 12 give the integer 22, 10 and 12.5 give 22.5. An absent length does not, since its
        // fallback is a whole number.
        if (!(stored == nullptr || values::is_empty(*stored) || stored->is_number_integer())) whole_total = false;
    }
    if (options.script != nullptr && !options.script->is_null()) {
        if (whole_total) {
            board["duration_seconds"] = static_cast<std::int64_t>(std::llround(total));
        } else {
            board["duration_seconds"] = total;
        }
    }
}

}  // namespace vantoro::continuity
