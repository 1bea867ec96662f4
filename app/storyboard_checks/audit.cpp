/*
 * Walks the board's clips in order and gathers issue texts, with the script reduced beforehand to
 * lookups: ledger rows by id and by signature, and places by scene. For each clip, the shot
 * durations are summed into time windows, the strict-only clip checks run, and line_checks then
 * places each dialogue entry in a window and matches it to a ledger row. One Tracker is shared by
 * the whole walk, so a line reused or out of order is noticed across clips, and visiting clips in
 * another order would change the result. The prop audit's issues are appended last.
 */
#include "app/storyboard_checks/audit.h"

#include "app/storyboard_checks/camera.h"
#include "app/storyboard_checks/contract.h"
#include "app/storyboard_checks/props.h"
#include "app/text.h"
#include "app/values.h"

#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace vantoro::storyboard_checks {

namespace {

// Hands back a reference, either to the argument or to one shared empty array, so callers can loop
// without a type test. The audit stores addresses of elements reached through it, which would
// dangle if it returned a copy.
const Json& list_or_empty(const Json& value) {
    static const Json empty = Json::array();
    return value.is_array() ? value : empty;
}

// One shot's span in seconds from the clip's start. The number is the 1-based position in the
// shots list, and shot points into the board, which must stay unchanged while windows are in use.
struct Window {
    std::size_t number;
    double ws;
    double we;
    const Json* shot;
};

// Ledger positions taken so far, over all clips. last_source is the highest of them, not the
// latest, and starts at -1 so that position 0 already counts as later.
struct Tracker {
    std::unordered_set<std::ptrdiff_t> used;
    std::ptrdiff_t last_source = -1;
};

bool lists_text(const Json& list, const std::string& name) {
    if (!list.is_array()) return false;
    for (const auto& v : list) {
        if (v.is_string() && v.get_ref<const std::string&>() == name) return true;
    }
    return false;
}

// Multiplying the second hash by 31 keeps two equal halves from cancelling out under XOR.
struct SigHash {
    std::size_t operator()(const Signature& s) const {
        return std::hash<std::string>()(s.first) ^ (std::hash<std::string>()(s.second) * 31);
    }
};

// Borrows locals of audit by reference and pointer, so it must not outlive that call. by_signature
// is read only for lenient boards, positions only for strict ones.
struct Context {
    bool strict;
    bool has_script;
    const Json& ledger;
    const std::unordered_map<std::string, std::ptrdiff_t>& positions;
    const std::unordered_map<Signature, std::vector<std::ptrdiff_t>, SigHash>* by_signature;
    double rate;
};

// Checks one clip's lines in three steps: timing against the clip and the line before, placement
// in a shot window, then identity against the ledger. A line with bad times still goes through the
// later steps, so one entry can raise several issues.
void line_checks(const Json& clip, const std::string& label, double duration, const std::vector<Window>& windows,
                 const Context& ctx, Tracker& tracker, IssueList& issues) {
    std::optional<double> last_end;
    std::size_t n = 0;
    for (const auto& entry : list_or_empty(field(clip, "dialogue"))) {
        // Counted before any skip, so the number in a message is the entry's place in the list.
        ++n;
        const std::string name = label + "第" + std::to_string(n) + "句";
        const Signature sig = entry.is_object() ? _signature(entry) : Signature();
        if (!entry.is_object() || sig.first.empty() || sig.second.empty()) {
            issues.push_back(name + "缺少说话人或台词");
            continue;
        }
        const double start = _number(field(entry, "start_second"));
        const double end = _number(field(entry, "end_second"));
        // Written as a negated range so that a NaN, which fails every comparison, is also
        // reported.
        if (!(0 <= start && start < end && end <= duration + TOLERANCE)) {
            issues.push_back(name + "的起止时间无效");
        } else {
            // Only lines with valid times take part: if the last valid line ended at 4.0, this one
            // may start no earlier than 4.0 plus the gap, less the tolerance.
            if (last_end && start + TOLERANCE < *last_end + dialogue::LINE_GAP_SECONDS) {
                issues.push_back(name + "与前一句重叠、顺序颠倒或反应间隔不足");
            }
            // Keeps the latest end seen. After a line ending at 5.0 and a nested one ending at
            // 3.0, the next line is still measured from 5.0.
            last_end = last_end ? std::max(end, *last_end) : end;
            if (end - start + TOLERANCE < dialogue::line_seconds(field(entry, "line"), ctx.rate)) {
                issues.push_back(name + "时长不足以按自然语速说完");
            }
        }
        const double shot_no = _number(field(entry, "shot_no"));
        const Window* matching = nullptr;
        for (const auto& w : windows) {
            // The start < end test is repeated because lines with invalid times reach this loop
            // too. With windows 0-3 and 3-6, a line from 1 to 2.5 fits the first; a strict board
            // must also name shot 1 in shot_no.
            if (w.ws - TOLERANCE <= start && start < end && end <= w.we + TOLERANCE &&
                (!ctx.strict || shot_no == static_cast<double>(w.number))) {
                matching = &w;
                break;
            }
        }
        if (matching == nullptr) issues.push_back(name + "跨切点或未完整落在指定镜头");

        // Without a script a lenient board has nothing to match, so its checks end with timing and
        // placement.
        if (!ctx.strict && !ctx.has_script) continue;
        std::ptrdiff_t position = -1;
        if (ctx.strict) {
            auto it = ctx.positions.find(_text(field(entry, "source_line_id")));
            if (it != ctx.positions.end()) position = it->second;
        } else if (auto it = ctx.by_signature->find(sig); it != ctx.by_signature->end()) {
            // Candidates are in ascending ledger order. The first one past last_source is
            // preferred, so a phrase spoken at positions 2 and 7 resolves to 7 once position 4 has
            // been passed.
            const auto& candidates = it->second;
            for (auto c : candidates) {
                if (c > tracker.last_source) {
                    position = c;
                    break;
                }
            }
            // Nothing lies ahead, so take an unused earlier occurrence; it will be reported as out
            // of order rather than as a repeat.
            if (position < 0) {
                for (auto c : candidates) {
                    if (!tracker.used.count(c)) {
                        position = c;
                        break;
                    }
                }
            }
            // Every occurrence is taken. Falling back to the first one makes the check below
            // report a repeat instead of an unknown line.
            if (position < 0) position = candidates.front();
        }
        // The position test must come first, since -1 cast to size_t would index far outside the
        // ledger. The signature test matters for strict boards, where a valid id can carry altered
        // words. A rejected line leaves the tracker untouched.
        if (position < 0 || _signature(ctx.ledger[static_cast<std::size_t>(position)]) != sig) {
            issues.push_back(name + "与锁定剧本的说话人或原文不符");
            continue;
        }
        if (tracker.used.count(position)) {
            issues.push_back(name + "重复使用同一次原剧本台词");
        } else if (position < tracker.last_source) {
            issues.push_back(name + "改变了原剧本的台词顺序");
        }
        tracker.used.insert(position);
        // The maximum keeps one early line from lowering the bar: for positions 5, 2, 4 both 2 and
        // 4 are reported as out of order.
        tracker.last_source = std::max(tracker.last_source, position);
        if (matching != nullptr) {
            const Json& scene = field(*matching->shot, "scene_id");
            // A lenient shot with no scene_id is let through; a strict one is compared even when
            // the id is empty.
            if (ctx.strict || !values::is_empty(scene)) {
                if (_text(scene) != _text(field(ctx.ledger[static_cast<std::size_t>(position)], "scene_id"))) {
                    issues.push_back(name + "出现在错误场次");
                }
            }
        }
        if (ctx.strict && matching != nullptr) {
            const std::string speaker = _text(field(entry, "speaker"));
            // The speaker has to be listed by the shot and by the clip; either list missing or not
            // an array counts as absent.
            if (!lists_text(field(*matching->shot, "characters"), speaker) ||
                !lists_text(field(clip, "characters"), speaker)) {
                issues.push_back(name + "的说话人不在指定镜头画面内");
            }
        }
    }
}

}  // namespace

