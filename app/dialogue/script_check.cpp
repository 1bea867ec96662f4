/*
 * Checks a whole script and collects the issues in reading order. script_dialogue_issues walks
 * scenes and their lines, applies the single-line checks to each line, and keeps two running
 * values: the speaker's run within a scene and the speaking time of the whole script. Name
 * openings are judged after each scene's lines, repeated prop states after all scenes, and the
 * time budget last, though its issue goes to the front.
 */
#include "app/dialogue/script_check.h"

#include "app/dialogue/line_style.h"
#include "app/dialogue/record_read.h"
#include "app/dialogue/script_diagnostics.h"
#include "app/dialogue/tables.h"
#include "app/values.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace vantoro::dialogue {

namespace {

std::string fixed(double v, int decimals) { return values::fixed(v, decimals); }

// The option printed as the caller gave it: an integer as digits, a real in
// its shortest form.
std::string number_as_given(const Json& v) { return values::to_text(v); }

}  // namespace

// Counts, for each listed character, the lines that open with the full name, and reports those
// found twice or more. The texts carry no scene number; the caller puts it in front.
IssueList name_opening_issues(const Json& scene) {
    IssueList out;
    if (!scene.is_object()) return out;

    std::set<std::string> names;
    const Json& characters = detail::field(scene, "characters");
    if (characters.is_array()) {
        for (const Json& entry : characters) {
            const Json* named = &entry;
            if (entry.is_object()) {
                // A record names its character by `name`, or by `id` when the name is empty; any
                // other non-empty entry is itself the name.
                named = &detail::field(entry, "name");
                if (values::is_empty(*named)) named = &detail::field(entry, "id");
            }
            if (values::is_empty(*named)) continue;
            names.insert(detail::trimmed_text(*named));
        }
    } else {
        // A text or a record in this place names nobody; a number cannot be walked.
        detail::for_each_entry(characters, "characters", [](std::size_t, const Json*) {});
    }
    if (names.empty()) return out;

    std::vector<std::pair<std::string, int>> counts;  // in first-counted order
    const text::Regex& opening = word_tables().name_opening;
    detail::for_each_entry(detail::field(scene, "dialogue"), "dialogue", [&](std::size_t, const Json* line) {
        if (!line || !line->is_object()) return;
        const std::string text = detail::trimmed_text(detail::field(*line, "line"));
        auto m = opening.match(text);
        if (!m) return;
        const std::string name = m->str(1);
        // The pattern may capture words that are no name, so only a capture equal to a listed
        // character counts.
        if (!names.count(name)) return;
        // A plain search keeps the names in the order they first open a line, which is also the
        // order of the issues. Openings A, B, A give A 2 and B 1, so only A is reported.
        for (auto& [counted, n] : counts) {
            if (counted == name) {
                ++n;
                return;
            }
        }
        counts.emplace_back(name, 1);
    });
    for (const auto& [name, n] : counts) {
        if (n >= 2)
            out.push_back("同一场里用全名“" + name + "，”开场" + std::to_string(n) + "次；改用代词或省略主语");
    }
    return out;
}

IssueList script_dialogue_issues(const Json& script, const ScriptDialogueOptions& options) {
    IssueList issues;
    if (!script.is_object()) return issues;
    const auto episode_seconds = values::to_float(options.episode_seconds);
    // A text such as "60" is refused although to_float can read it: the option itself must be a
    // number. This is tested before the walk, so a bad option raises even for a script without
    // scenes.
    if (!options.episode_seconds.is_number() || !episode_seconds)
        throw DialogueValueError("剧集时长不是数字：" + values::to_text(options.episode_seconds));

    const WordTables& t = word_tables();
    const long long limit = accepted_max_chars(options.max_chars);
    double total_seconds = 0.0;

    detail::for_each_entry(detail::field(script, "scenes"), "scenes", [&](std::size_t scene_no, const Json* scene) {
        if (!scene || !scene->is_object()) return;
        const std::string scene_prefix = "场景" + std::to_string(scene_no);
        // Declared per scene, so a speaker who ends one scene and opens the next starts a new run.
        std::string previous_speaker;
        int run = 0;
        detail::for_each_entry(detail::field(*scene, "dialogue"), "dialogue", [&](std::size_t line_no, const Json* line) {
            if (!line || !line->is_object()) return;
            const std::string prefix = scene_prefix + "台词" + std::to_string(line_no);
            const std::string speaker = detail::trimmed_text(detail::field(*line, "speaker"));
            const std::string text = detail::trimmed_text(detail::line_or_text(*line));
            // Such a line gets this one issue only. It adds no speaking time and does not break a
            // run: A, a line without speaker, A counts as two in a row for A.
            if (speaker.empty() || text.empty()) {
                issues.push_back(prefix + "缺少说话人或台词内容");
                return;
            }

            const std::string spoken = detail::spoken_of(text);
            const std::size_t count = text::cp_length(spoken);
            if (static_cast<long long>(count) > limit) {
                issues.push_back(prefix + "共" + std::to_string(count) + "字，超过" +
                                 std::to_string(options.max_chars + MAX_CHARS_TOLERANCE) +
                                 "字上限；请按语义拆成两句完整的话或改为动作+反应");
            }
            if (auto reason = detail::fragment_reason_of_spoken(spoken); !reason.empty())
                issues.push_back(prefix + "：" + reason);
            if (auto m = t.inline_action.search(text))
                issues.push_back(prefix + "正文里写了动作“" + m->str() + "”；括号动作必须写进 action");
            if (auto reason = broadcast_issue_text(text); !reason.empty()) issues.push_back(prefix + "：" + reason);
            if (auto reason = delivery_issue(detail::field(*line, "delivery")); !reason.empty())
                issues.push_back(prefix + "：" + reason);

            // Lines with style faults still count towards the budget. The rate is the fixed
            // SPEECH_RATE, the same one the budget issue prints.
            total_seconds += detail::line_duration(spoken, SPEECH_RATE);

            if (speaker == previous_speaker) {
                ++run;
            } else {
                previous_speaker = speaker;
                run = 1;
            }
            // Every line past the limit is reported, not just the first one, until someone else
            // speaks.
            if (run > MAX_SAME_SPEAKER_RUN) {
                issues.push_back(prefix + "：" + speaker + "连续说话超过" + std::to_string(MAX_SAME_SPEAKER_RUN) +
                                 "句，请插入对方的反应或动作");
            }
        });
        for (const auto& issue : name_opening_issues(*scene)) issues.push_back(scene_prefix + "：" + issue);
    });

    for (auto& issue : prop_state_repetition_issues(script)) issues.push_back(std::move(issue));

    // Known only after the walk, yet inserted at the front so that the script-wide finding is read
    // first. A total exactly on the budget passes.
    if (total_seconds > *episode_seconds * DIALOGUE_BUDGET_RATIO) {
        issues.insert(issues.begin(), "全集台词按每秒" + values::shortest(SPEECH_RATE) + "字的预算需" +
                                          fixed(total_seconds, 1) + "秒，超过" +
                                          number_as_given(options.episode_seconds) + "秒剧集的" +
                                          fixed(DIALOGUE_BUDGET_RATIO * 100, 0) +
                                          "%；请删减解释性、重复性对白，改为表情、停顿和可见行动");
    }
    return issues;
}

}  // namespace vantoro::dialogue
