/*
 * Covers three steps on a storyboard: turning a movement text into a camera move name, rejecting a
 * board whose shots are all static, and filling empty style fields. The static check sees handheld
 * and shaking shots as static, in line with the vocabulary test. The repair changes the board in
 * place, so its tests call it first and then read the same object.
 */
#include "app/continuity/storyboard_style.h"
#include "app/storyboard_checks/camera.h"
#include "app/quality_gates/static_camera.h"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

using quality_gates::IssueList;
using quality_gates::static_camera_issues;
using storyboard_checks::camera_move_type;

const std::string ALL_STATIC =
    "本集所有镜头均为 Static，至少需要一个有动机的缓慢推/拉/摇/跟镜；编译器已尝试自动提升一个镜头，仍失败说明分镜结构无效";

// Builds one clip with one shot per value. A discarded value stands for a shot without a movement
// key, which differs from a null that is stored.
Json board_of_moves(const std::vector<Json>& moves) {
    Json shots = Json::array();
    for (const auto& m : moves) {
        Json shot = Json::object();
        if (!m.is_discarded()) shot["movement"] = m;
        shots.push_back(shot);
    }
    return {{"clips", Json::array({{{"shots", shots}}})}};
}

// The rows mostly fix which word wins. Handheld beats a push, yet "shake" does not, and following
// beats pushing in. The English "pan right" becomes a truck, while 摇镜 stays a pan. Case and
// doubled spaces are ignored, and a value that is not text falls back to Static.
TEST(CameraMoveType, Vocabulary) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {nullptr, "Static"},
        {Json(""), "Static"},
        {Json("固定机位，镜头完全不动"), "Static"},
        {Json("手持推近"), "Static"},
        {Json("Handheld tracking"), "Static"},
        {Json("推近shake"), "Push In"},
        {Json("camera shake"), "Static"},
        {Json("跟随推近"), "Tracking"},
        {Json("pan right"), "Truck Right"},
        {Json("上摇"), "Tilt Up"},
        {Json("缓慢摇镜"), "Pan"},
        {Json("快速推近"), "Push In"},
        {Json("缓慢小幅Truck Left，全程匀速"), "Truck Left"},
        {Json("Slow PUSH  IN"), "Push In"},
        {Json("横移"), "Truck"},
        {Json(5), "Static"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(camera_move_type(value), expected) << value.dump();
}

