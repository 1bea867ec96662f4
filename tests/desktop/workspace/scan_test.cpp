/*
 * Runs ProjectManagerDialog::scan_projects on folders written into a temporary program root and
 * compares the returned rows with expected values. The scan takes no argument, so a
 * ScopedProgramRoot must be alive before a test writes files or scans. The field checks look rows
 * up by folder name through row_of and so ignore order; the last test checks order alone, with
 * folder times it sets itself.
 */
#include "desktop/main_window/frame/project_browser.h"
#include "tests/desktop/workspace/helpers.h"

#include <gtest/gtest.h>

namespace vantoro::main_window {
namespace {

using testing::ScopedProgramRoot;
using testing::write_file;
namespace fs = std::filesystem;

// The result points into `rows`, so it holds only while that vector lives unchanged. A folder
// without a row gives nullptr, which the checks for skipped folders rely on.
const ProjectListRow* row_of(const std::vector<ProjectListRow>& rows, const std::string& name) {
    for (const auto& row : rows) {
        if (fs::path(row.folder).filename() == name) return &row;
    }
    return nullptr;
}

TEST(ProjectScan, EmptyOrMissingProjectsFolderGivesNoRows) {
    ScopedProgramRoot root;
    EXPECT_TRUE(ProjectManagerDialog::scan_projects().empty());
    // Removing the folder itself makes the second scan meet a missing path, which must give an
    // empty list just like an empty folder.
    fs::remove_all(root.projects());
    EXPECT_TRUE(ProjectManagerDialog::scan_projects().empty());
}

TEST(ProjectScan, EachProjectFolderGivesOneRowFromItsFiles) {
    ScopedProgramRoot root;
    const fs::path p = root.projects();
    struct Project {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
    };
    const Project projects[] = {
        {"only_config", {{"config.json", R"({"title": "只有配置"})"}}},
        {"bom", {{"config.json", "\xEF\xBB\xBF{\"title\": \"x\"}"}}},
        {"empty_title", {{"config.json", R"({"title": ""})"}}},
        {"adapted", {{"config.json", R"({"title": "旧"})"}, {"00_adapted_novel.json", R"({"title": "新"})"}}},
        {"broken_adapted", {{"config.json", R"({"title": "旧"})"}, {"00_adapted_novel.json", "{"}}},
        {"video_only", {{"config.json", "{}"}, {"06_video_jobs.json", "[]"}, {"status.json", R"({"state": "paused", "progress": 99.9})"}}},
        {"ledger_mixed", {{"config.json", "{}"}, {"cost_ledger.json", R"([{"cost_cny": 0.5}, {"cost_cny": null}, {"cost_cny": "0.25"}, 7])"}}},
        {"ledger_object", {{"config.json", "{}"}, {"cost_ledger.json", R"({"calls": [], "entries": [{"cost_cny": 1}]})"}}},
        {"ledger_bad", {{"config.json", "{}"}, {"cost_ledger.json", R"([{"cost_cny": "abc"}, {"cost_cny": 1}])"}}},
        {"ledger_nan", {{"config.json", "{}"}, {"cost_ledger.json", R"([{"cost_cny": "nan"}, {"cost_cny": 1}])"}}},
        {"ledger_none", {{"config.json", "{}"}, {"cost_ledger.json", R"({"other": 1})"}}},
        {"status_list", {{"config.json", "{}"}, {"status.json", R"(["running"])"}}},
        {"_hidden", {{"config.json", "{}"}}},
        {"no_config", {{"status.json", "{}"}, {"04_assets.json", "{}"}}},
    };
    for (const auto& project : projects) {
        fs::create_directories(p / project.name);
        for (const auto& [file, text] : project.files) write_file(p / project.name / file, text);
    }
    // A plain file beside the folders must not become a row. The 14 folders above lose `_hidden`
    // (leading underscore, despite its config.json) and `no_config`, which leaves 12.
    write_file(p / "plain_file", "x");
    const auto rows = ProjectManagerDialog::scan_projects();
    EXPECT_EQ(rows.size(), 12u);
    EXPECT_EQ(row_of(rows, "_hidden"), nullptr);
    EXPECT_EQ(row_of(rows, "no_config"), nullptr);

    struct Expect {
        std::string name, title;
        int step;
        std::string status;
        double cost;
        int calls, progress;
    };
    // A missing title, or a config.json starting with a byte-order mark, falls back to the folder
    // name, while an explicit "" stays empty. `ledger_mixed` costs 0.5 + 0 + 0.25 = 0.75 over 4
    // calls: null and the bare 7 count as calls but add nothing. One "abc" or "nan" turns the
    // whole sum into 0, although both calls still count. Progress 99.9 is cut to 99.
    const Expect expected[] = {
        {"only_config", "只有配置", 1, "未开始", 0, 0, 0},
        {"bom", "bom", 1, "未开始", 0, 0, 0},
        {"empty_title", "", 1, "未开始", 0, 0, 0},
        {"adapted", "新", 2, "未开始", 0, 0, 0},
        {"broken_adapted", "旧", 2, "未开始", 0, 0, 0},
        {"video_only", "video_only", 7, "paused", 0, 0, 99},
        {"ledger_mixed", "ledger_mixed", 1, "未开始", 0.75, 4, 0},
        {"ledger_object", "ledger_object", 1, "未开始", 1, 1, 0},
        {"ledger_bad", "ledger_bad", 1, "未开始", 0, 2, 0},
        {"ledger_nan", "ledger_nan", 1, "未开始", 0, 2, 0},
        {"ledger_none", "ledger_none", 1, "未开始", 0, 0, 0},
        {"status_list", "status_list", 1, "未开始", 0, 0, 0},
    };
    for (const Expect& e : expected) {
        const ProjectListRow* row = row_of(rows, e.name);
        // ASSERT stops the test here, before the lines below would dereference a null row.
        ASSERT_NE(row, nullptr) << e.name;
        EXPECT_EQ(row->title, e.title) << e.name;
        EXPECT_EQ(row->step, e.step) << e.name;
        EXPECT_EQ(row->status, e.status) << e.name;
        EXPECT_DOUBLE_EQ(row->cost, e.cost) << e.name;
        EXPECT_EQ(row->calls, e.calls) << e.name;
        EXPECT_EQ(row->progress, e.progress) << e.name;
        EXPECT_EQ(row->folder, (p / e.name).string());
    }
}

TEST(ProjectScan, RowsAreOrderedByTheTextOfTheirLastChange) {
    ScopedProgramRoot root;
    // Builds a local time in 2026: tm counts years from 1900 and months from 0, so month 12 is
    // stored as 11. With tm_isdst at -1, mktime works out daylight saving itself, which keeps the
    // hour equal to the one expected in the row text.
    const auto at = [](int month, int day, int hour) {
        std::tm t{};
        t.tm_year = 2026 - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_isdst = -1;
        const auto wall = std::chrono::system_clock::from_time_t(std::mktime(&t));
        return std::chrono::file_clock::from_sys(wall);
    };
    const std::pair<const char*, fs::file_time_type> folders[] = {
        {"january", at(1, 2, 10)}, {"december", at(12, 30, 9)}, {"also_january", at(1, 2, 10)}};
    for (const auto& [name, time] : folders) {
        write_file(root.projects() / name / "config.json", "{}");
        // The time is set after config.json is written, because creating a file inside a folder
        // updates that folder's modification time.
        fs::last_write_time(root.projects() / name, time);
    }
    const auto rows = ProjectManagerDialog::scan_projects();
    ASSERT_EQ(rows.size(), 3u);
    // Larger text comes first: "12-30 09:00" before "01-02 10:00". The two January folders have
    // equal text, so the checks don't say which of them leads.
    EXPECT_EQ(rows[0].updated, "12-30 09:00");
    EXPECT_EQ(rows[1].updated, "01-02 10:00");
    EXPECT_EQ(rows[2].updated, "01-02 10:00");
}

}  // namespace
}  // namespace vantoro::main_window
