// Production step 2, "剧情发展", as one chain of stages: naming, setting
// plan, working source text, adapted novel, title, story bible and the
// comparison of source and adaptation. Every stage's result is a checkpoint
// file in the project folder, so a stopped or failed run resumes at the
// first missing file and pays for no finished stage twice. Only the
// adaptation strength selects a branch.
#pragma once

#include "app/dialogue/issues.h"
#include "app/json_type.h"

#include <string>
#include <utility>
#include <vector>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* WORKING_SOURCE_FILE = "source.txt";
inline constexpr const char* RENAME_MAP_BACKUP_PREFIX = "_rename_map_backup";

// The plans of strength 0 (nothing renamed, the setting kept) and the rename
// plan of strength 100 when none is stored.
Json tidy_rename_plan();
Json tidy_setting_plan();
Json empty_rename_plan();

// Runs the chain and returns (rename plan in effect, story bible). Sets and
// saves cfg.title and cfg.original_title. A failure of the comparison alone
// becomes one soft issue; every other failure and a stop raise.
std::pair<Json, Json> _run_adaptation_and_bible(Pipeline& p);

// The project's own source amounts and occupations left in the given
// (label, value) stages.
dialogue::IssueList _adaptation_issues(const Pipeline& p, const std::vector<std::pair<std::string, Json>>& stages);

}  // namespace vantoro::pipeline
