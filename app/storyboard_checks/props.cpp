/*
 * Completes and audits the prop rows of a storyboard. carry_offscreen_props walks clips and shots
 * in order, remembers the last valid place of each prop across clips, and adds hidden rows where a
 * shot is silent about a registered prop. audit_props walks the same order with its own memory of
 * end states and only reports. Both take a clip's names from prop_names and read places through
 * _prop_position, so they agree on which positions are readable.
 */
#include "app/storyboard_checks/props.h"

#include "app/storyboard_checks/contract.h"
#include "app/storyboard_checks/prop_directions.h"
#include "app/values.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vantoro::storyboard_checks {

namespace {

// When the value is an array the result refers to the argument itself, so the argument must
// outlive it. The empty array is static and can be referred to at any time.
const Json& list_or_empty(const Json& value) {
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

// Registered prop names of a clip, sorted by code point (UTF-8 byte order is code point order).
std::set<std::string> prop_names(const Json& clip) {
    std::set<std::string> names;
    for (const auto& p : list_or_empty(field(clip, "props"))) {
        std::string name = _text(p);
        if (!name.empty()) names.insert(std::move(name));
    }
    return names;
}

// Two empty places are not the same: an unreadable position matches nothing, so it always breaks a
// chain of moves.
bool same(const std::optional<PropPlace>& a, const std::optional<PropPlace>& b) { return a && b && *a == *b; }

bool visible_false(const Json& row) { return field(row, "visible").is_boolean() && !field(row, "visible").get<bool>(); }

}  // namespace

void carry_offscreen_props(Json& board) {
    if (!board.is_object()) return;
    auto clips_it = board.find("clips");
    if (clips_it == board.end() || !clips_it->is_array()) return;
    std::unordered_map<std::string, PropPlace> carried;
    for (auto& clip : *clips_it) {
        if (!clip.is_object()) continue;
        const std::set<std::string> names = prop_names(clip);
        auto shots_it = clip.find("shots");
        if (shots_it == clip.end() || !shots_it->is_array()) continue;
        Json& shots = *shots_it;
        // The out parameters mean something only when this returns true; name is already
        // overwritten when a later test fails. The name must be registered in the current clip,
        // not just anywhere in the board.
        const auto valid = [&](const Json& row, std::string& name, PropPlace& start, PropPlace& end) {
            if (!row.is_object()) return false;
            name = _text(field(row, "prop"));
            if (!names.count(name)) return false;
            auto s = _prop_position(field(row, "start"));
            auto e = _prop_position(field(row, "end"));
            if (!s || !e) return false;
            start = *s;
            end = *e;
            return true;
        };
        // Earliest valid start of each prop in this clip; emplace keeps the first one found. It
        // serves shots that come before the prop's first mention: if the knife is first stated in
        // shot 3, starting on the table, shots 1 and 2 get hidden rows on the table and shot 3
        // then opens without a jump.
        std::unordered_map<std::string, PropPlace> first;
        for (const auto& shot : shots) {
            const Json& rows = field(shot, "prop_states");
            if (!rows.is_array()) continue;
            for (const auto& row : rows) {
                std::string name;
                PropPlace start, end;
                if (valid(row, name, start, end)) first.emplace(name, start);
            }
        }
        for (auto& shot : shots) {
            if (!shot.is_object()) continue;
            auto rows_it = shot.find("prop_states");
            if (rows_it != shot.end() && !rows_it->is_array()) continue;
            // Work on a copy and store it only if a row was added, so a shot that needs nothing
            // does not gain an empty "prop_states".
            Json rows = rows_it == shot.end() ? Json::array() : *rows_it;
            std::unordered_set<std::string> present;
            for (const auto& row : rows) {
                // A name counts as present even when its row has unreadable positions. Adding a
                // row for it would only make a duplicate, which audit_props reports.
                if (row.is_object()) present.insert(_text(field(row, "prop")));
            }
            bool appended = false;
            for (const auto& name : names) {
                if (present.count(name)) continue;
                const PropPlace* state = nullptr;
                // The last known end, possibly from an earlier clip, wins over this clip's first
                // start, which is only the fallback.
                if (auto c = carried.find(name); c != carried.end()) {
                    state = &c->second;
                } else if (auto f = first.find(name); f != first.end()) {
                    state = &f->second;
                }
                // No valid row for the prop in this clip and none carried from before: no place is
                // invented, and the shot stays without a row.
                if (state == nullptr) continue;
                Json row = Json::object();
                row["prop"] = name;
                row["visible"] = false;
                row["start"] = position_json(*state);
                // Start and end are equal because a prop that is out of the picture does not move.
                row["end"] = position_json(*state);
                rows.push_back(std::move(row));
                appended = true;
            }
            // Runs after the additions, so stated and added rows both feed the next shot. If a
            // name has several valid rows, the last one wins.
            for (const auto& row : rows) {
                std::string name;
                PropPlace start, end;
                if (valid(row, name, start, end)) carried[name] = end;
            }
            if (appended) shot["prop_states"] = std::move(rows);
        }
    }
}

IssueList audit_props(const Json& board) {
    IssueList issues;
    const Json& clips = list_or_empty(field(board, "clips"));
    // Without the current version stamp there is no row-by-row check. The board gets a single
    // issue if some clip has props, and none otherwise.
    if (!is_current_stamp(field(board, "prop_contract_version"), PROP_VERSION)) {
        for (const auto& clip : clips) {
            if (clip.is_object() && !values::is_empty(field(clip, "props"))) {
                return {"旧分镜缺少关键道具的持有与位置记录，请重生分镜"};
            }
        }
        return issues;
    }
    // End state of each prop's latest readable row. It lives outside the clip loop, so a prop must
    // open a clip where an earlier clip left it.
    std::unordered_map<std::string, PropPlace> last;
    for (const auto& clip : clips) {
        if (!clip.is_object()) continue;
        const std::set<std::string> expected = prop_names(clip);
        std::string clip_label = _text(field(clip, "clip_id"));
        if (clip_label.empty()) clip_label = "片段";
        std::size_t number = 0;
        for (const auto& shot : list_or_empty(field(clip, "shots"))) {
            // Counted before the type check, so labels follow list positions: if entry 2 is not an
            // object, the next shot is still number 3.
            ++number;
            if (!shot.is_object()) continue;
            const std::string label = clip_label + "镜头" + std::to_string(number);
            const Json& characters = list_or_empty(field(shot, "characters"));
            const auto in_frame = [&](const std::string& name) {
                return std::any_of(characters.begin(), characters.end(),
                                   [&](const Json& c) { return c.is_string() && c.get_ref<const std::string&>() == name; });
            };
            // A change of place under the same holder needs nobody in frame. Otherwise each named
            // side must be listed in the shot's characters, while nobody asks for nothing: a prop
            // picked up from a table needs only the person taking it.
            const auto handover_ok = [&](const PropPlace& a, const PropPlace& b) {
                if (a.holder == b.holder) return true;
                return (!a.holder || in_frame(*a.holder)) && (!b.holder || in_frame(*b.holder));
            };
            auto rows_it = shot.find("prop_states");
            if (rows_it != shot.end() && !rows_it->is_array()) {
                issues.push_back(label + "的道具状态格式无效");
                // Also skips the check for missing props below, so a malformed list gives one
                // issue and not one more per prop.
                continue;
            }
            std::set<std::string> seen;
            if (rows_it != shot.end()) {
                for (const auto& row : *rows_it) {
                    const std::string prop = row.is_object() ? _text(field(row, "prop")) : std::string();
                    if (!expected.count(prop) || seen.count(prop)) {
                        issues.push_back(label + "的道具「" + prop + "」未登记或重复");
                        continue;
                    }
                    // Marked before the positions are read, so a row with a bad position is not
                    // reported a second time as missing.
                    seen.insert(prop);
                    const std::string tag = label + "道具「" + prop + "」";
                    const auto start = _prop_position(field(row, "start"));
                    const auto end = _prop_position(field(row, "end"));
                    if (!start || !end) {
                        issues.push_back(tag + "缺有效的起止持有人或位置");
                        continue;
                    }
                    // The first readable row of a prop has nothing to compare with. After an
                    // unreadable row the comparison reaches back to the last readable end.
                    if (auto it = last.find(prop); it != last.end() && !(it->second == *start)) {
                        issues.push_back(tag + "开场的持有人或位置与上一次结束状态不一致");
                    }
                    if (!(*start == *end) && (_text(field(row, "action")).empty() || visible_false(row))) {
                        issues.push_back(tag + "状态改变却没有可见动作");
                    }
                    const Json& moves = field(row, "moves");
                    if (!moves.is_null() && !moves.is_array()) {
                        issues.push_back(tag + "的镜内移动格式无效");
                    } else if (moves.is_array() && !moves.empty()) {
                        // The moves must form a chain from the row's start to its end. With start
                        // A and end C, the moves A to B and B to C pass; if the second move
                        // declares A as its start, it is reported and the walk stops there.
                        std::optional<PropPlace> move_start = start;
                        for (const auto& move : moves) {
                            const auto move_end =
                                move.is_object() ? _prop_position(field(move, "end")) : std::optional<PropPlace>();
                            const auto declared = move.is_object() ? _prop_position(field(move, "start"))
                                                                   : std::optional<PropPlace>();
                            if (!move_end || !same(declared, move_start) || _text(field(move, "action")).empty() ||
                                visible_false(row)) {
                                issues.push_back(tag + "的镜内移动缺少连续状态或可见动作");
                                break;
                            }
                            // Handovers are judged move by move, because the row's start and end
                            // alone would hide someone who held the prop in between.
                            if (!handover_ok(*move_start, *move_end)) issues.push_back(tag + "的交接双方未同时入镜");
                            move_start = move_end;
                        }
                        if (!same(move_start, end)) issues.push_back(tag + "最后一次移动与结束状态不一致");
                    } else if (!handover_ok(*start, *end)) {
                        issues.push_back(tag + "的交接双方未同时入镜");
                    }
                    // Stored even when the row had issues, so the next shot is compared with what
                    // this row states and one break is not repeated down the episode.
                    last[prop] = *end;
                }
            }
            // Also covers a shot with no "prop_states" key: every registered prop of the clip is
            // then reported.
            for (const auto& name : expected) {
                if (!seen.count(name)) issues.push_back(label + "缺少道具「" + name + "」的起止状态");
            }
        }
    }
    return issues;
}

}  // namespace vantoro::storyboard_checks
