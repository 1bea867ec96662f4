// The finished stills of the locations and props that storyboards use, as
// clip references: locations first, then props; within a kind the assets
// with an index record in index order, then the others by id.
#pragma once

#include "app/json_type.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::asset_images {

using StillKey = std::pair<std::string, std::string>;  // (kind, id)

// At most `limit` pairs (key, still path). Assets without a usable still are
// left out. A still found by file name is never one that a completed record
// of another asset names.
std::vector<std::pair<StillKey, std::string>> reference_images(const std::filesystem::path& folder, const Json& assets,
                                                               const Json& storyboards = Json::array(),
                                                               std::size_t limit = 3);

}  // namespace vantoro::asset_images
