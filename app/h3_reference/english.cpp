/*
 * Cuts the prompt into the gaps between its protected spans, sends those that hold Chinese to the
 * callback as numbered fragments and splices the replies back by byte range. The regexes sit in
 * one shared Patterns object that the scan, the repair and the acceptance test read. A reply
 * passes through issue_of, repaired and usable in that order, so a placeholder is mended before
 * the reply is judged. A fragment whose reply fails keeps its Chinese, and the protected bytes are
 * copied over unchanged either way.
 */
#include "app/h3_reference/english.h"

#include "app/asset_refs/identity.h"
#include "app/h3_reference/cleaners.h"
#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/phrases.h"
#include "app/text.h"

#include <algorithm>
#include <utility>

namespace vantoro::h3_reference {

namespace p = phrases;

namespace {

struct Patterns {
    // The spans that are never sent nor changed: dialogue, reference tags, speaker ids, shot labels, clock
    // times, line seconds, the identity-lock line and the section headers. A time or a duration must start at
    // a word boundary; "\d(?<!\w\d)" says the same as "\b\d" but lets the matcher skip ahead to digits,
    // which makes the scan several times faster.
    text::Regex protected_span{
        std::string(R"(<d>.*?</d>|<(?:Subject|Picture|Video|Audio) \d+>|\(S\d+\)|\[Shot \d+\]|)"
                    R"(\d(?<!\w\d)\d:\d{2}\.\d{3}\b|\d(?<!\w\d)\d*\.\d{2}s\b|)") +
            text::regex_escape(asset_refs::IDENTITY_LOCK_MARKER_EN) +
            R"([^\n]*|(?m:^(?:subject_definitions|summary|retention_analysis|detailed_description|overall_soundscape|non_diegetic_music):))",
        text::DOTALL};
    // Tests for ideographs alone: a gap whose only Chinese is punctuation such as 。 or ， does not
    // match and is left as it is.
    text::Regex cjk{R"([\x{3400}-\x{9fff}\x{20000}-\x{323af}])"};
    text::Regex unreadable{
        R"(un[- ]?readable[- ]?(?:text|script|characters|words)?|illegible|garbled|乱码|不可读|看不懂|无法识别|[?？]{3,})",
        text::IGNORECASE};
    // Applied in the order added. The script pattern has to come first: after the second one,
    // "unreadable script" would already read "a short saying" and could no longer become "terse,
    // aphoristic".
    std::vector<std::pair<text::Regex, std::string_view>> junk;
    text::Regex repeated_saying{R"((?:\ba short saying\b\s*){2,})"};
    text::Regex space_run{R"(\s{2,})"};

    Patterns() {
        junk.emplace_back(text::Regex(R"(un[- ]?readable[- ]?script)", text::IGNORECASE), p::TERSE_APHORISTIC);
        junk.emplace_back(text::Regex(R"(unreadable(?:\s+(?:text|words|characters|script))?)", text::IGNORECASE),
                          p::A_SHORT_SAYING);
        junk.emplace_back(text::Regex("illegible|garbled|乱码|不可读|看不懂|无法识别", text::IGNORECASE),
                          p::A_SHORT_SAYING);
        junk.emplace_back(text::Regex("[?？]{3,}"), p::A_SHORT_SAYING);
    }
};

// Compiled on the first call and shared from then on; C++ runs the initialiser of a local static
// once even when threads race for it.
const Patterns& patterns() {
    static const Patterns pt;
    return pt;
}

// The set is compared byte by byte, so it must hold ASCII characters; a multi-byte one would match
// parts of other characters.
std::string strip_chars(std::string_view s, std::string_view set) {
    const auto first = s.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(set) - first + 1));
}

std::string issue_of(std::string_view t) {
    auto m = patterns().unreadable.search(t);
    return m ? m->str() : std::string();
}

// Returns early when no placeholder is found, so a normal reply keeps its own spacing and end
// punctuation.
std::string repaired(std::string t) {
    const Patterns& pt = patterns();
    if (issue_of(t).empty()) return t;
    for (const auto& [pattern, replacement] : pt.junk) t = pattern.sub(std::string(replacement), t);
    t = pt.repeated_saying.sub(std::string(p::A_SHORT_SAYING), t);
    t = pt.space_run.sub(" ", t);
    return strip_chars(t, " ,;:");
}

