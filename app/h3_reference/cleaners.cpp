/*
 * Removes or replaces whatever in a free text could be read out as speech. The picture cleaner is
 * the base: the action cleaner wraps it in two speech steps, and the sound cleaner applies it to
 * the items that pass its speech filter. The overloads taking dialogue lines work out the words
 * and pass them on, while the _words forms let a caller with many texts work them out once.
 */
#include "app/h3_reference/cleaners.h"

#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/phrases.h"

#include <string>

namespace vantoro::h3_reference {

namespace {

// Each opening mark pairs only with its own closing mark, and a span ends at the first closing
// mark after it.
constexpr std::string_view QUOTED_TEXT = R"(“[^”]*”|「[^」]*」|『[^』]*』|"[^"]*")";
constexpr std::string_view SPEECH_VERB = R"((?:说(?:道|着|出)?|喊(?:道|话)?|吼(?:道)?|答道|问道|念道))";

// A speech verb followed by a quotation.
std::string speech_quote_pattern() {
    std::string pattern(SPEECH_VERB);
    pattern += R"(\s*[：:]?\s*(?:)";
    pattern += QUOTED_TEXT;
    pattern += ")";
    return pattern;
}

// visual_speech has two cases. A speech verb with a colon takes everything up to the next ； ; or
// 。, while a speaking word without a colon counts only before punctuation or the end. The
// lookahead leaves that punctuation in place, so in "他开口，转身" only "开口" is replaced.
struct Patterns {
    text::Regex quoted{QUOTED_TEXT};
    text::Regex provider_tag{"<[^>]*>"};
    text::Regex speech_quote{speech_quote_pattern()};
    text::Regex visual_speech{
        R"((?:说(?:道|着|出)?|喊(?:道|话)?|吼(?:道)?|答道|问道|念道|开口)\s*[：:][^；;。]*)"
        R"(|(?:开口说话|开口|脱口而出|喊道|喊话|吼道|喊|说话|说道|低语|喃喃自语)(?=\s*[，,；;。.!！?？]|$))"};
    text::Regex speech_sound{
        R"(台词|对白|旁白|字幕|人声|说话|喊话|吆喝|聊天|对话|播报|广播|歌唱|歌词)"
        R"(|\b(?:speech|dialogue|voiceover|voices|words|lyrics|whispers|shouting|talking)\b)",
        text::IGNORECASE};
};

const Patterns& patterns() {
    static const Patterns p;
    return p;
}

// Closing marks stripped from the end of a dialogue line before its words are searched.
constexpr std::string_view CLOSING_MARKS[] = {"。", "？", "！", ".", "!", "?"};

// Passes over the marks until one removes nothing, because marks can stack in any order: "什么？！"
// loses "！" in the first pass and "？" in the second. Whole strings are compared since the Chinese
// marks take several bytes.
std::string strip_closing_marks(std::string s) {
    for (bool stripped = true; stripped && !s.empty();) {
        stripped = false;
        for (std::string_view mark : CLOSING_MARKS) {
            if (text::ends_with(s, mark)) {
                s.resize(s.size() - mark.size());
                stripped = true;
            }
        }
    }
    return s;
}

}  // namespace

const text::Regex& quoted_text_pattern() { return patterns().quoted; }
const text::Regex& provider_tag_pattern() { return patterns().provider_tag; }

// Without their closing marks the words also match where a description repeats a line with other
// punctuation. Order and duplicates are kept.
std::vector<std::string> dialogue_words(const Json& lines) {
    std::vector<std::string> words;
    if (!lines.is_array()) return words;
    for (const Json& entry : lines) {
        if (!entry.is_object() || !entry.contains("line")) continue;
        std::string w = strip_closing_marks(text::trim(text_of(entry["line"])));
        if (!w.empty()) words.push_back(std::move(w));
    }
    return words;
}

std::string visual_text_words(std::string_view value, const std::vector<std::string>& words) {
    const Patterns& p = patterns();
    std::string t = text::collapse_ws(value);
    if (t.find('<') != std::string::npos) t = p.provider_tag.sub("", t);
    // Has to come before the words are deleted, so that a quoted dialogue line becomes the
    // replacement text as a whole and does not leave an empty pair of quotes behind.
    t = p.quoted.sub(std::string(phrases::NO_READABLE_TEXT), t);
    for (const std::string& w : words)
        if (t.find(w) != std::string::npos) t = text::replace_all(t, w, "");
    return text::trim(t);
}

std::string visual_text(const Json& value, const Json& lines) {
    return visual_text_words(text_of(value), dialogue_words(lines));
}

std::string visual_action_words(std::string_view value, const std::vector<std::string>& words) {
    const Patterns& p = patterns();
    const std::string expression(phrases::SHOWS_EXPRESSION);
    // The verb with its quotation is replaced on the raw value, because visual_text_words replaces
    // the quoted spans that speech_quote has to see. The pattern for speech without quotes runs
    // last, on the cleaned text.
    std::string t = visual_text_words(p.speech_quote.sub(expression, value), words);
    return p.visual_speech.sub(expression, t);
}

std::string visual_action(const Json& value, const Json& lines) {
    return visual_action_words(text_of(value), dialogue_words(lines));
}

std::string ambient_text_words(const Json& sound, const std::vector<std::string>& words) {
    const Patterns& p = patterns();
    std::vector<std::string> kept;
    auto take = [&](const Json& item) {
        const std::string t = text_of(item);
        // One quotation or speech word drops the whole item, not just the matching part. From
        // ["雨声", "远处人声"] only "雨声" is left; a single note that mixes both kinds of sound is
        // dropped entirely.
        if (p.quoted.search(t) || p.speech_sound.search(t)) return;
        std::string cleaned = visual_text_words(t, words);
        if (!cleaned.empty()) kept.push_back(std::move(cleaned));
    };
    if (sound.is_array()) {
        for (const Json& item : sound) take(item);
    } else {
        take(sound);
    }
    return text::join(kept, phrases::SOUND_JOINER);
}

std::string ambient_text(const Json& sound, const Json& lines) {
    return ambient_text_words(sound, dialogue_words(lines));
}

}  // namespace vantoro::h3_reference