TEST(StaticCamera, Cases) {
    struct Case {
        Json board;
        IssueList expected;
    };
    Json discarded(Json::value_t::discarded);
    // Twelve locked shots, of which one has a null movement and one has no movement key; both must
    // count as static.
    std::vector<Json> locked(12, Json("固定机位"));
    locked[3] = nullptr;
    locked[4] = discarded;
    std::vector<Json> one_push = locked;
    // A single moving shot among the twelve is enough to clear the issue.
    one_push[7] = "缓慢推近";
    // The rows go from the outside in: the board must be an object, then have clips, then have
    // shots. Text entries in the shot list are skipped, as the last row shows, where one panning
    // shot beside a text passes.
    const std::vector<Case> cases = {
        {Json::array(), {"分镜不是对象，无法校验运镜"}},
        {Json("分镜"), {"分镜不是对象，无法校验运镜"}},
        {Json::object(), {"分镜缺少片段，无法校验运镜"}},
        {Json{{"clips", Json::array()}}, {"分镜缺少片段，无法校验运镜"}},
        {Json{{"clips", "片段"}}, {"分镜缺少片段，无法校验运镜"}},
        {Json{{"clips", Json::array({"a", "b"})}}, {"分镜缺少镜头，无法校验运镜"}},
        {Json{{"clips", Json::array({{{"shots", Json::array()}}, {{"shots", "镜头"}}})}}, {"分镜缺少镜头，无法校验运镜"}},
        {board_of_moves(locked), {ALL_STATIC}},
        {board_of_moves(one_push), {}},
        {board_of_moves({Json("手持跟拍"), Json("晃动推近")}), {ALL_STATIC}},
        {Json{{"clips", Json::array({{{"shots", Json::array({"镜头", {{"movement", "缓慢摇镜"}}})}}})}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(static_camera_issues(c.board), c.expected) << c.board.dump();
}

TEST(StoryboardStyle, NonBoardsUnchanged) {
    for (Json board : {Json::array({1}), Json("分镜"), Json::object(), Json{{"clips", Json::object({{"a", 1}})}}}) {
        // The copy has to be taken before the call, because the repair works on the board itself.
        const Json before = board;
        EXPECT_EQ(continuity::repair_storyboard_style(board), before);
    }
}

TEST(StoryboardStyle, FallbackNamesAndTexts) {
    Json board = {{"clips", Json::array({{{"scene", "仓库"}, {"shots", Json::array({Json::object()})}},
                                         {{"scene", ""}, {"dramatic_purpose", "揭穿假账"}}})}};
    // The 4 is the episode used in fallback names; the call near the end of this test leaves it
    // out and gets episode 1.
    continuity::repair_storyboard_style(board, 4);
    const Json& second = board["clips"][1];
    // With an empty scene the name is built from the episode and the clip's position counted from
    // 1.
    EXPECT_EQ(second["spatial_anchor"], "第4集场景2内的人物站位与物件方位");
    EXPECT_EQ(second["video_prompt"], "第4集场景2：揭穿假账");
    // The fallback name is used in other texts but is not written back into the scene.
    EXPECT_EQ(second["scene"], "");
    const Json& first = board["clips"][0];
    EXPECT_EQ(first["video_prompt"], "仓库：人物按因果推进当前动作");
    // Without a dramatic purpose the scene name also fills the quoted part.
    EXPECT_EQ(first["shots"][0]["action"], "仓库中人物围绕“仓库”完成可见动作");
    EXPECT_EQ(first["shots"][0]["composition"], "人物居中，主体清晰，保留关键道具与视线方向");
    // The next clip's scene is empty: its stored value is not present, so 下一段.
    EXPECT_EQ(first["continuity_out"], "仓库的动作结果，可衔接下一段");

    Json unnamed = {{"clips", Json::array({{{"scene", ""}}})}};
    continuity::repair_storyboard_style(unnamed);
    EXPECT_EQ(unnamed["clips"][0]["spatial_anchor"], "第1集场景1内的人物站位与物件方位");
}

// Each clip's continuity_in is the continuity_out of the clip before it. The outer ends have no
// neighbour and get the fixed texts for opening and close.
TEST(StoryboardStyle, ContinuityChain) {
    Json board = {{"clips", Json::array({{{"scene", "甲"}}, {{"scene", "乙"}}, {{"scene", "丙"}}})}};
    continuity::repair_storyboard_style(board);
    const Json& clips = board["clips"];
    EXPECT_EQ(clips[0]["continuity_in"], "本集开端");
    EXPECT_EQ(clips[0]["continuity_out"], "甲的动作结果，可衔接乙");
    EXPECT_EQ(clips[1]["continuity_in"], "甲的动作结果，可衔接乙");
    EXPECT_EQ(clips[1]["continuity_out"], "乙的动作结果，可衔接丙");
    EXPECT_EQ(clips[2]["continuity_in"], "乙的动作结果，可衔接丙");
    EXPECT_EQ(clips[2]["continuity_out"], "丙的动作结果，可衔接本集收束");
}

TEST(StoryboardStyle, SkippedEntriesAndFilledFields) {
    // The text entry is left alone but keeps its position, so the next clip is scene 2; it hands
    // on no continuity, so that clip starts with the opening text. A blank continuity_in is
    // replaced, while a blank dramatic_purpose goes into the texts as it stands.
    Json board = {{"clips", Json::array({"文本",
                                         {{"scene", ""},
                                          {"dramatic_purpose", "  "},
                                          {"continuity_in", "  "},
                                          {"continuity_out", "门"},
                                          {"shots", Json::array({"镜头", {{"composition", "特写"}}})}},
                                         {{"continuity_in", "x"}, {"scene", 12}}})}};
    continuity::repair_storyboard_style(board);
    const Json& clip = board["clips"][1];
    EXPECT_EQ(board["clips"][0], "文本");
    EXPECT_EQ(clip["continuity_in"], "本集开端");
    EXPECT_EQ(clip["continuity_out"], "门");
    EXPECT_EQ(clip["video_prompt"], "第1集场景2：  ");
    EXPECT_EQ(clip["shots"][0], "镜头");
    EXPECT_EQ(clip["shots"][1]["action"], "第1集场景2中人物围绕“  ”完成可见动作");
    EXPECT_EQ(clip["shots"][1]["composition"], "特写");
    EXPECT_EQ(board["clips"][2]["continuity_in"], "x");
    // A numeric scene is used as text.
    EXPECT_EQ(board["clips"][2]["spatial_anchor"], "12内的人物站位与物件方位");

    // A second run must change nothing: fields filled by the first run count as present.
    const Json once = board;
    continuity::repair_storyboard_style(board);
    EXPECT_EQ(board, once);
}

}  // namespace
}  // namespace vantoro
