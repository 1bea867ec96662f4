/*
 * Builds the JSON request from which the model writes one episode's storyboard. The episode's
 * script, its trimmed outline card and the closing state of the script before it are picked by
 * position, then joined with limits and timing figures taken from the run's configuration. The
 * clip limits come from the same functions that judge saved boards, so what is asked and what is
 * accepted stay aligned.
 */
#include "app/storyboard/request.h"

#include "app/dialogue/contract.h"
#include "app/dialogue/timing.h"
#include "app/episode_context/episode_context.h"
#include "app/pipeline/pipeline.h"
#include "app/storyboard/record.h"
#include "app/storyboard_checks/budget.h"
#include "app/storyboard_checks/ledger.h"
#include "app/values.h"

#include <cstdio>

namespace vantoro::storyboard {

namespace {

// The shared null has static storage, so the returned reference stays valid when the list is too
// short or is not an array; callers then handle null like any other non-object value.
const Json& element(const Json& list, std::size_t i) {
    static const Json none;
    return list.is_array() && i < list.size() ? list[i] : none;
}

std::string two_digits(long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", n);
    return buf;
}

}  // namespace

Json storyboard_card(const Json& card) {
    if (!card.is_object()) return card;
    Json out = Json::object();
    for (auto name : STORYBOARD_CARD_FIELDS) {
        auto it = card.find(std::string(name));
        if (it != card.end()) out[std::string(name)] = *it;
    }
    return out;
}

Json storyboard_request(const pipeline::Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                        const Json& assets, std::size_t position) {
    const long long episode = static_cast<long long>(position) + 1;
    const Json& script = element(scripts, position);
    // Stays an empty object for the first episode, and when the script before it has no
    // continuity_out or a null one.
    Json previous = Json::object();
    if (position > 0) {
        const Json& before = element(scripts, position - 1);
        if (before.is_object() && before.contains("continuity_out") && !before["continuity_out"].is_null())
            previous = before["continuity_out"];
    }
    const Json card = storyboard_card(element(outline, position));
    const auto [count_min, count_max] = clip_count_range(p);
    const int hard_max = repair_clip_ceiling(p);

    // Ids are offered up to the repair ceiling, not just the requested count: position 0 with a
    // ceiling of 12 gives E01_C01 to E01_C12.
    Json slots = Json::array();
    for (int c = 1; c <= hard_max; ++c) slots.push_back("E" + two_digits(episode) + "_C" + two_digits(c));

    Json payoffs = Json::array();
    if (script.is_object() && script.contains("payoff_beats") && script["payoff_beats"].is_array()) {
        long long ref = 0;
        for (const auto& beat : script["payoff_beats"]) {
            // Counted before the shape test, so a ref remains the beat's 1-based place in the
            // script: if the second of three beats is not an object, the others keep refs 1 and 3.
            ++ref;
            if (!beat.is_object()) continue;
            Json item = {{"ref", ref}};
            for (auto it = beat.begin(); it != beat.end(); ++it) item[it.key()] = it.value();
            payoffs.push_back(std::move(item));
        }
    }

    Json source = Json::array();
    for (const auto& row : storyboard_checks::source_lines(script)) {
        Json copy = row;
        // A row without a line is timed as empty text, so each source row still gets a
        // min_speech_seconds.
        const Json line = row.is_object() && row.contains("line") ? row["line"] : Json("");
        copy["min_speech_seconds"] = values::round_half_even(dialogue::line_seconds(line, p.cfg.speech_rate), 2);
        source.push_back(std::move(copy));
    }

    Json request = Json::object();
    request["bible_fixed_facts"] =
        bible.is_object() && bible.contains("fixed_facts") ? bible["fixed_facts"] : Json::array();
    request["episode_seconds"] = p.cfg.episode_seconds;
    request["duration_contract"] = p.cfg.duration_contract();
    request["clip_seconds"] = p.cfg.clip_seconds;
    request["required_clip_count"] = p.clips_per_episode;
    request["clip_count_min"] = count_min;
    request["clip_count_max"] = count_max;
    request["clip_count_hard_max"] = hard_max;
    request["episode_seconds_ceiling"] = dialogue::REPAIR_EPISODE_CEILING;
    request["visual_style"] = p.cfg.visual_style;
    request["video_aspect_ratio"] = p.cfg.video.aspect_ratio;
    request["clip_slots"] = std::move(slots);
    request["episode_card"] = card;
    request["script"] = script;
    request["required_payoffs"] = std::move(payoffs);
    request["dialogue_source"] = std::move(source);
    request["dialogue_budget_by_scene"] = storyboard_checks::scene_dialogue_budget(script, p.cfg.speech_rate);
    // Asset selection sees the trimmed card and the previous state as well as the script, so both
    // must be settled before this call.
    request["assets"] = episode_context::storyboard_assets(assets, script, card, previous, episode);
    request["previous_episode_state"] = previous;
    request["speech_rate"] = p.cfg.speech_rate;
    request["max_dialogue_chars"] = p.cfg.max_dialogue_chars;
    request["dialogue_contract"] =
        dialogue::contract(Json(p.cfg.clip_seconds), Json(p.cfg.speech_rate), Json(p.cfg.max_dialogue_chars));
    return request;
}

}  // namespace vantoro::storyboard
