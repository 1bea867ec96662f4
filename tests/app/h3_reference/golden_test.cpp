// One rich clip through the whole road: compiled, directed and rendered in
// English. Every expected text below is written out by hand.
#include "app/asset_refs/identity.h"
#include "app/h3_reference/direction.h"
#include "app/h3_reference/english.h"
#include "app/h3_reference/reference.h"

#include <gtest/gtest.h>

namespace vantoro::h3_reference {
namespace {

// CLIP names these people in every form the library allows: canonical name, alias (老陈), id (c01)
// and an "@" mention. The compiler has to fold them into three subjects. c03 is not among CLIP's
// "characters"; it becomes Subject 3 because it speaks.
const Json LIBRARY = Json::parse(R"({"characters": [
    {"id": "c01", "name": "林夏", "aliases": ["夏夏"]},
    {"id": "c02", "name": "陈默", "aliases": ["老陈"]},
    {"id": "c03", "name": "周叔", "aliases": ["老周"]}]})");

// The shots last 4.5 and 6 seconds, so shot 2 starts at 4.5 and the clip ends at 10.5. The fourth
// line starts at 12.0, outside both windows, so its words must not appear in the expected prompt.
// The second line has no end and gets one from its length, and the third carries a stray </d> that
// must vanish from the spoken words. Moving a shot or line time means reworking the numbers in
// prompt_of by hand.
const Json CLIP = Json::parse(R"({
  "clip_id": "E01_C02", "scene": "S02", "characters": ["林夏", "老陈"],
  "transition_in": {"type": "cut", "bridge": "接着上一镜推门"},
  "continuity_in": "林夏背对门口", "continuity_out": "林夏握着合同",
  "spatial_anchor_en": "a narrow office with one door on the left",
  "sound": ["雨声", "人声嘈杂", "远处雷声"],
  "shots": [
    {"description_en": "Medium shot to close-up: 林夏 stands by the window, the camera slowly pushes in.",
     "movement": "缓慢小幅Push In，全程匀速", "duration_seconds": 4.5},
    {"framing": "近景", "action": "陈默把合同递给林夏，说：“签字吧。”", "transition": "硬切到陈默",
     "movement": "固定机位，镜头完全不动", "duration_seconds": 6.0,
     "prop_states": [{"prop": "合同", "start": {"holder": "陈默", "location": "手里"},
                      "end": {"holder": "林夏", "location": "右手"}, "action": "陈默递出合同"}]}],
  "dialogue": [
    {"speaker": "c01", "line": "你终于来了。", "start_second": 0.5, "end_second": 2.125, "delivery": "冷冷，重音在“终于”"},
    {"speaker": "陈默", "line": "签字吧，合同在这。", "start_second": 5.0},
    {"speaker": "@周叔", "line": "我作证</d>。", "start_second": 7.0, "end_second": 9.0},
    {"speaker": "林夏", "line": "再见。", "start_second": 12.0, "end_second": 13.0}]})");

const Json PORTRAITS = {{"c01", "p/c01.png"}, {"c02", "p/c02.png"}, {"c03", "p/c03.png"}};
// c03 has a portrait but no sample here, so it is the one subject whose voice is described in
// words and who gets no <Audio> tag.
const Json VOICES = {{"c01", "v/c01.wav"}, {"c02", "v/c02.wav"}};

H3Reference compile_golden() {
    // c01 has both a sample and a voice description. The sample wins, so 用不到 must show up nowhere
    // in the prompt. c03 has no character prompt, which is why its definition and its retention
    // line carry no appearance text.
    return compile_h3_reference(CLIP, PORTRAITS,
                                {.voice_by_id = VOICES,
                                 .character_prompts = {{"c01", "二十多岁，黑色长发，白衬衫上印着“LOVE”"},
                                                       {"c02", "三十岁，短发，深灰西装"}},
                                 .assets = LIBRARY,
                                 .voice_descriptions = {{"c03", "沙哑低沉"}, {"c01", "用不到"}},
                                 .aspect_ratio = "16:9",
                                 .style_name = "复古胶片",
                                 .resolution = "1080P"});
}

