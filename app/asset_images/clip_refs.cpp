/*
 * Works in two steps: it gathers the keys that the storyboards use together with what the index
 * records say about them, then resolves each candidate key to a file. The path in a completed
 * record is tried first, and the still folder is searched by name only when that gives no usable
 * file. The folder listing and the map of file owners are shared by all candidates of one call.
 * Nothing is written to the index or the disk.
 */
#include "app/asset_images/clip_refs.h"

#include "app/asset_images/index.h"
#include "app/asset_refs/clip_assets.h"
#include "app/project_paths.h"
#include "app/text.h"

#include <algorithm>
#include <map>
#include <set>

namespace vantoro::asset_images {

namespace {

// An empty file counts as no still, so a zero-byte leftover is not passed on as a reference. File
// system errors give false instead of throwing.
bool usable_file(const fs::path& p) {
    std::error_code ec;
    if (p.empty() || !fs::is_regular_file(p, ec)) return false;
    auto size = fs::file_size(p, ec);
    return !ec && size > 0;
}

// Every file of the still folder, listed once per call and only when needed.
struct FolderListing {
    fs::path dir;
    bool listed = false;
    std::vector<std::string> names;  // sorted
    const std::vector<std::string>& get() {
        if (!listed) {
            // Set before reading, so a folder that is missing or fails midway is not read again;
            // the names found up to then are used.
            listed = true;
            std::error_code ec;
            for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
                names.push_back(it->path().filename().string());
            // Directory iteration has no fixed order. Sorting makes the choice between several
            // matching files the same on each run.
            std::sort(names.begin(), names.end());
        }
        return names;
    }
};

}  // namespace

std::vector<std::pair<StillKey, std::string>> reference_images(const fs::path& folder, const Json& assets,
                                                               const Json& storyboards, std::size_t limit) {
    std::vector<std::pair<StillKey, std::string>> out;
    const Json boards = storyboards.is_null() ? Json::array() : storyboards;
    std::set<StillKey> used;
    for (const auto& u : asset_refs::used_visual_assets(boards, assets, 1000000)) {
        const std::string id = value_text(u.entry->value("id", Json()));
        if (!id.empty()) used.emplace(std::string(u.kind), id);
    }
    // Returns before the index is loaded when no asset is in use.
    if (used.empty()) return out;

    // Index map: key -> last record, at the place of the first.
    std::vector<StillKey> order;
    std::map<StillKey, Json> records;
    std::map<std::string, StillKey> owner_of_file;
    for (auto& r : load_records(folder)) {
        StillKey key{value_text(r.value("kind", Json())), value_text(r.value("id", Json()))};
        if (key.first.empty() || key.second.empty()) continue;
        if (!records.count(key)) order.push_back(key);
        if (r.value("status", Json()) == Json("completed")) {
            const std::string p = value_text(r.value("path", Json()));
            // emplace keeps the first entry, so when completed records of two assets name the same
            // file, the earlier record owns it.
            if (!p.empty()) owner_of_file.emplace(fs::path(p).filename().string(), key);
        }
        // The record is moved from here, so every read of r has to come before this line.
        records[key] = std::move(r);
    }

    FolderListing listing{image_folder(folder)};
    const storage::ProjectPaths paths(folder);
    // Locations are resolved before props and share one limit: with a limit of 3 and three usable
    // locations, no prop is returned.
    for (const char* kind : {"locations", "props"}) {
        std::vector<StillKey> candidates;
        for (const auto& k : order)
            if (k.first == kind && used.count(k)) candidates.push_back(k);
        for (const auto& k : used)  // std::set: ascending by id within the kind
            if (k.first == kind && !records.count(k)) candidates.push_back(k);
        for (const auto& key : candidates) {
            const Json rec = records.count(key) ? records[key] : Json::object();
            std::string found;
            // The stored still read inside the project (found there after a move).
            const std::string stored = paths.resolve_text(value_text(rec.value("path", Json())));
            if (rec.value("status", Json()) == Json("completed") && usable_file(stored)) {
                found = fs::path(stored).lexically_normal().string();
            } else {
                const std::string stem = _safe_id(std::string_view(key.first)) + "_" + _safe_id(std::string_view(key.second)) + ".";
                for (const auto& name : listing.get()) {
                    // The dot at the end of the stem stops one id from matching a longer one:
                    // "props_cup." fits "props_cup.png" but not "props_cup2.png". The size test
                    // also demands something after the dot.
                    if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) continue;
                    const fs::path p = listing.dir / name;
                    const std::string ext = text::ascii_lower(p.extension().string());
                    if (std::find(IMAGE_SUFFIXES.begin(), IMAGE_SUFFIXES.end(), ext) == IMAGE_SUFFIXES.end()) continue;
                    auto owner = owner_of_file.find(name);
                    // A file that no completed record names is accepted; one claimed by another
                    // key is passed over, so an asset is not shown with another's picture.
                    if (owner != owner_of_file.end() && owner->second != key) continue;
                    if (!usable_file(p)) continue;
                    found = p.string();
                    break;
                }
            }
            if (found.empty()) continue;
            out.emplace_back(key, found);
            if (out.size() >= limit) return out;
        }
    }
    return out;
}

}  // namespace vantoro::asset_images
