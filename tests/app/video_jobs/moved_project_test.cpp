// A project moved or copied after its work was done keeps that work: paths stored in
// its files (clips, films, stills, portraits) that are gone are read under the
// project's own folder, and a stored path never leads out of the project. Folders the
// user linked inside the project (a clip folder on another disk) are inside it.
#include "app/asset_images/clip_refs.h"
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/json.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/video_jobs/assembly.h"
#include "app/video_jobs/clip_submission.h"
#include "app/video_jobs/job_planning.h"
#include "app/video_jobs/preparation.h"
#include "app/video_jobs/render_queue.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace vantoro::video_jobs {
namespace moved_project {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::TempDir;
using vantoro::testing::write_file;

TEST(ProjectPaths, StoredPathsResolveInsideTheProjectOnly) {
    TempDir base;
    const fs::path project = base / "now/雪夜";
    const fs::path old = base / "then/雪夜";  // where the project lay when the paths were stored
    const std::string clip = "06_video_clips/episode_001_E01_C01.mp4";
    for (const std::string& name : {clip, std::string("07_final_episodes/episode_001.mp4"),
                                   std::string("04_character_images/_base/c1.png"),
                                   std::string("04_asset_images/locations_l1.png")})
        write_file(project / name, "x");
    write_file(old / clip, "the original of a copied project");
    const fs::path secret = base / "secret.txt";
    write_file(secret, "secret");
    fs::create_symlink(secret, project / "06_video_clips/link.mp4");

    const struct {
        const char* why;
        std::string stored;
        std::optional<fs::path> expected;
    } cases[] = {
        {"inside, as stored", (project / clip).string(), project / clip},
        {"relative to the project", clip, project / clip},
        {"copied: the original outside is not followed", (old / clip).string(), project / clip},
        {"moved: the old place is gone", (base / "gone/雪夜/07_final_episodes/episode_001.mp4").string(),
         project / "07_final_episodes/episode_001.mp4"},
        {"a deeper tail", (old / "04_character_images/_base/c1.png").string(),
         project / "04_character_images/_base/c1.png"},
        {"another system's separators", "C:\\Users\\me\\Vantoro\\projects\\雪夜\\04_asset_images\\locations_l1.png",
         project / "04_asset_images/locations_l1.png"},
        {"outside without a tail", secret.string(), std::nullopt},
        {"a system file", "/etc/passwd", std::nullopt},
        {"relative, leading out", "../../secret.txt", std::nullopt},
        {"in and out again", (project / "06_video_clips/../../../secret.txt").string(), std::nullopt},
        {"a link the user made inside", (project / "06_video_clips/link.mp4").string(),
         project / "06_video_clips/link.mp4"},
        {"nowhere", (old / "06_video_clips/missing.mp4").string(), std::nullopt},
        {"the folder itself", project.string(), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::resolve_project_path(project, c.stored), c.expected) << c.why;
    EXPECT_EQ(storage::resolve_project_path_text(project, old.string() + "/" + clip), (project / clip).string());
    EXPECT_EQ(storage::resolve_project_path_text(project, "/etc/passwd"), "");
    EXPECT_FALSE(storage::resolve_project_path(base / "deleted", clip));
}

// The clip and still folders linked to another disk, the project reached through a
// link or under a linked parent: stored paths under the project folder as written are
// inside; paths leading out of it (by "..", by the linked folder's own place, or
// elsewhere) are not.
TEST(ProjectPaths, FoldersLinkedInsideTheProjectAreInside) {
    TempDir base;
    const fs::path real = base / "disk/雪夜";
    const fs::path disk = base / "other_disk";  // where the linked folders really lie
    const std::string clip = "06_video_clips/episode_001_E01_C01.mp4";
    const std::string still = "04_asset_images/locations_l1.png";
    write_file(disk / "clips/episode_001_E01_C01.mp4", "clip");
    write_file(disk / "stills/locations_l1.png", "still");
    write_file(disk / "secret.txt", "beside the linked folders");
    write_file(base / "secret.txt", "outside everything");
    fs::create_directories(real);
    fs::create_directory_symlink(disk / "clips", real / "06_video_clips");
    fs::create_directory_symlink(disk / "stills", real / "04_asset_images");
    fs::create_symlink(base / "secret.txt", disk / "clips/link.mp4");
    const fs::path through_link = base / "project_link";
    fs::create_directory_symlink(real, through_link);
    const fs::path under_linked_parent = base / "linked_parent/雪夜";
    fs::create_directory_symlink(base / "disk", base / "linked_parent");

    const struct {
        const char* why;
        fs::path project;
        std::string stored;
        std::optional<fs::path> expected;
    } cases[] = {
        {"a clip in the linked clip folder", real, (real / clip).string(), real / clip},
        {"relative", real, clip, real / clip},
        {"a still in the linked still folder", real, (real / still).string(), real / still},
        {"a link inside leading out", real, "06_video_clips/link.mp4", real / "06_video_clips/link.mp4"},
        {"the project reached through a link", through_link, (through_link / clip).string(), through_link / clip},
        {"stored under the project's real folder", through_link, (real / still).string(), through_link / still},
        {"under a linked parent folder", under_linked_parent, (under_linked_parent / clip).string(),
         under_linked_parent / clip},
        {"stored before the parent was linked", under_linked_parent, (real / clip).string(),
         under_linked_parent / clip},
        {"the linked folder's own place", real, (disk / "clips/episode_001_E01_C01.mp4").string(), std::nullopt},
        {"back out of a linked folder", real, "06_video_clips/../secret.txt", std::nullopt},
        {"out of the project", real, "../../secret.txt", std::nullopt},
        {"in and out again", real, (real / "04_asset_images/../../../secret.txt").string(), std::nullopt},
        {"absolute, outside", real, (base / "secret.txt").string(), std::nullopt},
        {"beside the linked folders", real, (disk / "secret.txt").string(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::resolve_project_path(c.project, c.stored), c.expected) << c.why;

    EXPECT_TRUE(storage::lies_inside(real / clip, real / VIDEO_CLIPS_FOLDER));
    EXPECT_TRUE(storage::lies_inside(real / "06_video_clips/not_yet.mp4", real / VIDEO_CLIPS_FOLDER));
    EXPECT_FALSE(storage::lies_inside(real / "06_video_clips/../secret.txt", real));
    EXPECT_FALSE(storage::lies_inside(real / "06_video_clips/../../secret.txt", real / VIDEO_CLIPS_FOLDER));
    EXPECT_FALSE(storage::lies_inside(real, real));
}

struct PaidMode {
    vantoro::testing::VideoProtocol protocol;
    const char* mode;
};

constexpr PaidMode PAID_MODES[] = {{vantoro::testing::VideoProtocol::ark, "ark"},
                                   {vantoro::testing::VideoProtocol::apiz, "minimax_h3"}};

// Step 7 past its preparation for three clips of one episode: the plan merged with the
// stored list, the render pass through the real video dispatcher against the stub
// service, and the join into the episode's film.
class StepSeven {
public:
    StepSeven(const vantoro::testing::StubVideoService& stub, const char* mode) {
        cfg_.source_text = "雨夜。";
        cfg_.video.mode = mode;
        cfg_.video.provider = "测试视频服务";
        cfg_.video.base_url = stub.base_url();
        cfg_.video.api_key = "sk-test";
        cfg_.video.aspect_ratio = "9:16";
        cfg_.video.concurrency = 1;
        for (int n = 1; n <= 3; ++n)
            plan_.push_back({{"episode", 1},          {"clip_id", "E01_C0" + std::to_string(n)},
                             {"clip_index", n},       {"duration_seconds", 8},
                             {"prompt", "第" + std::to_string(n) + "段"}, {"prompt_hash", "hash-" + std::to_string(n)},
                             {"dialogue", Json::array()}, {"reference_images", Json::array()},
                             {"use_previous_tail", false}, {"status", "pending"}});
    }

    // One run; returns the list as planned, before the render pass.
    Json run(const fs::path& project) const {
        pipeline::Pipeline run(cfg_, pipeline::REGISTRY.create(), project);
        Json done = merge_and_write_jobs(project, plan_, cfg_.video);
        const Json planned = done;
        std::mutex progress_lock;
        ClipSubmitter submitter(run, done, progress_lock, {}, [](Json&, const models::VideoConfig&, std::mutex&) {});
        RenderQueueOptions options;
        options.sync_cover = [](const Json&) {};
        options.join_difference = [](const fs::path&, const fs::path&) { return 0.0; };
        _render_video_queue(
            run, done, {0, 1, 2},
            [&](Json& item, const std::optional<fs::path>& previous) { return submitter.submit(item, previous); },
            [](long long, const Json&) {}, progress_lock, options);
        _assemble_episodes(project, cfg_.video, done);
        return planned;
    }

private:
    models::ProjectConfig cfg_;
    Json plan_ = Json::array();
};

// Runs `body(base folder, stub service, step)` once per paid mode, each with its own
// stub service and temporary folder.
template <class Body>
void in_each_paid_mode(Body body) {
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::ScopedFakeClock fake;
    for (const PaidMode& m : PAID_MODES) {
        SCOPED_TRACE(m.mode);
        TempDir base;
        vantoro::testing::StubVideoService stub(m.protocol);
        body(base, stub, StepSeven(stub, m.mode));
    }
}

// Three clips of one episode rendered through the real video dispatcher against the
// stub service and joined into the episode's film; then the project folder is moved
// and step 7 plans and renders again. Every clip is kept as completed: nothing is
// bought again, no clip or film is made again, and the stored lists keep their text.
TEST(MovedProject, KeepsEveryFinishedClipAndFilmAndBuysNothingAgain) {
    in_each_paid_mode([](const TempDir& base, const vantoro::testing::StubVideoService& stub, const StepSeven& step) {
        const fs::path before = base / "before/雪夜_1a2b3c4d";
        const fs::path after = base / "after/雪夜_1a2b3c4d";
        fs::create_directories(before / VIDEO_CLIPS_FOLDER);

        step.run(before);
        ASSERT_EQ(stub.creations(), 3);
        const Json list = storage::read_json(before / VIDEO_JOBS_FILE);
        const Json films = storage::read_json(before / "07_final_episodes.json");
        ASSERT_EQ(films[0]["status"], "completed") << films.dump();
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const Json& record : list) {
            ASSERT_EQ(record["status"], "completed") << record.dump();
            const fs::path clip = record["path"].get<std::string>();
            files[clip.filename().string()] = {vantoro::testing::read_file(clip), fs::last_write_time(clip)};
        }
        const fs::path film = "07_final_episodes/episode_001.mp4";
        const auto film_time = fs::last_write_time(before / film);

        fs::create_directories(after.parent_path());
        fs::rename(before, after);
        const Json planned = step.run(after);

        for (const Json& record : planned) EXPECT_EQ(record["status"], "completed") << record.dump();
        EXPECT_EQ(stub.creations(), 3);
        const Json kept = storage::read_json(after / VIDEO_JOBS_FILE);
        ASSERT_EQ(kept.size(), list.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i]["status"], "completed");
            EXPECT_EQ(kept[i]["path"], list[i]["path"]);  // the stored text stays as it was
            EXPECT_EQ(kept[i]["task_id"], list[i]["task_id"]);
        }
        EXPECT_EQ(storage::read_json(after / "07_final_episodes.json"), films);
        EXPECT_EQ(fs::last_write_time(after / film), film_time);
        for (const auto& [name, kept] : files) {
            const fs::path clip = after / VIDEO_CLIPS_FOLDER / name;
            EXPECT_EQ(vantoro::testing::read_file(clip), kept.first) << name;
            EXPECT_EQ(fs::last_write_time(clip), kept.second) << name;
        }
    });
}

// The clip folder a link to a folder outside the project (another disk): the episode
// joins, the second run keeps every finished clip, no finished task record is left
// beside the clips, and nothing is bought or made again.
TEST(LinkedClipFolder, JoinsAndKeepsEveryFinishedClipOverTwoRuns) {
    in_each_paid_mode([](const TempDir& base, const vantoro::testing::StubVideoService& stub, const StepSeven& step) {
        const fs::path project = base / "projects/雪夜_1a2b3c4d";
        const fs::path disk = base / "other_disk/clips";
        fs::create_directories(project);
        fs::create_directories(disk);
        fs::create_directory_symlink(disk, project / VIDEO_CLIPS_FOLDER);
        const auto task_records = [&] {
            std::vector<std::string> names;
            for (const std::string& name : vantoro::testing::names_in(disk))
                if (name.ends_with(".json")) names.push_back(name);
            return names;
        };

        step.run(project);
        ASSERT_EQ(stub.creations(), 3);
        const Json films = storage::read_json(project / "07_final_episodes.json");
        ASSERT_EQ(films[0]["status"], "completed") << films.dump();
        const Json list = storage::read_json(project / VIDEO_JOBS_FILE);
        std::map<std::string, fs::file_time_type> clips;
        for (const Json& record : list) {
            ASSERT_EQ(record["status"], "completed") << record.dump();
            const fs::path clip = record["path"].get<std::string>();
            clips[clip.filename().string()] = fs::last_write_time(clip);
        }
        EXPECT_EQ(task_records(), std::vector<std::string>{});
        const auto film_time = fs::last_write_time(project / "07_final_episodes/episode_001.mp4");

        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again);
            const Json planned = step.run(project);
            for (const Json& record : planned) EXPECT_EQ(record["status"], "completed") << record.dump();
            EXPECT_EQ(stub.creations(), 3);
            const Json kept = storage::read_json(project / VIDEO_JOBS_FILE);
            ASSERT_EQ(kept.size(), list.size());
            for (std::size_t i = 0; i < kept.size(); ++i)
                for (const char* field : {"status", "path", "task_id"}) EXPECT_EQ(kept[i][field], list[i][field]) << field;
            EXPECT_EQ(storage::read_json(project / "07_final_episodes.json"), films);
            EXPECT_EQ(fs::last_write_time(project / "07_final_episodes/episode_001.mp4"), film_time);
            for (const auto& [name, time] : clips) EXPECT_EQ(fs::last_write_time(disk / name), time) << name;
            EXPECT_EQ(task_records(), std::vector<std::string>{});
        }
    });
}

