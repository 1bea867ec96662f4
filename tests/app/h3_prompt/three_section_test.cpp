/*
 * Checks the prompt compiled from a clip's JSON, mostly as exact text, since its wording, order
 * and spacing are the result. One test compares a whole prompt; the others look at the refusal of
 * unusable shots, the placing of dialogue in shots by time, and the choice of style and identity
 * lock. Expected texts are put together from the constants below and from the timing, number and
 * identity helpers of other modules, so a change in those helpers moves the expectation along with
 * the prompt.
 */
#include "app/h3_prompt/three_section.h"

#include "app/asset_refs/identity.h"
#include "app/dialogue/timing.h"
#include "app/h3_reference/clip_values.h"

#include <gtest/gtest.h>

namespace vantoro::h3_prompt {
namespace {

// The style wording expected for a clip that names no visual_style.
const std::string REALISTIC = "photorealistic live-action cinematic drama, natural skin, practical locations, filmic depth of field";
// The movement sentence of a shot that gives no movement. It starts with a space because it is
// joined straight onto the end of the shot's action text.
const std::string EMPTY_MOVE = " Camera movement: Static Shot; no handheld shake or unplanned reframing.";

// Returns the shot texts alone, between the first section's label and the camera plan. The label
// check does not stop the test, so a prompt with another opening is still cut at the same offset.
// Without a camera plan, find gives npos, the count stays huge, and substr returns all the rest.
std::string description_of(const std::string& prompt) {
    const std::string head = "integrated_multimodal_description: ";
    EXPECT_EQ(prompt.rfind(head, 0), 0u);
    return prompt.substr(head.size(), prompt.find(" Camera plan for this clip") - head.size());
}

// Missing, null and empty shots must all end in the same message. The try block is there to
// compare that message, which EXPECT_THROW cannot do; ADD_FAILURE is reached only when nothing was
// thrown.
TEST(CompileH3Clip, NeedsShots) {
    for (const char* clip : {R"({})", R"({"shots": null})", R"({"shots": []})"}) {
        try {
            compile_h3_clip(Json::parse(clip));
            ADD_FAILURE() << clip;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "H3 prompt requires at least one shot");
        }
    }
    // Shots that are present but malformed, a text in place of an object or a duration that is no
    // number, are reported with H3ValueError.
    EXPECT_THROW(compile_h3_clip(Json::parse(R"({"shots": ["近景"]})")), h3_reference::H3ValueError);
    EXPECT_THROW(compile_h3_clip(Json::parse(R"({"shots": [{"duration_seconds": "x"}]})")), h3_reference::H3ValueError);
}

TEST(CompileH3Clip, WholePromptOfASmallClip) {
    // The spoken words 我不走了 are also planted in the anchor, sound, framing and action, and must
    // survive only between the <d> tags: 近景我不走了 becomes 近景, and the quoted speech in the action
    // becomes 无可读文字. The sound 人声 is dropped whole. The dialogue entry with an empty line and the
    // one that is no object leave no trace.
    const Json clip = Json::parse(R"({"scene": "S01", "visual_style": "黑色电影",
        "spatial_anchor": "走廊尽头，我不走了，一扇门", "sound": ["雨声", "人声", "我不走了的回声"],
        "shots": [
          {"framing": "近景我不走了", "composition": "", "action": "林夏说：“我不走了”", "duration_seconds": 2,
           "movement": "缓慢小幅Push In，全程匀速"},
          {"description_en": "Close shot to extreme close-up: the camera pans to her hands, she waits.", "duration_seconds": 3}],
        "dialogue": [
          {"speaker": "林夏", "line": "我不走了。", "start_second": 0.5, "end_second": 0, "delivery": "耳语"},
          {"line": "好", "start_second": 2, "end_second": 2.125},
          {"speaker": "陈默", "line": "", "start_second": 1}, "坏"]})");
    // What the visual_style 黑色电影 turns into. It is expected twice, at the head of shot 1 and in
    // the sentence that holds the style, but not again in shot 2.
    const std::string noir = "photorealistic live-action film noir, hard chiaroscuro lighting, deep shadows, high contrast";
    const std::string anchor_rule =
        ". Keep the stated spatial anchors unchanged across every angle: entry or main path, boundaries and landmarks, "
        "light direction, actor blocking and prop coordinates. Do not add doors, windows, walls or indoor furniture that "
        "are not in the reference, and do not redesign, replace or morph the background; changing the camera angle never "
        "moves the location.";
    // The first line's end_second of 0 lies before its start of 0.5, so its end is expected from
    // the estimated speaking time instead. Calling line_seconds here keeps this test independent
    // of the speaking rate.
    const std::string natural = h3_reference::fixed(0.5 + dialogue::line_seconds(Json("我不走了。")), 2);
    // Shot 1 lasts 2 seconds, so shot 2 opens at 00:02.000 and takes the line starting at exactly
    // 2. That line's end, 2.125, is a tie and is written 2.12, half to even; having no speaker, it
    // is given to "character". Shot 2's own description loses its camera pan and keeps only the
    // first of its two framings, which leaves "Close shot: she waits." and the static movement
    // sentence.
    const std::string expected =
        "integrated_multimodal_description: [Shot 1] " + noir +
        ", 近景. . Visible action: 林夏说：无可读文字. Camera movement: Slow, small dolly move forward toward the subject "
        "(push in); keep the horizon level, the screen axis and background geometry fixed, and the light direction "
        "unchanged. Locked spatial topology for the entire clip: 走廊尽头，，一扇门" +
        anchor_rule + " From 0.50s to " + natural +
        "s, 林夏 speaks in Mandarin, barely audible, intimate at a natural conversational pace: <d>[Chinese] "
        "我不走了。</d>. All other characters listen silently. [Shot 2] At 00:02.000, the camera cuts to Close shot: "
        "she waits." +
        EMPTY_MOVE + " Same locked spatial topology, unchanged in this angle: 走廊尽头，，一扇门" + anchor_rule +
        " From 2.00s to 2.12s, character speaks in Mandarin at a natural conversational pace: <d>[Chinese] 好</d>. All "
        "other characters listen silently. Camera plan for this clip (authoritative over any camera wording in the "
        "visual descriptions): locked space scene S01, the locked 180-degree axis and actor blocking, screen direction "
        "the locked screen direction, 35mm lens at eye level. Director-level shot-by-shot camera design: each shot has "
        "its own Camera movement line below and follows exactly that line. A shot may be a locked Static Shot or one "
        "slow, small, motivated move; never combine two moves in one shot, and never add a move the plan does not call "
        "for. No handheld shake, orbit, whip-pan, zoom, unplanned reframing or background morphing. Keep the acting "
        "emotionally full: facial expression, eye movement and lip movement stay alive and expressive through the end "
        "of every shot; do not freeze the actor or flatten the face to lock the space. Maintain the locked visual style "
        "throughout every shot (" +
        noir +
        "); no mixed media, no style drift and no change of rendering medium.  Preserve the same actor faces, "
        "wardrobe, prop appearance, screen direction and locked location topology across the shots. Each shot follows "
        "its own Camera movement line in the director-level camera plan \u2014 a locked shot or one slow, small, "
        "motivated move; do not add or merge moves. No handheld shake, orbit, whip-pan, large push/pull or extra cuts. "
        "ONLY the Chinese words between <d> and </d> are spoken; all other text is visual or performance direction and "
        "must never be read aloud. Speak each line only inside its assigned seconds at a natural conversational pace; "
        "do not rush, hurry, overlap, add extra words, or narrate over the action. Leave the remaining time for visible "
        "reactions, movement and ambience. Render synchronized simplified-Chinese subtitles for the scripted dialogue "
        "only, one short line at the bottom safe area. The subtitle must exactly match the spoken words and disappear "
        "outside its assigned speech window. Do not add titles, labels, watermarks or explanatory text.\n\n"
        "overall_soundscape: 雨声；的回声\n\nnon_diegetic_music: N/A\n\n[ASSET IDENTITY LOCK - HIGHEST PRIORITY] " +
        std::string(asset_refs::IDENTITY_LOCK_EN);
    EXPECT_EQ(compile_h3_clip(clip), expected);
}

