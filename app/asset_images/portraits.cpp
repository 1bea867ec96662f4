/*
 * Finds the portrait picture of a character and writes the portrait index that names it. A lookup
 * tries the index's completed records first and then scans the portrait folder, for one id or for
 * many over a single listing. Both writers take the process mutex, then the index's file lock,
 * then call settle_placing, and only after that read, change and write the records. Paths built
 * from a raw id check it before use, and the collision functions compare folded file stems.
 */
#include "app/asset_images/portraits.h"
#include "app/redaction.h"

#include "app/asset_images/index.h"
#include "app/file_lock.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/text.h"

#include <algorithm>
#include <set>

namespace vantoro::asset_images {

// The function-local static is built on first use, once even with several threads. The mutex is
// not recursive: code that holds it must not call replace_character_record or
// merge_character_record, which lock it themselves.
std::mutex& portrait_index_lock() {
    static std::mutex lock;
    return lock;
}

fs::path character_index_path(const fs::path& folder) { return folder / std::string(CHARACTER_INDEX_FILE); }
fs::path character_folder(const fs::path& folder) { return folder / std::string(CHARACTER_FOLDER); }

std::vector<Json> load_character_records(const fs::path& folder) { return read_index(character_index_path(folder)); }

namespace {

// With the error_code overload a failed stat counts as "no file" instead of throwing, so one
// unreadable path cannot break a lookup.
bool regular_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// extension() keeps its dot and is lowercased here, so "C1.PNG" is compared as ".png".
bool has_image_suffix(const fs::path& p) {
    const std::string ext = text::ascii_lower(p.extension().string());
    return std::find(IMAGE_SUFFIXES.begin(), IMAGE_SUFFIXES.end(), ext) != IMAGE_SUFFIXES.end();
}

}  // namespace

// Two passes: the character's own completed records in index order, then the folder. The first
// pass can return before `others` is complete, which does no harm because only the second pass
// uses that set.
std::optional<fs::path> character_image_path(const fs::path& folder, std::string_view asset_id) {
    const auto records = load_character_records(folder);
    const storage::ProjectPaths paths(folder);
    std::set<fs::path> others;  // files that finished records of other characters name
    for (const auto& r : records) {
        if (value_text(r.value("status", Json())) != "completed") continue;
        const fs::path path = value_text(r.value("path", Json()));
        // A completed record of this id whose file is gone does not end the search: later records
        // of the id are tried, then the folder.
        if (value_text(r.value("id", Json())) == asset_id) {
            // The stored portrait read inside the project (found there after a move).
            if (auto found = paths.resolve(path.string()); found && regular_file(*found)) return found;
        } else if (!path.empty()) {
            // Only the file name is kept, so a record that still holds a path from before a
            // project move protects its picture too.
            others.insert(path.filename());
        }
    }
    const fs::path dir = character_folder(folder);
    // The dot ends the id: with a safe id of c1 the prefix "c1." matches "c1.png" but not
    // "c10.png".
    const std::string prefix = _safe_id(asset_id) + ".";
    std::vector<fs::path> candidates;
    std::error_code ec;
    // A missing folder sets `ec` and leaves the iterator at its end, so the loop body never runs.
    // An error while stepping ends the listing with what was collected so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) candidates.push_back(it->path());
    }
    // Directory order is unspecified; sorting by name makes the choice repeatable, with "c1.jpg"
    // taken before "c1.png".
    std::sort(candidates.begin(), candidates.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const auto& c : candidates)
        if (has_image_suffix(c) && regular_file(c) && !others.count(c.filename())) return c;
    return std::nullopt;
}

std::map<std::string, std::optional<fs::path>> character_image_paths(const fs::path& folder,
                                                                     const std::vector<std::string>& asset_ids) {
    return character_image_paths(folder, asset_ids, load_character_records(folder));
}

