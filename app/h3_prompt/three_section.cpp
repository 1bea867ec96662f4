/*
 * Compiles one clip into a single prompt text in one pass over its shots. The dialogue words are
 * gathered first, since the cleaning of the anchor, the fallback picture text and the sound notes
 * needs them. A running clock then gives each shot its start, and each dialogue line joins the
 * shot in whose time span it starts. The shot texts are joined, followed by the camera plan, the
 * standing rules, the sounds and the music section, and the whole text goes through the identity
 * lock last.
 */
#include "app/h3_prompt/three_section.h"

#include "app/asset_refs/identity.h"
#include "app/dialogue/timing.h"
#include "app/h3_prompt/phrases.h"
#include "app/h3_reference/camera.h"
#include "app/h3_reference/cleaners.h"
#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/delivery.h"
#include "app/text.h"
#include "app/visual_style.h"

#include <stdexcept>
#include <vector>

namespace vantoro::h3_prompt {

namespace p = phrases;
using h3_reference::duration_of;
using h3_reference::fixed;
using h3_reference::member;
using h3_reference::number_of;
using h3_reference::text_of;

std::string compile_h3_clip(const Json& clip, const std::string& style_name) {
    const Json& shots = member(clip, "shots");
    if (!shots.is_array() || shots.empty()) throw std::invalid_argument(std::string(p::NO_SHOTS_ERROR));

    // Only objects with a non-empty "line" are kept, so the loop over the shots never has to test
    // for a line without words.
    Json lines = Json::array();
    const Json& dialogue = member(clip, "dialogue");
    if (dialogue.is_array())
        for (const Json& entry : dialogue)
            if (entry.is_object() && !text_of(member(entry, "line")).empty()) lines.push_back(entry);
    const std::vector<std::string> words = h3_reference::dialogue_words(lines);

    // The English anchor wins over "spatial_anchor". The choice is made before cleaning, so an
    // English anchor that cleans down to nothing leaves the clip without an anchor sentence
    // instead of falling back.
    const Json& anchor_en = member(clip, "spatial_anchor_en");
    const std::string anchor = h3_reference::visual_text_words(
        text_of(text_of(anchor_en).empty() ? member(clip, "spatial_anchor") : anchor_en), words);
    // The caller's style name wins; the clip's own "visual_style" counts only when that name is
    // empty.
    std::string style = style_name;
    if (style.empty()) style = text_of(member(clip, "visual_style"));
    const std::string phrase = visual_style::preset(Json(style)).h3_phrase;

    std::vector<std::string> texts;
    // Start of the current shot in seconds from the start of the clip, which is the sum of the
    // durations before it.
    double elapsed = 0.0;
    for (std::size_t index = 0; index < shots.size(); ++index) {
        const Json& shot = shots[index];
        const std::size_t n = index + 1;
        if (!shot.is_object())
            throw h3_reference::H3ValueError("视频提示词的第" + std::to_string(n) + "个镜头不是对象");

        std::string t = std::string(p::SHOT_START) + std::to_string(n);
        if (n == 1) {
            t += std::string(p::FIRST_SHOT_END) + phrase + ", ";
        } else {
            std::string clock = fixed(elapsed, 3);
            // Pads to SS.mmm: 4.5 gives "4.500", five characters, and becomes "04.500", while
            // 12.25 gives "12.250" and stays as it is.
            if (clock.size() < 6) clock.insert(0, 6 - clock.size(), '0');
            t += std::string(p::LATER_SHOT_AT) + clock + std::string(p::CAMERA_CUTS_TO);
        }
        std::string picture = h3_reference::strip_camera_phrasing(member(shot, "description_en"));
        // Reached when the description is absent and also when stripping the camera clauses left
        // nothing of it. The picture is then put together from framing, composition and action,
        // each cleaned of the dialogue words.
        if (picture.empty()) {
            const std::string framing = text_of(member(shot, "framing"));
            picture = h3_reference::visual_text_words(framing.empty() ? std::string(p::DEFAULT_FRAMING) : framing,
                                                      words) +
                      ". " + h3_reference::visual_text_words(text_of(member(shot, "composition")), words) +
                      std::string(p::VISIBLE_ACTION) +
                      h3_reference::visual_text_words(text_of(member(shot, "action")), words);
        }
        // The stripped description has lost its closing full stop, so one is added here; the
        // movement sentence brings its own leading blank.
        t += picture + "." + h3_reference::stable_movement(member(shot, "movement"));
        if (!anchor.empty())
            t += " " + std::string(n == 1 ? p::ANCHOR_FIRST : p::ANCHOR_LATER) + ": " + anchor +
                 std::string(p::ANCHOR_RULE);

        // Read for every shot, with or without dialogue, so a bad duration fails the call even
        // when no line depends on it.
        const double end = elapsed + duration_of(member(shot, "duration_seconds"), "duration_seconds");
        for (const Json& entry : lines) {
            const double start = number_of(member(entry, "start_second"), "start_second");
            // The span includes its start but not its end, so a line on a cut belongs to one shot
            // only. With shots of 4 and 5 seconds, a line starting at 4.0 fails 4.0 < 4.0 in the
            // first shot and passes 4.0 <= 4.0 in the second.
            if (!(elapsed <= start && start < end)) continue;
            std::string speaker = text_of(member(entry, "speaker"));
            if (speaker.empty()) speaker = p::DEFAULT_SPEAKER;
            const std::string spoken = text_of(member(entry, "line"));
            double finish = number_of(member(entry, "end_second"), "end_second");
            // An absent or empty "end_second" reads as 0.0, so zero means no end was given and the
            // end is estimated from the words.
            if (finish == 0.0) finish = start + dialogue::line_seconds(Json(spoken));
            const std::string cue = h3_reference::performance_phrase(member(entry, "delivery"));

            t += std::string(p::LINE_FROM) + fixed(start, 2) + std::string(p::LINE_TO) + fixed(finish, 2) +
                 std::string(p::LINE_SPEAKER) + speaker + std::string(p::SPEAKS_IN_MANDARIN) +
                 (cue.empty() ? std::string() : ", " + cue) + std::string(p::LINE_WORDS) + spoken +
                 std::string(p::LINE_END);
        }
        texts.push_back(std::move(t));
        elapsed = end;
    }

    std::string sound = h3_reference::ambient_text_words(member(clip, "sound"), words);
    // Sound notes that held only speech or quoted words come back empty as well and get the
    // default.
    if (sound.empty()) sound = p::DEFAULT_SOUND;

    std::string prompt(p::DESCRIPTION_HEADER);
    prompt += text::join(texts, " ");
    prompt += " ";
    prompt += h3_reference::clip_camera_directive(clip, shots);
    prompt += p::STYLE_RULE;
    prompt += phrase;
    prompt += p::STANDING_RULES;
    prompt += p::SOUND_HEADER;
    prompt += sound;
    prompt += p::MUSIC_SECTION;
    // Runs on the finished text, so it covers the shots, the rules and the sounds together.
    return asset_refs::lock_asset_identity(prompt, true);
}

}  // namespace vantoro::h3_prompt
