// The storyboard repair and timing chain of one episode, and the reference
// audit of a whole series.
#include "app/asset_refs/audit.h"
#include "app/asset_refs/clip_assets.h"
#include "app/storyboard_checks/timing_plan.h"
#include "tests/app/storyboard_checks/episode_fixture.h"
#include "tests/app/storyboard_checks/plan_fixture.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantoro;
using namespace vantoro::storyboard_checks;

void BM_RepairAndTimingChain(benchmark::State& state) {
    // The source lines are prepared once, so the loop times the repair chain and not the reading
    // of the script.
    const Sources sources(source_lines(testing::episode5_script()));
    const Json board = testing::episode5_board();
    for (auto _ : state) {
        // The chain changes the board it is given, so each iteration needs a fresh copy; without
        // it, later rounds would measure a board already repaired. The copy is part of the
        // measured time.
        Json copy = board;
        auto issues = testing::run_repair_chain(sources, copy);
        benchmark::DoNotOptimize(issues);
    }
}
BENCHMARK(BM_RepairAndTimingChain)->Unit(benchmark::kMillisecond);

// 48 repaired boards and a library of 60 entries (characters, locations, props).
void BM_ReferenceAuditSeries(benchmark::State& state) {
    const Sources sources(source_lines(testing::episode5_script()));
    Json repaired = testing::episode5_board();
    // The returned issues are dropped; what counts here is the change made to the board, which the
    // 48 episodes below are copied from.
    testing::run_repair_chain(sources, repaired);
    Json library = testing::episode5_library();
    // Each round adds one location and one prop, and only the props get an alias.
    for (int i = 0; i < 28; ++i) {
        library["locations"].push_back({{"id", "loc" + std::to_string(i)}, {"name", "地点" + std::to_string(i)}});
        library["props"].push_back({{"id", "prop" + std::to_string(i)}, {"name", "道具" + std::to_string(i)},
                                    {"aliases", Json::array({"别名" + std::to_string(i)})}});
    }
    library["locations"].push_back({{"id", "hall"}, {"name", "客厅"}});
    library["locations"].push_back({{"id", "roof"}, {"name", "天台"}});
    Json boards = Json::array();
    for (int e = 1; e <= 48; ++e) {
        Json b = repaired;
        b["episode"] = e;
        // Replaces the clip's own props with one named directly and one reached through the alias
        // of prop3. The remainder keeps the number within the 28 props added above: episode 28
        // uses 道具0 and episode 48 uses 道具20. In episodes 3 and 31 the name and the alias lead to
        // the same entry.
        for (auto& clip : b["clips"]) clip["props"] = Json::array({"道具" + std::to_string(e % 28), "别名3"});
        boards.push_back(std::move(b));
    }
    // Just prop3 has a still, and it is the prop that all clips refer to by alias.
    const asset_refs::StillMap stills = {{{"props", "prop3"}, "p3.png"}};
    for (auto _ : state) {
        auto issues = asset_refs::validate_storyboards(boards, library, &stills, true);
        auto used = asset_refs::used_visual_assets(boards, library, 1000000);
        benchmark::DoNotOptimize(issues);
        benchmark::DoNotOptimize(used);
    }
}
BENCHMARK(BM_ReferenceAuditSeries)->Unit(benchmark::kMillisecond);

// Compile a twelve-clip plan, break an all-static episode, time every clip,
// carry the off-screen props and audit the board.
void BM_CompileTimeAndAudit(benchmark::State& state) {
    const Json script = testing::plan_script();
    const Json assets = testing::plan_library();
    const Json plan = testing::episode_plan();
    const Sources sources(source_lines(script));
    for (auto _ : state) {
        // Starts each iteration from the uncompiled plan, since the steps below write into the
        // board.
        Json board = plan;
        board["shot_contract_version"] = VERSION;
        board["prop_contract_version"] = PROP_VERSION;
        // The version fields are set before this call, so the compiler receives a board that
        // already carries them.
        auto issues = compile_shot_plan(script, board, assets);
        ensure_dynamic_camera(board["clips"]);
        for (auto& clip : board["clips"]) plan_clip_dialogue(clip, sources, 3.2, 15);
        carry_offscreen_props(board);
        // Comes last, so it judges the board as the compile, camera, timing and prop steps have
        // left it.
        auto found = audit(script, board);
        benchmark::DoNotOptimize(issues);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_CompileTimeAndAudit)->Unit(benchmark::kMillisecond);

}  // namespace