TEST(CompileH3Clip, OpeningsAndWindows) {
    // Each shot opens at the sum of the durations before it: 0, 0, 4.5 and 61.5. Shot 1 has no
    // length, so the line at second 1 belongs to shot 2, and the line at 4.5 to shot 3, which
    // opens at that moment. The dialogue is stored out of time order on purpose.
    const Json clip = Json::parse(R"({"shots": [{"duration_seconds": 0}, {"duration_seconds": 4.5},
        {"duration_seconds": 57}, {"duration_seconds": 1}], "dialogue": [
        {"speaker": "乙", "line": "后", "start_second": 4.5, "end_second": 5},
        {"speaker": "甲", "line": "先", "start_second": 1, "end_second": 2},
        {"speaker": "丙", "line": "无", "end_second": 1},
        {"speaker": "丁", "line": "晚", "start_second": 61.5, "end_second": 62}]})");
    const std::string d = description_of(compile_h3_clip(clip));
    // rfind with position 0 matches only at the very start, so this also proves that no dialogue
    // stands between shots 1 and 2.
    EXPECT_EQ(d.rfind("[Shot 1] " + REALISTIC + ", medium shot. . Visible action: ." + EMPTY_MOVE + " [Shot 2] At 00:00.000, "
                      "the camera cuts to medium shot. . Visible action: ." + EMPTY_MOVE +
                      " From 1.00s to 2.00s, 甲 speaks",
                      0),
              0u)
        << d;
    EXPECT_LT(d.find("甲 speaks"), d.find("丙 speaks"));  // stored order within a shot
    EXPECT_NE(d.find("[Shot 3] At 00:04.500, the camera cuts to medium shot. . Visible action: ." + EMPTY_MOVE +
                     " From 4.50s to 5.00s, 乙 speaks"),
              std::string::npos);
    // 0 + 4.5 + 57 = 61.5: the seconds run on past 59 and the minutes stay 00, in step with the
    // dialogue window, which counts plain seconds too.
    EXPECT_NE(d.find("[Shot 4] At 00:61.500, the camera cuts to medium shot. . Visible action: ." + EMPTY_MOVE +
                     " From 61.50s to 62.00s, 丁 speaks"),
              std::string::npos);
}

