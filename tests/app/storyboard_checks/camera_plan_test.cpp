// The camera plan normaliser and the all-static breaker.
#include "app/json.h"
#include "app/storyboard_checks/camera.h"
#include "app/storyboard_checks/camera_plan.h"
#include "app/storyboard_checks/contract.h"
#include "app/storyboard_checks/static_breaker.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard_checks {
namespace {

// Runs two steps that rewrite a board's camera data in place: the normaliser, which turns free
// movement texts into stored ones and fills each clip's camera plan, and the breaker, which gives
// one shot a move when the whole board is static. Both keep the movement text, the plan's list of
// moves and the repair records in agreement, and both must leave an already treated board stable
// on a second run. The last test fixes the version stamp, the transition types and the tolerance
// that the strict checks rest on.
Json clip_with(Json shots, Json extra = Json::object()) {
    Json clip = std::move(extra);
    clip["shots"] = std::move(shots);
    return clip;
}

TEST(CameraPlan, MovesRepairsAndPlanFields) {
    // S1 and S2 have the same place and therefore share one locked anchor. S3 has an empty place
    // and is kept apart under its own scene.
    const Json places = {{"S1", "客厅"}, {"S2", "客厅"}, {"S3", ""}};
    // Positions matter here: the string at index 0 is skipped but keeps its slot, so the first
    // real clip is clips[1].
    Json clips = Json::array({
        "not a clip",
        clip_with(Json::array({Json{{"scene_id", "S1"}, {"movement", "横移"}, {"action", "镜头右移跟着她"}},
                               "not a shot",
                               Json{{"scene_id", "S1"}, {"movement", "手持跟拍"}, {"action", "镜头推近"}},
                               Json{{"scene_id", "S1"}}}),
                  {{"spatial_anchor", "  客厅东墙  "},
                   {"camera_plan", {{"lens", "50mm"}, {"motion_budget", "free"}, {"axis", " "}, {"extra", 1}}}}),
        clip_with(Json::array({Json{{"scene_id", "S2"}, {"movement", "pan"}}}),
                  {{"spatial_anchor", "别处"}, {"spatial_anchor_en", "east wall"}, {"camera_plan", "text"}}),
        clip_with(Json::array({Json{{"scene_id", "S3"}}}), {{"spatial_anchor_en", "other"}}),
        clip_with(Json::array({Json{{"movement", "推近"}}})),
        clip_with(Json::array({Json{{"scene_id", "S2"}}}), {{"spatial_anchor_en", "changed"}}),
    });
    EXPECT_TRUE(normalize_camera_plan(clips, places).empty());
    const Json& first = clips[1];
    // The movement says just a sideways move, while the action says the camera moves right, so the
    // vague move is replaced by the directed one.
    EXPECT_EQ(first["shots"][0]["movement"], "缓慢小幅Truck Right，全程匀速");
    EXPECT_EQ(first["shots"][1], "not a shot");
    // The handheld text reads as Static, which lets the action's stated push take its place. That
    // is why the repair below says from Static.
    EXPECT_EQ(first["shots"][2]["movement"], "缓慢小幅Push In，全程匀速");
    EXPECT_EQ(first["shots"][3]["movement"], STATIC_MOVEMENT);
    // The first clip keeps its own spaces, but the locked copy handed to later clips is trimmed,
    // as the check on clips[2] shows.
    EXPECT_EQ(first["spatial_anchor"], "  客厅东墙  ");
    // The whole plan is compared as text, key order included. The given lens survives, the blank
    // axis gets its default, motion_budget is overwritten and the key extra is dropped. Shots are
    // counted without the string among them: four array entries give three moves, and the shot at
    // index 2 is repair number 2.
    EXPECT_EQ(json::dump_line(first["camera_plan"]),
              R"({"location": "S1", "axis": "locked 180-degree axis with fixed actor blocking", )"
              R"("screen_direction": "the previously locked screen direction", "lens": "50mm", "height": "eye level", )"
              R"("motion_budget": "per_shot", "shot_moves": ["Truck Right", "Push In", "Static"], "end_state": "held", )"
              R"("continue_from_previous": true, "camera_direction_repairs": [)"
              R"({"shot": 1, "from": "Truck", "to": "Truck Right", "reason": ")" +
                  std::string(INTENT_REPAIR_REASON) + R"("}, {"shot": 2, "from": "Static", "to": "Push In", "reason": ")" +
                  INTENT_REPAIR_REASON + R"("}]})");
    // S2 shares the place 客厅: the Chinese anchor is locked, its English one becomes the place's.
    EXPECT_EQ(clips[2]["spatial_anchor"], "客厅东墙");
    // The first clip gave no English anchor, so the first one seen for the place is locked. The
    // later value changed in clips[5] gives way to it.
    EXPECT_EQ(clips[2]["spatial_anchor_en"], "east wall");
    // A camera_plan that is not an object is replaced by a full default plan.
    EXPECT_EQ(clips[2]["camera_plan"]["lens"], "35mm");
    EXPECT_EQ(clips[5]["spatial_anchor_en"], "east wall");
    EXPECT_EQ(clips[3]["spatial_anchor_en"], "other");  // its own place: S3
    // Without a scene id the location falls back to a label, clip-4 for array index 4. The breaker
    // labels differently: it calls array index 2 clip-3.
    EXPECT_EQ(clips[4]["camera_plan"]["location"], "clip-4");

    // Run again: same moves, texts and plan fields, no repairs.
    Json again = clips;
    // After the first run movement and action agree, so nothing is left to repair. The list of
    // repairs describes the latest run and is emptied, not carried over.
    normalize_camera_plan(again, places);
    for (std::size_t i = 1; i < clips.size(); ++i) {
        Json expected = clips[i];
        expected["camera_plan"]["camera_direction_repairs"] = Json::array();
        EXPECT_EQ(again[i], expected) << i;
    }
    Json none = Json::array();
    EXPECT_TRUE(normalize_camera_plan(none, places).empty());
}

