// Reading the episode scripts a project holds.
#pragma once

#include "app/json_type.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantoro::pipeline {

// The episode number a value names: true/false give 0, a number its integer
// part (cut toward zero), anything else the first run of decimal digits of
// its text form (any script's decimal digits, full-width ones included), or
// 0 when it holds none.
std::int64_t _episode_number(const Json& value);

// The scripts of episodes 1, 2, 3 ... without a gap, each taken from
// `03_scripts/episode_<N>.json` where that file holds an object (a file
// without a `scenes` array yields to a non-empty index entry), else from
// `03_scripts_index.json`. Rewrites the index with that run when it differs
// from the stored one and no other episode number is known. The result is
// cut to `limit` elements when one is given (the outline's length); the
// index is not. A file that is not valid JSON fails with the reader's error.
Json _load_scripts(const std::filesystem::path& project_dir, std::optional<std::size_t> limit = std::nullopt);

}  // namespace vantoro::pipeline
