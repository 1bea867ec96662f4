// Every fixed text of the H3 clip prompts, written once, character for
// character: leading and trailing blanks belong to the texts so that callers
// can append them directly. Dashes are em dashes (U+2014), label quotes are
// curly quotes (U+201C, U+201D).
#pragma once

#include <string_view>

namespace vantoro::h3_reference::phrases {

using T = std::string_view;

// ---- cleaners -------------------------------------------------------------
inline constexpr T NO_READABLE_TEXT = "无可读文字";
inline constexpr T SHOWS_EXPRESSION = "显露神情";
inline constexpr T SOUND_JOINER = "；";

// ---- sections -------------------------------------------------------------
inline constexpr T SUBJECTS_HEADER = "subject_definitions:\n";
inline constexpr T SUMMARY_SEPARATOR = "\n\nsummary:\n";
inline constexpr T RETENTION_SEPARATOR = "\n\nretention_analysis:\n";
inline constexpr T DETAILED_SEPARATOR = "\n\ndetailed_description:\n";
// Closes the prompt, after the soundscape text; it carries its own value, so nothing is appended
// behind it.
inline constexpr T MUSIC_SECTION = "\n\nnon_diegetic_music:\nN/A";
// Where the performance direction and the voice direction are inserted.
inline constexpr T RETENTION_MARK = "\n\nretention_analysis:";
// Both marks are found inside the separators above: this one is the tail of DETAILED_SEPARATOR,
// the retention mark is the head of RETENTION_SEPARATOR. A change to a separator has to be made in
// its mark too.
inline constexpr T DETAILED_MARK = "\ndetailed_description:\n";

// ---- subjects and retention ----------------------------------------------
inline constexpr T SUBJECT_LABEL = "<Subject ";
// The number that follows is the slot plus one, so slot 0 reads Picture 1. The word, the single
// blank and the closing bracket match what english.cpp protects as a reference tag.
inline constexpr T PICTURE_LABEL = "<Picture ";
inline constexpr T AUDIO_LABEL = "<Audio ";
inline constexpr T LABEL_END = ">";
// Gives S1, S2 and so on in the order of first speech; with the parentheses of SPEAKER_NUMBER_OPEN
// and SPEAKER_NUMBER_CLOSE it becomes the speaker id that english.cpp leaves alone.
inline constexpr T SPEAKER_PREFIX = "S";
// The definition reads: subject label, this text, the name, a comma and the description if there
// is one, SHOWN_IN, the picture label and a full stop.
inline constexpr T IS_THE_CHARACTER = " is the character ";
inline constexpr T SHOWN_IN = ", shown in ";
// Used when the subject has an audio slot; VOICE_OF with its written description is the
// alternative when it has none.
inline constexpr T VOICE_TIMBRE_REFERENCE = " is the voice-timbre reference for ";
inline constexpr T SPOKEN_LINES = "'s spoken lines.";
inline constexpr T VOICE_OF = " Voice of ";
inline constexpr T VOICE_DESCRIPTION_END = " (use this exact voice description for all its lines).";
// Fills the section when no character of the clip has an image, so that the header is not followed
// by nothing.
inline constexpr T NO_SUBJECTS = "No character reference subjects; use natural actors matching the described actions.";
// Ends on "from " because the picture label comes directly after it.
inline constexpr T APPEARS_THROUGHOUT =
    " (appears throughout): fully_preserved - keep the same face, hairstyle, wardrobe and physical identity from ";
// KEEP and UNCHANGED wrap the description and are left out together when it is empty;
// ONLY_POSE_CHANGES brings its own semicolon, so the sentence reads correctly in both cases.
inline constexpr T KEEP = ", keep ";
inline constexpr T UNCHANGED = " unchanged";
inline constexpr T ONLY_POSE_CHANGES = "; only pose, movement and expression change.";
// Contains VOICE_WORDING_OLD word for word. If one is reworded without the other, a search for the
// old wording finds nothing here.
inline constexpr T AUDIO_REFERENCE = ": reference - use only the voice timbre and delivery for ";
inline constexpr T AUDIO_REFERENCE_END =
    "'s newly spoken Mandarin lines; do not copy the reference audio's words.";
// Closes the retention section of every prompt, even one without subjects.
inline constexpr T PORTRAIT_BACKGROUND_RULE =
    "Do not reuse the incidental background of a character portrait. When a separate location-layout reference is "
    "supplied, it is authoritative for the room topology and background across every shot.";

// ---- summary and timeline -------------------------------------------------
inline constexpr T LANDSCAPE = "horizontal 16:9";
// Used for each aspect ratio other than exactly "16:9".
inline constexpr T PORTRAIT = "vertical 9:16";
inline constexpr T DEFAULT_TIER = "720p";
// Together with the orientation and the tier this gives, for example, "Output format: vertical
// 9:16, 720p target quality. ".
inline constexpr T OUTPUT_FORMAT = "Output format: ";
inline constexpr T TARGET_QUALITY = " target quality. ";
// Shot 1 gets its label from one of these two openings and no time, since it starts at zero. The
// style phrase and the orientation stand between the two halves.
inline constexpr T STYLED_OPENING = "The video is a ";
inline constexpr T STYLED_OPENING_END = " drama. [Shot 1] ";
inline constexpr T REALISTIC_OPENING = "The video is a realistic ";
inline constexpr T REALISTIC_OPENING_END = " live-action drama. [Shot 1] ";
inline constexpr T SHOT_START = "[Shot ";
// Closes the label opened by SHOT_START and leads to the clock time: a second shot after four
// seconds reads "[Shot 2] At 00:04.000, the camera cuts to ".
inline constexpr T SHOT_AT = "] At ";
inline constexpr T CAMERA_CUTS_TO = ", the camera cuts to ";
inline constexpr T DEFAULT_FRAMING = "medium shot";
inline constexpr T ANCHOR_FIRST = "Locked spatial topology for the entire clip";
// Repeated with the full anchor text in each later shot, so that no shot relies on the wording of
// shot 1.
inline constexpr T ANCHOR_LATER = "Same locked spatial topology, unchanged in this angle";
// Starts with the full stop that ends the anchor text before it.
inline constexpr T ANCHOR_RULE =
    ". Keep the same entry or main path, boundaries and landmarks, light direction, actor blocking and prop "
    "coordinates in every angle; do not add doors, windows, walls or indoor furniture absent from the reference, and "
    "do not redesign, replace, rearrange or morph the background. Changing the camera angle never means changing the "
    "location.";
// This text and the four cues after it, up to FINAL_STATE, are written for shots without an
// English description; a described shot is expected to stand on its description, anchor and
// movement.
inline constexpr T OPENING_STATE = " Opening visual state: ";
inline constexpr T ENTRY_TRANSITION = " Entry transition (";
inline constexpr T ENTRY_TRANSITION_END = "): ";
inline constexpr T CUT_CUE = " Visual cue for this cut: ";
inline constexpr T PROP_CONTINUITY = " Physical prop continuity: ";
inline constexpr T FINAL_STATE = " Final visual state: ";
inline constexpr T LINE_FROM = " From ";
// The leading "s" belongs to the number before it: "3.20s" with two decimals is the form that
// english.cpp protects as line seconds.
inline constexpr T LINE_TO = "s to ";
inline constexpr T LINE_ONLY = "s, only ";
inline constexpr T LINE_SPEAKS = " speaks";
// Opens the dialogue tag that LINE_END closes. The spoken words in between are a protected span
// and are not translated; a direction put inside the tag would count as speech.
inline constexpr T LINE_WORDS = ", with synchronized lip movement and natural Mandarin pacing: <d>[Chinese] ";
inline constexpr T LINE_END = "</d>. All other characters listen silently.";
// Added before LINE_WORDS when the speaker has an audio label; without one the sentence goes
// straight from the performance to the lip movement.
inline constexpr T LINE_VOICE = ", using the voice identity from ";
inline constexpr T SPEAKER_NUMBER_OPEN = " (";
inline constexpr T SPEAKER_NUMBER_CLOSE = ")";
// Has no blank in front and no full stop after it, because it joins the performance phrase in the
// middle of the line sentence.
inline constexpr T HOMOPHONE_WARNING = "pronounce every word exactly as written; ";
inline constexpr T HOMOPHONE_WARNING_END = " are not interchangeable";
// Stands in for the whole timeline when the clip has no shots.
inline constexpr T NO_SHOTS = "A single continuous realistic live-action shot matching the described action.";
inline constexpr T DEFAULT_SOUNDSCAPE =
    "Natural room tone and sounds caused by the visible actions; no voiceover or extra speech.";
inline constexpr T SUMMARY_START = "[reference generation] ";
inline constexpr T GENERATE_CLEAN = "Generate a clean ";
// The style phrase goes in front of this; without a style LIVE_ACTION_CLIP takes the place of
// both.
inline constexpr T CLIP = " clip";
inline constexpr T LIVE_ACTION_CLIP = "live-action drama clip";
inline constexpr T SUMMARY_END =
    " from the ordered shots and attached identity and location references. Dialogue is audible only through "
    "synchronized voices and lips. Burn synchronized simplified-Chinese subtitles for scripted dialogue.";
// The newline ends the timeline, whose shots are joined by single blanks into one long line.
inline constexpr T IDENTITY_RULE =
    "\nKeep each character's face, hair, wardrobe and screen direction consistent with its reference across all "
    "shots. ";
inline constexpr T STYLE_RULE = "Maintain the locked visual style (";
inline constexpr T STYLE_RULE_END = ") in every shot; no mixed media and no style drift. ";
// Chosen when the clip has at least one line that is not blank; SPEECH_RULE_SILENT is the other
// choice, and exactly one of the two is written.
inline constexpr T SPEECH_RULE_LINES =
    "ONLY the Chinese words between <d> and </d> are spoken. Every other sentence in this prompt is visual or "
    "performance direction and must NEVER be read aloud, repeated or turned into subtitles. Start each line at its "
    "stated second, finish it by its stated end second, and keep the original words in order. Do not delay the first "
    "word, insert dead air between lines, stretch a line, rush, overlap, add words, or narrate over the action. Any "
    "remaining seconds stay silent while the visible listener reacts.";
inline constexpr T SPEECH_RULE_SILENT =
    "All characters remain silent throughout this clip. Use only nonverbal action and ambience.";
// Follows both speech rules, so silent clips carry it too. It ends with the soundscape header,
// which is written nowhere else; cutting the tail would leave the sound text without its section.
inline constexpr T SUBTITLE_RULE_AND_SOUND_HEADER =
    " Leave other time for reactions, movement and ambience. Render one short simplified-Chinese subtitle line in the "
    "bottom safe area only while its matching scripted line is spoken; copy the spoken words exactly and remove it "
    "when speech ends. Do not add karaoke text, titles, labels, watermarks or explanatory text.\n\noverall_soundscape:\n";

// ---- camera ---------------------------------------------------------------
inline constexpr T CAMERA_MOVEMENT = " Camera movement: ";
inline constexpr T MOVEMENT_EMPTY = " Camera movement: Static Shot; no handheld shake or unplanned reframing.";
inline constexpr T MOVEMENT_LOCKED =
    " Camera movement: Locked camera with at most a very slow, small motivated move; keep the horizon level, the "
    "screen axis stable and the background geometry fixed. No handheld shake, orbit, whip-pan, fast push/pull or "
    "unplanned reframing.";
inline constexpr T MOVEMENT_STATIC = " Camera movement: Static Shot; locked camera position and lens, no movement.";
// Begins with a semicolon, and MOVEMENT_OTHER_END with a comma, so that they continue a sentence;
// the MOVE_ texts accordingly end without a full stop.
inline constexpr T MOVEMENT_CANONICAL_END =
    "; keep the horizon level, the screen axis and background geometry fixed, and the light direction unchanged.";
inline constexpr T MOVEMENT_OTHER_END =
    ", kept slow and minimal; keep the horizon level and the background geometry fixed.";
inline constexpr T MOVE_PUSH_IN = "Slow, small dolly move forward toward the subject (push in)";
inline constexpr T MOVE_PULL_OUT = "Slow, small dolly move backward away from the subject (pull out)";
inline constexpr T MOVE_TRACKING =
    "Slow, small tracking follow of the subject, keeping pace and framing with a level horizon";
inline constexpr T MOVE_TRUCK_RIGHT = "Slow, small lateral truck to the right";
inline constexpr T MOVE_TRUCK_LEFT = "Slow, small lateral truck to the left";
inline constexpr T MOVE_TRUCK = "Slow, small lateral truck along the locked screen direction";
inline constexpr T MOVE_TILT_UP = "Slow, small tilt upward";
inline constexpr T MOVE_TILT_DOWN = "Slow, small tilt downward";
inline constexpr T MOVE_PAN = "Slow, small pan in the locked screen direction";
inline constexpr T ZOOM_FRAMING_KEPT = " shot:";
inline constexpr T PLAN_OPENING =
    "Camera plan for this clip (authoritative over any camera wording in the visual descriptions):";
inline constexpr T PLAN_LOCKED_SPACE = "locked space ";
inline constexpr T PLAN_SCREEN_DIRECTION = ", screen direction ";
inline constexpr T PLAN_LENS_AT = " lens at ";
inline constexpr T PLAN_SCENE = "scene ";
inline constexpr T PLAN_DEFAULT_LOCATION = "this locked location";
inline constexpr T PLAN_DEFAULT_AXIS = "the locked 180-degree axis and actor blocking";
inline constexpr T PLAN_DEFAULT_SCREEN_DIRECTION = "the locked screen direction";
inline constexpr T PLAN_DEFAULT_LENS = "35mm";
inline constexpr T PLAN_DEFAULT_HEIGHT = "eye level";
inline constexpr T PLAN_SHOT_BY_SHOT =
    "Director-level shot-by-shot camera design: each shot has its own Camera movement line below and follows exactly "
    "that line. A shot may be a locked Static Shot or one slow, small, motivated move; never combine two moves in one "
    "shot, and never add a move the plan does not call for.";
inline constexpr T PLAN_CONTINUE =
    "Shot 1 holds a locked camera on the exact first frame from the previous clip for at least the first second "
    "before any move or reframing.";
inline constexpr T PLAN_CLOSING =
    "No handheld shake, orbit, whip-pan, zoom, unplanned reframing or background morphing. Keep the acting "
    "emotionally full: facial expression, eye movement and lip movement stay alive and expressive through the end of "
    "every shot; do not freeze the actor or flatten the face to lock the space.";

// ---- delivery -------------------------------------------------------------
inline constexpr T INTENSITY_WHISPER = "barely audible, intimate";
inline constexpr T INTENSITY_RESTRAINED = "low and controlled, not flat";
inline constexpr T INTENSITY_PRESSING = "sharper and pressing, with real force behind it";
inline constexpr T INTENSITY_SHOUT = "suddenly loud and explosive";
// Opens a curly quote that LABEL_CLOSE has to close after the stressed word; the same holds for
// PAUSE_BEFORE. The two fallbacks name no word and need no closing.
inline constexpr T STRESS_ON = "put the strongest stress on “";
inline constexpr T PAUSE_BEFORE = "pause briefly before “";
inline constexpr T LABEL_CLOSE = "”";
inline constexpr T STRESS_FALLBACK = "put deliberate stress on the key word";
inline constexpr T PAUSE_FALLBACK = "take one short deliberate pause";
inline constexpr T PACE_SLOW = "measured, one beat at a time";
inline constexpr T PACE_FAST = "brisk but still articulated";
inline constexpr T ENDING_RISING = "finish with a rising, challenging inflection";
inline constexpr T ENDING_SWALLOWED = "end with the last words nearly swallowed";
inline constexpr T ENDING_TRAIL = "let the final syllable trail off";
inline constexpr T ENDING_FALLING = "finish with a falling, final inflection";
inline constexpr T ENDING_CLIPPED = "clip each word sharply";
inline constexpr T TONE_GUARDED = "guarded and testing";
inline constexpr T TONE_YIELDING = "subdued and yielding";
inline constexpr T TONE_MOCKING = "with a faint mocking edge";
inline constexpr T TONE_WARNING = "with a restrained warning edge";
inline constexpr T TONE_TIGHT = "tight and constrained";
// Written only for clips with dialogue. Stress and pause labels put Chinese words outside the
// dialogue tags, and this tells the model not to speak them.
inline constexpr T STRESS_LABEL_RULE =
    " Chinese words inside performance directions are stress/pause labels only; never speak them and never show them "
    "as subtitles.";

// ---- continuation anchor -------------------------------------------------
inline constexpr T ANCHOR_AT_ZERO = "For the target video, at 0.00 seconds, ";
// Starts with its verb and ends on "in ", so a frame label belongs on both sides of it.
inline constexpr T ANCHOR_FIRST_FRAME =
    " is the exact first frame to continue from: Shot 1 begins from the identical subjects, composition, props and "
    "screen direction in ";
inline constexpr T ANCHOR_DEVELOPS = " and then develops forward. ";
inline constexpr T ANCHOR_OPENING_ONLY =
    " is the OPENING frame only — never reproduce it as the ending or final frame of this clip.\n\n";

// ---- performance and editing direction ------------------------------------
inline constexpr T ENTRY_MATCH =
    "Continue the last physical action from the same phase and at the same speed. Keep screen direction, actor and "
    "prop positions, and room tone across the join. Set the action in motion immediately without posing on the "
    "reference frame. ";
inline constexpr T ENTRY_SPACE_TIME =
    "Make the planned change of place or time legible at the opening using its visual or audible cue. Establish the "
    "new space before moving to a tight angle. ";
inline constexpr T ENTRY_CUT =
    "Start on the planned action, eyeline, reaction or sound that motivates this cut. If the place is unchanged, "
    "preserve blocking and room tone. ";
// Has no blank at either end, while the acting and dialogue paragraphs start with one and can be
// appended straight behind it.
inline constexpr T SHOT_COUNT_PARAGRAPH =
    "Follow the planned shot count exactly: if the plan uses one shot, keep ONE continuous take with no added cuts, "
    "even when the action lasts the whole clip. Never add cuts to make the clip look busier. Hold a shot through "
    "meaningful action and its reaction. Match movement and eyelines across cuts in the same space; preserve the "
    "screen axis and let continuous ambience bridge angle changes. Preserve the locked spatial anchors (entry or "
    "path, landmarks, light direction) and actor coordinates at every angle; never add doors, windows or indoor "
    "furniture that are absent from the reference. The Camera plan for this clip and the Camera movement lines are "
    "the ONLY camera instructions; ignore any camera wording inside the visual descriptions. Each shot follows its "
    "own Camera movement line — a locked shot or one slow, small, motivated move in the director-level plan; do not "
    "add, merge or enlarge moves. No handheld shake, orbit, whip-pan, large push/pull, background morphing or extra "
    "cuts.";
inline constexpr T ACTING_PARAGRAPH =
    " ACTING — play every emotion fully and make it readable on the face, not only in the voice: expressive eyes, "
    "brows, eyelids, jaw and mouth corners with moderate, deliberate exaggeration, clearly readable at this shot's "
    "framing while the locked face, age and identity stay unchanged. Match facial intensity to the dramatic beat — "
    "restrained lines still show tension around the eyes and mouth; pressing or explosive beats open the expression "
    "fully and peak on the key word. Build the expression before the line, peak it on the stressed word, and let the "
    "listener's face answer it. No deadpan micro-expressions, frozen faces or cartoonish overacting; every emotional "
    "beat is committed and emotionally full.";
// At the stated pace a line of 16 characters takes 5 seconds (16 / 3.2); squeezed into 4 seconds
// it reaches the limit of four per second.
inline constexpr T DIALOGUE_PARAGRAPH =
    " Perform dialogue as a response to the previous action or line. Keep each character's timbre and accent stable. "
    "Follow the line's delivery cue; shape its intention with one natural stress, a breath or pause where time "
    "permits, and a change of pace or intensity when the dramatic beat shifts. Show the visible trigger before "
    "speech, that full facial expression on the key word, and the listener's affected reaction afterward. A quiet "
    "line can carry pressure, but the face must still show the feeling. Keep voices clearly above ambience, begin "
    "each line at its assigned second and fit every original word inside its speech window at a natural pace (about "
    "3.2 Chinese characters per second, never more than four).";
// Must stay a literal part of AUDIO_REFERENCE; the new wording drops "delivery", leaving the
// reference to govern identity and timbre.
inline constexpr T VOICE_WORDING_OLD = "use only the voice timbre and delivery for";
inline constexpr T VOICE_WORDING_NEW = "use only the voice identity and timbre for";
inline constexpr T RECURRING_VOICE = "\nRecurring voice direction, audible only through the scripted lines: ";
inline constexpr T VOICE_ITEM_JOINER = " | ";

// ---- English rendering ----------------------------------------------------
inline constexpr T KEPT_CHINESE_PREFIX = "导演说明 ";
inline constexpr T KEPT_CHINESE_END = " 保留中文原文";
inline constexpr T PLACEHOLDER_PREFIX = "导演说明 ";
inline constexpr T PLACEHOLDER_MIDDLE = " 含翻译占位符“";
inline constexpr T PLACEHOLDER_END = "”，已按代码修复";
inline constexpr T TERSE_APHORISTIC = "terse, aphoristic";
// The repeated_saying pattern in english.cpp spells these words out again; change both or repeats
// are no longer merged.
inline constexpr T A_SHORT_SAYING = "a short saying";

}  // namespace vantoro::h3_reference::phrases
