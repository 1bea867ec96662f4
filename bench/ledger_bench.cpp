// Recording one model reply in a project's cost ledger that already holds
// `n` entries: the locked merge reads the file again, appends and replaces it.
#include "app/cost/ledger.h"
#include "app/json.h"
#include "app/storage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using vantoro::Json;

namespace {

// The input count differs per entry and the peak flag alternates, so the stored entries are not
// identical.
Json entry(int n) {
    return {{"stage", "episode_script"}, {"model", "deepseek-chat"}, {"peak", n % 2 == 0},
            {"input", 9000 + n},         {"output", 3000},           {"cached", 2000},
            {"reasoning", 400},          {"cost_cny", 0.031234},     {"at", "2026-12-14 10:00:00"}};
}

Json reply() {
    return {{"model", "deepseek-chat"},
            {"usage", {{"prompt_tokens", 9000}, {"completion_tokens", 3000}, {"prompt_cache_hit_tokens", 2000}}}};
}

void BM_RecordOneReply(benchmark::State& state) {
    // The count at the start only: replies are appended and nothing resets the file inside the
    // loop, so later iterations meet a longer ledger. With 100 entries, the tenth reply finds 109.
    const int existing = static_cast<int>(state.range(0));
    // The process id keeps benchmarks running side by side out of each other's ledger.
    const fs::path dir = fs::temp_directory_path() / ("vantoro_ledger_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / vantoro::cost::LEDGER_FILE_NAME;
    Json entries = Json::array();
    for (int n = 0; n < existing; ++n) entries.push_back(entry(n));
    vantoro::storage::write_json(file, entries);
    {
        // The inner block ends the ledger's life before its folder is removed.
        vantoro::cost::UsageLedger ledger(file, 1e9, "deepseek-chat");
        const Json r = reply();
        for (auto _ : state) ledger.on_response(r);
    }
    state.counters["entries"] = existing;
    fs::remove_all(dir);
}
BENCHMARK(BM_RecordOneReply)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
