// Step 3: the series outline, written in cached batches of 12 episode cards.
#pragma once

#include "app/json_type.h"
#include "app/models.h"

#include <string>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr int OUTLINE_BATCH_SIZE = 12;
inline constexpr const char* OUTLINE_STAGE = "全剧大纲";
inline constexpr const char* OUTLINE_SCHEMA =
    "[{episode,title,synopsis,premise,opening_hook,conflict,causal_chain:{trigger,opposition,leverage,choice,"
    "consequence},payoff_level,twist_payoff,emotional_payoff,ending_hook,continuity_in:[],continuity_out:[],"
    "final_outcome}]";

// True when the story delivery gate applies: the strength is not the tidy
// tier and the bible is an object holding `series_resolution`.
bool _requires_story_delivery(const models::ProjectConfig& cfg, const Json& bible);

// "02_outline_batch_013_024.json"
std::string outline_batch_name(long long start, long long end);

// The outline of episodes 1..episode_count: a complete stored outline is
// reused as is; otherwise batches come from their caches or from the model
// (one retry with feedback on a wrong card count), renumbered, repaired,
// cleared of source amounts, gated and audited. Writes the plan, the batch
// caches and the outline after every batch.
Json _generate_outline(Pipeline& p, const Json& bible);

}  // namespace vantoro::pipeline