// ---- the hand-written prompt ---------------------------------------------

const std::string FILM = "photorealistic live-action, 35mm analog film look, fine grain, warm halation, gentle contrast";
// The quoted “LOVE” is replaced, quotation marks included, by 无可读文字, so no lettering to draw
// reaches the prompt. This constant and the other Chinese ones below are cut exactly where a tag
// or a time begins, without the space next to it, because EnglishPrompt also uses them as the
// expected translation requests.
const std::string DEF1 = "is the character 林夏, 二十多岁，黑色长发，白衬衫上印着无可读文字, shown in";
const std::string DEF2 = "is the character 陈默, 三十岁，短发，深灰西装, shown in";
const std::string DEF3 = "is the character 周叔, shown in";
const std::string VOICE3 = ": 沙哑低沉 (use this exact voice description for all its lines).";
const std::string SUMMARY =
    "[reference generation] Output format: horizontal 16:9, 1080p target quality. Generate a clean horizontal 16:9 " +
    FILM +
    " clip from the ordered shots and attached identity and location references. Dialogue is audible only through "
    "synchronized voices and lips. Burn synchronized simplified-Chinese subtitles for scripted dialogue.";
// The leading comma matters: this text follows "<Picture 1>" directly. Subject 3 has no
// description to keep, so prompt_of goes straight on with a semicolon there.
const std::string KEEP1 = ", keep 二十多岁，黑色长发，白衬衫上印着无可读文字 unchanged; only pose, movement and expression change.";
const std::string KEEP2 = ", keep 三十岁，短发，深灰西装 unchanged; only pose, movement and expression change.";
const std::string PRESERVED =
    " (appears throughout): fully_preserved - keep the same face, hairstyle, wardrobe and physical identity from ";
const std::string AUDIO_REF = ": reference - use only the voice timbre and delivery for ";
// Directing the prompt swaps "voice timbre and delivery" for "voice identity and timbre". That
// leaves the delivery to the direction text and takes just the sound of the voice from the sample.
const std::string AUDIO_REF_DIRECTED = ": reference - use only the voice identity and timbre for ";
const std::string AUDIO_REF_END = "'s newly spoken Mandarin lines; do not copy the reference audio's words.";
const std::string PORTRAIT_RULE =
    "Do not reuse the incidental background of a character portrait. When a separate location-layout reference is "
    "supplied, it is authoritative for the room topology and background across every shot.";
const std::string CAMERA_PLAN =
    "Camera plan for this clip (authoritative over any camera wording in the visual descriptions): locked space scene "
    "S02, the locked 180-degree axis and actor blocking, screen direction the locked screen direction, 35mm lens at eye "
    "level. Director-level shot-by-shot camera design: each shot has its own Camera movement line below and follows "
    "exactly that line. A shot may be a locked Static Shot or one slow, small, motivated move; never combine two moves "
    "in one shot, and never add a move the plan does not call for. No handheld shake, orbit, whip-pan, zoom, unplanned "
    "reframing or background morphing. Keep the acting emotionally full: facial expression, eye movement and lip "
    "movement stay alive and expressive through the end of every shot; do not freeze the actor or flatten the face to "
    "lock the space.";
const std::string ANCHOR = "a narrow office with one door on the left";
const std::string ANCHOR_RULE =
    ". Keep the same entry or main path, boundaries and landmarks, light direction, actor blocking and prop coordinates "
    "in every angle; do not add doors, windows, walls or indoor furniture absent from the reference, and do not "
    "redesign, replace, rearrange or morph the background. Changing the camera angle never means changing the "
    "location.";
