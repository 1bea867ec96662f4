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
#include "app/storage_prepared.h"

#include <array>
#include <filesystem>
#include <functional>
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

// The object records of the index, in file order (copies), as read_index gives them.
std::vector<Json> load_records(const fs::path& folder);

// A picture put in place with its record (write_index) is written down first in the index's
// placing record, `.<index file>.placing` beside it: the picture's path, its content's SHA-256
// and the index's new records. The placing record lives only between the two renames; one that
// a kill left behind says which of the two files is the right one: when the picture holds that
// content, the new records are; else the index as it stands.
fs::path placing_path(const fs::path& index_path);
// The object records of the index file `index_path` (the still or the portrait index) in file
// order, an upload's placing cut short by a kill followed: the picture and its record agree.
std::vector<Json> read_index(const fs::path& index_path);
// For writers of the index that hold its locks: a placing record left by a kill settled (the
// index written as it says when its picture is in place) and removed.
void settle_placing(const fs::path& index_path);
// settle_placing of the still and the portrait index of `folder`, each under its locks (a
// run's start, a window's opening). Nothing to do, and no lock taken, when neither has a
// placing record.
void settle_placings(const fs::path& folder);
// The moments of write_index's placing at which tests stop a process.
enum class PlacingStep { before_picture, before_index };
void set_placing_step_hook_for_tests(std::function<void(PlacingStep)> hook);
// Writes `records` as the whole index file `path` (the still or the portrait index) atomically,
// a damaged index set aside first; with `picture`, the picture is renamed into place right
// before the index is replaced, both written beside their places beforehand.
void write_index(const fs::path& path, const std::vector<Json>& records, storage::PreparedCopy* picture = nullptr);
// Writes the whole still index (write_index).
void save_records(const fs::path& folder, const std::vector<Json>& records);
std::optional<Json> find_record(const fs::path& folder, std::string_view kind, std::string_view asset_id);

// Merges `fields` (an object, in its order) into the record of (kind, id),
// appending a record {kind, id, ...} when there is none; returns the record as saved.
Json update_record(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                   const Json& fields = Json::object());
// update_record that puts a picture in place together with the record: under the same locks,
// `check` sees the records as read and may refuse (it raises, and nothing changes); then the
// index's new content is written beside it, `picture` is renamed into place and the index
// replaced.
Json update_record(const fs::path& folder, std::string_view kind, std::string_view asset_id, const Json& fields,
                   storage::PreparedCopy& picture, const std::function<void(const std::vector<Json>&)>& check);

// The id of a library entry of `kind` at 1-based `position`: the text of its
// `id`, else "<kind>_NNN" (at least three digits).
std::string entry_id(const Json& entry, std::string_view kind, std::size_t position);

// The folded form of a file name (ASCII letters in lower case): two names that a
// case-insensitive disk (the usual one on Windows and macOS, exFAT) takes for one file fold
// alike, so ids are compared in this form wherever they name files.
std::string folded_file_name(std::string_view name);

// The message refusing an asset whose id gives the file name of another asset's picture
// (`keeper_name`, the asset that keeps the file).
std::string collision_message(std::string_view keeper_name, std::string_view refused_name);
// The message refusing a library entry whose id an earlier entry of its list already has.
std::string duplicate_id_message(std::string_view asset_id, std::string_view earlier_name,
                                 std::string_view later_name);

// One entry of a library list as the file-name rule sees it: its id (entry_id), its name (the
// id when it has none) and the folded stem of the file its record holds ("" when its record
// holds none).
struct FileClaimant {
    std::string id;
    std::string name;
    std::string held;
};

// The name of the asset that keeps the file of folded stem `stem`, which `asset_id` would
// write or take, when that is another asset: the first listed entry whose record holds a file
// of that stem; when none does, the first listed entry whose id names that stem (`stem_of`,
// folded). nullopt when the file is the asset's own. The order of the list decides only
// between assets of which none or several hold the file.
std::optional<std::string> file_keeper(const std::vector<FileClaimant>& listed, std::string_view asset_id,
                                       std::string_view stem,
                                       const std::function<std::string(std::string_view id)>& stem_of);

// The entries of `assets`' list `list` in order (object entries only), ids given by entry_id
// with `id_prefix`, each with the stem its record holds by `held_of(id)`.
std::vector<FileClaimant> file_claimants(const Json& assets, std::string_view list, std::string_view id_prefix,
                                         const std::function<std::string(const std::string& id)>& held_of);

// The one file-owner rule of every asset file (a location's or prop's still, a character's
// portrait, a character's voice sample): the name of the asset of `assets`' list `list` (ids
// by entry_id with `id_prefix`) that keeps the file `asset_id` would write or take, when that
// is another asset: file_keeper over the list's entries, each holding the folded stem `held`
// gives for its id (none when absent), the file's stem being `stem_of(asset_id)` (folded).
// nullopt when the file is the asset's own.
std::optional<std::string> asset_file_keeper(const Json& assets, std::string_view list, std::string_view id_prefix,
                                             const std::map<std::string, std::string>& held, std::string_view asset_id,
                                             const std::function<std::string(std::string_view id)>& stem_of);

// The folded stem of a location's or prop's still file (safe kind, "_", safe id).
std::string still_stem(std::string_view kind, std::string_view asset_id);
// The name of the asset that keeps the still file of (kind, id) when that is another location or
// prop (file_keeper over the entries of the kind in `assets`, holding as the first record of
// each in `records`, the still index, says: a completed record with a path); nullopt when the
// still is its own.
std::optional<std::string> still_file_keeper(const Json& assets, const std::vector<Json>& records,
                                             std::string_view kind, std::string_view asset_id);
// Refuses (ValueError with collision_message) a location or prop record whose still file
// another asset keeps, by the library `assets` and the still index of `folder`.
void refuse_still_name_collision(const fs::path& folder, const Json& assets, const Json& record);

// The same rule, one entry at a time in list order, for entries that share one id: the message
// refusing an entry whose id an earlier one has ("" for the first entry of an id).
class DuplicateIds {
public:
    std::string refusal(std::string_view asset_id, std::string_view name);

private:
    std::map<std::string, std::string, std::less<>> _first;  // id -> name of its first entry
};

// Brings the index in line with the library: one record per location and
// prop in library order, finished stills carried over while their file
// exists; saves and returns the list. An entry whose id an earlier entry of
// its kind has gets a failed record of its own that says so (duplicate_id_message);
// the index's record of the id (the first) belongs to the first entry.
std::vector<Json> build_records(const fs::path& folder, const Json& assets, std::string_view provider = "ark",
                                const Json& style_name = "");

}  // namespace vantoro::asset_images
