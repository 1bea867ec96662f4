/*
 * Turns free camera notes into a small set of steady camera phrases. A shot's movement note
 * becomes one fixed sentence, and camera clauses are cut out of the shot's description so that the
 * two cannot contradict each other. The plan paragraph is filled from the clip with a default for
 * each missing value. The shared regular expressions are built once, on first use, and are only
 * read afterwards.
 */
#include "app/h3_reference/camera.h"

#include "app/h3_reference/cleaners.h"
#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/phrases.h"
#include "app/storyboard_checks/camera.h"
#include "app/text.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vantoro::h3_reference {

namespace {

// The first two patterns classify a movement note, the last two edit a description. camera_phrase
// removes from a camera word through the next , ; . ! or ?, or to the end of the text: "A man
// sits, the camera pans left, rain falls." ends up as "A man sits, rain falls".
struct Patterns {
    text::Regex unstable{
        R"(手持|晃动|摇晃|抖动|甩镜|甩|环绕|绕拍|绕行|快速|剧烈|大幅|急推|急拉|急摇|handheld|hand-held|\bshake\b|shaky|orbit|whip|dutch)",
        text::IGNORECASE};
    text::Regex locked{R"(固定机位|镜头完全不动|镜头不动|静止|static\s*shot|locked\s*camera)", text::IGNORECASE};
    text::Regex camera_phrase{
        R"((?i)(?:\bthe camera\b|\bcamera\b|\bhandheld\b|\bhand-held\b|\borbit(?:ing|s|ed)?\b|\bwhip[- ]?pan\b|)"
        R"(\bshak(?:e|y|ing)\b|\bpush(?:es|ing)?\s+in\b|\bpull(?:s|ing)?\s+out\b|\btruck(?:s|ing)?\b|)"
        R"(\bpan(?:s|ning)?\b|\btilt(?:s|ing)?\b|\bdoll(?:y|ies|ying)\b|\bzoom(?:s|ing)?\b|\bfollow(?:s|ing)?\b|)"
        R"(\btracking\s+shot\b|\bstatic\s+shot\b|\brefram(?:e|es|ing)\b)[^,;.!?]*[,;.!?]?)"};
    // Matches a change of framing written as a heading, such as "Medium shot to close-up:", and
    // captures the one or two words before "shot" so that the opening framing can be kept.
    text::Regex zoom_framing{R"((?i)\b([a-z]+(?:\s+[a-z]+)?)\s+shot\s+to\s+[a-z-]+(?:\s+[a-z-]+)?\s*:)"};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// English phrase of each canonical move but "Static".
constexpr std::pair<std::string_view, std::string_view> SHOT_MOVE_EN[] = {
    {"Push In", phrases::MOVE_PUSH_IN},         {"Pull Out", phrases::MOVE_PULL_OUT},
    {"Tracking", phrases::MOVE_TRACKING},       {"Truck Right", phrases::MOVE_TRUCK_RIGHT},
    {"Truck Left", phrases::MOVE_TRUCK_LEFT},   {"Truck", phrases::MOVE_TRUCK},
    {"Tilt Up", phrases::MOVE_TILT_UP},         {"Tilt Down", phrases::MOVE_TILT_DOWN},
    {"Pan", phrases::MOVE_PAN},
};

// Compares bytes as unsigned because char may be signed, in which case bytes of 0x80 and above
// would be negative and pass the test.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Works on bytes, so the set must hold ASCII characters only; a multi-byte character in it could
// cut UTF-8 text in the middle. Text made up entirely of set characters gives "".
std::string strip_chars(std::string_view s, std::string_view set) {
    const auto first = s.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(set) - first + 1));
}

// The plan's member when it is set, else the default; trimmed after the choice.
std::string plan_value(const Json& plan, std::string_view key, std::string_view fallback) {
    const std::string value = text_of(member(plan, key));
    return text::trim(value.empty() ? fallback : std::string_view(value));
}

}  // namespace

