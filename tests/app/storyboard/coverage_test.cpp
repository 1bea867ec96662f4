// Storyboard paths, clip-count limits, the coverage report and the video gate.
#include "app/json.h"
#include "app/storyboard/coverage.h"
#include "app/storyboard/record.h"

#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/continuity/coverage_repair.h"
#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::storyboard {
namespace {

namespace fs = std::filesystem;
using pipeline::Pipeline;

// A temporary project with a pipeline on which the gate is called directly. The folder is declared
// first so that it is destroyed after the pipeline.
struct GateRun {
    vantoro::testing::TempDir project;
    std::unique_ptr<Pipeline> p;
    explicit GateRun(bool approved = true, int episodes = 5, int pilot = 2, const char* mode = "full") {
        pipeline::ProjectConfig cfg;
        cfg.title = "覆盖检查";
        cfg.source_text = "原文";
        cfg.episode_count = episodes;
        cfg.pilot_episodes = pilot;
        cfg.pilot_approved = approved;
        cfg.api.api_key = "sk-unused";
        p = std::make_unique<Pipeline>(cfg, pipeline::REGISTRY.create(), project.path(), mode);
    }
    // Reads the report back from disk, so the checks cover what the gate wrote, including when it
    // raised.
    Json coverage() const { return storage::read_json(project / COVERAGE_FILE); }
};

// Scripts of one episode differ only in `twist`. Changing it is how the tests make a newer version
// with another fingerprint.
Json script(int episode, const std::string& twist = "反转") {
    return {{"episode", episode},
            {"title", "第" + std::to_string(episode) + "集"},
            {"scenes", {{{"scene_id", "S1"}, {"location", "客厅"}, {"lines", Json::array()}}}},
            {"payoff_beats", {{{"scene_id", "S1"}, {"twist", twist}}}}};
}

// `fingerprint_of` is the script the board claims to be made from. When it is null, the board
// carries no fingerprint and cannot be found out of date.
Json board(int episode, const Json& fingerprint_of = nullptr, bool edited = false) {
    Json b = {{"episode", episode}, {"clips", Json::array()}};
    if (!fingerprint_of.is_null()) b["source_script_sha256"] = pipeline::_script_fingerprint(fingerprint_of);
    if (edited) b["user_edited"] = true;
    return b;
}

TEST(StoryboardRecord, PathsAndClipLimits) {
    GateRun run;
    EXPECT_EQ(storyboard_path(run.project.path(), 7), run.project / "05_storyboards" / "episode_007.json");
    EXPECT_EQ(storyboard_path(run.project.path(), 123).filename(), "episode_123.json");
    // Without a fixed clip count the range is 4 to 8. Setting clips_per_episode to 3 narrows it to
    // exactly 3, while a repair may still go up to 12.
    EXPECT_EQ(clip_count_range(*run.p), std::make_pair(4, 8));
    run.p->clips_per_episode = 3;
    EXPECT_EQ(clip_count_range(*run.p), std::make_pair(3, 3));
    EXPECT_EQ(repair_clip_ceiling(*run.p), 12);
}

TEST(StoryboardCoverage, ReportStates) {
    GateRun run;
    const Json s = script(1);
    // The board was made from the script with the default twist, and the script has since changed,
    // so the fingerprints differ.
    auto stale = _storyboard_report(*run.p, script(1, "改过的反转"), board(1, s));
    EXPECT_EQ(stale.status, "stale");
    // Being out of date is the one issue reported, without warnings from the audits.
    EXPECT_EQ(stale.issues, std::vector<std::string>{STALE_ISSUE});
    EXPECT_TRUE(stale.warnings.empty());
    // A board that has a fingerprint but no script to compare it with is out of date too. Without
    // a fingerprint, the same missing script gives "legacy" below.
    EXPECT_EQ(_storyboard_report(*run.p, nullptr, board(1, s)).status, "stale");
    // matching fingerprint or none: judged by the audits
    EXPECT_EQ(_storyboard_report(*run.p, s, board(1, s)).status, "legacy");
    EXPECT_EQ(_storyboard_report(*run.p, nullptr, board(1)).status, "legacy");
    Json versioned = board(1, s);
    // The version member alone turns the status from "legacy" to "checked"; board and script are
    // the same as above.
    versioned["coverage_version"] = 1;
    EXPECT_EQ(_storyboard_report(*run.p, s, versioned).status, "checked");
}

TEST(StoryboardCoverage, GateScopeMessageAndFile) {
    {
        GateRun run;
        // A named variable, because the gate takes the list by reference and may replace its
        // boards. With no boards it still writes a report, an empty one.
        Json none = Json::array();
        EXPECT_NO_THROW(_check_storyboard_coverage(*run.p, none));
        EXPECT_EQ(run.coverage(), Json::array());
    }
    {
        // pilot not approved: only episodes 1 and 2 are in scope; edited boards pass
        GateRun run(false);
        // Board 3 is neither edited nor in scope. It may not stop the gate, and it does not appear
        // in the report.
        Json boards = {board(1, script(1), true), board(2, script(2), true), board(3, script(3))};
        EXPECT_NO_THROW(_check_storyboard_coverage(*run.p, boards));
        EXPECT_EQ(json::dump_line(run.coverage()),
                  R"([{"episode": 1, "status": "user_edited", "issues": [], "warnings": []}, )"
                  R"({"episode": 2, "status": "user_edited", "issues": [], "warnings": []}])");
    }
    {
        // three stale boards: the message counts three and quotes the first two
        GateRun run;
        // The files hold the twist 新 while the boards below are made from the default one, so all
        // three are out of date.
        for (int e = 1; e <= 3; ++e)
            storage::write_json(run.project / "03_scripts" / pipeline::script_file_name(e), script(e, "新"));
        Json boards = {board(1, script(1)), board(2, script(2)), board(3, script(3))};
        try {
            _check_storyboard_coverage(*run.p, boards);
            // Reached only if the gate did not raise, which would otherwise pass unnoticed.
            ADD_FAILURE() << "gate passed";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()),
                      "分镜覆盖检查发现 3 处问题，视频未提交。第1集 " + std::string(STALE_ISSUE) + "；第2集 " +
                          STALE_ISSUE + "。请在第6步重生分镜。详见 05_storyboard_coverage.json");
        }
        // The report must be on disk before the gate raises. It lists the third board as well,
        // which the message counts but does not quote.
        ASSERT_EQ(run.coverage().size(), 3u);
        EXPECT_EQ(run.coverage()[2]["status"], "stale");
    }
}