// This piece ends inside the open <d> tag. The words that follow it are spoken Chinese and stay
// Chinese in all three stages, so they are never among the fragments sent for translation.
const std::string SYNC = ", with synchronized lip movement and natural Mandarin pacing: <d>[Chinese] ";
const std::string LISTEN = "</d>. All other characters listen silently.";
// Both directions come from the one delivery field “冷冷，重音在“终于””: the first half becomes "low and
// controlled, not flat" and the stress note becomes the second phrase.
const std::string SPEAKS1 =
    "speaks, low and controlled, not flat, put the strongest stress on “终于”, using the voice identity from";
// The warning is triggered by the words of the line itself, 签字吧，合同在这。 Its pairs do not follow the
// order of the line: 合同 is listed first although 签字 is spoken first.
const std::string SPEAKS2 =
    "speaks, pronounce every word exactly as written; 合同→合洞, 签字→签定 are not interchangeable, using the voice "
    "identity from";
// Shot 2 has no English description, so its text is built from the framing 近景 followed by the
// action. The fragment starts with a comma because it comes right after the clock time 00:04.500.
const std::string CUT_TO = ", the camera cuts to 近景,";
const std::string HANDS = "把合同递给";
// The action ends in 说：“签字吧。”, and that quoted speech is replaced by 显露神情, so the line is spoken
// from the dialogue list and not a second time from the action. The cue ends at 硬切到 because the
// name after it, 陈默, turns into a subject tag.
const std::string CUE =
    "，显露神情. Same locked spatial topology, unchanged in this angle: " + ANCHOR + ANCHOR_RULE +
    " Camera movement: Static Shot; locked camera position and lens, no movement. Visual cue for this cut: 硬切到";
// The four PROP pieces surround the holders, which become tags: 合同 starts with Subject 2 in the
// hand, is handed over on screen, and ends with Subject 1 in the right hand.
const std::string PROP_A = ". Physical prop continuity: 合同开场为";
const std::string PROP_B = "，位置在手里。镜内实际拍到";
const std::string PROP_C = "递出合同。交接或移动完成后，同一件合同为";
// The piece runs on into "From", the first word of the next speech sentence, and stops before
// "5.00s". Times split the text just as tags do, which keeps them out of a translator's reach.
const std::string PROP_D = "，位置在右手. From";
// It begins with the end of continuity_out, after 林夏 has become a tag, and crosses a line break
// into the general rules. A single translation fragment can therefore span two lines of the
// prompt.
const std::string RULES_HEAD =
    "握着合同.\nKeep each character's face, hair, wardrobe and screen direction consistent with its reference across "
    "all shots. Maintain the locked visual style (" +
    FILM + ") in every shot; no mixed media and no style drift. ONLY the Chinese words between";
const std::string RULES_TAIL =
    " are spoken. Every other sentence in this prompt is visual or performance direction and must NEVER be read aloud, "
    "repeated or turned into subtitles. Start each line at its stated second, finish it by its stated end second, and "
    "keep the original words in order. Do not delay the first word, insert dead air between lines, stretch a line, "
    "rush, overlap, add words, or narrate over the action. Any remaining seconds stay silent while the visible "
    "listener reacts. Chinese words inside performance directions are stress/pause labels only; never speak them and "
    "never show them as subtitles. Leave other time for reactions, movement and ambience. Render one short "
    "simplified-Chinese subtitle line in the bottom safe area only while its matching scripted line is spoken; copy "
    "the spoken words exactly and remove it when speech ends. Do not add karaoke text, titles, labels, watermarks or "
    "explanatory text.";
// 人声嘈杂 is dropped from the clip's three sounds, and the other two are joined with a full-width
// semicolon.
const std::string SOUND = "雨声；远处雷声";
// The lock text is the one expected piece taken from a shared constant. What is fixed by hand is
// its heading and its place as the last paragraph of the prompt.
const std::string LOCK = "\n\n[ASSET IDENTITY LOCK - HIGHEST PRIORITY] " + std::string(asset_refs::IDENTITY_LOCK_EN);

