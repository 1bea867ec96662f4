// The portrait index `04_character_images.json` and the portrait folder
// `04_character_images/` (with `_base/` for the base portraits of two-stage
// sheets), and the lookup every reader uses.
//
// Every writer in this process changes the index through `replace_character_record`
// or `merge_character_record`: one process-wide lock around the read, the
// change and the atomic write, so no writer loses another's record.
#pragma once

#include "app/json_type.h"
#include "app/storage_prepared.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::asset_images {

namespace fs = std::filesystem;

inline constexpr std::string_view CHARACTER_INDEX_FILE = "04_character_images.json";
inline constexpr std::string_view CHARACTER_FOLDER = "04_character_images";
inline constexpr std::string_view BASE_FOLDER = "_base";

// Serialises every read-modify-write of the portrait index in this process; the index's
// file lock (app/file_lock.h) is taken inside it against other processes.
std::mutex& portrait_index_lock();

fs::path character_index_path(const fs::path& folder);
fs::path character_folder(const fs::path& folder);

// The object records of the portrait index, in file order; a missing or
// damaged index reads as empty.
std::vector<Json> load_character_records(const fs::path& folder);

// The finished portrait of a character: a completed record whose file
// exists inside the project (storage::ProjectPaths: a moved project keeps its
// portraits), else a picture named after the safe id in the portrait folder
// (never one that a completed record of another character names).
std::optional<fs::path> character_image_path(const fs::path& folder, std::string_view asset_id);
// character_image_path for many characters at once, with one read of the index and one listing
// of the portrait folder: the result holds an entry for every id given.
std::map<std::string, std::optional<fs::path>> character_image_paths(const fs::path& folder,
                                                                     const std::vector<std::string>& asset_ids);
// The same from the index's records as the caller read them (load_character_records), so a
// page that needs the records too reads the index once.
std::map<std::string, std::optional<fs::path>> character_image_paths(const fs::path& folder,
                                                                     const std::vector<std::string>& asset_ids,
                                                                     const std::vector<Json>& records);

// Throws ValueError("角色 ID「…」不能用作文件名") for an id that cannot be a
// plain file name (empty, "." or "..", "/", "\\", ":", NUL or a control character).
void check_plain_file_id(std::string_view asset_id);
// `<folder>/04_character_images/<id>.<suffix of provider>`; the id checked as above.
fs::path portrait_target(const fs::path& folder, std::string_view asset_id, std::string_view provider);
// `<folder>/04_character_images/_base/<id>.png`; the id checked as above.
fs::path base_portrait_path(const fs::path& folder, std::string_view asset_id);

// Drops every record of the record's id and appends it (uploads, the window's regeneration).
void replace_character_record(const fs::path& folder, const Json& record);
// replace_character_record that puts a picture in place together with the record: under the
// same locks, `check` sees the records as read and may refuse (it raises, and nothing
// changes); then the index's new content is written beside it, `picture` is renamed into place
// and the index replaced.
void replace_character_record(const fs::path& folder, const Json& record, storage::PreparedCopy& picture,
                              const std::function<void(const std::vector<Json>&)>& check);

// The two names a character's portrait file takes: an upload is named by the safe id
// (`<safe id><suffix>`), a drawn portrait by the id itself (portrait_target).
enum class PortraitName { Upload, Generated };
// The name of the character that keeps the portrait file `asset_id` would write or take under
// that name, when that is another character of `assets` (file_keeper of app/asset_images/index.h:
// holding is the first completed record with a path of each character in `records`, the
// portrait index); nullopt when the file is the character's own.
std::optional<std::string> portrait_file_keeper(const Json& assets, const std::vector<Json>& records,
                                                std::string_view asset_id, PortraitName which);
// Refuses (ValueError with collision_message, naming the character `name`, else its id) a
// portrait that another character keeps, by the library `assets` and the portrait index of `folder`.
void refuse_portrait_name_collision(const fs::path& folder, const Json& assets, std::string_view asset_id,
                                    std::string_view name, PortraitName which);
// Replaces the first record of the record's id in place (later ones of the
// id dropped), else appends it (the portrait stage).
void merge_character_record(const fs::path& folder, const Json& record);

}  // namespace vantoro::asset_images
