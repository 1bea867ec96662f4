/*
 * Adds direction to a finished prompt by finding fixed marks in it. The direction paragraphs are
 * collected first, the recurring voices are set in before the retention mark, and the collected
 * direction goes in after the detailed mark at the end. Both marks stay in the text, and where a
 * mark is missing its insertion is skipped without an error.
 */
#include "app/h3_reference/direction.h"

#include "app/h3_reference/cleaners.h"
#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/phrases.h"
#include "app/text.h"

#include <algorithm>
#include <vector>

namespace vantoro::h3_reference {

namespace {

// A missing or unknown transition type gives no sentence, and the direction then starts with the
// shot count paragraph.
std::string_view entry_sentence(const Json& clip) {
    const std::string type = text_of(member(member(clip, "transition_in"), "type"));
    if (type == "match") return phrases::ENTRY_MATCH;
    if (type == "space" || type == "time") return phrases::ENTRY_SPACE_TIME;
    if (type == "cut") return phrases::ENTRY_CUT;
    return {};
}

// Removes every "@" and ASCII blank from both ends.
std::string speaker_label(const Json& entry) {
    const std::string s = text_of(member(entry, "speaker"));
    const auto first = s.find_first_not_of("@ ");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of("@ ") - first + 1);
}

// Changes the first occurrence only, so a mark that appears again further on does not receive the
// inserted text twice.
void replace_first(std::string& s, std::string_view from, std::string_view to) {
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
}

}  // namespace

std::string direct_h3_render(std::string_view prompt_in, const Json& clip, const Json& voice_cards) {
    std::string prompt(prompt_in);
    std::string direction(entry_sentence(clip));
    direction += phrases::SHOT_COUNT_PARAGRAPH;
    direction += phrases::ACTING_PARAGRAPH;

    const Json& dialogue = member(clip, "dialogue");
    if (dialogue.is_array() && !dialogue.empty()) {
        direction += phrases::DIALOGUE_PARAGRAPH;
        // Done before the voice cards are inserted, so the wording inside the cards themselves is
        // not rewritten.
        prompt = text::replace_all(prompt, phrases::VOICE_WORDING_OLD, phrases::VOICE_WORDING_NEW);

        std::vector<std::string> speakers;
        for (const Json& entry : dialogue) {
            if (!entry.is_object()) continue;
            std::string label = speaker_label(entry);
            // Keeps the order of first appearance. Labels are compared after trimming, so "@A" and
            // "A " are one speaker with one voice item.
            if (std::find(speakers.begin(), speakers.end(), label) == speakers.end())
                speakers.push_back(std::move(label));
        }
        std::vector<std::string> items;
        std::vector<std::string> words;
        bool words_ready = false;
        for (const std::string& speaker : speakers) {
            // The card is looked up by the trimmed label, so the keys of voice_cards must carry no
            // "@" or outer blanks; a speaker without a card is left out.
            const std::string card = text_of(member(voice_cards, speaker));
            if (card.empty()) continue;
            // The words are worked out at the first card found and then reused, and not at all
            // when no speaker has one. They cover the lines of all speakers, so a card cannot
            // repeat another speaker's line either.
            if (!words_ready) {
                words = dialogue_words(dialogue);
                words_ready = true;
            }
            items.push_back(speaker + ": " + visual_text_words(card, words));
        }
        if (!items.empty()) {
            std::string voice(phrases::RECURRING_VOICE);
            voice += text::join(items, phrases::VOICE_ITEM_JOINER);
            // The replacement ends with the mark it replaces, which puts the voices in front of it
            // and keeps the mark in the prompt.
            voice += phrases::RETENTION_MARK;
            replace_first(prompt, phrases::RETENTION_MARK, voice);
        }
    }

    // Here the mark comes first, so the direction opens the section that the mark begins.
    std::string detailed(phrases::DETAILED_MARK);
    detailed += direction;
    detailed += '\n';
    replace_first(prompt, phrases::DETAILED_MARK, detailed);
    return prompt;
}

}  // namespace vantoro::h3_reference