// Gives each id the result character_image_path would, but from one set of records and one
// listing. Who names a file is stored by id, because "another character" means something different
// for each id asked.
std::map<std::string, std::optional<fs::path>> character_image_paths(const fs::path& folder,
                                                                     const std::vector<std::string>& asset_ids,
                                                                     const std::vector<Json>& records) {
    std::map<std::string, std::vector<fs::path>> finished;  // id -> paths of its completed records, in order
    std::map<fs::path, std::set<std::string>> named_by;      // file name -> ids of completed records naming it
    for (const auto& r : records) {
        if (value_text(r.value("status", Json())) != "completed") continue;
        const fs::path path = value_text(r.value("path", Json()));
        const std::string id = value_text(r.value("id", Json()));
        finished[id].push_back(path);
        // A record without a path protects no file, so it stays out of `named_by`.
        if (!path.empty()) named_by[path.filename()].insert(id);
    }
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(character_folder(folder), ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    const storage::ProjectPaths paths(folder);
    std::map<std::string, std::optional<fs::path>> out;
    for (const std::string& id : asset_ids) {
        // Indexing creates the entry at once, so an id without a portrait still appears in the
        // result, as nullopt.
        std::optional<fs::path>& found = out[id];
        // An id given twice is not searched again once its file is found.
        if (found) continue;
        if (auto own = finished.find(id); own != finished.end()) {
            for (const fs::path& path : own->second) {
                if (auto file = paths.resolve(path.string()); file && regular_file(*file)) {
                    found = file;
                    break;
                }
            }
        }
        if (found) continue;
        const std::string prefix = _safe_id(std::string_view(id)) + ".";
        for (const fs::path& c : entries) {
            const std::string name = c.filename().string();
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
            if (!has_image_suffix(c) || !regular_file(c)) continue;
            auto named = named_by.find(c.filename());
            // One other id is enough to exclude the file. If completed records of both c1 and c2
            // name "c1.png", this scan gives it to neither; c1 can still get it above, through its
            // own record.
            const bool others = named != named_by.end() &&
                                std::any_of(named->second.begin(), named->second.end(),
                                            [&](const std::string& other) { return other != id; });
            if (others) continue;
            found = c;
            break;
        }
    }
    return out;
}

void check_plain_file_id(std::string_view id) {
    bool bad = id.empty() || id == "." || id == "..";
    // Reading bytes as unsigned matters: in UTF-8 the bytes of a Chinese id are 0x80 or higher,
    // and as signed chars they would be negative and fail the `< 0x20` test.
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f) bad = true;
    if (bad) throw ValueError("角色 ID「" + std::string(id) + "」不能用作文件名");
}

namespace {
// Joins an id to a folder so that the result lies directly in it. The parent comparison is by path
// text, so `dir` must not end in a separator: "a/" and the parent "a" of "a/x" are unequal.
fs::path checked_child(const fs::path& dir, std::string_view id, std::string_view suffix) {
    check_plain_file_id(id);
    fs::path p = dir / (std::string(id) + std::string(suffix));
    if (p.parent_path() != dir) throw ValueError("角色 ID「" + std::string(id) + "」不能用作文件名");
    return p;
}
}  // namespace

// image_suffix gives the suffix without its dot, so the dot is added here: id c1 with suffix "png"
// becomes "c1.png".
fs::path portrait_target(const fs::path& folder, std::string_view asset_id, std::string_view provider) {
    return checked_child(character_folder(folder), asset_id, "." + image_suffix(provider));
}

fs::path base_portrait_path(const fs::path& folder, std::string_view asset_id) {
    return checked_child(character_folder(folder) / std::string(BASE_FOLDER), asset_id, ".png");
}

