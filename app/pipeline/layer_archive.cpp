/*
 * Clears a layer of generated files out of a project folder, by moving it into an archive folder
 * or by deleting it. The tables name what belongs to each layer, and the reset functions are thin
 * calls that pass a table pair, a backup prefix and sometimes a name pattern to retire_artifacts,
 * which sends each item found through retire_one. The sample rebuild adds a step on both sides:
 * uploaded images are read into memory first, and are written back with fresh index files after
 * the layers have gone.
 */
#include "app/project_folders.h"
#include "app/pipeline/layer_archive.h"

#include "app/clock.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/values.h"

#include <algorithm>
#include <fnmatch.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

// Keeps the order of the parts and does not drop duplicates; the order decides the order of
// retiring.
NameList join(std::initializer_list<NameList> parts) {
    NameList out;
    for (const NameList& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

namespace layers {
const NameList TEXT_LAYER_ARTIFACTS = {"02_series_outline.json", "02_outline_plan.json", "03_scripts_index.json",
                                       "05_storyboards_index.json", "05_reference_audit.json"};
const NameList TEXT_LAYER_FOLDERS = {"03_scripts", "03_scripts_txt", "05_storyboards", "05_continuity_reviews"};
const NameList STORYBOARD_ARTIFACTS = {"05_storyboards_index.json", "05_reference_audit.json",
                                       "05_storyboard_coverage.json"};
const NameList STORYBOARD_FOLDERS = {"05_storyboards", "05_continuity_reviews"};
// The joined lists copy from lists defined above them. Objects at namespace scope in one file are
// initialised from top to bottom, so moving a joined list above one of its parts would read that
// part before it is constructed.
const NameList SCRIPT_LAYER_ARTIFACTS = join({NameList{"03_scripts_index.json"}, STORYBOARD_ARTIFACTS});
const NameList SCRIPT_LAYER_FOLDERS = join({NameList{"03_scripts", "03_scripts_txt"}, STORYBOARD_FOLDERS});
// Layers nest downwards: outline takes in script, which takes in storyboard, so a reset also
// clears what was built on top of the layer. A file added to the storyboard tables therefore
// reaches the script, outline and bible resets as well.
const NameList OUTLINE_LAYER_ARTIFACTS =
    join({NameList{"02_series_outline.json", "02_outline_plan.json", "02_story_suggestions.json"},
          SCRIPT_LAYER_ARTIFACTS});
// The outline layer has no folders of its own, just those of the layers it takes in.
const NameList OUTLINE_LAYER_FOLDERS = SCRIPT_LAYER_FOLDERS;
const NameList ADAPTATION_ARTIFACTS = {"00_character_rename_map.json", "00_setting_map.json", "00_adapted_novel.json",
                                       "00_adapted_novel.txt", "source.txt"};
const NameList BIBLE_LAYER_ARTIFACTS =
    join({ADAPTATION_ARTIFACTS, NameList{"01_story_bible.json", STORY_COMPARISON_ARTIFACT},
          OUTLINE_LAYER_ARTIFACTS});
const NameList BIBLE_LAYER_FOLDERS = OUTLINE_LAYER_FOLDERS;
const NameList ASSET_LAYER_ARTIFACTS = {"04_assets.json", "04_character_images.json", "04_asset_images.json"};
const NameList ASSET_LAYER_FOLDERS = {"04_character_images", "04_asset_images", "04_voice_refs"};
const NameList VIDEO_LAYER_ARTIFACTS = {"06_video_jobs.json", "07_final_episodes.json", "manifest.json"};
const NameList VIDEO_LAYER_FOLDERS = {"06_video_clips", "07_final_episodes", "07_motion_previews"};
// Both indexes are also in ASSET_LAYER_ARTIFACTS, so an asset reset retires them.
const NameList UPLOAD_IMAGE_INDEXES = {"04_character_images.json", "04_asset_images.json"};
}  // namespace layers

namespace {

// Creates a fresh archive folder; an existing one of the same second is never reused.
fs::path make_archive_folder(const fs::path& root, const std::string& prefix) {
    std::string base = prefix + "_" + timestamps::local_format_now("%Y%m%d_%H%M%S");
    storage::create_folders(root);
    for (int n = 1;; ++n) {
        fs::path candidate = root / (n == 1 ? base : base + "_" + std::to_string(n));
        // create_directory returns true only if this call made the folder. A taken name gives
        // false and the next suffix is tried, "_2" after the plain name; other failures throw, so
        // the loop does not spin on them.
        if (fs::create_directory(candidate)) return candidate;
    }
}

bool exists_entry(const fs::path& p) {
    std::error_code ec;
    // Looks at the entry itself, not through a link, so a link with a missing target still counts
    // and gets retired. A status that cannot be read counts as absent.
    auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

void retire_one(const fs::path& item, const std::string& name, const fs::path* archive_dir, NameList& removed) {
    // The storage lock is held for one item at a time, not for the whole layer.
    std::lock_guard<std::recursive_mutex> lock(storage::lock());
    if (archive_dir) {
        std::string plain = name;
        // With the slash left on, parent_path of "03_scripts/" would be the target folder itself,
        // which would then be created before the rename.
        if (!plain.empty() && plain.back() == '/') plain.pop_back();
        fs::path target = *archive_dir / plain;
        storage::create_folders(target.parent_path());
        // Moves a folder with its whole content in one step; a link is moved as a link.
        fs::rename(item, target);
    } else {
        fs::remove_all(item);
    }
    // Reached only after the move or deletion succeeded.
    removed.push_back(name);
}

// A record's field as text; absent, null and other empty values give "".
std::string text_field(const Json& record, const char* key) {
    return values::text_or_empty(record.value(key, Json()));
}

}  // namespace

NameList retire_artifacts(const fs::path& folder, const NameList& artifacts, const NameList& folders,
                          const std::string& backup_prefix, const NameList& globs, bool archive) {
    const fs::path& root = folder;
    NameList removed;
    fs::path archive_dir;
    // Made before the items are looked for, so a call that finds nothing still leaves an empty
    // archive folder.
    if (archive) archive_dir = make_archive_folder(root, backup_prefix);
    const fs::path* target = archive ? &archive_dir : nullptr;

    for (const auto& name : artifacts) {
        fs::path p = root / name;
        if (exists_entry(p)) retire_one(p, name, target, removed);
    }
    for (const auto& pattern : globs) {
        // Matches are gathered before any is retired, because moving entries while the iterator
        // runs over the same folder could upset the listing.
        std::vector<fs::path> matches;
        std::error_code ec;
        for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
            std::string entry = it->path().filename().string();
            // Zero means a match. FNM_PERIOD keeps a leading wildcard from matching names that
            // begin with a dot.
            if (::fnmatch(pattern.c_str(), entry.c_str(), FNM_PERIOD) == 0) matches.push_back(it->path());
        }
        // Covers a failed open as well as a failed step; an incomplete listing is thrown away
        // before any match of this pattern is touched.
        if (ec) throw fs::filesystem_error("无法读取工程目录", root, ec);
        // Directory order is unspecified. This is text order, so "02_outline_batch_10.json" comes
        // before "02_outline_batch_2.json".
        std::sort(matches.begin(), matches.end());
        for (const auto& p : matches) retire_one(p, p.filename().string(), target, removed);
    }
    for (const auto& name : folders) {
        fs::path p = root / name;
        std::error_code ec;
        // Only real directories qualify: a plain file or a link to a folder under this name stays
        // where it is.
        if (fs::is_directory(fs::symlink_status(p, ec))) retire_one(p, name + "/", target, removed);
    }
    return removed;
}

NameList reset_text_layer(const fs::path& folder, bool archive) {
    return retire_artifacts(folder, layers::TEXT_LAYER_ARTIFACTS, layers::TEXT_LAYER_FOLDERS, "_text_layer_backup",
                            {"02_outline_batch_*.json"}, archive);
}

NameList reset_storyboards(const fs::path& folder, bool archive) {
    return retire_artifacts(folder, layers::STORYBOARD_ARTIFACTS, layers::STORYBOARD_FOLDERS, "_storyboard_backup",
                            {}, archive);
}

NameList reset_script_layer(const fs::path& folder, bool archive) {
    // No outline file is listed and no batch pattern is passed, so the outline survives this
    // reset.
    return retire_artifacts(folder, layers::SCRIPT_LAYER_ARTIFACTS, layers::SCRIPT_LAYER_FOLDERS,
                            "_script_layer_backup", {}, archive);
}

NameList reset_outline_layer(const fs::path& folder, bool archive) {
    return retire_artifacts(folder, layers::OUTLINE_LAYER_ARTIFACTS, layers::OUTLINE_LAYER_FOLDERS,
                            "_outline_layer_backup", {"02_outline_batch_*.json"}, archive);
}

NameList reset_bible_layer(const fs::path& folder, bool archive) {
    return retire_artifacts(folder, layers::BIBLE_LAYER_ARTIFACTS, layers::BIBLE_LAYER_FOLDERS,
                            "_bible_layer_backup", {"02_outline_batch_*.json"}, archive);
}

NameList reset_asset_layer(const fs::path& folder, bool archive) {
    return retire_artifacts(folder, layers::ASSET_LAYER_ARTIFACTS, layers::ASSET_LAYER_FOLDERS,
                            "_asset_layer_backup", {}, archive);
}

std::vector<KeptUpload> collect_uploaded_images(const fs::path& root) {
    std::vector<KeptUpload> kept;
    for (const auto& index_name : layers::UPLOAD_IMAGE_INDEXES) {
        Json records = storage::read_json(root / index_name, Json::array());
        // Valid JSON of another shape is passed over, unlike text that does not parse.
        if (!records.is_array()) continue;
        for (const auto& record : records) {
            if (!record.is_object() || text_field(record, "source") != "upload") continue;
            // The stored path read inside the project (found there after a move);
            // one leading out of the project is not kept.
            const auto found = storage::resolve_project_path(root, text_field(record, "path"));
            if (!found) continue;
            const fs::path image = *found;
            std::error_code ec;
            if (!fs::is_regular_file(image, ec)) continue;
            std::ifstream in(image, std::ios::binary);
            if (!in) continue;  // refused or vanished: the upload stays only in the archive
            // The whole image is held in memory because its file may be moved away before it is
            // written back. The extra parentheses keep this from being parsed as a function
            // declaration.
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // A read that broke off would give a truncated image, so it is dropped.
            if (in.bad()) continue;
            kept.push_back({index_name, record, image, std::move(content)});
        }
    }
    return kept;
}

NameList reset_sample_rebuild_layer(const fs::path& folder, bool archive) {
    const fs::path& root = folder;
    std::vector<KeptUpload> kept;
    // Has to run before retire_artifacts, which takes away the indexes and image folders read
    // here. Without archive nothing is collected, so nothing is written back.
    if (archive) kept = collect_uploaded_images(root);
    NameList removed = retire_artifacts(
        root, join({layers::SCRIPT_LAYER_ARTIFACTS, layers::ASSET_LAYER_ARTIFACTS, layers::VIDEO_LAYER_ARTIFACTS}),
        join({layers::SCRIPT_LAYER_FOLDERS, layers::ASSET_LAYER_FOLDERS, layers::VIDEO_LAYER_FOLDERS}),
        "_sample_rebuild_backup", {}, archive);
    if (kept.empty()) return removed;

    std::vector<std::pair<std::string, Json>> groups;
    for (const auto& upload : kept) {
        // The folder usually went into the archive with its layer and has to exist again before
        // the write.
        storage::create_folders(upload.path.parent_path());
        {
            std::ofstream out(upload.path, std::ios::binary | std::ios::trunc);
            out.write(upload.content.data(), static_cast<std::streamsize>(upload.content.size()));
            // Closing flushes the buffer, so a full disk shows up in the check below and not
            // silently in the destructor.
            out.close();
            if (!out) throw fs::filesystem_error("无法写回上传图片", upload.path,
                                                 std::make_error_code(std::errc::io_error));
        }
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const auto& g) { return g.first == upload.index_name; });
        if (it == groups.end()) {
            groups.emplace_back(upload.index_name, Json::array());
            // emplace_back may reallocate the vector, so the iterator is taken again.
            it = std::prev(groups.end());
        }
        it->second.push_back(upload.record);
    }
    // The indexes come after all images, so a failed image write leaves no new index naming it.
    // They hold just the upload records; those of other images stay in the archive.
    for (const auto& [name, records] : groups) storage::write_json(root / name, records);
    return removed;
}

}  // namespace vantoro::pipeline
