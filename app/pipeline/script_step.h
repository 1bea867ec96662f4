// Step 4: one script per episode of the outline, written on a pool of
// "script" threads, each episode independent of the others.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* SCRIPT_STAGE = "逐集剧本";
inline constexpr int MAX_SCRIPT_WORKERS = 12;

// What every episode of one run of the step shares.
struct ScriptContext {
    Json outline;  // the whole outline, not cut to the episodes due
    Json bible;
    std::filesystem::path folder;      // 03_scripts
    std::filesystem::path txt_folder;  // 03_scripts_txt
    bool require_delivery = false;
};

// The request payload of episode index + 1 (bible cut to the nearby cast,
// the card, the next two cards, the causal ledger of up to `context_window`
// earlier cards, the speech and line settings and the dialogue contract).
Json script_request(const Pipeline& p, const ScriptContext& ctx, std::size_t index);

// Raises std::invalid_argument "第N集剧本未达到剧情交付要求：…" when the
// script misses the card's payoff (or, for the final episode, the outcome),
// or names another episode number.
void _check_script_delivery(const Json& script, const Json& card, long long episode, bool final);

// Writes or reuses episode index + 1: a stored object with a non-empty
// `scenes` array is kept; anything else is requested anew, gated, checked
// (soft issues) and stored. The readable copy follows every write and is
// written when missing. Returns (index, the script now stored).
std::pair<std::size_t, Json> make_script(Pipeline& p, const ScriptContext& ctx, std::size_t index);

using ScriptMaker = std::function<std::pair<std::size_t, Json>(std::size_t index)>;

// The step: episodes 1..total (the outline's length, or `limit` when
// smaller) on max(1, min(llm_concurrency, 12, total)) workers started in
// episode order; the index is rewritten after every finished episode. The
// first failure read ends the step once the pool has drained. `maker`
// replaces make_script when given.
Json _scripts(Pipeline& p, const Json& bible, const Json& outline, std::optional<double> limit,
              const std::function<ScriptMaker(const ScriptContext&)>& maker = {});

}  // namespace vantoro::pipeline
