// The fixed texts of the provider-neutral three-section clip prompt, written
// once, character for character.
#pragma once

#include <string_view>

namespace vantoro::h3_prompt::phrases {

using T = std::string_view;

// Message of the exception compile_h3_clip throws when "shots" is absent, is not an array or is an
// empty array.
inline constexpr T NO_SHOTS_ERROR = "H3 prompt requires at least one shot";
// The pieces below carry their own blanks and punctuation, and the compiler sets them directly
// against the values. A changed leading or trailing blank therefore shows up in the prompt. Shot 1
// opens as "[Shot 1] ", a later one as "[Shot 2] At 00:04.500, the camera cuts to ".
inline constexpr T SHOT_START = "[Shot ";
inline constexpr T FIRST_SHOT_END = "] ";
// The minutes are fixed text here, so the value that follows must be seconds in the form SS.mmm.
inline constexpr T LATER_SHOT_AT = "] At 00:";
inline constexpr T CAMERA_CUTS_TO = ", the camera cuts to ";
inline constexpr T DEFAULT_FRAMING = "medium shot";
inline constexpr T VISIBLE_ACTION = ". Visible action: ";
inline constexpr T ANCHOR_FIRST = "Locked spatial topology for the entire clip";
inline constexpr T ANCHOR_LATER = "Same locked spatial topology, unchanged in this angle";
// Starts with a full stop because it directly follows the anchor text of the clip and has to close
// that sentence.
inline constexpr T ANCHOR_RULE =
    ". Keep the stated spatial anchors unchanged across every angle: entry or main path, boundaries and landmarks, "
    "light direction, actor blocking and prop coordinates. Do not add doors, windows, walls or indoor furniture that "
    "are not in the reference, and do not redesign, replace or morph the background; changing the camera angle never "
    "moves the location.";
inline constexpr T DEFAULT_SPEAKER = "character";
// The next pieces make one dialogue sentence, such as " From 1.00s to 3.50s, character speaks in
// Mandarin at a natural conversational pace: <d>[Chinese] ...</d>."; a delivery cue, when there is
// one, goes in after "Mandarin" with its own comma.
inline constexpr T LINE_FROM = " From ";
inline constexpr T LINE_TO = "s to ";
inline constexpr T LINE_SPEAKER = "s, ";
inline constexpr T SPEAKS_IN_MANDARIN = " speaks in Mandarin";
// Opens the <d> tag that LINE_END closes. STANDING_RULES names the same tag pair as the bounds of
// the spoken words, so all three have to change together.
inline constexpr T LINE_WORDS = " at a natural conversational pace: <d>[Chinese] ";
inline constexpr T LINE_END = "</d>. All other characters listen silently.";
inline constexpr T DEFAULT_SOUND =
    "Natural room ambience and sounds caused by the visible actions; no voiceover or extra speech.";
inline constexpr T DESCRIPTION_HEADER = "integrated_multimodal_description: ";
// Ends with an open bracket for the style phrase; STANDING_RULES starts with the closing one, so
// nothing else may come between them.
inline constexpr T STYLE_RULE = " Maintain the locked visual style throughout every shot (";
// The two line breaks at the end separate the description from the sound section; SOUND_HEADER
// brings none of its own.
inline constexpr T STANDING_RULES =
    "); no mixed media, no style drift and no change of rendering medium.  Preserve the same actor faces, wardrobe, "
    "prop appearance, screen direction and locked location topology across the shots. Each shot follows its own "
    "Camera movement line in the director-level camera plan — a locked shot or one slow, small, motivated move; do "
    "not add or merge moves. No handheld shake, orbit, whip-pan, large push/pull or extra cuts. ONLY the Chinese "
    "words between <d> and </d> are spoken; all other text is visual or performance direction and must never be "
    "read aloud. Speak each line only inside its assigned seconds at a natural conversational pace; do not rush, "
    "hurry, overlap, add extra words, or narrate over the action. Leave the remaining time for visible reactions, "
    "movement and ambience. Render synchronized simplified-Chinese subtitles for the scripted dialogue only, one "
    "short line at the bottom safe area. The subtitle must exactly match the spoken words and disappear outside its "
    "assigned speech window. Do not add titles, labels, watermarks or explanatory text.\n\n";
inline constexpr T SOUND_HEADER = "overall_soundscape: ";
inline constexpr T MUSIC_SECTION = "\n\nnon_diegetic_music: N/A";

}  // namespace vantoro::h3_prompt::phrases
