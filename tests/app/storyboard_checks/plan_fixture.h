// A six-scene episode, its asset library and the storyboard model's plan of
// twelve clips, with the faults the compiler repairs: swapped and wrong-scene
// line references, vague camera notes that the shot texts correct, props
// handed between characters across clips, a holder that is a container.
#pragma once

#include "app/continuity/storyboard_gate.h"
#include "app/quality_gates/static_camera.h"
#include "app/storyboard_checks/audit.h"
#include "app/storyboard_checks/camera.h"
#include "app/storyboard_checks/balancing.h"
#include "app/storyboard_checks/compiler.h"
#include "app/storyboard_checks/contract.h"
#include "app/storyboard_checks/props.h"
#include "app/storyboard_checks/splitting.h"
#include "app/storyboard_checks/static_breaker.h"
#include "app/storyboard_checks/trimming.h"

#include <string>
#include <vector>

namespace vantoro::storyboard_checks::testing {

// Generates a regular script and a matching plan by index arithmetic, breaks the plan at chosen
// places, and runs the storyboard chain over it. The two tables feed script and plan alike, so an
// id computed from scene and line number equals the one the ledger counts. Six scenes of seven
// lines give 42 ids, and two clips per scene give twelve clips. The chain edits the board in place
// and returns at the first stage that reports issues; only a board that gets past them all reaches
// the final audit.
inline const char* const PLAN_SCENES[6][3] = {
    // scene id, place, speakers "甲|乙"
    {"S1", "书房", "林晚|周叙"}, {"S2", "书房", "林晚|周叙"}, {"S3", "客厅", "陈默|苏禾"},
    {"S4", "客厅", "陈默|林晚"}, {"S5", "走廊", "苏禾|周叙"},   {"S6", "天台", "林晚|陈默"},
};

// The same seven texts serve all scenes, and S1 and S2 also share their speakers. D0001 and D0008
// thus agree in speaker and text, and only the id tells them apart.
inline const char* const PLAN_LINES[7] = {"账目从哪天开始不对", "你先把门关上再说", "这笔钱不是我拿的", "那签字又是谁的",
                                          "我要看原始凭证", "明天一早去银行", "今晚谁也别走"};

// Splits at the ASCII bar, which cannot occur inside a UTF-8 character. Each entry needs one:
// without it npos + 1 wraps to 0 and both names would be the whole string.
inline std::pair<std::string, std::string> plan_speakers(int scene) {
    const std::string both = PLAN_SCENES[scene][2];
    const auto bar = both.find('|');
    return {both.substr(0, bar), both.substr(bar + 1)};
}

inline Json plan_script() {
    Json scenes = Json::array();
    for (int s = 0; s < 6; ++s) {
        const auto [a, b] = plan_speakers(s);
        Json lines = Json::array();
        for (int i = 0; i < 7; ++i) {
            // Even lines go to the first speaker, so he or she has four of the seven and also the
            // last one, the only line with a delivery.
            lines.push_back({{"speaker", i % 2 == 0 ? a : b}, {"line", PLAN_LINES[i]}, {"delivery", i == 6 ? "压低声音" : ""}});
        }
        scenes.push_back({{"scene_id", PLAN_SCENES[s][0]}, {"place", PLAN_SCENES[s][1]}, {"characters", {a, b}},
                          {"dialogue", std::move(lines)}});
    }
    return {{"title", "账本"}, {"scenes", std::move(scenes)}};
}

inline Json plan_library() {
    // The aliases 晚晚, 老周 and 黑账本 are used by the plan's prop cues, so they must stay resolvable
    // here. 走廊, the place of S5, has no location entry.
    return Json::parse(R"({
      "characters": [{"id": "lin", "name": "林晚", "aliases": ["晚晚"]}, {"id": "zhou", "name": "周叙", "aliases": ["老周"]},
                     {"id": "chen", "name": "陈默"}, {"id": "su", "name": "苏禾"}],
      "locations": [{"id": "study", "name": "书房"}, {"id": "hall", "name": "客厅"}, {"id": "roof", "name": "天台"}],
      "props": [{"id": "ledger", "name": "账本", "aliases": ["黑账本"]}, {"id": "safe", "name": "保险箱"},
                {"id": "key", "name": "钥匙"}]})");
}

