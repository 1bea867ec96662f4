/*
 * Cleans script dialogue in place, changing only the spoken text and the delivery cue of each line
 * record. repair_script_style walks scenes and lines and hands each record to repair_line, which
 * drops bracketed notes from both fields and action words from the cue. The script's own nodes are
 * edited through pointers, and a field is written only when its cleaning step calls for it.
 */
#include "app/dialogue/style_repair.h"

#include "app/dialogue/line_style.h"
#include "app/dialogue/record_read.h"
#include "app/dialogue/tables.h"

namespace vantoro::dialogue {

namespace {

// What is written when nothing playable is left of a cue.
constexpr const char* FALLBACK_DELIVERY = "压低声音，语速偏慢";

// Strips the ASCII space and the separators ，,、；; from both ends.
std::string strip_separators(const std::string& s) {
    // Works on code points because the full-width separators take several bytes in UTF-8.
    std::u32string u = text::to_u32(s);
    auto is_sep = [](char32_t c) {
        return c == U' ' || c == U'，' || c == U',' || c == U'、' || c == U'；' || c == U';';
    };
    std::size_t b = 0, e = u.size();
    while (b < e && is_sep(u[b])) ++b;
    while (e > b && is_sep(u[e - 1])) --e;
    return text::from_u32(std::u32string_view(u).substr(b, e - b));
}

void repair_line(Json& line) {
    const WordTables& t = word_tables();

    // Spoken line: bracketed text goes.
    const std::string raw = detail::raw_text(detail::line_or_text(line));
    // The pattern needs a closing bracket within 60 characters, so a longer or unclosed note stays
    // in the line.
    const std::string cleaned = text::trim(t.bracket.sub("", raw));
    if (cleaned != raw) {
        if (line.contains("line"))
            line["line"] = cleaned;
        else
            line["text"] = cleaned;
    }

    // Performance cue: action words and bracketed text go.
    const std::string delivery = detail::trimmed_text(detail::field(line, "delivery"));
    const std::string without_parens = text::trim(t.bracket.sub("", delivery));
    // A cue with no reported issue and no bracket stays exactly as stored, outer white space
    // included, because the comparison uses the trimmed copy.
    if (delivery_issue_text(delivery).empty() && without_parens == delivery) return;
    // Cutting a word leaves its separators behind, so the order matters: "转身，压低声音，转身，停顿" becomes
    // "，压低声音，，停顿", then "，压低声音，停顿", and stripping the ends gives "压低声音，停顿". A cue of "转身" alone
    // ends up empty and takes the fallback.
    std::string kept = t.delivery_action.sub("", without_parens);
    kept = t.separator.sub("，", kept);
    kept = strip_separators(kept);
    line["delivery"] = kept.empty() ? std::string(FALLBACK_DELIVERY) : kept;
}

}  // namespace

Json& repair_script_style(Json& script) {
    if (!script.is_object()) return script;
    auto scenes = script.find("scenes");
    if (scenes == script.end()) return script;
    detail::for_each_entry(*scenes, "scenes", [](std::size_t, Json* scene) {
        if (!scene || !scene->is_object()) return;
        auto dialogue = scene->find("dialogue");
        if (dialogue == scene->end()) return;
        detail::for_each_entry(*dialogue, "dialogue", [](std::size_t, Json* line) {
            if (line && line->is_object()) repair_line(*line);
        });
    });
    return script;
}

}  // namespace vantoro::dialogue
