/*
 * Renames a fixed list of project entries, then the outline batch files found on disk, then the
 * integrity report, into one time-stamped folder. A single lambda does each move: it looks for the
 * entry, obtains the folder, moves and records the name. The folder object creates its directory
 * at the first entry that exists, so a project with nothing to move gets no empty folder. The
 * storage lock is held from the first look to the last move.
 */
#include "app/project_folders.h"
#include "app/pipeline/legacy_archive.h"

#include "app/clock.h"
#include "app/storage.h"
#include "app/story_comparison.h"

#include <algorithm>
#include <fnmatch.h>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

// Moves follow this order. If one throws, the entries listed after it, manifest.json at the end
// among them, are still in the project.
const NameList LEGACY_ADAPTATION_ENTRIES = {
    "00_adapted_novel.json",    "00_adapted_novel.txt",  "01_story_bible.json",      story_comparison::ARTIFACT,
    "02_series_outline.json",   "02_outline_plan.json",  "02_story_suggestions.json", "03_scripts",
    "03_scripts_txt",           "03_scripts_index.json", "04_assets.json",           "04_character_images",
    "04_character_images.json", "04_asset_images",       "04_asset_images.json",     "05_storyboards",
    "05_storyboards_index.json", "06_video_jobs.json",   "06_video_clips",           "07_final_episodes",
    "07_final_episodes.json",   "manifest.json"};

namespace {

// Looks at the entry itself, not at a link's target, so a dangling symbolic link still counts as
// present and is moved too.
bool exists_entry(const fs::path& p) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// Renames where the file system allows it, else copies and removes the source.
void move_entry(const fs::path& from, const fs::path& to) {
    // Checked first because a POSIX rename silently replaces an existing file.
    if (exists_entry(to)) throw fs::filesystem_error("归档位置已有同名项目", from, to, std::make_error_code(std::errc::file_exists));
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("无法移动到归档目录", from, to, ec);
    // Reached only when source and target lie on different file systems. A copy that fails throws
    // before the removal below, so the source is still whole; links are copied as links, not
    // followed.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(from);
}

class StampFolder {
public:
    explicit StampFolder(fs::path base) : base_(std::move(base)) {}
    // The archive folder, made on first use; never one that existed before.
    const fs::path& get() {
        if (folder_) return *folder_;
        storage::create_folders(base_.parent_path());
        // create_directory is itself the test for a free name: it returns true only if this call
        // made the directory, which leaves no gap between checking and creating.
        for (int n = 1;; ++n) {
            fs::path candidate = n == 1 ? base_ : fs::path(base_.string() + "_" + std::to_string(n));
            if (fs::create_directory(candidate)) return *(folder_ = candidate);
        }
    }

private:
    fs::path base_;
    std::optional<fs::path> folder_;
};

}  // namespace

NameList _archive_legacy_adaptation(const fs::path& project_dir) {
    StampFolder folder(project_dir / LEGACY_ARCHIVE_DIR / timestamps::local_format_now("%Y%m%d_%H%M%S"));
    NameList moved;
    std::lock_guard<std::recursive_mutex> lock(storage::lock());
    auto move_named = [&](const std::string& name) {
        const fs::path from = project_dir / name;
        if (!exists_entry(from)) return;
        move_entry(from, folder.get() / name);
        moved.push_back(name);
    };
    for (const auto& name : LEGACY_ADAPTATION_ENTRIES) move_named(name);

    // Names are collected before any of them moves, since it is unspecified whether a running
    // directory iterator notices entries that leave. Sorting then gives a fixed order, which the
    // iterator does not promise.
    std::vector<std::string> batches;
    std::error_code ec;
    for (fs::directory_iterator it(project_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (::fnmatch("02_outline_batch_*.json", name.c_str(), FNM_PERIOD) == 0 && it->is_regular_file()) batches.push_back(name);
    }
    // A read error also ends the loop above, so it must be told apart from a normal end here,
    // before a partial list is moved.
    if (ec) throw fs::filesystem_error("无法读取工程目录", project_dir, ec);
    std::sort(batches.begin(), batches.end());
    for (const auto& name : batches) move_named(name);
    move_named("08_integrity_report.json");
    return moved;
}

}  // namespace vantoro::pipeline
