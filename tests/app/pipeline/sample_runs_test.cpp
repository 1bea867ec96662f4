// The pilot runs "sample_rebuild" and "sample_only" with fake upstream steps.
#include "app/pipeline/job_thread.h"
#include "app/storage.h"
#include "app/storyboard_text/board_index.h"
#include "app/storyboard_text/storyboard_text.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;

namespace {

std::string id_list(const IdSet& set) {
    std::string out;
    for (const auto& id : set) out += (out.empty() ? "" : ",") + id;
    return "{" + out + "}";
}

Json board(int episode, const std::string& origin, bool with_clips = true) {
    return Json{{"episode", episode},
                {"origin", origin},
                {"clips", with_clips ? Json::array({{{"clip_id", "E0" + std::to_string(episode) + "_C01"}}})
                                     : Json::array()}};
}

// The real pilot runners over recorded stand-ins for every step they call.
class SampleSteps : public BuiltinSteps {
public:
    std::vector<std::string> calls;
    std::map<int, Json> cached;  // episode -> reusable saved board (absent: none)
    Json handed_boards;
    std::string first_status;
    bool has_scope = true;

    Json scripts(Pipeline& p, const Json&, const Json&, std::optional<int> limit) override {
        first_status = REGISTRY.get(p.job.id).message;
        calls.push_back("scripts limit=" + std::to_string(limit.value_or(-1)));
        Json out = Json::array();
        for (int e = 1; e <= limit.value_or(0); ++e) out.push_back({{"episode", e}, {"scenes", Json::array()}});
        return out;
    }
    Json build_assets(Pipeline&, const Json&, const Json&, const Json& s) override {
        calls.push_back("assets scripts=" + std::to_string(s.size()));
        return {{"characters", Json::array({{{"id", "c1"}}})}};
    }
    AssetScope pilot_asset_scope(const Json&, const Json&, int limit) override {
        calls.push_back("scope limit=" + std::to_string(limit));
        if (!has_scope) return {};
        return {{"characters", {"c1"}}, {"locations", {"l1"}}, {"props", {"p1", "p2"}}};
    }
    void generate_reference_images(Pipeline&, const Json&, const std::optional<IdSet>& characters,
                                   const std::optional<IdSet>& visual) override {
        calls.push_back("images characters=" + (characters ? id_list(*characters) : "all") +
                        " visual=" + (visual ? id_list(*visual) : "all"));
    }
    Json storyboards(Pipeline&, const Json&, const Json&, const Json& s, const Json&, bool force) override {
        calls.push_back("storyboards force=" + std::to_string(force));
        Json out = Json::array();
        for (const Json& script : s) out.push_back(board(script["episode"], "new"));
        return out;
    }
    void review_active_continuity(Pipeline&, const Json&, const Json&, const Json&, bool locked) override {
        calls.push_back("review locked=" + std::to_string(locked));
    }
    void write_reference_audit(Pipeline&, const Json& boards, const Json&) override {
        calls.push_back("audit boards=" + std::to_string(boards.size()));
    }
    Json cached_storyboard(Pipeline&, int episode, const Json* script, bool force) override {
        calls.push_back("cached " + std::to_string(episode) + (script ? " script" : " none") +
                        (force ? " force" : ""));
        auto it = cached.find(episode);
        return it == cached.end() ? Json(nullptr) : it->second;
    }
    void video_jobs(Pipeline&, const Json& boards, const Json&) override {
        calls.push_back("video");
        handed_boards = boards;
    }
};

class SampleRuns : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::TempDir project;
    std::shared_ptr<SampleSteps> steps = std::make_shared<SampleSteps>();

    void write(const std::string& name, const Json& value) { storage::write_json(project / name, value); }
    void write_outline(int episodes) {
        Json outline = Json::array();
        for (int e = 1; e <= episodes; ++e) outline.push_back({{"episode", e}});
        write("02_series_outline.json", outline);
    }
    JobStatus run(const std::string& mode, int pilot = 2, bool images = true) {
        ProjectConfig cfg = test_config(5, pilot, false);
        cfg.image.enabled = images;
        JobStatus job = start_pipeline(cfg, project.path(), mode, fake_services(steps, std::make_shared<FakeModelClient>()));
        EXPECT_TRUE(wait_for_job(job.id));
        return REGISTRY.get(job.id);
    }
    std::vector<std::string> origins() const {
        std::vector<std::string> out;
        for (const Json& b : steps->handed_boards) out.push_back(std::to_string(b["episode"].get<int>()) + b["origin"].get<std::string>());
        return out;
    }
};

}  // namespace