// Stills and portraits with stored absolute paths (names no look-up by id would find)
// read the same after the project was moved, and a stored path leading out of the
// project is not used.
TEST(MovedProject, StillsAndPortraitsAreFoundUnderTheNewFolder) {
    TempDir base;
    vantoro::testing::FixtureProject spec;
    spec.full_layers = true;
    spec.clips_per_episode = 3;
    const fs::path before = vantoro::testing::write_fixture_project(base / "before/雪夜", spec);
    const fs::path after = base / "after/雪夜";
    for (const char* index : {"04_asset_images.json", "04_character_images.json"}) {
        Json records = storage::read_json(before / index);
        for (Json& record : records) {
            const fs::path old = record["path"].get<std::string>();
            const fs::path kept = old.parent_path() / (old.stem().string() + "_kept" + old.extension().string());
            fs::rename(old, kept);
            record["path"] = kept.string();
        }
        storage::write_json(before / index, records);
    }
    const fs::path outside = base.write("elsewhere/c3.png", "picture");
    asset_images::replace_character_record(before, Json{{"id", "c3"}, {"status", "completed"}, {"path", outside.string()}});

    const Json assets = storage::read_json(before / "04_assets.json");
    Json boards = Json::array();
    for (int n = 1; n <= 2; ++n) boards.push_back(storage::read_json(before / ("05_storyboards/episode_00" + std::to_string(n) + ".json")));
    // What the project reads, as paths relative to its folder.
    const auto lookups = [&](const fs::path& project) {
        std::map<std::string, std::string> found;
        const VideoRunPreparation prep = build_lookups(project, boards, assets);
        for (const auto& [key, path] : prep.stills_by_key)
            found[key.first + "/" + key.second] = fs::path(path).lexically_relative(project).string();
        for (const char* id : {"c1", "c2", "c3"}) {
            const auto portrait = asset_images::character_image_path(project, id);
            found[std::string("portrait/") + id] = portrait ? portrait->lexically_relative(project).string() : "-";
        }
        return found;
    };
    const auto expected = lookups(before);
    EXPECT_EQ(expected.at("portrait/c1"), "04_character_images/c1_kept.jpg");
    EXPECT_EQ(expected.at("portrait/c3"), "-");  // outside the project
    EXPECT_EQ(expected.count("characters/c3"), 0u);
    ASSERT_EQ(expected.count("props/p1"), 1u) << ::testing::PrintToString(expected);
    EXPECT_EQ(expected.at("props/p1"), "04_asset_images/props_p1_kept.png");
    std::map<std::string, Json> stored_paths;
    for (const Json& record : asset_images::load_records(before)) stored_paths[record["id"]] = record["path"];

    fs::create_directories(after.parent_path());
    fs::rename(before, after);
    EXPECT_EQ(lookups(after), expected);
    // The still index brought in line with the library keeps every still finished, as stored.
    const std::vector<Json> records = asset_images::build_records(after, assets);
    ASSERT_FALSE(records.empty());
    for (const Json& record : records) {
        EXPECT_EQ(record["status"], "completed") << record.dump();
        EXPECT_EQ(record["path"], stored_paths[record["id"]]) << record.dump();
    }
}

}  // namespace
}  // namespace moved_project
}  // namespace video_jobs
