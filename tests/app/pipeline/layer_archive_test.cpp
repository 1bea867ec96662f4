/*
 * Runs the layer resets against temporary project folders and checks what leaves the project,
 * where it lands and what stays. The table test fills a project with known names, calls a reset,
 * then compares the returned list, the backup folder and the names still in place. The other tests
 * cover the edges: an empty project, repeated calls within one second, deletion without a backup,
 * names of the wrong kind, and the sample rebuild, which puts uploaded images back after the move.
 * A trailing slash in a returned list marks a folder, and the checks on disk rely on it.
 */
#include "app/pipeline/layer_archive.h"

#include "app/storage.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using vantoro::testing::TempDir;

namespace {

// A file name added to a reset belongs here too: the table test looks for moved files on disk, so
// one that populate() does not create would fail there. The names after the inner comment appear
// in no expected list and must survive each reset in the table.
const NameList ALL_FILES = {
    "00_character_rename_map.json", "00_setting_map.json", "00_adapted_novel.json", "00_adapted_novel.txt",
    "source.txt", "01_story_bible.json", "01_story_comparison.json", "02_series_outline.json",
    "02_outline_plan.json", "02_story_suggestions.json", "02_outline_batch_013_024.json",
    "02_outline_batch_001_012.json", "03_scripts_index.json", "05_storyboards_index.json",
    "05_reference_audit.json", "05_storyboard_coverage.json", "04_assets.json", "04_character_images.json",
    "04_asset_images.json", "06_video_jobs.json", "07_final_episodes.json", "manifest.json",
    // never touched by any reset
    "config.json", "status.json", "error.log", "cost_ledger.json", "quality_soft_issues.json",
    "original_source.txt", "STOP_REQUESTED"};
// The last three names appear in no expected list, so the table test requires them to stay where
// they are.
const NameList ALL_FOLDERS = {"03_scripts", "03_scripts_txt", "05_storyboards", "05_continuity_reviews",
                              "04_character_images", "04_asset_images", "04_voice_refs", "06_video_clips",
                              "07_final_episodes", "07_motion_previews", "originals", "clip_stops",
                              "06_h3_prompt_cache"};

// Files hold an empty JSON array because the sample rebuild parses the image indexes and throws on
// broken text. An empty array also names no uploads, so nothing is put back and the table can
// expect the moved names to be gone. The item.bin in each folder later proves that a folder moved
// with its contents.
void populate(const TempDir& dir) {
    for (const auto& f : ALL_FILES) dir.write(f, "[]");
    for (const auto& d : ALL_FOLDERS) dir.write(d + "/item.bin", d);
}

// Every backup folder directly in the project.
std::vector<fs::path> archives(const fs::path& root) {
    std::vector<fs::path> out;
    // Not recursive, so a folder inside a backup is not counted as another backup.
    for (const auto& e : fs::directory_iterator(root))
        if (e.is_directory() && e.path().filename().string().find("_backup_") != std::string::npos)
            out.push_back(e.path());
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(LayerArchive, EveryResetMovesExactlyItsLayer) {
    using Reset = std::function<NameList(const fs::path&, bool)>;
    struct Case {
        const char* prefix;
        Reset reset;
        NameList expected;
    };
    // Similar resets differ in small ways. The outline reset takes everything the text reset takes
    // plus 02_story_suggestions.json and 05_storyboard_coverage.json, which the text reset leaves
    // in place.
    const Case cases[] = {
        {"_text_layer_backup", reset_text_layer,
         {"02_series_outline.json", "02_outline_plan.json", "03_scripts_index.json", "05_storyboards_index.json",
          "05_reference_audit.json", "02_outline_batch_001_012.json", "02_outline_batch_013_024.json",
          "03_scripts/", "03_scripts_txt/", "05_storyboards/", "05_continuity_reviews/"}},
        {"_storyboard_backup", reset_storyboards,
         {"05_storyboards_index.json", "05_reference_audit.json", "05_storyboard_coverage.json", "05_storyboards/",
          "05_continuity_reviews/"}},
        {"_script_layer_backup", reset_script_layer,
         {"03_scripts_index.json", "05_storyboards_index.json", "05_reference_audit.json",
          "05_storyboard_coverage.json", "03_scripts/", "03_scripts_txt/", "05_storyboards/",
          "05_continuity_reviews/"}},
        {"_outline_layer_backup", reset_outline_layer,
         {"02_series_outline.json", "02_outline_plan.json", "02_story_suggestions.json", "03_scripts_index.json",
          "05_storyboards_index.json", "05_reference_audit.json", "05_storyboard_coverage.json",
          "02_outline_batch_001_012.json", "02_outline_batch_013_024.json", "03_scripts/", "03_scripts_txt/",
          "05_storyboards/", "05_continuity_reviews/"}},
        {"_bible_layer_backup", reset_bible_layer,
         {"00_character_rename_map.json", "00_setting_map.json", "00_adapted_novel.json", "00_adapted_novel.txt",
          "source.txt", "01_story_bible.json", "01_story_comparison.json", "02_series_outline.json",
          "02_outline_plan.json", "02_story_suggestions.json", "03_scripts_index.json",
          "05_storyboards_index.json", "05_reference_audit.json", "05_storyboard_coverage.json",
          "02_outline_batch_001_012.json", "02_outline_batch_013_024.json", "03_scripts/", "03_scripts_txt/",
          "05_storyboards/", "05_continuity_reviews/"}},
        {"_asset_layer_backup", reset_asset_layer,
         {"04_assets.json", "04_character_images.json", "04_asset_images.json", "04_character_images/",
          "04_asset_images/", "04_voice_refs/"}},
        {"_sample_rebuild_backup", reset_sample_rebuild_layer,
         {"03_scripts_index.json", "05_storyboards_index.json", "05_reference_audit.json",
          "05_storyboard_coverage.json", "04_assets.json", "04_character_images.json", "04_asset_images.json",
          "06_video_jobs.json", "07_final_episodes.json", "manifest.json", "03_scripts/", "03_scripts_txt/",
          "05_storyboards/", "05_continuity_reviews/", "04_character_images/", "04_asset_images/",
          "04_voice_refs/", "06_video_clips/", "07_final_episodes/", "07_motion_previews/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        // A new project for each case, so files moved by one reset cannot affect the next and
        // exactly one backup is expected.
        TempDir dir;
        populate(dir);
        NameList removed = c.reset(dir.path(), true);
        EXPECT_EQ(removed, c.expected);
        auto backups = archives(dir.path());
        ASSERT_EQ(backups.size(), 1u);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(backups[0].filename().string().rfind(std::string(c.prefix) + "_", 0), 0u);
        // The underscore and a fixed-length suffix add 16 characters: "_text_layer_backup" has 18,
        // so its folder name has 34. A suffix of another length fails here.
        EXPECT_EQ(backups[0].filename().string().size(), std::string(c.prefix).size() + 16);
        std::set<std::string> moved;
        // Taken by copy because the slash is cut off below: "03_scripts/" becomes "03_scripts",
        // which matches the entry in ALL_FOLDERS.
        for (std::string name : c.expected) {
            bool folder = name.back() == '/';
            if (folder) name.pop_back();
            moved.insert(name);
            EXPECT_FALSE(fs::exists(dir / name)) << name;
            fs::path target = backups[0] / name;
            EXPECT_TRUE(folder ? fs::exists(target / "item.bin") : fs::is_regular_file(target)) << name;
        }
        // The other half of "exactly": a file that is not in the expected list must still be in
        // the project, so a reset that takes too much fails here even if its returned list looks
        // right.
        for (const auto& f : ALL_FILES) {
            EXPECT_TRUE(moved.count(f) || fs::is_regular_file(dir / f)) << f;
        }
        for (const auto& d : ALL_FOLDERS) {
            EXPECT_TRUE(moved.count(d) || fs::exists(dir / d / "item.bin")) << d;
        }
    }
}

TEST(LayerArchive, EmptyProjectLeavesEmptyArchiveAndRepeatsNeverCollide) {
    auto clock = std::make_shared<vantoro::testing::FakeClock>();
    vantoro::testing::ScopedFakeClock scoped(clock);
    TempDir dir;
    // Nothing to move gives an empty list, yet the call still makes a backup folder, as the count
    // of four below shows.
    EXPECT_TRUE(reset_script_layer(dir.path()).empty());
    dir.write("03_scripts/episode_001.json", "{}");
    EXPECT_EQ(reset_script_layer(dir.path()), NameList{"03_scripts/"});
    dir.write("03_scripts/episode_001.json", "{\"v\": 2}");
    EXPECT_EQ(reset_script_layer(dir.path()), NameList{"03_scripts/"});
    // The scripts are already gone and no storyboard artifact was ever written, so this fourth
    // call moves nothing but adds the fourth folder.
    EXPECT_EQ(reset_storyboards(dir.path()), NameList{});
    auto backups = archives(dir.path());
    ASSERT_EQ(backups.size(), 4u);  // one folder per call, the same second included
    int with_script = 0;
    // Each bool adds 0 or 1. Only the second and third calls had an episode to move, so the sum is
    // 2; a repeat that reused the earlier folder would lose one copy.
    for (const auto& b : backups) with_script += fs::exists(b / "03_scripts" / "episode_001.json");
    EXPECT_EQ(with_script, 2);
}

TEST(LayerArchive, ArtifactFolderAndFolderFileEdgeCases) {
    TempDir dir;
    dir.write("04_assets.json/inner.txt", "x");  // an artifact name that is a folder moves whole
    dir.write("04_voice_refs", "a file, not a folder");
    NameList removed = reset_asset_layer(dir.path());
    // The folder is reported without a slash because it was matched as a file name. 04_voice_refs
    // is expected as a folder, so a plain file of that name is neither moved nor listed.
    EXPECT_EQ(removed, NameList{"04_assets.json"});
    EXPECT_TRUE(fs::is_regular_file(dir / "04_voice_refs"));
}

TEST(LayerArchive, DeleteInsteadOfArchive) {
    TempDir dir;
    populate(dir);
    // With false the artifacts are deleted and no backup folder is made, but the list still names
    // them: three files and two folders.
    NameList removed = reset_storyboards(dir.path(), false);
    EXPECT_EQ(removed.size(), 5u);
    EXPECT_TRUE(archives(dir.path()).empty());
    EXPECT_FALSE(fs::exists(dir / "05_storyboards"));
}

TEST(LayerArchive, SampleRebuildPutsBackUploadsInsideTheProjectOnly) {
    TempDir dir;
    TempDir outside;
    fs::path foreign = outside.write("elsewhere.png", "FOREIGN");
    // The explicit length of 10 keeps the zero byte and what follows it; without it the string
    // would end after four bytes. Comparing it later shows that the upload comes back byte for
    // byte.
    dir.write("04_character_images/hero.png", std::string("\x89PNG\0bytes", 10));
    dir.write("04_character_images/gen.png", "GEN");
    dir.write("04_asset_images/loc.png", "LOC");
    // Only c1 qualifies. c2 is generated, c3 and c4 show that the source must equal "upload"
    // exactly, with no change of case or trimming, c5 has no file, c6 has no path, and c7 and c8
    // point outside the project.
    Json characters = Json::array({
        {{"id", "c1"}, {"status", "completed"}, {"path", "04_character_images/hero.png"}, {"source", "upload"}},
        {{"id", "c2"}, {"path", "04_character_images/gen.png"}, {"source", "generated"}},
        {{"id", "c3"}, {"path", "04_character_images/gen.png"}, {"source", "Upload"}},
        {{"id", "c4"}, {"path", "04_character_images/gen.png"}, {"source", " upload"}},
        {{"id", "c5"}, {"path", "04_character_images/missing.png"}, {"source", "upload"}},
        {{"id", "c6"}, {"path", ""}, {"source", "upload"}},
        {{"id", "c7"}, {"path", foreign.string()}, {"source", "upload"}},
        {{"id", "c8"}, {"path", "../escape.png"}, {"source", "upload"}},
    });
    vantoro::storage::write_json(dir / "04_character_images.json", characters);
    // This record has no source, so it does not count as an upload and its image is not put back.
    vantoro::storage::write_json(dir / "04_asset_images.json",
                                 Json::array({{{"kind", "locations"}, {"path", "04_asset_images/loc.png"}}}));

    NameList removed = reset_sample_rebuild_layer(dir.path());
    // The list reports what was moved, even though hero.png and a new character index are back in
    // the project by now. Names that were absent, such as 03_scripts/, are left out.
    EXPECT_EQ(removed, (NameList{"04_character_images.json", "04_asset_images.json", "04_character_images/",
                                 "04_asset_images/"}));
    EXPECT_EQ(dir.read("04_character_images/hero.png"), std::string("\x89PNG\0bytes", 10));
    EXPECT_FALSE(fs::exists(dir / "04_character_images/gen.png"));
    // The index is rewritten with just the kept records, each with all its fields, so it never
    // refers to an image that stayed in the backup.
    EXPECT_EQ(vantoro::storage::read_json(dir / "04_character_images.json"), Json::array({characters[0]}));
    // With no upload to keep, no index is written, not even an empty one.
    EXPECT_FALSE(fs::exists(dir / "04_asset_images.json"));
    EXPECT_EQ(vantoro::testing::read_file(foreign), "FOREIGN");  // never rewritten from the project
    auto backups = archives(dir.path());
    ASSERT_EQ(backups.size(), 1u);
    // The upload is now in both places: the backup stays complete and the project gets a copy.
    EXPECT_TRUE(fs::exists(backups[0] / "04_character_images" / "hero.png"));
    EXPECT_TRUE(fs::exists(backups[0] / "04_character_images.json"));
}

TEST(LayerArchive, SampleRebuildStopsBeforeMovingWhenAnIndexIsBroken) {
    TempDir dir;
    dir.write("04_asset_images.json", "[broken");
    dir.write("03_scripts/episode_001.json", "{}");
    // The image indexes must be read before the first move. Reading them later would leave the
    // project half reset when the parse fails; here the script stays and not even an empty backup
    // folder appears.
    EXPECT_THROW(reset_sample_rebuild_layer(dir.path()), std::exception);
    EXPECT_TRUE(fs::exists(dir / "03_scripts/episode_001.json"));
    EXPECT_TRUE(archives(dir.path()).empty());
}

TEST(LayerArchive, UploadIndexThatIsAnObjectContributesNothing) {
    TempDir dir;
    // Valid JSON of the wrong shape: the top level is an object, not an array of records. It
    // yields no uploads and, unlike text that does not parse, does not throw.
    dir.write("04_character_images.json", "{\"source\": \"upload\"}");
    EXPECT_TRUE(collect_uploaded_images(dir.path()).empty());
}
