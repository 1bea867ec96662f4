// The archive of a legacy adaptation: a project that holds an adapted novel
// but no setting plan moves that adaptation, and everything built on it in
// steps 2 to 7, into legacy_adaptation_backup/<YYYYmmdd_HHMMSS>/ before it
// gets its first setting plan. Nothing is deleted, and nothing is ever moved
// onto an existing name: a stamp folder that already exists gives way to
// <stamp>_2, <stamp>_3 and so on.
#pragma once

#include "app/pipeline/layer_archive.h"

#include <filesystem>

namespace vantoro::pipeline {

inline constexpr const char* LEGACY_ARCHIVE_DIR = "legacy_adaptation_backup";

// The entries moved, in this order (files unless they are folders).
extern const NameList LEGACY_ADAPTATION_ENTRIES;

// Moves every listed entry, then each 02_outline_batch_*.json and
// 08_integrity_report.json, from `project_dir` into a fresh stamp folder,
// created only when something moves. Returns the moved names in order. The
// first failed move ends it with its error; what moved before stays archived.
NameList _archive_legacy_adaptation(const std::filesystem::path& project_dir);

}  // namespace vantoro::pipeline
