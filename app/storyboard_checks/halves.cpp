/*
 * Builds a new clip from a range of a parent clip's shots, and words the Chinese sentences that
 * describe a cut. The slice recomputes what depends on its shots (duration, props, camera moves)
 * and copies the rest from the parent. Both sentence builders shorten a shot's action through the
 * same clause helper, so the end of one half and the start of the next can quote the same words.
 */
#include "app/storyboard_checks/halves.h"

#include "app/text.h"
#include "app/values.h"

#include <algorithm>

namespace vantoro::storyboard_checks {

namespace {

// The ASCII full stop is left out, so a number such as 2.5 is not split.
bool is_clause_mark(char32_t c) {
    return c == U'，' || c == U'。' || c == U'；' || c == U'、' || c == U',' || c == U';';
}

bool is_tail_mark(char32_t c) { return c == U'，' || c == U'。' || c == U'；' || c == U'、' || c == U' '; }

// Truth of a stored flag value as the language of the records reads it.
bool truthy(const Json& value) { return !values::is_empty(value) && !(value.is_number_float() && value.get<double>() == 0); }

}  // namespace

std::string _action_clause(std::string_view action, std::size_t limit) {
    // Works on code points, so `limit` counts characters and a cut never lands inside a UTF-8
    // sequence.
    const std::u32string cps = text::to_u32(action);
    const auto cut = std::find_if(cps.begin(), cps.end(), is_clause_mark);
    const std::string first = text::trim(text::from_u32(std::u32string(cps.begin(), cut)));
    const std::size_t len = text::cp_length(first);
    // "他推开门，走进房间" gives "他推开门". An empty first clause, or one above `limit`, falls through to the
    // plain cut of the whole text.
    if (len >= 1 && len <= limit) return first;
    std::u32string head = cps.substr(0, std::min(limit, cps.size()));
    while (!head.empty() && is_tail_mark(head.back())) head.pop_back();
    return text::from_u32(head);
}

std::string _closing_state(const Json& shot, const std::string& fallback) {
    const std::string action = _text(field(shot, "action"));
    if (action.empty()) return fallback;
    std::vector<std::string> names;
    const Json& cast = field(shot, "characters");
    if (cast.is_array()) {
        for (const auto& name : cast) {
            std::string t = _text(name);
            if (!t.empty()) names.push_back(std::move(t));
        }
    }
    // With the cast 甲 and 乙 and the action "放下杯子，转身", the result is "甲、乙刚做完放下杯子，站位和道具状态都没变".
    const std::string digest = _action_clause(action);
    if (!names.empty()) return text::join(names, "、") + "刚做完" + digest + "，站位和道具状态都没变";
    return "画面刚做完" + digest + "，站位和道具状态都没变";
}

std::string _bridge_from(const Json& shot, const std::string& /*state*/) {
    const std::string action = _text(field(shot, "action"));
    const std::string tail = action.empty() ? "接着上一镜的动作落点往下走" : "接着" + _action_clause(action) + "往下走";
    return "同一空间同一轴线，" + tail + "，人物站位和道具状态不变，硬切后动作继续";
}

Json _clip_props(const Json& shots, std::size_t start, std::size_t stop) {
    Json names = Json::array();
    if (!shots.is_array()) return names;
    // Clamps the default `stop`, the largest size_t, to the list; a `start` at or past the end
    // gives an empty result.
    stop = std::min(stop, shots.size());
    std::vector<std::string> seen;
    for (std::size_t i = start; i < stop; ++i) {
        const Json& rows = field(shots[i], "prop_states");
        if (!rows.is_array()) continue;
        for (const auto& row : rows) {
            if (!row.is_object()) continue;
            std::string name = _text(field(row, "prop"));
            if (name.empty() || std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            seen.push_back(name);
            names.push_back(std::move(name));
        }
    }
    return names;
}

// The parent stays untouched. Keys not rebuilt below, such as `transition_in`, arrive exactly as
// the parent has them.
Json _clip_slice(const Json& clip, std::size_t start, std::size_t stop, const std::vector<const Json*>& lines) {
    Json half = Json::object();
    for (auto it = clip.begin(); it != clip.end(); ++it) {
        if (it.key() == "shots" || it.key() == "dialogue") continue;
        half[it.key()] = it.value();
    }
    const Json& parent_shots = field(clip, "shots");
    Json shots = Json::array();
    if (parent_shots.is_array()) {
        for (std::size_t i = start; i < std::min(stop, parent_shots.size()); ++i) shots.push_back(parent_shots[i]);
    }
    Json dialogue = Json::array();
    for (const Json* line : lines) dialogue.push_back(*line);
    double total = 0.0;
    for (const auto& shot : shots) total += _number(field(shot, "duration_seconds"));
    // Must come before `shots` is moved into the half.
    Json props = _clip_props(shots);
    half["shots"] = std::move(shots);
    half["dialogue"] = std::move(dialogue);
    // Rounding removes the noise of binary sums: 0.1 + 0.2 is stored as 0.3.
    half["duration_seconds"] = values::round_half_even(total, 2);
    half["props"] = std::move(props);

    auto plan = half.find("camera_plan");
    if (plan != half.end() && plan->is_object()) {
        const Json& parent_plan = field(clip, "camera_plan");
        const Json& moves = field(parent_plan, "shot_moves");
        // Moves are matched to shots by index, which works only with one move per parent shot.
        // With any other count the half keeps the full list.
        if (moves.is_array() && parent_shots.is_array() && moves.size() == parent_shots.size()) {
            Json part = Json::array();
            for (std::size_t i = start; i < std::min(stop, moves.size()); ++i) part.push_back(moves[i]);
            (*plan)["shot_moves"] = std::move(part);
        }
        // A half that starts after the first shot continues from the other half by definition; one
        // starting at 0 keeps the parent's flag.
        const bool carried = truthy(field(*plan, "continue_from_previous"));
        (*plan)["continue_from_previous"] = carried || start > 0;
    }
    return half;
}

}  // namespace vantoro::storyboard_checks