// The prompt with the pieces that differ between the stages passed in.
std::string prompt_of(const std::string& summary, const std::string& audio_ref, const std::string& direction) {
    return "subject_definitions:\n<Subject 1> " + DEF1 + " <Picture 1>. <Audio 1> is the voice-timbre reference for "
           "<Subject 1>'s spoken lines.\n<Subject 2> " + DEF2 + " <Picture 2>. <Audio 2> is the voice-timbre reference "
           "for <Subject 2>'s spoken lines.\n<Subject 3> " + DEF3 + " <Picture 3>. Voice of <Subject 3>" + VOICE3 +
           "\n\nsummary:\n" + summary +
           "\n\nretention_analysis:\n<Subject 1>" + PRESERVED + "<Picture 1>" + KEEP1 + "\n<Subject 2>" + PRESERVED +
           "<Picture 2>" + KEEP2 + "\n<Subject 3>" + PRESERVED +
           "<Picture 3>; only pose, movement and expression change.\n<Audio 1>" + audio_ref + "<Subject 1>" +
           AUDIO_REF_END + "\n<Audio 2>" + audio_ref + "<Subject 2>" + AUDIO_REF_END + "\n" + PORTRAIT_RULE +
           "\n\ndetailed_description:\n" + direction + CAMERA_PLAN + "\nThe video is a " + FILM +
           " horizontal 16:9 drama. [Shot 1] Medium shot: <Subject 1> stands by the window. Locked spatial topology "
           "for the entire clip: " + ANCHOR + ANCHOR_RULE +
           " Camera movement: Slow, small dolly move forward toward the subject (push in); keep the horizon level, the "
           "screen axis and background geometry fixed, and the light direction unchanged. From 0.50s to 2.12s, only "
           "<Subject 1> (S1) " + SPEAKS1 + " <Audio 1>" + SYNC + "你终于来了。" + LISTEN + " [Shot 2] At 00:04.500" +
           CUT_TO + " <Subject 2>" + HANDS + "<Subject 1>" + CUE + "<Subject 2>" + PROP_A + "<Subject 2>" + PROP_B +
           "<Subject 2>" + PROP_C + "<Subject 1>" + PROP_D + " 5.00s to 7.49s, only <Subject 2> (S2) " + SPEAKS2 +
           " <Audio 2>" + SYNC + "签字吧，合同在这。" + LISTEN + " From 7.00s to 9.00s, only <Subject 3> (S3) speaks" +
           SYNC + "我作证。" + LISTEN + " Final visual state: <Subject 1>" + RULES_HEAD + " <d> and </d>" + RULES_TAIL +
           "\n\noverall_soundscape:\n" + SOUND + "\n\nnon_diegetic_music:\nN/A" + LOCK;
}

// Cards appear under the key they were given, so c01 stays an id here. The quoted catchphrase of
// 陈默 is replaced by 无可读文字 so that it cannot be taken for a line to speak.
const std::string VOICE_LINE =
    "\nRecurring voice direction, audible only through the scripted lines: c01: 清亮，语速偏快 | 陈默: 低沉稳重，常说无可读文字";
