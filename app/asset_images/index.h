// The still index of a project: `04_asset_images.json`, one record per
// location and prop, and the stills in `04_asset_images/`.
//
// Records are identified by (kind, id) compared as text. Every single-record
// change goes through `update_record`, which holds `_INDEX_UPDATE_LOCK` from
// its read to its save; `build_records` holds it too, so a still recorded by
// a worker while the index is synchronised is never lost. An index that
// exists but cannot be read reads as empty and is set aside under a
// `_damaged_<stamp>` name before anything replaces it.
#pragma once

#include "app/json_type.h"

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::asset_images {

namespace fs = std::filesystem;

inline constexpr std::string_view INDEX_FILE = "04_asset_images.json";
inline constexpr std::string_view IMAGE_FOLDER = "04_asset_images";
inline constexpr std::array<std::string_view, 4> IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".webp"};

// "locations" -> "场景", "props" -> "道具"; any other kind is its own label.
std::string kind_label(std::string_view kind);

// Held by update_record and build_records from their read to their save. In a
// storage::NoWaitScope both refuse with storage::LockBusy, nothing written, when another
// thread holds it.
extern std::mutex _INDEX_UPDATE_LOCK;

// A chosen upload that is not there (message "图片不存在：…").
class FileNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// An upload or id the operation refuses (unsupported format, unusable id, a
// file-name collision between two assets).
class ValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// The chosen file is the stored picture itself.
class SameFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

fs::path index_path(const fs::path& folder);
fs::path image_folder(const fs::path& folder);

std::string record_key(std::string_view kind, std::string_view asset_id);
std::pair<std::string, std::string> split_key(std::string_view key);

// The text form of a stored value: empty values (null, false, 0, "", [] and {}) give "".
std::string value_text(const Json& value);

// ASCII letters, digits, "_" and "-" kept, other runs become one "_", "_"
// stripped at both ends, "asset" when nothing is left.
std::string _safe_id(const Json& value);
std::string _safe_id(std::string_view value);

// "png" for "apiz", "comfyui_local" and "krea2_local", else "jpg".
std::string image_suffix(std::string_view provider);
fs::path target_path(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                     std::string_view provider = "ark");

// The parsed JSON of `path`, or `default_value` when it is missing, unreadable or not JSON.
Json _read_json(const fs::path& path, const Json& default_value);

// When `path` exists but does not hold a JSON array, moves it to
// `<stem>_damaged_<YYYYmmdd_HHMMSS>.json` (`_2`, `_3`… on a clash). Throws
// std::filesystem::filesystem_error when the move fails.
void set_aside_damaged_index(const fs::path& path);

// The object records of the index, in file order (copies).
std::vector<Json> load_records(const fs::path& folder);
// Writes the whole index atomically (a damaged index is set aside first).
void save_records(const fs::path& folder, const std::vector<Json>& records);
std::optional<Json> find_record(const fs::path& folder, std::string_view kind, std::string_view asset_id);

// Merges `fields` (an object, in its order) into the record of (kind, id),
// appending a record {kind, id, ...} when there is none; returns the record as saved.
Json update_record(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                   const Json& fields = Json::object());

// The id of a library entry of `kind` at 1-based `position`: the text of its
// `id`, else "<kind>_NNN" (at least three digits).
std::string entry_id(const Json& entry, std::string_view kind, std::size_t position);

// The message refusing a later asset whose id gives the same file name as an earlier one.
std::string collision_message(std::string_view earlier_name, std::string_view later_name);

// For every location and prop of `assets`: the name of the first library
// entry whose still file name (safe kind and safe id) it shares with a
// different id, keyed by record_key(kind, id) of the later entry.
std::map<std::string, std::string> still_name_collisions(const Json& assets);
// The same for characters, whose uploaded portraits are named by the safe id
// (positional ids "character_NNN"); keyed by the later character's id.
std::map<std::string, std::string> character_name_collisions(const Json& assets);
// Refuses (ValueError with collision_message) a location or prop record whose id gives the
// same still file name as an earlier asset of its kind in `assets`.
void refuse_still_name_collision(const Json& assets, const Json& record);

// Brings the index in line with the library: one record per location and
// prop in library order, finished stills carried over while their file
// exists; saves and returns the list.
std::vector<Json> build_records(const fs::path& folder, const Json& assets, std::string_view provider = "ark",
                                const Json& style_name = "");

}  // namespace vantoro::asset_images