TEST(StoryboardCoverage, GateFindsTheLockedScript) {
    GateRun run;
    // file missing: the index entry is used
    storage::write_json(run.project / "03_scripts_index.json", Json::array({script(1), 7, script(2, "旧")}));
    // file present and valid but another version than the index: the file wins
    storage::write_json(run.project / "03_scripts" / pipeline::script_file_name(2), script(2, "新"));
    // file without scenes: the index entry takes its place
    Json boards = {board(1, script(1)), board(2, script(2, "旧"))};
    // The gate may still raise over other findings on these boards without clips. Just the status
    // in the report matters here, so the error is swallowed.
    try {
        _check_storyboard_coverage(*run.p, boards);
    } catch (const std::invalid_argument&) {
    }
    Json coverage = run.coverage();
    ASSERT_EQ(coverage.size(), 2u);
    EXPECT_NE(coverage[0]["status"], "stale");
    // Board 2 was made from the script 旧, which the index still holds. The file says 新 and takes
    // precedence, hence "stale".
    EXPECT_EQ(coverage[1]["status"], "stale");

    // This file is readable but has no scenes, so the gate falls back to the index entry 旧, which
    // matches the board again.
    storage::write_json(run.project / "03_scripts" / pipeline::script_file_name(2), Json{{"title", "坏"}});
    try {
        _check_storyboard_coverage(*run.p, boards);
    } catch (const std::invalid_argument&) {
    }
    EXPECT_NE(run.coverage()[1]["status"], "stale");

    // A board without an episode number cannot be matched to a script, and the gate raises instead
    // of skipping it.
    Json bad = {{{"title", "无集数"}}};
    EXPECT_THROW(_check_storyboard_coverage(*run.p, bad), std::invalid_argument);
}


// The gate repairs a board the run read earlier: a board the user saved since stays, and the
// gate goes on with it as with any board the user edited.
TEST(StoryboardCoverage, ARepairNeverReplacesABoardTheUserSavedSinceTheRunReadIt) {
    GateRun run(true, 1, 1);
    const Json locked = {{"episode", 1},
                         {"scenes", {{{"scene_id", "S1"}}}},
                         {"payoff_beats", {{{"scene_id", "S1"}, {"twist", "周岚以为林夏会签字"}, {"payoff", "林夏当众播放录音"}}}}};
    storage::write_json(run.project / "03_scripts" / pipeline::script_file_name(1), locked);
    // A board without the beat's reference, which the gate adds.
    Json read = {{"episode", 1},
                 {"coverage_version", 1},
                 {"clips", {{{"clip_id", "E01_C01"},
                             {"dramatic_purpose", "对质"},
                             {"shots", {{{"scene_id", "S1"}, {"action", "林夏播放录音"}, {"payoff_refs", Json::array()}}}}}}}};
    const fs::path file = storyboard_path(run.project.path(), 1);
    storage::write_json(file, read);
    // The repair changes its argument, so it is tried on a copy and `read` stays as the run saw
    // it. Without a needed repair the test would pass without testing anything.
    Json probe = read;
    ASSERT_NE(continuity::repair_storyboard_coverage(locked, probe), 0) << "the fixture needs a repair";

    Json users = read;
    users["clips"][0]["shots"][0]["action"] = "林夏把录音笔放在桌上（用户改）";
    users["user_edited"] = true;
    storage::write_json(file, users);  // saved after the run read `read`

    // The run's list still holds the board as read before the user's save, without user_edited.
    Json boards = Json::array({read});
    try {
        _check_storyboard_coverage(*run.p, boards);
    } catch (const std::invalid_argument&) {
    }
    // The file equals the user's version in full, so the repair's added reference has not been
    // merged into it either.
    EXPECT_EQ(storage::read_json(file), users);
    // The gate also puts the saved board into the caller's list, so later steps work on the user's
    // version and the report says user_edited.
    EXPECT_EQ(boards[0], users);
    EXPECT_EQ(run.coverage()[0]["status"], "user_edited");
}

}  // namespace
}  // namespace vantoro::storyboard
