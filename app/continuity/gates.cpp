/*
 * Checks a series outline, a run of episode cards or one episode script, and turns the first stage
 * that finds a problem into a GateError. The field and numbering checks written here stop at the
 * first fault, while the audits called from quality_gates and dialogue hand back lists, of which
 * the first three or four are joined into one message. An unreadable episode number or dialogue
 * value is reported through the same error type.
 */
#include "app/continuity/gates.h"

#include "app/dialogue/issues.h"
#include "app/dialogue/script_check.h"
#include "app/quality_gates/card_audit.h"
#include "app/quality_gates/card_fields.h"
#include "app/quality_gates/emotional_arc.h"
#include "app/quality_gates/outline_checks.h"
#include "app/quality_gates/script_payoff.h"
#include "app/text.h"
#include "app/values.h"

#include <vector>

namespace vantoro::continuity {

namespace qg = quality_gates;

namespace {

[[noreturn]] void fail(const std::string& message) { throw GateError(message); }

std::string ep(std::int64_t episode) { return "第" + std::to_string(episode) + "集"; }

// The episode number of a record, or a gate failure naming the unreadable value.
std::int64_t read_episode(const Json& value, const std::string& prefix, const char* what) {
    try {
        // Only the reading is guarded: a number that reads well but is the wrong one is left to
        // the caller, which knows the expected value.
        return qg::episode_number(value);
    } catch (const qg::EpisodeNumberError&) {
        fail(prefix + what + "「" + values::to_text(value) + "」不是整数");
    }
}

}  // namespace

void validate_episode_script(const Json& script, std::int64_t episode, const ScriptGateOptions& options) {
    const std::string prefix = ep(episode);
    const Json& scenes = qg::field(script, "scenes");
    if (!script.is_object() || !scenes.is_array() || scenes.empty()) fail(prefix + "没有可拍场景");
    if (read_episode(qg::field(script, "episode"), prefix, "剧本编号") != episode) fail(prefix + "剧本编号错误");
    if (!filled(qg::field(script, "continuity_out"))) fail(prefix + "缺少结尾状态");

    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const Json& scene = scenes[i];
        const std::string where = prefix + "场景" + std::to_string(i + 1);
        if (!scene.is_object()) fail(where + "格式错误");
        for (const char* name : {"place", "characters", "action"}) {
            if (!filled(qg::field(scene, name))) fail(where + "缺少" + name);
        }
        if (i > 0) {
            // The transition that counts is the one closing the scene being left.
            const Json& previous = scenes[i - 1];
            // Places are compared as stored values, so two spellings of one room count as a move
            // and need a transition. The first scene has no predecessor and is exempt.
            if (qg::field(scene, "place") != qg::field(previous, "place") && !filled(qg::field(previous, "transition")))
                fail(where + "换地点却没有转场");
        }
    }

    const auto staged = qg::audit_script_payoff(script, options.card);
    // Raised before the dialogue is looked at, so a script with staging issues reports those
    // alone.
    if (!staged.empty()) fail(prefix + join_first(staged, 3));

    std::vector<std::string> issues;
    try {
        issues = dialogue::script_dialogue_issues(script, {.max_chars = options.max_chars,
                                                           .episode_seconds = options.episode_seconds});
    } catch (const dialogue::DialogueValueError& e) {
        fail(prefix + e.what());
    }
    // Arc issues go behind the dialogue issues: with two of those, only the first arc issue
    // reaches the message, and with three, none does.
    for (auto& issue : qg::emotional_arc_issues(script)) issues.push_back(issue);
    if (!issues.empty()) fail(prefix + join_first(issues, 3));
}

void validate_series_outline(const Json& cards, const OutlineGateOptions& options) {
    qg::IssueList issues;
    try {
        issues = qg::audit_outline(cards, {.require_level = options.require_level});
    } catch (const qg::EpisodeNumberError& e) {
        fail(e.what());
    }
    if (!issues.empty()) fail(join_first(issues, 4));
}

void validate_episode_cards(const Json& cards, std::int64_t start) {
    if (!cards.is_array() || cards.empty()) fail("分集卡为空");
    for (std::size_t offset = 0; offset < cards.size(); ++offset) {
        const Json& card = cards[offset];
        // The position fixes the number: with start 5, the third card must carry 7, so gaps,
        // repeats and swapped cards all fail here.
        const std::int64_t expected = start + static_cast<std::int64_t>(offset);
        if (read_episode(qg::field(card, "episode"), ep(expected), "编号") != expected)
            fail(ep(expected) + "编号不连续");
        // The first card of the run need not state its incoming continuity, because the card
        // before it is not in this list.
        const auto issues = qg::audit_card(card, expected, {.require_continuity_in = expected > start});
        if (!issues.empty()) fail(join_first(issues, 3));
    }
}

}  // namespace vantoro::continuity
