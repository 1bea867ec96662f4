// Prompt compilation of one episode: 12 clips of 4 shots and 6 lines with 3
// voiced characters each. Targets (median, one core): compile + direct for
// all 12 clips within 5 ms; with the English rendering through an instant
// callback within 10 ms.
#include "app/h3_reference/direction.h"
#include "app/h3_reference/english.h"
#include "app/h3_reference/reference.h"

#include "tests/app/h3_reference/episode_fixture.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantoro;

struct Episode {
    // Members are initialised before the constructor body runs, so the shared tables exist before
    // the clips are added.
    Json library = h3_fixture::library(), portraits = h3_fixture::portraits(), voices = h3_fixture::voices(),
         prompts = h3_fixture::character_prompts(), cards = h3_fixture::voice_cards();
    std::vector<Json> clips;
    Episode() {
        for (int k = 0; k < 12; ++k) clips.push_back(h3_fixture::clip(k));
    }
    // Only the prompt of the compiled result goes on to the directing step, together with the same
    // clip and the voice cards.
    std::string directed(const Json& clip) const {
        const auto r = h3_reference::compile_h3_reference(
            clip, portraits, {.voice_by_id = voices, .character_prompts = prompts, .assets = library});
        return h3_reference::direct_h3_render(r.prompt, clip, cards);
    }
};

// Built on the first call and shared by both benchmarks, which ask for it before their timed
// loops.
const Episode& episode() {
    static const Episode e;
    return e;
}

// One iteration covers all 12 clips, so the reported time is per episode. Nine repetitions give
// the median its samples.
void BM_CompileAndDirect(benchmark::State& state) {
    const Episode& e = episode();
    for (auto _ : state)
        for (const Json& clip : e.clips) benchmark::DoNotOptimize(e.directed(clip));
}
BENCHMARK(BM_CompileAndDirect)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_CompileDirectEnglish(benchmark::State& state) {
    const Episode& e = episode();
    // Answers every requested key with the same fixed text, so no waiting for a model enters the
    // time.
    const h3_reference::TranslateFn instant = [](const Json& requested) {
        Json out = Json::object();
        for (const auto& [key, value] : requested.items()) out[key] = "translated direction";
        return out;
    };
    // Each prompt is compiled and directed again here, so this figure includes the work of the
    // benchmark above.
    for (auto _ : state)
        for (const Json& clip : e.clips) benchmark::DoNotOptimize(h3_reference::english_h3_prompt(e.directed(clip), instant));
}
BENCHMARK(BM_CompileDirectEnglish)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
