/*
 * Pins the exact text of three functions that handle camera wording: one turns a free-form
 * movement note into a single approved sentence, one removes camera talk from descriptions, and
 * one builds the camera paragraph for a clip. The constants and two small builders hold the
 * expected sentences, and the tables pair them with inputs in English and Chinese. Results are
 * compared as whole strings, so a changed space or comma in the wording fails here. When the
 * wording is changed on purpose, the constant and the code have to change together.
 */
#include "app/h3_reference/camera.h"

#include <gtest/gtest.h>

namespace vantoro::h3_reference {
namespace {

const std::string EMPTY_LINE = " Camera movement: Static Shot; no handheld shake or unplanned reframing.";
// Expected for notes that ask for a move the plan forbids, such as handheld, orbit, whip pan or a
// fast push. The note's own words do not appear in the result.
const std::string LOCKED_LINE =
    " Camera movement: Locked camera with at most a very slow, small motivated move; keep the horizon level, the "
    "screen axis stable and the background geometry fixed. No handheld shake, orbit, whip-pan, fast push/pull or "
    "unplanned reframing.";
const std::string STATIC_LINE = " Camera movement: Static Shot; locked camera position and lens, no movement.";

// Expected sentence for a note that names a known move. Only the phrase varies; the note's own
// speed and pace words are replaced by it.
std::string canonical(const char* phrase) {
    return std::string(" Camera movement: ") + phrase +
           "; keep the horizon level, the screen axis and background geometry fixed, and the light direction "
           "unchanged.";
}

// Expected sentence for a note that matches no known move. The note survives, but cleaned: quoted
// words become 无可读文字 and whitespace shrinks, so "  焦点\n 转移 " arrives as "焦点 转移".
std::string other(const char* note) {
    return std::string(" Camera movement: ") + note +
           ", kept slow and minimal; keep the horizon level and the background geometry fixed.";
}

// The table also fixes precedence. A forbidden move beats a static phrase: "固定机位，快速推近" gets
// LOCKED_LINE although it starts like the static note "固定机位，镜头完全不动". Blank includes the
// ideographic space U+3000. "pan right" becomes a lateral truck, while 摇向 stays a pan, so the two
// must not be merged.
TEST(StableMovement, Forms) {
    const std::pair<Json, std::string> cases[] = {
        {Json(), EMPTY_LINE},
        {Json(""), EMPTY_LINE},
        {Json(" \u3000\n "), EMPTY_LINE},
        {Json("手持跟拍"), LOCKED_LINE},
        {Json("orbit around"), LOCKED_LINE},
        {Json("Whip pan"), LOCKED_LINE},
        {Json("固定机位，快速推近"), LOCKED_LINE},
        {Json("固定机位，镜头完全不动"), STATIC_LINE},
        {Json("Static Shot"), STATIC_LINE},
        {Json("Locked camera"), STATIC_LINE},
        {Json("缓慢小幅Push In，全程匀速"), canonical("Slow, small dolly move forward toward the subject (push in)")},
        {Json("slow dolly in"), canonical("Slow, small dolly move forward toward the subject (push in)")},
        {Json("pan right"), canonical("Slow, small lateral truck to the right")},
        {Json("镜头摇向窗外"), canonical("Slow, small pan in the locked screen direction")},
        {Json("镜头缓慢跟随人物"),
         canonical("Slow, small tracking follow of the subject, keeping pace and framing with a level horizon")},
        {Json("缓慢小幅Pull Out，全程匀速"), canonical("Slow, small dolly move backward away from the subject (pull out)")},
        {Json("向左横移"), canonical("Slow, small lateral truck to the left")},
        {Json("缓慢上升"), canonical("Slow, small tilt upward")},
        {Json("缓慢下降"), canonical("Slow, small tilt downward")},
        {Json("平移"), canonical("Slow, small lateral truck along the locked screen direction")},
        {Json("焦点缓慢转移"), other("焦点缓慢转移")},
        {Json("镜头对准“出口”标牌"), other("镜头对准无可读文字标牌")},
        {Json("  焦点\n 转移 "), other("焦点 转移")},
    };
    for (const auto& [note, line] : cases) EXPECT_EQ(stable_movement(note), line) << note.dump();
}

// In "Medium shot to close-up:" only the first framing is kept. A camera phrase is cut up to the
// next ASCII comma, semicolon, stop or exclamation mark; full-width marks do not end the cut, so
// "The camera 推近，她转身。 She waits." leaves nothing. Closing punctuation is trimmed too.
TEST(StripCameraPhrasing, Cases) {
    const std::pair<const char*, const char*> cases[] = {
        {"Medium shot to close-up: she opens the door.", "Medium shot: she opens the door"},
        {"A wide shot to medium close-up: rain.", "A wide shot: rain"},
        {"Over-the-shoulder shot to close-up: he reads.", "Over-the-shoulder shot: he reads"},
        {"Wide shot to medium shot: He enters, the camera follows him.", "Wide shot: He enters"},
        {"The camera slowly pushes in on her face, she looks up.", "she looks up"},
        {"Handheld close-up of the letter; she trembles.", "she trembles"},
        {"Static shot. Two people sit at the table.", "Two people sit at the table"},
        {"Camera pans left.", ""},
        {"She follows him to the door.", "She"},
        {"The camera 推近，她转身。 She waits.", ""},
        {"  Rain\n falls on the PANE; ", "Rain falls on the PANE"},
        {"The camera ZOOMS in! She runs.", "She runs"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_camera_phrasing(Json(in)), out) << in;
    // A null value counts as no description and gives empty text.
    EXPECT_EQ(strip_camera_phrasing(Json()), "");
}

// Ends with a space, while the later sentences each begin with one, so the tests can join the
// parts without separators.
const std::string OPENING = "Camera plan for this clip (authoritative over any camera wording in the visual descriptions): ";
const std::string SHOT_BY_SHOT =
    " Director-level shot-by-shot camera design: each shot has its own Camera movement line below and follows exactly "
    "that line. A shot may be a locked Static Shot or one slow, small, motivated move; never combine two moves in one "
    "shot, and never add a move the plan does not call for.";
const std::string CONTINUE =
    " Shot 1 holds a locked camera on the exact first frame from the previous clip for at least the first second "
    "before any move or reframing.";
const std::string CLOSING =
    " No handheld shake, orbit, whip-pan, zoom, unplanned reframing or background morphing. Keep the acting "
    "emotionally full: facial expression, eye movement and lip movement stay alive and expressive through the end of "
    "every shot; do not freeze the actor or flatten the face to lock the space.";
// Begins with a comma because it directly follows the name of the space. It covers the axis,
// screen direction, lens and height used when the plan leaves them out.
const std::string DEFAULTS =
    ", the locked 180-degree axis and actor blocking, screen direction the locked screen direction, 35mm lens at eye "
    "level.";

// A scene such as S03 is named after trimming, but 客厅 is not and gives "this locked location". A
// plan that is a string counts as no plan. In the last case the null axis and empty lens fall back
// to defaults, " low angle " is trimmed, and the string "true" does not add CONTINUE.
TEST(ClipCameraDirective, LocationAndDefaults) {
    const std::pair<const char*, std::string> cases[] = {
        {R"({"scene": "S03"})", "locked space scene S03" + DEFAULTS},
        {R"({"scene": " S03 ", "camera_plan": {"location": "  "}})", "locked space scene S03" + DEFAULTS},
        {R"({"scene": "客厅", "camera_plan": "俯拍"})", "locked space this locked location" + DEFAULTS},
        {R"({"scene": ""})", "locked space this locked location" + DEFAULTS},
        {R"({})", "locked space this locked location" + DEFAULTS},
        {R"({"scene": "S1", "camera_plan": {"axis": null, "lens": "", "height": " low angle ",
             "screen_direction": "left to right", "continue_from_previous": "true"}})",
         "locked space scene S1, the locked 180-degree axis and actor blocking, screen direction left to right, 35mm "
         "lens at low angle."},
    };
    for (const auto& [clip, sentence] : cases)
        EXPECT_EQ(clip_camera_directive(Json::parse(clip), Json::array()), OPENING + sentence + SHOT_BY_SHOT + CLOSING)
            << clip;
}

// A filled location wins over the scene and is used without the word "scene". Only here is the
// flag a real boolean, which puts CONTINUE between SHOT_BY_SHOT and CLOSING.
TEST(ClipCameraDirective, ContinuingClip) {
    const Json clip = Json::parse(R"({"scene": "S03", "camera_plan": {"location": " 林家客厅 ", "lens": "50mm",
        "height": "low angle", "continue_from_previous": true}})");
    EXPECT_EQ(clip_camera_directive(clip),
              OPENING +
                  "locked space 林家客厅, the locked 180-degree axis and actor blocking, screen direction the locked "
                  "screen direction, 50mm lens at low angle." +
                  SHOT_BY_SHOT + CONTINUE + CLOSING);
}

}  // namespace
}  // namespace vantoro::h3_reference
