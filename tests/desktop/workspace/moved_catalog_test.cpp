// The window's catalogue of a project that was moved, or copied while the original stays:
// the clips its list stores with their old absolute paths are played and counted from the
// project's own folder, never from the old place, and a path leading out is not shown.
#include "app/json.h"
#include "desktop/video_catalog.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantoro::video_catalog {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::write_file;

TEST(MovedProjectCatalog, ClipsAndFilmsAreReadFromTheProjectsOwnFolder) {
    vantoro::testing::TempDir base;
    const fs::path before = base / "before/雪夜";
    const fs::path after = base / "after/雪夜";
    Json records = Json::array();
    for (int n = 1; n <= 2; ++n) {
        const std::string id = "E01_C0" + std::to_string(n);
        const fs::path clip = before / ("06_video_clips/episode_001_" + id + ".mp4");
        write_file(clip, "video");
        records.push_back({{"episode", 1}, {"clip_id", id}, {"status", "completed"}, {"path", clip.string()}});
    }
    records.push_back({{"episode", 2}, {"clip_id", "E02_C01"}, {"status", "completed"}, {"path", "/etc/passwd"}});
    write_file(before / "06_video_jobs.json", records.dump());
    write_file(before / "07_final_episodes/episode_001.mp4", "film");

    fs::create_directories(after.parent_path());
    fs::rename(before, after);
    for (bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "copied, the original kept" : "moved");
        if (copied) fs::copy(after, before, fs::copy_options::recursive);
        const auto clips = clip_videos(after);
        ASSERT_EQ(clips.size(), 2u);
        for (int n = 0; n < 2; ++n) {
            const std::string stem = "episode_001_E01_C0" + std::to_string(n + 1);
            EXPECT_EQ(clips[n], (EpisodeVideoRow{1, after / "06_video_clips" / (stem + ".mp4"),
                                                 after / "06_video_clips/thumbnails" / (stem + ".jpg"), "片段"}));
        }
        EXPECT_EQ(video_progress(after, 10, 20), (VideoProgress{10.0, 2, 1}));
        const auto films = episode_videos(after);
        ASSERT_EQ(films.size(), 1u);
        EXPECT_EQ(films[0].video, after / "07_final_episodes/episode_001.mp4");
    }
}

}  // namespace
}  // namespace vantoro::video_catalog
