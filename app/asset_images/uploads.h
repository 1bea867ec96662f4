// Uploads that lock a user's picture as a location's or prop's still or as a
// character's portrait. The picture is checked (exists, suffix, PNG/JPEG/WebP
// content, no file another asset keeps), copied once beside its place under the
// asset's canonical name (a temporary sibling, without any lock), where the copy
// must be a whole image by the check downloads make (media::image_is_whole), and
// put in place only together with its record, finished with source "upload",
// under the index's lock (write_index's placing record: after a kill the next
// read finds the two agreeing): a refused or abandoned upload changes neither.
#pragma once

#include "app/asset_images/upload_choice.h"
#include "app/json_type.h"
#include "app/storage_prepared.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::asset_images {

namespace fs = std::filesystem;

// A user's picture checked and copied beside its place, waiting to go there with its record.
// Dropped unplaced, it leaves nothing behind.
struct StagedUpload {
    std::string kind;  // "locations" or "props"; "" for a portrait
    std::string asset_id;
    std::string source_name;
    std::unique_ptr<storage::PreparedCopy> picture;
    std::optional<UploadChoice> choice;  // the user's choice of this file
};

// The checks of an upload, then the one copy; nothing of the project changes. `choice` is the
// user's choice of the file, taken when it was chosen (taken here when none is given).
StagedUpload stage_upload(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                          const fs::path& source_path, std::optional<UploadChoice> choice = std::nullopt);
// Under the still index's lock: an upload of which a later one was chosen for the asset dropped
// (Superseded), the file-name rule checked again against the library and the index as they are
// now, the picture put in place and the record written. Returns the updated still record. A
// refusal (a later choice, the rule, no lock to be had) changes nothing; the upload may be
// placed again after a storage::LockBusy.
Json place_upload(const fs::path& folder, StagedUpload& upload);
// stage_upload, then place_upload.
Json import_upload(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                   const fs::path& source_path, std::string_view provider = "ark");

StagedUpload stage_character_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                                    std::optional<UploadChoice> choice = std::nullopt);
// The portrait's counterpart of place_upload, under the portrait index's lock; returns the
// stored portrait's path.
fs::path place_character_upload(const fs::path& folder, StagedUpload& upload, std::string_view name = "",
                                std::string_view prompt = "");
// stage_character_upload, then place_character_upload.
fs::path import_character_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                                 std::string_view name = "", std::string_view prompt = "");

}  // namespace vantoro::asset_images