inline std::string ledger_ref(int scene, int line) {
    std::string digits = std::to_string(scene * 7 + line + 1);
    return "D" + std::string(4 - digits.size(), '0') + digits;
}

// A null holder means that nobody holds the prop and only the location counts.
inline Json plan_pos(const Json& holder, const std::string& location) { return {{"holder", holder}, {"location", location}}; }

// The model's plan: clip 2s-1 holds lines 0-3 of scene s on two shots, clip 2s lines 4-6.
inline Json episode_plan(bool all_static = false) {
    Json clips = Json::array();
    for (int s = 0; s < 6; ++s) {
        const auto [a, b] = plan_speakers(s);
        for (int half = 0; half < 2; ++half) {
            const int c = s * 2 + half + 1;
            std::string id = std::to_string(c);
            // Pads to two digits; min() keeps the unsigned subtraction from wrapping if the number
            // ever has three.
            id = "E03_C" + std::string(2 - std::min<std::size_t>(2, id.size()), '0') + id;
            const int first = half == 0 ? 0 : 4;
            const int last = half == 0 ? 3 : 6;
            Json shots = Json::array();
            for (int k = 0; k < 2; ++k) {
                Json spoken = Json::array();
                for (int i = first + k * 2; i <= std::min(last, first + k * 2 + 1); ++i) {
                    spoken.push_back({{"id", ledger_ref(s, i)}, {"delivery", ""}});
                }
                shots.push_back({{"scene_id", PLAN_SCENES[s][0]}, {"characters", {a, b}}, {"duration_seconds", 6},
                                 {"framing", "中景"}, {"movement", all_static ? "" : (k == 0 ? "缓推" : "横移")},
                                 {"composition", "三分构图"}, {"action", k == 0 ? a + "看向" + b : "镜头右移跟着" + b},
                                 {"description_en", "two people talk"}, {"lighting", "暖光"},
                                 {"transition", k == 0 ? "门响一声" : "视线切过去"}, {"time_jump", false},
                                 {"match_previous", false}, {"payoff_refs", Json::array()}, {"spoken", std::move(spoken)},
                                 {"prop_cues", Json::array()}});
            }
            // The usual action of shot 2 names a camera move, from which the compiler would derive
            // a movement. An all-static plan must not contain that hint.
            if (all_static) shots[1]["action"] = b + "回头";
            clips.push_back({{"clip_id", id}, {"duration_seconds", 12}, {"scene", PLAN_SCENES[s][1]},
                             {"dramatic_purpose", "对质"}, {"characters", {a, b}},
                             {"spatial_anchor", std::string(PLAN_SCENES[s][1]) + "东墙"},
                             {"spatial_anchor_en", "east wall"}, {"continuity_in", "两人对坐"},
                             {"camera_plan", {{"lens", "50mm"}, {"motion_budget", "free"}}}, {"shots", std::move(shots)},
                             {"sound", Json::array()}, {"video_prompt", "两人在" + std::string(PLAN_SCENES[s][1]) + "对质"},
                             {"continuity_out", "第" + std::to_string(c) + "段结束时两人站定"}});
        }
    }
    // Swapped references on the first shot; a line of scene 1 placed on a shot of scene 2.
    std::swap(clips[0]["shots"][0]["spoken"][0], clips[0]["shots"][0]["spoken"][1]);
    // Copied before its shot is emptied, then added to a shot of S2, so the reference exists once
    // but in the wrong scene.
    Json stray = clips[1]["shots"][1]["spoken"][0];  // D0007, the last line of S1
    clips[1]["shots"][1]["spoken"] = Json::array();
    clips[2]["shots"][0]["spoken"].push_back(stray);
    // 账本: held by 林晚 (alias), handed to 周叙 in clip 2, seen again in clip 4.
    clips[0]["shots"][0]["prop_cues"].push_back({{"prop", "黑账本"}, {"initial", plan_pos("晚晚", "书桌")}, {"action", "林晚翻开账本"}});
    // 周叙 is left out of the cast although he speaks D0006 on this shot and receives the ledger.
    // The audit reports speakers outside the frame, so the chain has to settle this first.
    clips[1]["shots"][0]["characters"] = {"林晚"};
    // The opening place 别处 contradicts 书桌 from clip 1; the audit wants an opening equal to the
    // last end state.
    clips[1]["shots"][0]["prop_cues"].push_back(
        {{"prop", "账本"}, {"initial", plan_pos("林晚", "别处")}, {"move_to", plan_pos("老周", "书桌")}, {"action", "林晚把账本递给周叙"}});
    clips[3]["shots"][1]["prop_cues"].push_back({{"prop", "账本"}, {"initial", plan_pos(nullptr, "地上")}, {"action", "周叙按住账本"}});
    // 钥匙 in the safe, then taken out by 陈默.
    clips[4]["shots"][0]["prop_cues"].push_back({{"prop", "钥匙"}, {"initial", plan_pos("保险箱", "客厅")}, {"action", ""}});
    // Gives no initial state, so the opening has to come from what clip 5 recorded for the key.
    clips[5]["shots"][1]["prop_cues"].push_back(
        {{"prop", "钥匙"}, {"move_to", plan_pos("陈默", "客厅")}, {"action", "陈默取出钥匙"}});
    return {{"episode", 3}, {"title", "账本"}, {"plan_format", "2"}, {"clips", std::move(clips)},
            {"episode_continuity_out", Json::object()}, {"audit_notes", Json::array()}};
}