TEST_F(SampleRuns, RebuildRedoesThePilotFromTheScriptsOn) {
    write("01_story_bible.json", {{"core", "x"}});
    write_outline(5);
    for (int e = 1; e <= 4; ++e) write("03_scripts/episode_00" + std::to_string(e) + ".json", {{"episode", e}});
    const JobStatus job = run("sample_rebuild");
    ASSERT_EQ(job.state, "awaiting_video") << job.message;
    EXPECT_EQ(steps->calls, (std::vector<std::string>{"scripts limit=2", "assets scripts=2", "scope limit=2",
                                                      "images characters={c1} visual={l1,p1,p2}", "storyboards force=1",
                                                      "review locked=0", "audit boards=2", "video"}));
    EXPECT_TRUE(steps->first_status.starts_with("已归档 "));
    EXPECT_TRUE(steps->first_status.ends_with(" 项旧结果，从第4步按最新规则重做前 2 集"));
    EXPECT_EQ(storage::read_json(project / "04_assets.json"), (Json{{"characters", Json::array({{{"id", "c1"}}})}}));
    EXPECT_FALSE(fs::exists(project / "03_scripts/episode_004.json"));  // archived with the rest of steps 4-7
    bool archived = false;
    for (const auto& entry : fs::directory_iterator(project.path()))
        archived |= entry.path().filename().string().starts_with("_sample_rebuild_backup_");
    EXPECT_TRUE(archived);
    EXPECT_FALSE(storage::read_json(project / "manifest.json").contains("mode"));
}

