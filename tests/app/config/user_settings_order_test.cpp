// The user's changes of a settings file land in the order they were made (each carries its
// time), and a run's start writes only what it owns: the user's settings the file holds stay.
#include "app/json.h"
#include "app/settings_members.h"
#include "app/storage.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::storage {
namespace {

namespace fs = std::filesystem;

struct OrderRow {
    const char* name;
    Json file;          // before the write
    std::int64_t made;  // when the written change was made
    Json expected;      // the file after
};

TEST(UserSettingsOrder, AChangeMadeLaterStandsWhicheverIsWrittenFirst) {
    const OrderRow rows[] = {
        {"an earlier release's file takes the change",
         Json{{"title", "甲"}, {"adaptation_strength", 50}}, 200,
         Json{{"title", "甲"}, {"adaptation_strength", 37}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", 200}}}}},
        {"a later change written first stands",
         Json{{"adaptation_strength", 100}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", 300}}}}, 200,
         Json{{"adaptation_strength", 100}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", 300}}}}},
        {"an earlier change is written over",
         Json{{"adaptation_strength", 100}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", 100}}}}, 200,
         Json{{"adaptation_strength", 37}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", 200}}}}},
        {"the same value chosen later takes the later time",
         Json{{"adaptation_strength", 37}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", 100}}}}, 200,
         Json{{"adaptation_strength", 37}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", 200}}}}},
        {"another member's time is kept",
         Json{{"adaptation_strength", 50}, {CHANGE_TIMES_MEMBER, {{"visual_style", 900}}}}, 200,
         Json{{"adaptation_strength", 37}, {CHANGE_TIMES_MEMBER, {{"visual_style", 900}, {"adaptation_strength", 200}}}}},
    };
    for (const OrderRow& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir dir;
        const fs::path file = dir.path() / "config.json";
        write_json(file, row.file);
        update_members(file, user_change(Json{{"adaptation_strength", 37}}, row.made));
        EXPECT_EQ(read_json(file), row.expected);
    }
}

// A writer's clock may stand a day behind another's (two machines on one shared folder, a
// dual-boot clock): a change stored with a later time that the writer had read when the user
// made the change, or that stands in the file when the change is written at once, came before
// it, and the change is stamped after it.
TEST(UserSettingsOrder, AChangeTheWriterHadReadIsWrittenOverWhateverTheClocks) {
    constexpr std::int64_t ahead = 200 + 86'400'000;  // another writer's time, a day ahead
    const Json stored{{"adaptation_strength", 0}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", ahead}}}};
    const Json taken{{"adaptation_strength", 37}, {CHANGE_TIMES_MEMBER, {{"adaptation_strength", ahead + 1}}}};
    struct Row {
        const char* name;
        MembersChange change;
        Json expected;
    };
    const Row rows[] = {
        {"written at once", user_change_now(Json{{"adaptation_strength", 37}}, 200), taken},
        {"waited, the stored change read", user_change(Json{{"adaptation_strength", 37}}, 200, stored[CHANGE_TIMES_MEMBER]),
         taken},
        {"waited, the stored change not read: the later clock stands",
         user_change(Json{{"adaptation_strength", 37}}, 200, Json{{"adaptation_strength", 100}}), stored},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir dir;
        const fs::path file = dir.path() / "config.json";
        write_json(file, stored);
        update_members(file, row.change);
        EXPECT_EQ(read_json(file), row.expected);
    }
}

TEST(UserSettingsOrder, ARunsStartWritesOnlyTheUsersSettingsTheFileLacks) {
    testing::TempDir dir;
    const fs::path file = dir.path() / "config.json";
    write_json(file, Json{{"title", "甲"}, {"adaptation_strength", 37}, {"video_resolution", "1080p"}});
    const Json record{{"title", "乙"},           {"adaptation_strength", 50}, {"video_resolution", "720p"},
                      {"generation_mode", "sample"}, {"pilot_approved", false}};
    update_members(file, start_record_change(record));
    EXPECT_EQ(read_json(file), (Json{{"title", "乙"},
                                     {"adaptation_strength", 37},
                                     {"video_resolution", "1080p"},
                                     {"generation_mode", "sample"},
                                     {"pilot_approved", false}}));
}

}  // namespace
}  // namespace vantoro::storage
