/*
 * Walks each scene's dialogue once and tests every line record for three kinds of choppiness: two
 * short lines in a row, too many sentence stops, and a loud cue on a scrap of text. Lengths come
 * from the spoken-character count, while stops and emotional syntax are matched on the text with
 * its punctuation. The tests are independent, so one line can yield several issues, in that order.
 */
#include "app/dialogue/delivery.h"
#include "app/dialogue/record_read.h"
#include "app/dialogue/script_diagnostics.h"
#include "app/dialogue/tables.h"
#include "app/dialogue/timing.h"

namespace vantoro::dialogue {

namespace {

constexpr int HIGH_INTENSITY = 2;      // a cue level from which a line is loud
constexpr std::size_t SCRAP_CHARS = 10;  // a loud line of at most this many characters is a scrap
constexpr std::size_t MAX_STOPS = 2;     // more sentence stops than this chop a line

}  // namespace

IssueList staccato_issues(const Json& script) {
    IssueList issues;
    if (!script.is_object()) return issues;
    const WordTables& t = word_tables();
    detail::for_each_entry(detail::field(script, "scenes"), "scenes", [&](std::size_t scene_no, const Json* scene) {
        if (!scene || !scene->is_object()) return;
        const std::string scene_prefix = "场景" + std::to_string(scene_no) + "台词";
        // Reset for each scene, so two short lines on either side of a scene break do not form a
        // pair.
        bool previous_short = false;
        detail::for_each_entry(detail::field(*scene, "dialogue"), "dialogue", [&](std::size_t line_no, const Json* line) {
            if (!line || !line->is_object()) return;
            const std::string prefix = scene_prefix + std::to_string(line_no);
            const std::string raw = detail::trimmed_text(detail::line_or_text(*line));
            const std::size_t count = detail::spoken_count(raw);
            const bool is_short = count <= static_cast<std::size_t>(STACCATO_MAX_CHARS);
            // Reported at the second line of a pair: three lines of 5, 4 and 3 characters give
            // issues on the second and the third.
            if (is_short && previous_short) {
                issues.push_back(prefix + "与上一句都不足" + std::to_string(STACCATO_MAX_CHARS) +
                                 "字，像蹦字报点；请合并成一句带逗号的自然口语");
            }
            previous_short = is_short;
            // The pattern matches one mark at a time, so "？！" counts as two stops, and a line is
            // reported from its third.
            const std::size_t stops = t.period.find_all(raw).size();
            if (stops > MAX_STOPS) {
                issues.push_back(prefix + "有" + std::to_string(stops) +
                                 "个句末标点，被切碎了；一句只收一个句号，中间用逗号连着说");
            }
            // The syntax pattern includes ？, ！ and …, so a loud scrap ending in "！" passes this
            // test.
            if (delivery_intensity(detail::field(*line, "delivery")) >= HIGH_INTENSITY && count <= SCRAP_CHARS &&
                !t.syntax_emotion.contains_match(raw)) {
                issues.push_back(prefix + "写了强情绪却砍成" + std::to_string(count) +
                                 "字词组；情绪靠重复、反问、改口往上推，不要砍字数");
            }
        });
    });
    return issues;
}

}  // namespace vantoro::dialogue