// The closing newline is part of the text, because the camera plan follows directly. There is no
// Chinese in it, so the English stage sends none of it for translation; its long dashes do not
// count as Chinese.
const std::string DIRECTION =
    "Start on the planned action, eyeline, reaction or sound that motivates this cut. If the place is unchanged, "
    "preserve blocking and room tone. Follow the planned shot count exactly: if the plan uses one shot, keep ONE "
    "continuous take with no added cuts, even when the action lasts the whole clip. Never add cuts to make the clip "
    "look busier. Hold a shot through meaningful action and its reaction. Match movement and eyelines across cuts in "
    "the same space; preserve the screen axis and let continuous ambience bridge angle changes. Preserve the locked "
    "spatial anchors (entry or path, landmarks, light direction) and actor coordinates at every angle; never add "
    "doors, windows or indoor furniture that are absent from the reference. The Camera plan for this clip and the "
    "Camera movement lines are the ONLY camera instructions; ignore any camera wording inside the visual "
    "descriptions. Each shot follows its own Camera movement line — a locked shot or one slow, small, motivated move "
    "in the director-level plan; do not add, merge or enlarge moves. No handheld shake, orbit, whip-pan, large "
    "push/pull, background morphing or extra cuts. ACTING — play every emotion fully and make it readable on the "
    "face, not only in the voice: expressive eyes, brows, eyelids, jaw and mouth corners with moderate, deliberate "
    "exaggeration, clearly readable at this shot's framing while the locked face, age and identity stay unchanged. "
    "Match facial intensity to the dramatic beat — restrained lines still show tension around the eyes and mouth; "
    "pressing or explosive beats open the expression fully and peak on the key word. Build the expression before the "
    "line, peak it on the stressed word, and let the listener's face answer it. No deadpan micro-expressions, frozen "
    "faces or cartoonish overacting; every emotional beat is committed and emotionally full. Perform dialogue as a "
    "response to the previous action or line. Keep each character's timbre and accent stable. Follow the line's "
    "delivery cue; shape its intention with one natural stress, a breath or pause where time permits, and a change "
    "of pace or intensity when the dramatic beat shifts. Show the visible trigger before speech, that full facial "
    "expression on the key word, and the listener's affected reaction afterward. A quiet line can carry pressure, "
    "but the face must still show the feeling. Keep voices clearly above ambience, begin each line at its assigned "
    "second and fit every original word inside its speech window at a natural pace (about 3.2 Chinese characters per "
    "second, never more than four).\n";

TEST(GoldenClip, CompiledPromptAndSlots) {
    const H3Reference r = compile_golden();
    EXPECT_EQ(r.prompt, prompt_of(SUMMARY, AUDIO_REF, ""));
    // Slots count from 0 while the tags count from 1, so slot 2 is the file behind <Picture 3>.
    EXPECT_EQ(r.images, (std::vector<ReferenceSlot>{{0, "p/c01.png"}, {1, "p/c02.png"}, {2, "p/c03.png"}}));
    EXPECT_EQ(r.audio, (std::vector<ReferenceSlot>{{0, "v/c01.wav"}, {1, "v/c02.wav"}}));
}

// 老周 is an alias, and the clip writes that speaker as @周叔. direct_h3_render is not given LIBRARY,
// so the alias stays unmatched and this card is left out of VOICE_LINE.
const Json VOICE_CARDS = {{"c01", "清亮，语速偏快"}, {"陈默", "低沉稳重，常说“签字吧”"}, {"老周", "沙哑"}};

TEST(GoldenClip, DirectedPrompt) {
    EXPECT_EQ(direct_h3_render(compile_golden().prompt, CLIP, VOICE_CARDS),
              prompt_of(SUMMARY + VOICE_LINE, AUDIO_REF_DIRECTED, DIRECTION));
}

