// The fixture project's full layers read back through the engine's own readers.
#include "app/asset_images/portraits.h"
#include "app/pipeline/script_loading.h"
#include "app/storage.h"
#include "app/video_jobs/job_list.h"
#include "app/voice_refs/voice_refs.h"
#include "tests/support/fixture_project.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::video_jobs {
namespace {

namespace fs = std::filesystem;

TEST(FixtureLayers, FullLayersAreReadableByTheEngine) {
    vantoro::testing::TempDir dir;
    vantoro::testing::FixtureProject spec;
    // The later look-ups need stills, portraits and voices on disk, not just the job list.
    spec.full_layers = true;
    spec.clips_per_episode = 3;
    const fs::path folder = vantoro::testing::write_fixture_project(dir / "p", spec);

    // Goes through the pipeline's own loader, so a fixture in a form the engine cannot read fails
    // here.
    const Json scripts = pipeline::_load_scripts(folder);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1]["scenes"][0]["dialogue"][0]["line"], "你终于回来了。");
    EXPECT_EQ(storage::read_json(folder / "01_story_bible.json")["characters"].size(), vantoro::testing::fixture_cast().size());

    const Json board = storage::read_json(folder / "05_storyboards/episode_002.json");
    const Json records = storage::read_json(folder / "06_video_jobs.json");
    ASSERT_EQ(board["clips"].size(), 3u);
    // The job list runs through the episodes one after the other: with three clips each, index 5
    // is the third clip of episode 2, which is index 2 on that episode's board.
    EXPECT_EQ(board["clips"][2]["clip_id"], records[5]["clip_id"]);
    EXPECT_EQ(records[5]["dialogue"], board["clips"][2]["dialogue"]);

    for (const vantoro::testing::FixtureCast& c : vantoro::testing::fixture_cast()) {
        // Portrait and voice are looked up by character id alone, so the fixture's file names must
        // follow the engine's naming.
        const auto portrait = asset_images::character_image_path(folder, c.id);
        ASSERT_TRUE(portrait) << c.id;
        EXPECT_GT(fs::file_size(*portrait), 0u);
        EXPECT_TRUE(voice_refs::find_voice(folder, c.id)) << c.id;
    }
    for (const Json& still : storage::read_json(folder / "04_asset_images.json"))
        EXPECT_TRUE(regular_file_inside(still["path"], folder)) << still.dump();
    // Stored paths must name existing files within the project folder; a path pointing elsewhere
    // would not count.
    for (const Json& ref : records[0]["reference_images"]) EXPECT_TRUE(regular_file_inside(ref, folder)) << ref;
}

}  // namespace
}  // namespace vantoro::video_jobs