namespace {
// The body behind both public overloads; a null `picture` writes the record alone. The locks are
// held from before the read until after the write, so `check` judges the same records that are
// then changed.
void replace_character_record_with(const fs::path& folder, const Json& record, storage::PreparedCopy* picture,
                                   const std::function<void(const std::vector<Json>&)>& check) {
    std::lock_guard<std::mutex> guard(portrait_index_lock());
    const storage::FileLock file_lock = storage::lock_for_update(character_index_path(folder));
    // Runs under both locks and before the read, so the records loaded below reflect the index as
    // it stands afterwards.
    settle_placing(character_index_path(folder));
    const std::string id = value_text(record.value("id", Json()));
    std::vector<Json> kept = load_character_records(folder);
    // Must come before the erase: `check` sees the character's old records too, and an exception
    // from it skips the write.
    if (check) check(kept);
    // Removes duplicates of the id as well and keeps the order of the rest: [a, b, a] with a new a
    // becomes [b, a].
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [&](const Json& r) { return value_text(r.value("id", Json())) == id; }),
               kept.end());
    // Only the new record is redacted here; the others go back as they were read.
    kept.push_back(redaction::redact_record(record));
    write_index(character_index_path(folder), kept, picture);
}
}  // namespace

void replace_character_record(const fs::path& folder, const Json& record) {
    replace_character_record_with(folder, record, nullptr, nullptr);
}

void replace_character_record(const fs::path& folder, const Json& record, storage::PreparedCopy& picture,
                              const std::function<void(const std::vector<Json>&)>& check) {
    replace_character_record_with(folder, record, &picture, check);
}

namespace {
// The suffix is dropped before folding, so "c1.png" and "c1.jpg" count as the same name.
std::string folded_stem(const fs::path& p) { return folded_file_name(p.stem().string()); }

// The folded stem of the portrait file `asset_id` has under `which` name.
std::string portrait_stem(std::string_view asset_id, PortraitName which) {
    return folded_file_name(which == PortraitName::Upload ? _safe_id(asset_id) : std::string(asset_id));
}
}  // namespace

// Collects the file each character already holds and leaves the decision to asset_file_keeper,
// which gets portrait_stem to work out the name an id would take.
std::optional<std::string> portrait_file_keeper(const Json& assets, const std::vector<Json>& records,
                                                std::string_view asset_id, PortraitName which) {
    std::map<std::string, std::string> held;  // id -> folded stem of its first completed record's file
    for (const auto& r : records) {
        const std::string path = value_text(r.value("path", Json()));
        if (r.value("status", Json()) != Json("completed") || path.empty()) continue;
        // emplace does not overwrite, so the first completed record with a path wins and later
        // ones of the same id are ignored.
        held.emplace(value_text(r.value("id", Json())), folded_stem(path));
    }
    return asset_file_keeper(assets, "characters", "character", held, asset_id,
                             [which](std::string_view id) { return portrait_stem(id, which); });
}

// Reads the index without taking the locks, so the answer describes the records at that moment. A
// check that must hold until the write belongs in the `check` callback of
// replace_character_record.
void refuse_portrait_name_collision(const fs::path& folder, const Json& assets, std::string_view asset_id,
                                    std::string_view name, PortraitName which) {
    if (auto keeper = portrait_file_keeper(assets, load_character_records(folder), asset_id, which))
        throw ValueError(collision_message(*keeper, name.empty() ? asset_id : name));
}

// Unlike replace_character_record it keeps the character's place in the index: [a, b, a] with a
// new a becomes [a, b]. The locking order is the same.
void merge_character_record(const fs::path& folder, const Json& record) {
    std::lock_guard<std::mutex> guard(portrait_index_lock());
    const storage::FileLock file_lock = storage::lock_for_update(character_index_path(folder));
    settle_placing(character_index_path(folder));
    const std::string id = value_text(record.value("id", Json()));
    std::vector<Json> out;
    bool placed = false;
    for (auto& r : load_character_records(folder)) {
        // A record of the id met after `placed` is set matches neither branch and is thereby
        // dropped.
        if (value_text(r.value("id", Json())) != id) {
            out.push_back(std::move(r));
        } else if (!placed) {
            out.push_back(redaction::redact_record(record));
            placed = true;
        }
    }
    if (!placed) out.push_back(redaction::redact_record(record));
    write_index(character_index_path(folder), out);
}

}  // namespace vantoro::asset_images
