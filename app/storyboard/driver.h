// Step 6 "导演分镜": one storyboard per locked script, several episodes at a
// time on a pool of "storyboard" threads, then the storyboard index.
#pragma once

#include "app/json_type.h"

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::storyboard {

inline constexpr int MAX_STORYBOARD_WORKERS = 12;

// Returns one board per script, in script order (script i is episode i + 1),
// and writes them to 05_storyboards_index.json. Every episode is handed to
// max(1, min(llm_concurrency, 12, n)) workers at once; progress goes from 50
// to 88 under "并行分镜" as episodes finish. The first failure (in finishing
// order) fails the step once every task handed out has ended; tasks and
// attempts that begin after it make no request, boards that pass are still
// written, and the index keeps its previous content. With `force` no saved
// board is reused.
Json _storyboards(pipeline::Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                  const Json& assets, bool force = false);

}  // namespace vantoro::storyboard