// The first clip has no usable shots and gets no plan, yet the next one still counts as a
// continuation. The flag follows the position in the array, not the first clip that receives a
// plan.
TEST(CameraPlan, FirstPositionSkippedMeansEveryPlanContinues) {
    Json clips = Json::array({Json{{"shots", "none"}}, clip_with(Json::array({Json::object()}))});
    normalize_camera_plan(clips, Json::object());
    EXPECT_EQ(clips[1]["camera_plan"]["continue_from_previous"], true);
}

// Builds a clip whose plan already agrees with its shots, one Static per shot and no repairs, so
// that a later difference must come from the breaker.
Json static_clip(const std::string& id, std::vector<std::string> actions, Json dialogue = Json::array()) {
    Json shots = Json::array();
    for (const auto& a : actions) shots.push_back({{"movement", STATIC_MOVEMENT}, {"action", a}});
    Json moves = Json::array();
    for (std::size_t i = 0; i < actions.size(); ++i) moves.push_back("Static");
    return {{"clip_id", id}, {"shots", shots}, {"dialogue", std::move(dialogue)},
            {"camera_plan", {{"shot_moves", moves}, {"camera_direction_repairs", Json::array()}}}};
}

// One shot on the whole board is chosen. 看, 走 and 坐 leave the very first shot in front. A plain
// line lifts its clip above one without dialogue. A shouted line in the first clip is not beaten
// by 抓住手腕 in the second. 夺过信封 beats a shot that has a 冷笑 line. In the last case the empty id gives
// a label from the array position, with the two strings counted.
TEST(StaticBreaker, ScoresPickOneShot) {
    const Json shout = Json::array({{{"delivery", "大声"}}});
    const Json plain_line = Json::array({Json::object()});
    struct Case {
        Json clips;
        std::string label;
    };
    const Case cases[] = {
        {Json::array({static_clip("E01_C01", {"看", "走"}), static_clip("E01_C02", {"坐"})}), "E01_C01镜头1"},
        {Json::array({static_clip("E01_C01", {"看"}, shout), static_clip("E01_C02", {"抓住手腕"})}), "E01_C01镜头1"},
        {Json::array({static_clip("E01_C01", {"看"}), static_clip("E01_C02", {"看"}, plain_line)}), "E01_C02镜头1"},
        {Json::array({static_clip("E01_C01", {"看"}, Json::array({{{"delivery", "耳语"}}}))}), "E01_C01镜头1"},
        {Json::array({static_clip("E01_C01", {"看", "夺过信封"}, Json::array({{{"delivery", "冷笑"}, {"shot_no", 1}}}))}),
         "E01_C01镜头2"},
        {Json::array({"x", "y", static_clip("", {"看"})}), "clip-3镜头1"},
    };
    for (const auto& c : cases) {
        // The breaker edits its argument, so each case works on a copy and the original stays
        // printable on failure.
        Json clips = c.clips;
        EXPECT_EQ(ensure_dynamic_camera(clips), c.label) << c.clips.dump();
        const std::string once = clips.dump();
        // The shot changed by the first call now moves, so the board is no longer all static and
        // the second call returns an empty label.
        EXPECT_EQ(ensure_dynamic_camera(clips), "");
        EXPECT_EQ(clips.dump(), once);
    }
}