// The order of the tests decides mixed notes. "固定机位，轻微晃动" matches both patterns, and since the
// unstable one is tried first it gives MOVEMENT_LOCKED, not MOVEMENT_STATIC.
std::string stable_movement(const Json& value) {
    const Patterns& p = patterns();
    const std::string note = text::collapse_ws(text_of(value));
    if (note.empty()) return std::string(phrases::MOVEMENT_EMPTY);
    if (p.unstable.search(note)) return std::string(phrases::MOVEMENT_LOCKED);
    if (p.locked.search(note)) return std::string(phrases::MOVEMENT_STATIC);
    // Names the note's canonical move. A name missing from SHOT_MOVE_EN, "Static" among them,
    // falls through the loop, and the cleaned note itself is written instead.
    const std::string move = storyboard_checks::camera_move_type(Json(note));
    for (const auto& [name, phrase] : SHOT_MOVE_EN)
        if (name == move)
            return std::string(phrases::CAMERA_MOVEMENT) + std::string(phrase) +
                   std::string(phrases::MOVEMENT_CANONICAL_END);
    return std::string(phrases::CAMERA_MOVEMENT) + visual_text_words(note, {}) +
           std::string(phrases::MOVEMENT_OTHER_END);
}

std::string strip_camera_phrasing(const Json& value) {
    const Patterns& p = patterns();
    std::string t = text::collapse_ws(text_of(value));
    // Must run before camera_phrase. In "Wide shot to slow zoom: rain falls" the other order would
    // delete from "zoom" to the end, taking both the action and the colon this pattern needs.
    t = p.zoom_framing.sub(std::string("\\1") + std::string(phrases::ZOOM_FRAMING_KEPT), t);
    t = p.camera_phrase.sub("", t);
    // Removing clauses leaves stray commas and blanks at the ends. A description that was nothing
    // but camera wording becomes "", which compile_h3_clip takes as absent.
    return strip_chars(text::collapse_ws(t), " ,;:.");
}

std::string clip_camera_directive(const Json& clip, const Json& /*shots*/) {
    const Json& raw_plan = member(clip, "camera_plan");
    // A static object, so the reference below stays valid; with it every lookup finds nothing and
    // every part of the plan takes its default.
    static const Json no_plan = Json::object();
    const Json& plan = raw_plan.is_object() ? raw_plan : no_plan;

    // Trimmed before the test, so a location of blanks counts as missing and the scene is tried
    // next.
    std::string location = text::trim(text_of(member(plan, "location")));
    if (location.empty()) {
        const std::string scene = text::trim(text_of(member(clip, "scene")));
        // The scene is used only when it is pure ASCII; a scene with Chinese characters gives the
        // default location, which keeps the paragraph in English.
        location = !scene.empty() && is_ascii(scene) ? std::string(phrases::PLAN_SCENE) + scene
                                                     : std::string(phrases::PLAN_DEFAULT_LOCATION);
    }
    std::string out(phrases::PLAN_OPENING);
    out += ' ';
    out += phrases::PLAN_LOCKED_SPACE;
    out += location;
    out += ", ";
    out += plan_value(plan, "axis", phrases::PLAN_DEFAULT_AXIS);
    out += phrases::PLAN_SCREEN_DIRECTION;
    out += plan_value(plan, "screen_direction", phrases::PLAN_DEFAULT_SCREEN_DIRECTION);
    out += ", ";
    out += plan_value(plan, "lens", phrases::PLAN_DEFAULT_LENS);
    out += phrases::PLAN_LENS_AT;
    out += plan_value(plan, "height", phrases::PLAN_DEFAULT_HEIGHT);
    out += ". ";
    out += phrases::PLAN_SHOT_BY_SHOT;
    const Json& resume = member(plan, "continue_from_previous");
    // Only a real JSON true adds the sentence; the text "true" or the number 1 does not.
    if (resume.is_boolean() && resume.get<bool>()) {
        out += ' ';
        out += phrases::PLAN_CONTINUE;
    }
    out += ' ';
    out += phrases::PLAN_CLOSING;
    return out;
}

}  // namespace vantoro::h3_reference