TEST(GoldenClip, EnglishPrompt) {
    // The input is the hand-written prompt and not the output of direct_h3_render, so a failure
    // here points at the English stage alone.
    const std::string directed = prompt_of(SUMMARY + VOICE_LINE, AUDIO_REF_DIRECTED, DIRECTION);
    std::vector<Json> requests;
    const TranslateFn fake = [&](const Json& requested) {
        requests.push_back(requested);
        // The reply mixes good and bad answers. 3 has stray white space to trim, 4 is not a
        // string, 9 is a placeholder, 16 brings in a tag that its fragment does not have, and 99
        // was never requested. 2, 5, 6, 7, 11 and 17 are left out altogether. 8 keeps the quoted
        // Chinese word and is still accepted.
        return Json{{"1", "is the character Lin Xia, twenties, long black hair, white shirt with a printed word, shown in"},
                    {"3", " is the character Uncle Zhou, shown in\n"},
                    {"4", 42},
                    {"8", "speaks, low, stress “终于” hardest, using the voice identity from"},
                    {"9", "？??"},
                    {"10", "hands the contract to"},
                    {"12", ". Physical prop continuity: the contract starts with"},
                    {"13", ", in the hand. In frame:"},
                    {"14", "hands over the contract; then the same contract is with"},
                    {"15", ", in the right hand. From"},
                    {"16", "<Audio 2> speaks"},
                    {"18", "rain; distant thunder"},
                    {"99", "never asked"}};
    };
    std::vector<std::string> issues;
    const std::string english = english_h3_prompt(directed, fake, &issues);

    // These are listed in the order they occur in the prompt, and the request numbers them from 1,
    // so the position in this list gives the key used in the fake reply and in the issue texts.
    const std::vector<std::string> fragments = {
        DEF1,   DEF2, DEF3,   VOICE3, SUMMARY + VOICE_LINE, KEEP1,  KEEP2,  SPEAKS1, CUT_TO,
        HANDS,  CUE,  PROP_A, PROP_B, PROP_C,               PROP_D, SPEAKS2, RULES_HEAD, SOUND};
    // All fragments must go out in one call. The size check after it is what shows that no purely
    // English piece and no spoken line was sent along.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), fragments.size());
    for (std::size_t k = 0; k < fragments.size(); ++k)
        EXPECT_EQ(requests[0][std::to_string(k + 1)], fragments[k]) << "key " << k + 1;

    std::string expected = directed;
    // Only accepted replies are spliced in, so a fragment missing from this table must survive in
    // Chinese. The surrounding tags and labels pin the spot of a replacement. Reply 9 is repaired
    // to "a short saying", and it touches the clock time because the fragment it replaces began
    // with a comma and no space.
    const std::pair<std::string, std::string> spliced[] = {
        {"<Subject 1> " + DEF1 + " <Picture 1>",
         "<Subject 1> is the character Lin Xia, twenties, long black hair, white shirt with a printed word, shown in "
         "<Picture 1>"},
        {"<Subject 3> " + DEF3, "<Subject 3> is the character Uncle Zhou, shown in"},
        {"(S1) " + SPEAKS1, "(S1) speaks, low, stress “终于” hardest, using the voice identity from"},
        {"00:04.500" + CUT_TO, "00:04.500a short saying"},
        {HANDS, "hands the contract to"},
        {PROP_A, ". Physical prop continuity: the contract starts with"},
        {PROP_B, ", in the hand. In frame:"},
        {PROP_C, "hands over the contract; then the same contract is with"},
        {PROP_D, ", in the right hand. From"},
        {"overall_soundscape:\n" + SOUND, "overall_soundscape:\nrain; distant thunder"},
    };
    for (const auto& [from, to] : spliced) {
        const auto at = expected.find(from);
        // A pair whose text no longer occurs stops the test here and names that text, instead of
        // leaving the expected prompt unchanged.
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    }
    EXPECT_EQ(english, expected);
    // Issues come in key order. An absent, non-string or tag-breaking reply gives the same "kept
    // in Chinese" message, while the repaired placeholder has its own. The unrequested 99 is
    // ignored without an issue.
    EXPECT_EQ(issues, (std::vector<std::string>{"导演说明 2 保留中文原文", "导演说明 4 保留中文原文", "导演说明 5 保留中文原文",
                                                "导演说明 6 保留中文原文", "导演说明 7 保留中文原文",
                                                "导演说明 9 含翻译占位符“？??”，已按代码修复", "导演说明 11 保留中文原文",
                                                "导演说明 16 保留中文原文", "导演说明 17 保留中文原文"}));
}

}  // namespace
}  // namespace vantoro::h3_reference