TEST(StaticBreaker, MoveFromTheActionAndPlanRecord) {
    // 站起又跪下 contains both a rise and a drop and gives Tilt Down. An action with no direction in
    // it, such as 看着她, falls back to Push In.
    const std::pair<std::string, std::string> moves[] = {
        {"把杯子放下", "Tilt Down"}, {"把信拍在桌上", "Tilt Up"}, {"站起又跪下", "Tilt Down"}, {"看着她", "Push In"}};
    for (const auto& [action, move] : moves) {
        Json clips = Json::array({static_clip("E02_C01", {action})});
        ensure_dynamic_camera(clips);
        const Json& shot = clips[0]["shots"][0];
        EXPECT_EQ(camera_move_type(shot["movement"]), move) << action;
        // The plan's entry has to change together with the shot's movement text, or the plan would
        // still say Static.
        EXPECT_EQ(clips[0]["camera_plan"]["shot_moves"][0], move);
        EXPECT_EQ(json::dump_line(clips[0]["camera_plan"]["camera_direction_repairs"]),
                  R"([{"shot": 1, "from": "Static", "to": ")" + move + R"(", "reason": ")" + STATIC_BREAK_REASON + R"("}])");
    }
    // A moving shot anywhere: nothing changes.
    Json moving = Json::array({static_clip("a", {"看"}), static_clip("b", {"看"})});
    // The moving shot is in the second clip, which shows that the all-static test spans the board
    // and not one clip.
    moving[1]["shots"][0]["movement"] = "缓慢小幅Pan，全程匀速";
    const std::string before = moving.dump();
    EXPECT_EQ(ensure_dynamic_camera(moving), "");
    EXPECT_EQ(moving.dump(), before);
    // No shot_moves list: only the movement; shorter list: record still appended.
    Json bare = Json::array({Json{{"clip_id", "c"}, {"shots", Json::array({Json::object()})}}});
    // A shot with no movement at all counts as static. The breaker does not create a camera plan
    // where there was none.
    ensure_dynamic_camera(bare);
    EXPECT_FALSE(bare[0].contains("camera_plan"));
    Json short_moves = Json::array({static_clip("c", {"看", "走"})});
    short_moves[0]["camera_plan"]["shot_moves"] = Json::array();
    // A repair field that is not a list is replaced by a list with the new record. The empty
    // shot_moves has no entry for shot 2 and is left as it is, not padded.
    short_moves[0]["camera_plan"]["camera_direction_repairs"] = "broken";
    short_moves[0]["shots"][0]["action"] = "";
    short_moves[0]["shots"][1]["action"] = "推开门";
    // 推开门 in the second shot outweighs the empty action in the first, and the label counts shots
    // from 1.
    EXPECT_EQ(ensure_dynamic_camera(short_moves), "c镜头2");
    EXPECT_EQ(short_moves[0]["camera_plan"]["shot_moves"], Json::array());
    EXPECT_EQ(short_moves[0]["camera_plan"]["camera_direction_repairs"].size(), 1u);
    EXPECT_EQ(short_moves[0]["camera_plan"]["camera_direction_repairs"][0]["shot"], 2);
    // With no shots there is nothing to move, so the result is the empty label; the number beside
    // the clip is skipped.
    Json empty = Json::array({Json{{"shots", Json::array()}}, 3});
    EXPECT_EQ(ensure_dynamic_camera(empty), "");
}

TEST(Contract, StampsAndTransitions) {
    EXPECT_TRUE(is_current_stamp(1, VERSION));
    EXPECT_TRUE(is_current_stamp(1.0, VERSION));
    // A stamp must be a number equal to the version. 1.0 passes, but true and the text 1 do not,
    // although a loose comparison could take both for 1.
    for (const Json& v : {Json(true), Json("1"), Json(2), Json(nullptr), Json(0.999)}) {
        EXPECT_FALSE(is_current_stamp(v, VERSION)) << v.dump();
    }
    EXPECT_TRUE(is_transition_type("match"));
    EXPECT_FALSE(is_transition_type("Match"));
    // Boundary values in the audit tests depend on this number: against a 15 s clip, 15.02 passes
    // and 15.03 fails.
    EXPECT_DOUBLE_EQ(TOLERANCE, 0.02);
}

}  // namespace
}  // namespace vantoro::storyboard_checks