TEST_F(SampleRuns, RebuildEdges) {
    write("01_story_bible.json", {{"core", "x"}});
    write_outline(5);
    // Pilot 0 still covers episode 1; without images no scope and no image.
    const JobStatus job = run("sample_rebuild", 0, false);
    ASSERT_NE(job.state, "failed") << job.message;
    EXPECT_EQ(steps->calls.front(), "scripts limit=1");
    EXPECT_TRUE(steps->first_status.ends_with("重做前 1 集"));
    for (const std::string& call : steps->calls) EXPECT_FALSE(call.starts_with("scope") || call.starts_with("images"));

    // A scope without a kind: no image of that kind.
    steps = std::make_shared<SampleSteps>();
    steps->has_scope = false;
    ASSERT_EQ(run("sample_rebuild").state, "awaiting_video");
    EXPECT_EQ(steps->calls.at(3), "images characters={} visual={}");

    // An empty bible: the run fails before anything is archived.
    vantoro::testing::TempDir other;
    storage::write_json(other / "01_story_bible.json", Json::object());
    storage::write_json(other / "02_series_outline.json", Json::array({{{"episode", 1}}}));
    steps = std::make_shared<SampleSteps>();
    ProjectConfig cfg = test_config(5, 2, false);
    JobStatus failed = start_pipeline(cfg, other.path(), "sample_rebuild", fake_services(steps, std::make_shared<FakeModelClient>()));
    ASSERT_TRUE(wait_for_job(failed.id));
    failed = REGISTRY.get(failed.id);
    EXPECT_EQ(failed.state, "failed");
    EXPECT_EQ(failed.message, "没有可用的主线或大纲（01/02），请先完成一次完整生成再重生样片");
    for (const auto& entry : fs::directory_iterator(other.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("_sample_rebuild_backup")) << entry.path();
}

TEST_F(SampleRuns, SampleOnlyTakesSavedBoardsOrTheIndex) {
    struct Case {
        const char* name;
        std::map<int, Json> cached;
        Json index;  // null: not written; a string: written as raw text
        Json assets;
        std::string error;  // empty: the run reaches the video step
        std::vector<std::string> handed;
    };
    const Json library = {{"characters", Json::array({{{"id", "c1"}}})}};
    const std::vector<Case> cases = {
        {"saved boards", {{1, board(1, "saved")}, {2, board(2, "saved")}}, "{not json", library, "", {"1saved", "2saved"}},
        {"one miss sends the pilot to the index",
         {{1, board(1, "saved")}},
         Json::array({board(2, "index"), board(1, "index"), board(3, "index")}),
         library,
         "",
         {"1index", "2index"}},
        {"the later board of an episode wins",
         {},
         Json::array({board(1, "index"), board(2, "first"), board(2, "second")}),
         library,
         "",
         {"1index", "2second"}},
        {"index not JSON", {}, "{not json", library, "没有可用的分镜（05_storyboards_index.json），请先重生文本层", {}},
        {"no boards and no library", {}, nullptr, nullptr, "没有可用的分镜（05_storyboards_index.json），请先重生文本层", {}},
        {"library is a list",
         {{1, board(1, "saved")}, {2, board(2, "saved")}},
         nullptr,
         Json::array({1}),
         "没有可用的资产库（04_assets.json），请先重生文本层",
         {}},
        {"an episode without clips",
         {},
         Json::array({board(1, "index", false), board(2, "index")}),
         library,
         "样片缺少分镜：第 1 集",
         {}},
        {"an index entry that is not a board", {}, Json::array({board(1, "index"), 7}), library, "分镜索引中有一项不是分镜记录", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vantoro::testing::TempDir dir;
        write_outline(0);
        storage::write_json(dir / "03_scripts/episode_001.json", {{"episode", 1}, {"scenes", Json::array()}});
        if (c.index.is_string()) dir.write("05_storyboards_index.json", c.index.get<std::string>());
        else if (!c.index.is_null()) storage::write_json(dir / "05_storyboards_index.json", c.index);
        if (!c.assets.is_null()) storage::write_json(dir / "04_assets.json", c.assets);
        steps = std::make_shared<SampleSteps>();
        steps->cached = c.cached;
        JobStatus job = start_pipeline(test_config(5, 2, false), dir.path(), "sample_only",
                                       fake_services(steps, std::make_shared<FakeModelClient>()));
        ASSERT_TRUE(wait_for_job(job.id));
        job = REGISTRY.get(job.id);
        if (c.error.empty()) {
            EXPECT_EQ(job.state, "awaiting_video") << job.message;
            EXPECT_EQ(origins(), c.handed);
            EXPECT_EQ(storage::read_json(dir / "manifest.json")["mode"], "sample_only");
        } else {
            EXPECT_EQ(job.state, "failed");
            EXPECT_EQ(job.message, c.error);
            EXPECT_EQ(std::find(steps->calls.begin(), steps->calls.end(), "video"), steps->calls.end());
        }
        // Scripts exist for episode 1 only: episode 2's saved board is asked for without one.
        ASSERT_FALSE(steps->calls.empty());
        EXPECT_EQ(steps->calls[0], "cached 1 script");
        if (c.cached.count(1)) {
            EXPECT_EQ(steps->calls.at(1), "cached 2 none");
        }
    }
}

// Edits saved on the review page reach the index in the background; a run launched right
// after them reads an index that holds every one.
TEST_F(SampleRuns, AnIndexReadByTheRunHoldsEveryEditSavedBeforeTheLaunch) {
    namespace storyboard_text = vantoro::storyboard_text;
    write_outline(0);
    write("03_scripts/episode_001.json", {{"episode", 1}, {"scenes", Json::array()}});
    write("04_assets.json", {{"characters", Json::array({{{"id", "c1"}}})}});
    write("05_storyboards_index.json", Json::array({board(1, "index"), board(2, "index")}));
    storyboard_text::hold_index_writer_thread(true);
    for (const char* origin : {"first edit", "edited"}) {
        storyboard_text::save_board(project.path(), project / "05_storyboards/episode_001.json", board(1, origin));
        storyboard_text::save_board(project.path(), project / "05_storyboards/episode_002.json", board(2, origin));
    }
    const JobStatus job = run("sample_only");
    storyboard_text::hold_index_writer_thread(false);
    ASSERT_EQ(job.state, "awaiting_video") << job.message;
    EXPECT_EQ(origins(), (std::vector<std::string>{"1edited", "2edited"}));
    EXPECT_EQ(storage::read_json(project / "05_storyboards_index.json"),
              Json::array({board(1, "edited"), board(2, "edited")}));
}
