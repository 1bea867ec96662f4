// The continuity review of the joins between clips: findings, scope, files,
// soft issues, the two index files, a stop, and an edit saved beside it.
#include "app/storyboard/continuity_review.h"

#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/storage.h"
#include "app/storyboard/record.h"
#include "app/storyboard_text/board_index.h"
#include "app/storyboard_text/storyboard_text.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <optional>
#include <thread>

namespace vantoro::storyboard {
namespace {

namespace fs = std::filesystem;
using pipeline::Pipeline;

// The finding for a board with nothing to submit. It stands alone, since without clips there are
// no joins and no last clip to judge.
const std::string NO_CLIPS = "分镜没有可提交的片段";
// The finding for a last clip whose exit state is missing or blank. It comes after the findings on
// joins and broken clips.
const std::string NO_END = "末片段缺少结尾状态，无法承接下一集";

// A temporary project with a pipeline that is built but never run; the tests call the review on it
// directly. The folder is declared before the pipeline, so it is destroyed after it and outlives
// anything the pipeline still holds.
struct ReviewRun {
    vantoro::testing::TempDir project;
    std::unique_ptr<Pipeline> p;
    // The defaults put all episodes in scope. With approved false, the review covers just the
    // first `pilot` episodes.
    explicit ReviewRun(bool approved = true, int pilot = 2) {
        pipeline::ProjectConfig cfg;
        cfg.title = "衔接复核";
        cfg.source_text = "原文";
        cfg.episode_count = 5;
        cfg.pilot_episodes = pilot;
        cfg.pilot_approved = approved;
        cfg.api.api_key = "sk-unused";
        p = std::make_unique<Pipeline>(cfg, pipeline::REGISTRY.create(), project.path(), "full");
    }
    // The outline-side argument is always an empty array here, so no expectation in these tests
    // rests on it. `locked` tells the review to leave the scripts index alone.
    void review(const Json& scripts, const Json& boards, bool locked = false) const {
        _review_active_continuity(*p, Json::array(), scripts, boards, locked);
    }
    bool reviewed(long long episode) const { return fs::exists(continuity_review_path(project.path(), episode)); }
    Json review_file(long long episode) const { return storage::read_json(continuity_review_path(project.path(), episode)); }
    Json soft_issues() const { return storage::read_json(project / "quality_soft_issues.json", Json::array()); }
};

// A clip with the continuity members that are given (nullopt leaves the member out).
Json clip(std::optional<Json> in, std::optional<Json> out) {
    // A null argument is stored as a null member, which is a different case from an absent one.
    // The clips may all share one id because findings number them by position.
    Json c = {{"clip_id", "E01_C01"}};
    if (in) c["continuity_in"] = *in;
    if (out) c["continuity_out"] = *out;
    return c;
}

// The exit 屋内 and the next entry 门口 differ, yet such a board has no findings. The review checks
// that both sides of a join are stated, not that they agree.
Json joined(int clips) {
    Json list = Json::array();
    for (int i = 0; i < clips; ++i) list.push_back(clip("门口", "屋内"));
    return {{"episode", 1}, {"clips", list}};
}

// Holds no scenes, since the review takes its scope from the number of scripts. A count of 0 gives
// an empty array, not null.
Json scripts(int count) {
    Json list = Json::array();
    for (int e = 1; e <= count; ++e) list.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集"}});
    return list;
}

// Each board has two clips, hence one complete join and no findings. The episode number set by
// joined() is overwritten.
Json boards(int count) {
    Json list = Json::array();
    for (int e = 1; e <= count; ++e) {
        Json b = joined(2);
        b["episode"] = e;
        list.push_back(b);
    }
    return list;
}

TEST(ContinuityReview, Findings) {
    struct Case {
        const char* name;
        std::optional<Json> board;
        std::vector<std::string> findings;
    };
    // Blank on both sides, and covers the full-width space U+3000 as well as the tab and the empty
    // string.
    const Json blank = clip(" \u3000\t", "");
    // A join i/i+1 gives one finding when either side or both are blank. A clip that is not an
    // object is reported once, and the joins on both sides of it are skipped. In the last case
    // clips 4 and 5 are broken, so 3/4, 4/5 and 5/6 are not reported although clip 6 has an empty
    // entry; its empty exit gives the closing finding. A broken last clip gets no finding about
    // its end.
    const Case cases[] = {
        {"no board", std::nullopt, {NO_CLIPS}},
        {"board not an object", Json::array({clip("a", "b")}), {NO_CLIPS}},
        {"no clips", Json{{"episode", 1}}, {NO_CLIPS}},
        {"clips an object", Json{{"clips", {{"a", clip("a", "b")}}}}, {NO_CLIPS}},
        {"clips empty", Json{{"clips", Json::array()}}, {NO_CLIPS}},
        {"joined", joined(3), {}},
        {"first clip's entry never read", Json{{"clips", {clip(std::nullopt, "b"), clip("b", "c")}}}, {}},
        {"one clip, end stated", Json{{"clips", Json::array({clip(std::nullopt, "b")})}}, {}},
        {"one clip, no end", Json{{"clips", Json::array({clip("a", std::nullopt)})}}, {NO_END}},
        {"second clip broken", Json{{"clips", {clip("a", "b"), 5, blank}}}, {"片段2格式错误", NO_END}},
        {"last clip broken", Json{{"clips", {clip("a", "b"), "clip"}}}, {"片段2格式错误"}},
        {"blank exit", Json{{"clips", {clip("a", "  "), clip("b", "c")}}}, {"片段1/2缺少衔接状态"}},
        {"last of four",
         Json{{"clips", {clip("a", "b"), clip("b", "c"), clip("c", "d"), clip("", std::nullopt)}}},
         {"片段3/4缺少衔接状态", NO_END}},
        {"five findings",
         Json{{"clips", {clip("a", nullptr), clip(nullptr, nullptr), clip("c", "d"), 1, 2, clip("", "")}}},
         {"片段1/2缺少衔接状态", "片段2/3缺少衔接状态", "片段4格式错误", "片段5格式错误", NO_END}},
    };
    for (const auto& c : cases) {
        // A case without a board passes a null pointer, which must be reported like a board
        // without clips.
        const Json* board = c.board ? &*c.board : nullptr;
        EXPECT_EQ(continuity_findings(board), c.findings) << c.name;
    }
}

TEST(ContinuityReview, ValuesThatAreNotText) {
    // Null, false, zero, whitespace-only text and empty containers count as not stated. Other
    // numbers, true and filled containers count as stated, even though they are not text.
    const std::pair<Json, bool> cases[] = {
        {nullptr, true},          {false, true},         {0, true},           {0.0, true},
        {"", true},               {" \u3000\n", true},   {Json::array(), true}, {Json::object(), true},
        {"屋内", false},          {3, false},            {-1, false},         {true, false},
        {Json::array({"门"}), false}, {{{"pose", "站"}}, false},
    };
    for (const auto& [value, blank] : cases) {
        EXPECT_EQ(continuity_blank(&value), blank) << value.dump();
        // The value stands on both sides of a single join, so a blank one gives one finding, not
        // two. The last exit is "c", which keeps the end-state finding out of the count.
        const Json board = {{"clips", {clip("a", value), clip(value, "c")}}};
        EXPECT_EQ(continuity_findings(&board).size(), blank ? 1u : 0u) << value.dump();
    }
    // The null pointer stands for a member the clip does not have.
    EXPECT_TRUE(continuity_blank(nullptr));
}

TEST(ContinuityReview, ScopeFilesAndIndexes) {
    struct Case {
        const char* name;
        bool approved;
        int pilot, scripts, boards;
        std::vector<long long> reviewed;
    };
    // Scope follows the scripts, not the boards: no scripts with two boards reviews nothing, and
    // three scripts with two boards reviews all three. Before approval it is the smaller of pilot
    // and script count, so a pilot of 2 with one script gives episode 1.
    const Case cases[] = {
        {"pilot of two", false, 2, 5, 4, {1, 2}},
        {"approved", true, 2, 5, 5, {1, 2, 3, 4, 5}},
        {"one script", false, 2, 1, 1, {1}},
        {"no scripts", false, 2, 0, 2, {}},
        {"fewer boards than scripts", true, 2, 3, 2, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        ReviewRun run(c.approved, c.pilot);
        // A review left by an earlier run outside the scope stays as it is.
        const fs::path earlier = run.project.write("05_continuity_reviews/episode_006.json", "earlier");
        run.review(scripts(c.scripts), boards(c.boards));
        EXPECT_TRUE(fs::is_directory(run.project / CONTINUITY_REVIEW_FOLDER)) << c.name;
        // Runs over all five episodes, so a review written outside the scope fails as surely as a
        // missing one.
        for (long long e = 1; e <= 5; ++e) {
            const bool in_scope = std::find(c.reviewed.begin(), c.reviewed.end(), e) != c.reviewed.end();
            EXPECT_EQ(run.reviewed(e), in_scope) << c.name << " episode " << e;
        }
        EXPECT_EQ(vantoro::testing::read_file(earlier), "earlier") << c.name;
        // The scope limits the review files but not the indexes. In the first case two episodes
        // are reviewed, yet all four boards and all five scripts are written.
        EXPECT_EQ(storage::read_json(index_path(run.project.path())), boards(c.boards)) << c.name;
        EXPECT_EQ(storage::read_json(run.project / pipeline::SCRIPTS_INDEX_FILE), scripts(c.scripts)) << c.name;
    }
    // Three scripts in scope but two boards: the third episode has nothing to submit.
    ReviewRun run;
    run.review(scripts(3), boards(2));
    EXPECT_EQ(run.review_file(3)["issues"], Json::array({NO_CLIPS}));
}

TEST(ContinuityReview, RecordsAndSoftIssues) {
    ReviewRun run;
    // The board at position 0 says episode 7: it is filed as episode 1.
    Json first = joined(2);
    first["episode"] = 7;
    // Five findings, more than the soft issue takes over, so the cut after the third is visible
    // below.
    const Json five = {{"episode", 2},
                       {"clips", {clip("a", nullptr), clip(nullptr, nullptr), clip("c", "d"), 1, 2, clip("", "")}}};
    run.review(scripts(2), Json::array({first, five}));

    // Compares the dumped text rather than the values, which also fixes the order of the members.
    // A clean episode still gets its file, with an empty list.
    EXPECT_EQ(run.review_file(1).dump(), R"({"episode":1,"deterministic":true,"issues":[]})");
    // Reads the raw bytes: two-space indent, Chinese characters unescaped and no line break at the
    // end.
    EXPECT_EQ(run.project.read("05_continuity_reviews/episode_002.json"),
              "{\n  \"episode\": 2,\n  \"deterministic\": true,\n  \"issues\": [\n    \"片段1/2缺少衔接状态\",\n"
              "    \"片段2/3缺少衔接状态\",\n    \"片段4格式错误\",\n    \"片段5格式错误\",\n    \"" +
                  NO_END + "\"\n  ]\n}");
    // One soft issue, for episode 2 only, with its first three findings.
    const Json expected = Json::array({{{"stage", "剧情与镜头复核"},
                                        {"location", "第2集"},
                                        {"problem", "片段1/2缺少衔接状态；片段2/3缺少衔接状态；片段4格式错误"},
                                        {"count", 1}}});
    // The count is 1 although there are five findings, because it counts the issue and not its
    // parts. The review file keeps all five.
    EXPECT_EQ(run.soft_issues(), expected);
}

TEST(ContinuityReview, LockedScriptsAndStop) {
    ReviewRun run;
    // A text no review would write, so any rewrite of the index shows. The two "before" files
    // below work the same way.
    const fs::path script_index = run.project.write("03_scripts_index.json", "[\"locked\"]");
    run.review(scripts(2), boards(2), true);
    EXPECT_EQ(vantoro::testing::read_file(script_index), "[\"locked\"]");
    // The lock covers the scripts index alone; the boards index is still written.
    EXPECT_EQ(storage::read_json(index_path(run.project.path())), boards(2));

    // A stop that arrives once episode 1's review is written: episode 2 of 3
    // is never reviewed and neither index is rewritten.
    ReviewRun stopped;
    const fs::path board_index = stopped.project.write("05_storyboards_index.json", "[\"before\"]");
    const fs::path scripts_before = stopped.project.write("03_scripts_index.json", "[\"before\"]");
    const fs::path first_review = continuity_review_path(stopped.project.path(), 1);
    const fs::path stop_file = stopped.project / "STOP_REQUESTED";
    // Replaces the storage layer's final rename, which gives an exact moment to act on. The hook
    // still does the real rename and returns its error code, so writes succeed as usual.
    auto previous = storage::set_replace_function([&](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        // The stop file appears after the rename has succeeded, so episode 1's review is complete
        // on disk when the stop is noticed.
        if (!ec && to == first_review) vantoro::testing::write_file(stop_file, "");
        return ec;
    });
    // A non-fatal check on purpose: a fatal one would leave the test before the rename function is
    // restored.
    EXPECT_THROW(stopped.review(scripts(3), boards(3)), pipeline::PipelineCancelled);
    // The hook refers to locals of this test and is installed for the whole process, so it must be
    // gone before they are.
    storage::set_replace_function(previous);
    EXPECT_TRUE(stopped.reviewed(1));
    EXPECT_FALSE(stopped.reviewed(2));
    EXPECT_FALSE(stopped.reviewed(3));
    EXPECT_EQ(vantoro::testing::read_file(board_index), "[\"before\"]");
    EXPECT_EQ(vantoro::testing::read_file(scripts_before), "[\"before\"]");
}

TEST(ContinuityReview, BuiltinStep) {
    ReviewRun run;
    // Calls the review through the step object instead of directly. The empty issue list and the
    // written index show that the call gets there.
    pipeline::make_builtin_steps()->review_active_continuity(*run.p, Json::array(), scripts(1), boards(1), false);
    EXPECT_EQ(run.review_file(1)["issues"], Json::array());
    EXPECT_EQ(storage::read_json(index_path(run.project.path())), boards(1));
}

// The review page saves an edited board while a run's review writes the
// storyboard index: neither write may drop what the other wrote.
TEST(ContinuityReview, EditSavedBesideTheReviewLosesNothing) {
    ReviewRun run;
    const fs::path project = run.project.path();
    const fs::path board_two = storyboard_path(project, 2);
    // Gives the first round the three boards that later rounds inherit from the round before.
    storage::write_json(index_path(project), boards(3));
    // One episode in scope keeps the review's own writes few; its index still carries three boards.
    for (int round = 0; round < 120; ++round) {
        // The index holds the previous round's boards when the round starts.
        Json new_boards = boards(3);
        // Marks the boards with their round, so an entry left over from the previous round cannot
        // pass for a current one.
        for (auto& b : new_boards) b["generation"] = round;
        Json edited = new_boards[1];
        edited["user_edited"] = true;

        // Both threads wait here until the other has arrived, so that the two writes overlap as
        // often as possible over the rounds.
        std::latch start(2);
        std::thread review([&] {
            start.arrive_and_wait();
            run.review(scripts(1), new_boards);
        });
        std::thread save([&] {
            start.arrive_and_wait();
            storyboard_text::save_board(project, board_two, edited);
        });
        // Both threads use this round's locals by reference, so they must be joined before the
        // round ends.
        review.join();
        save.join();
        // The edit reaches the index through the index writer; a run starts only after it has.
        storyboard_text::flush_board_index(project);

        const Json index = storage::read_json(index_path(project));
        ASSERT_TRUE(index.is_array()) << round;
        ASSERT_EQ(index.size(), 3u) << round;
        EXPECT_EQ(index[0], new_boards[0]) << round;
        EXPECT_EQ(index[2], new_boards[2]) << round;
        // Either writer may come last for board 2, so both versions are accepted. A board from an
        // earlier round or a mixture of the two is not.
        EXPECT_TRUE(index[1] == edited || index[1] == new_boards[1]) << round;
        // The board's own file has no such choice: it must hold the edit whatever the order, so
        // the review may not write it.
        EXPECT_EQ(storage::read_json(board_two), edited) << round;
    }
}

}  // namespace
}  // namespace vantoro::storyboard
