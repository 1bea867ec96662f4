#include "app/pipeline/stop_signals.h"

#include "tests/support/temp_dir.h"
#include "tests/support/file_size_limit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using vantoro::testing::TempDir;

TEST(StopSignals, ClipKeys) {
    struct Case {
        Json episode;
        const char* clip;
        const char* file;
    };
    const Case cases[] = {
        {1, "E01_C03", "1_E01_C03.stop"},
        {12, "E12_C07", "12_E12_C07.stop"},
        {"第2集", "E02_C01", "_2__E02_C01.stop"},
        {3, "E03 C01", "3_E03_C01.stop"},
        {1, "E01.C03", "1_E01_C03.stop"},
    };
    TempDir dir;
    for (const auto& c : cases)
        EXPECT_EQ(clip_stop_signal_path(dir.path(), c.episode, c.clip), dir.path() / "clip_stops" / c.file);
}

TEST(StopSignals, JobStopFileLifecycle) {
    TempDir dir;
    EXPECT_FALSE(is_stop_requested(dir.path()));
    EXPECT_TRUE(request_stop(dir.path()));
    EXPECT_TRUE(request_stop(dir.path()));
    EXPECT_TRUE(is_stop_requested(dir.path()));
    std::string content = vantoro::testing::read_file(stop_signal_path(dir.path()));
    EXPECT_TRUE(content.size() == 19 || content.size() == 26) << content;
    EXPECT_EQ(content[10], 'T');
    clear_stop_signal(dir.path());
    EXPECT_FALSE(is_stop_requested(dir.path()));
    clear_stop_signal(dir.path());  // missing file: no error

    fs::path missing = dir / "no" / "such";
    EXPECT_FALSE(request_stop(missing));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(request_clip_stop(missing, 1, "E01_C01"));
    EXPECT_TRUE(is_clip_stop_requested(missing, 1, "E01_C01"));
}

TEST(StopSignals, ClearAllClipStopsRemovesOnlyStopFiles) {
    TempDir dir;
    clear_all_clip_stops(dir.path());  // no folder: nothing to do
    ASSERT_TRUE(request_clip_stop(dir.path(), 1, "E01_C01"));
    ASSERT_TRUE(request_clip_stop(dir.path(), 2, "E02_C01"));
    dir.write("clip_stops/keep.txt", "x");
    dir.write("clip_stops/sub/deep.stop", "x");
    clear_all_clip_stops(dir.path());
    EXPECT_FALSE(is_clip_stop_requested(dir.path(), 1, "E01_C01"));
    EXPECT_FALSE(is_clip_stop_requested(dir.path(), 2, "E02_C01"));
    EXPECT_TRUE(fs::exists(dir / "clip_stops/keep.txt"));
    EXPECT_TRUE(fs::exists(dir / "clip_stops/sub/deep.stop"));
    clear_clip_stop_signal(dir.path(), 9, "E09_C09");  // missing: no error
}

// A clip stop counts only when its marker was written whole; one that cannot be written leaves
// nothing behind and says why, naming the stop file.
TEST(StopSignals, AClipStopIsWrittenWholeOrNotAtAll) {
    TempDir dir;
    const fs::path marker = clip_stop_signal_path(dir.path(), 1, "E01_C02");
    struct Row {
        const char* content;
        bool stops;
    };
    for (const Row& row : {Row{"", false}, Row{"2026-12-19T12:4", false}, Row{"2026-12-19T12:40:08", true},
                           Row{"2026-12-19T12:40:08.123456", true}}) {
        SCOPED_TRACE(row.content);
        vantoro::testing::write_file(marker, row.content);  // left by another writer
        EXPECT_EQ(is_clip_stop_requested(dir.path(), 1, "E01_C02"), row.stops);
    }
    fs::remove(marker);

    // A file that may not grow fails the write itself, as a full disk does.
    std::string failure;
    bool written = true;
    {
        const vantoro::testing::FileSizeLimit no_room;
        ASSERT_TRUE(no_room.active());
        written = request_clip_stop(dir.path(), 1, "E01_C02", &failure);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(failure.rfind("无法写入 " + marker.string() + "：", 0), 0u) << failure;
    EXPECT_FALSE(is_clip_stop_requested(dir.path(), 1, "E01_C02"));
    EXPECT_EQ(vantoro::testing::names_in(marker.parent_path()), std::vector<std::string>{});

    ASSERT_TRUE(request_clip_stop(dir.path(), 1, "E01_C02", &failure));
    EXPECT_TRUE(is_clip_stop_requested(dir.path(), 1, "E01_C02"));
    EXPECT_EQ(vantoro::testing::names_in(marker.parent_path()), std::vector<std::string>{"1_E01_C02.stop"});
}

// The whole run's stop is written whole or not at all as well: one that cannot be written (a
// disk that takes no more bytes, something that is no file at its place, no project folder)
// leaves no stop behind and says why, naming the stop file.
TEST(StopSignals, AJobStopThatCannotBeWrittenLeavesNothingAndSaysWhy) {
    TempDir dir;
    const fs::path flag = stop_signal_path(dir.path());
    std::string failure;
    {
        bool written = true;
        {
            const vantoro::testing::FileSizeLimit no_room;
            ASSERT_TRUE(no_room.active());
            written = request_stop(dir.path(), &failure);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(failure.rfind("无法写入 " + flag.string() + "：", 0), 0u) << failure;
        EXPECT_FALSE(is_stop_requested(dir.path()));
        EXPECT_EQ(vantoro::testing::names_in(dir.path()), std::vector<std::string>{});
    }
    {
        fs::create_directories(flag / "inside");
        failure.clear();
        EXPECT_FALSE(request_stop(dir.path(), &failure));
        EXPECT_EQ(failure.rfind("无法写入 " + flag.string() + "：", 0), 0u) << failure;
        EXPECT_EQ(vantoro::testing::names_in(dir.path()), std::vector<std::string>{"STOP_REQUESTED"});
        fs::remove_all(flag);
    }
    {
        const fs::path missing = dir / "no" / "such";
        failure.clear();
        EXPECT_FALSE(request_stop(missing, &failure));
        EXPECT_EQ(failure.rfind("无法写入 " + stop_signal_path(missing).string() + "：", 0), 0u) << failure;
        EXPECT_FALSE(fs::exists(missing));
    }
    failure.clear();
    ASSERT_TRUE(request_stop(dir.path(), &failure));
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(is_stop_requested(dir.path()));
    EXPECT_EQ(vantoro::testing::names_in(dir.path()), std::vector<std::string>{"STOP_REQUESTED"});
}