// The contract stamp alone selects strict mode. A strict board without a script gets an issue of
// its own and the remaining checks still run.
IssueList audit(const Json& script, const Json& board, double rate) {
    IssueList issues;
    const bool strict = is_current_stamp(field(board, "shot_contract_version"), VERSION);
    const bool has_script = script.is_object() && field(script, "scenes").is_array();
    const Json ledger = source_lines(script);
    std::unordered_map<std::string, std::ptrdiff_t> positions;
    std::unordered_map<Signature, std::vector<std::ptrdiff_t>, SigHash> by_signature;
    for (std::size_t i = 0; i < ledger.size(); ++i) {
        // emplace keeps the first row for a repeated id, while the signature lists below keep
        // every row, in ledger order, as line_checks relies on.
        positions.emplace(ledger[i]["source_line_id"].get<std::string>(), static_cast<std::ptrdiff_t>(i));
        by_signature[_signature(ledger[i])].push_back(static_cast<std::ptrdiff_t>(i));
    }
    std::unordered_map<std::string, std::string> places;
    if (has_script) {
        for (const auto& scene : field(script, "scenes")) {
            // Assignment lets the last scene with a given id decide its place.
            if (scene.is_object()) places[_text(field(scene, "scene_id"))] = _text(field(scene, "place"));
        }
    }
    const Context ctx{strict, has_script, ledger, positions, &by_signature, rate};
    if (strict && !has_script) issues.push_back("缺少锁定剧本，无法核对分镜对白和场次");

    std::unordered_set<std::string> clip_ids;
    Tracker tracker;
    const Json* previous_clip = nullptr;
    const Json* previous_shot = nullptr;
    // Empty optional for no shot or an unknown scene. A known scene without a place yields an
    // empty string instead, which is why callers test for both.
    const auto place_of = [&](const Json* shot) -> std::optional<std::string> {
        if (shot == nullptr) return std::nullopt;
        auto it = places.find(_text(field(*shot, "scene_id")));
        if (it == places.end()) return std::nullopt;
        return it->second;
    };

    for (const auto& clip : list_or_empty(field(board, "clips"))) {
        if (!clip.is_object()) continue;
        const std::string id = _text(field(clip, "clip_id"));
        const std::string label = id.empty() ? "片段" : id;
        // The label, not the id, is stored, so clips without an id share one entry; they are
        // reported for the empty id in any case.
        if (strict && (id.empty() || clip_ids.count(label))) issues.push_back(label + "的片段编号为空或重复");
        clip_ids.insert(label);
        if (strict && (_text(field(clip, "continuity_in")).empty() || _text(field(clip, "continuity_out")).empty())) {
            issues.push_back(label + "缺少具体的开场或结束状态");
        }
        const double duration = _number(field(clip, "duration_seconds"));
        std::vector<Window> windows;
        double elapsed = 0.0;
        std::size_t n = 0;
        const Json& shots = list_or_empty(field(clip, "shots"));
        for (const auto& shot : shots) {
            // Non-object shots still advance the number, so shot_no is expected to equal the
            // position in the list. They add no time and get no window.
            ++n;
            if (!shot.is_object()) continue;
            const double we = elapsed + _number(field(shot, "duration_seconds"));
            windows.push_back({n, elapsed, we, &shot});
            if (strict) {
                // Negating we > elapsed catches zero, negative and NaN durations alike. Shots of 3
                // and 4 seconds give the windows 0-3 and 3-7.
                if (!places.count(_text(field(shot, "scene_id"))) || _number(field(shot, "shot_no")) != static_cast<double>(n) ||
                    !(we > elapsed)) {
                    issues.push_back(label + "镜头" + std::to_string(n) + "的场次、编号或时长无效");
                }
                if (n > 1 && _text(field(shot, "transition")).empty()) {
                    issues.push_back(label + "镜头" + std::to_string(n) + "缺少切换依据");
                }
            }
            elapsed = we;
        }
        if (strict) {
            // An ordered set, so the places in the message come out in the same order whatever the
            // order of the shots. Shots with an unknown or empty place are not counted.
            std::set<std::string> clip_places;
            bool unstable = false;
            for (const auto& w : windows) {
                if (auto p = place_of(w.shot); p && !p->empty()) clip_places.insert(*p);
                const std::string movement = _text(field(*w.shot, "movement"));
                if (_CAMERA_UNSTABLE().search(movement) || _CAMERA_EXCESS().search(movement)) unstable = true;
            }
            if (clip_places.size() > 1) {
                issues.push_back(label + "在一个视频片段内跨越多个空间（" +
                                 text::join(std::vector<std::string>(clip_places.begin(), clip_places.end()), "、") +
                                 "）；一个片段只锁定一个实体空间，换地点请移到下一片段并建立到达镜头");
            }
            if (unstable) issues.push_back(label + "仍含手持、环绕或甩镜等不稳定运镜");
            for (const auto& w : windows) {
                const std::string movement = _text(field(*w.shot, "movement"));
                if (!movement.empty() && distinct_camera_moves(movement).size() > 1) {
                    const Json& number = field(*w.shot, "shot_no");
                    issues.push_back(label + "镜头" + (number.is_string() ? number.get<std::string>() : values::to_text(number)) +
                                     "叠加了多个运镜方向，一个镜头只允许一种");
                }
            }
            if (!(std::fabs(elapsed - duration) <= TOLERANCE)) issues.push_back(label + "镜头总时长与片段时长不一致");
            if (previous_clip != nullptr) {
                const Json& join_value = field(clip, "transition_in");
                static const Json no_join = Json::object();
                const Json& join = join_value.is_object() ? join_value : no_join;
                const std::string kind = _text(field(join, "type"));
                const auto previous_place = place_of(previous_shot);
                const auto next_place = windows.empty() ? std::nullopt : place_of(windows.front().shot);
                const std::string previous_state = _text(field(join, "previous_state"));
                // previous_state must repeat the previous clip's continuity_out exactly. The test
                // for an empty text is needed because two missing values would otherwise compare
                // equal.
                if (!is_transition_type(kind) || _text(field(join, "bridge")).empty() || previous_state.empty() ||
                    previous_state != _text(field(*previous_clip, "continuity_out"))) {
                    issues.push_back(label + "缺少可追溯的入段转场，需引用上一段结束状态并写明开场承接");
                } else if (previous_place && next_place && !previous_place->empty() && !next_place->empty() &&
                           *previous_place != *next_place && kind != "space" && kind != "time") {
                    issues.push_back(label + "换地点须说明空间或时间转场");
                }
            }
        }
        // Set only for object clips, so a malformed entry between two clips does not break the
        // comparison. A clip without windows leaves no shot, and the next clip's place comparison
        // is then skipped.
        previous_clip = &clip;
        previous_shot = windows.empty() ? nullptr : windows.back().shot;
        line_checks(clip, label, duration, windows, ctx, tracker, issues);
    }
    for (auto& issue : audit_props(board)) issues.push_back(std::move(issue));
    return issues;
}

}  // namespace vantoro::storyboard_checks