// A reply holding a protected span would bring in a shot label, time or dialogue tag that the
// prompt lacks at that place, so it is refused like blank text.
bool usable(const Json& candidate) {
    if (!candidate.is_string()) return false;
    const std::string& t = candidate.get_ref<const std::string&>();
    const Patterns& pt = patterns();
    return !text::trim(t).empty() && !provider_tag_pattern().search(t) && !pt.protected_span.search(t);
}

struct Fragment {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> positions;  // byte ranges in the prompt
};

}  // namespace

std::string translation_issue(const Json& value) { return issue_of(text_of(value)); }

std::string repair_translation(const Json& value) { return repaired(text_of(value)); }

std::string english_h3_prompt(std::string_view prompt, const TranslateFn& translate, std::vector<std::string>* issues) {
    const Patterns& pt = patterns();

    std::vector<std::pair<std::size_t, std::size_t>> gaps;
    std::size_t cursor = 0;
    for (const text::Match& m : pt.protected_span.find_all(prompt)) {
        gaps.emplace_back(cursor, m.start());
        cursor = m.end();
    }
    gaps.emplace_back(cursor, prompt.size());

    std::vector<Fragment> fragments;
    for (const auto& [start, end] : gaps) {
        const std::string_view gap = prompt.substr(start, end - start);
        if (!pt.cjk.search(gap)) continue;
        std::string fragment = text::trim(gap);
        // Leading blanks stay outside the range: a gap at byte 10 with two blanks before 中文 gives
        // 12 to 18, three UTF-8 bytes per character.
        const std::size_t at = start + (gap.size() - text::trim_left(gap).size());
        // Taken before the move below empties the string.
        const std::size_t length = fragment.size();
        auto it = std::find_if(fragments.begin(), fragments.end(), [&](const Fragment& f) { return f.text == fragment; });
        if (it == fragments.end()) {
            fragments.push_back({std::move(fragment), {}});
            it = fragments.end() - 1;
        }
        it->positions.emplace_back(at, at + length);
    }
    if (fragments.empty()) return std::string(prompt);

    Json requested = Json::object();
    for (std::size_t k = 0; k < fragments.size(); ++k) requested[std::to_string(k + 1)] = fragments[k].text;
    const Json reply = translate(requested);
    // A reply that is no object counts as an empty one, so each fragment falls back to its
    // Chinese.
    static const Json no_reply = Json::object();
    const Json& batch = reply.is_object() ? reply : no_reply;

    std::vector<std::string> translated(fragments.size());
    for (std::size_t k = 0; k < fragments.size(); ++k) {
        const std::string key = std::to_string(k + 1);
        Json candidate = member(batch, key);
        if (candidate.is_string()) {
            const std::string defect = issue_of(candidate.get_ref<const std::string&>());
            if (!defect.empty()) {
                candidate = repaired(candidate.get<std::string>());
                if (issues)
                    issues->push_back(std::string(p::PLACEHOLDER_PREFIX) + key + std::string(p::PLACEHOLDER_MIDDLE) +
                                      defect + std::string(p::PLACEHOLDER_END));
            }
        }
        if (usable(candidate)) {
            translated[k] = text::trim(candidate.get_ref<const std::string&>());
        } else {
            translated[k] = fragments[k].text;
            if (issues) issues->push_back(std::string(p::KEPT_CHINESE_PREFIX) + key + std::string(p::KEPT_CHINESE_END));
        }
    }

    struct Splice {
        std::size_t start, end;
        const std::string* text;
    };
    std::vector<Splice> splices;
    for (std::size_t k = 0; k < fragments.size(); ++k)
        for (const auto& [start, end] : fragments[k].positions) splices.push_back({start, end, &translated[k]});
    // Positions are grouped by fragment, not by place. Fragment 1 at bytes 10 and 90 and fragment
    // 2 at 50 must become 10, 50, 90, because the copy below only moves forward.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.start < b.start; });

    std::string out;
    out.reserve(prompt.size());
    std::size_t at = 0;
    for (const Splice& s : splices) {
        out.append(prompt.substr(at, s.start - at));
        out.append(*s.text);
        at = s.end;
    }
    out.append(prompt.substr(at));
    return out;
}

}  // namespace vantoro::h3_reference
