// Uploads that lock a user's picture as a location's or prop's still or as a
// character's portrait. The picture is checked (exists, suffix, PNG/JPEG/WebP
// content, no file-name clash with another asset), copied under the asset's
// canonical name through a temporary sibling, and recorded as finished with
// source "upload".
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantoro::asset_images {

namespace fs = std::filesystem;

// Copies `source` to a hidden temporary sibling of `target` (content,
// modification and access times, permission bits) and renames it over
// `target`; the temporary file is removed on failure. SameFileError
// ("所选文件就是当前已锁定的图片") when `source` is `target` itself.
void copy_complete(const fs::path& source, const fs::path& target);

// Returns the updated still record.
Json import_upload(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                   const fs::path& source_path, std::string_view provider = "ark");

// Returns the stored portrait's path.
fs::path import_character_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                                 std::string_view name = "", std::string_view prompt = "");

}  // namespace vantoro::asset_images