// The storyboard stage's chain for one attempt; returns every issue met.
inline IssueList run_storyboard_chain(const Json& script, Json& board, const Json& assets) {
    board["episode"] = 3;
    board["coverage_version"] = 1;
    board["shot_contract_version"] = VERSION;
    board["prop_contract_version"] = PROP_VERSION;
    // Replaces the string "2" of the plan with an integer before compiling.
    board["plan_format"] = 2;
    IssueList issues = compile_shot_plan(script, board, assets);
    if (!issues.empty()) return issues;
    // Must come before the static-camera gate, which then judges a board where an all-static plan
    // already has its one moving shot.
    ensure_dynamic_camera(board["clips"]);
    issues = quality_gates::static_camera_issues(board);
    if (!issues.empty()) return issues;
    const Sources sources(source_lines(script));
    balance_clip_dialogue(sources, board, 3.2, 15);
    std::vector<std::string> notes = split_overflow_clips(sources, board, 3.2, 15, dialogue::repair_clip_ceiling(15));
    for (auto& n : trim_overflow_dialogue(sources, board, 3.2, 15)) notes.push_back(std::move(n));
    for (auto& n : notes) board["audit_notes"].push_back(std::move(n));
    try {
        // Counted after splitting, which can add clips, so the gate is given the final number.
        const std::int64_t n = static_cast<std::int64_t>(board["clips"].size());
        // The upper bound is never below n: twelve clips give the range 4 to 12, five clips 4 to
        // 8. Only too few clips can violate it.
        continuity::validate_storyboard(board, 3, n, 15,
                                        {.script = &script, .clip_count_range = std::pair<std::int64_t, std::int64_t>{4, std::max<std::int64_t>(8, n)}});
    } catch (const continuity::GateError& e) {
        // This gate reports by throwing, so its message is turned into a one-entry list like the
        // results of the other stages.
        return {e.what()};
    }
    // Done before the audit, which checks prop states from shot to shot and would judge the board
    // without the carried ones.
    carry_offscreen_props(board);
    return audit(script, board);
}

}  // namespace vantoro::storyboard_checks::testing
