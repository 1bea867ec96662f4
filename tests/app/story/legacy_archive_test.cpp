// The archive of a legacy adaptation.
#include "app/clock.h"
#include "app/pipeline/legacy_archive.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace vantoro::pipeline;
using vantoro::testing::read_file;
using vantoro::testing::write_file;

TEST(LegacyArchive, MovesTheOldAdaptationAndEverythingBuiltOnIt) {
    vantoro::testing::ScopedFakeClock clock;
    vantoro::testing::TempDir project;
    const fs::path dir = project.path();
    for (const char* name : {"00_adapted_novel.json", "00_adapted_novel.txt", "02_outline_plan.json",
                             "02_outline_batch_001_012.json", "02_outline_batch_013_024.json", "03_scripts/episode_001.json",
                             "05_storyboards/episode_001.json", "08_integrity_report.json", "00_character_rename_map.json",
                             "source.txt", "config.json", "05_reference_audit.json", "04_voice_refs/a.wav"})
        write_file(dir / name, name);

    const std::string stamp = vantoro::timestamps::local_format_now("%Y%m%d_%H%M%S");
    write_file(dir / LEGACY_ARCHIVE_DIR / stamp / "00_adapted_novel.json", "earlier archive");  // same second

    NameList moved = _archive_legacy_adaptation(dir);
    EXPECT_EQ(moved, (NameList{"00_adapted_novel.json", "00_adapted_novel.txt", "02_outline_plan.json", "03_scripts",
                               "05_storyboards", "02_outline_batch_001_012.json", "02_outline_batch_013_024.json",
                               "08_integrity_report.json"}));
    const fs::path archive = dir / LEGACY_ARCHIVE_DIR / (stamp + "_2");
    for (const auto& name : moved) EXPECT_TRUE(fs::exists(archive / name)) << name;
    EXPECT_EQ(read_file(archive / "03_scripts/episode_001.json"), "03_scripts/episode_001.json");
    EXPECT_EQ(read_file(dir / LEGACY_ARCHIVE_DIR / stamp / "00_adapted_novel.json"), "earlier archive");
    for (const char* kept : {"00_character_rename_map.json", "source.txt", "config.json", "05_reference_audit.json",
                             "04_voice_refs/a.wav"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;

    // Nothing left to move: no new archive folder.
    EXPECT_TRUE(_archive_legacy_adaptation(dir).empty());
    EXPECT_FALSE(fs::exists(dir / LEGACY_ARCHIVE_DIR / (stamp + "_3")));
}
