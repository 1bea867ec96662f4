// Model replies of the right shape for the text steps (adaptation, bible,
// comparison, outline batches, episode scripts), shared by the story tests,
// the text-run end-to-end test and the text-run benchmark.
#pragma once

#include "app/json_type.h"
#include "tests/support/stub_llm_server.h"

#include <string>
#include <vector>

namespace vantoro::testing {

Json rename_reply();
Json setting_reply();
Json rewrite_reply(const std::string& title = "逆风翻盘");
Json bible_reply();  // with a locked series resolution
Json comparison_reply();

// The series outcome bible_reply locks.
extern const std::string TEXT_RUN_OUTCOME;

// Cards `from`..`to` of an `episodes`-episode series that pass the delivery
// gate; each premise also names 林晓 by her source name.
Json text_run_cards(int from, int to, int episodes);
// A script of episode `n` that passes the delivery gate for its card.
Json text_run_script(int n, int episodes);
// Canned replies for a whole text run at adaptation strength 50: step 2, the
// outline batches of 12 and every episode's script. The rename plan gives
// 林晓 the new name 林晓雨, which holds the old one.
std::vector<StubLlmServer::Canned> text_run_canned(int episodes);
// A small asset library for the run's characters and places.
Json text_run_assets();

}  // namespace vantoro::testing