TEST(CompileH3Clip, StyleArgumentAndLockOnce) {
    // The style passed as an argument wins over the clip's own visual_style. The lock's heading
    // already stands in the shot's description, so the lock is not appended and the prompt ends
    // with the music section.
    const Json clip = Json::parse(R"({"visual_style": "黑色电影",
        "shots": [{"description_en": "Rain [ASSET IDENTITY LOCK - HIGHEST PRIORITY] here"}]})");
    const std::string prompt = compile_h3_clip(clip, "复古胶片");
    EXPECT_EQ(description_of(prompt).rfind("[Shot 1] photorealistic live-action, 35mm analog film look", 0), 0u);
    EXPECT_EQ(prompt.find(asset_refs::IDENTITY_LOCK_EN), std::string::npos);
    // 23 is the length of the expected ending.
    EXPECT_EQ(prompt.substr(prompt.size() - 23), "non_diegetic_music: N/A");

    // An empty object is enough for a shot. Equal first and last positions mean the heading occurs
    // at most once; they would also be equal if it were absent, so the next check, which finds it
    // after the music section, is needed as well.
    const std::string locked = compile_h3_clip(Json::parse(R"({"shots": [{}]})"));
    EXPECT_EQ(locked.find("[ASSET IDENTITY LOCK - HIGHEST PRIORITY]"),
              locked.rfind("[ASSET IDENTITY LOCK - HIGHEST PRIORITY]"));
    // With no sound in the clip, the soundscape falls back to this default sentence.
    EXPECT_NE(locked.find("overall_soundscape: Natural room ambience and sounds caused by the visible actions; no "
                          "voiceover or extra speech.\n\nnon_diegetic_music: N/A\n\n[ASSET IDENTITY LOCK"),
              std::string::npos);
}

}  // namespace
}  // namespace vantoro::h3_prompt
