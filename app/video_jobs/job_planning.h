// The clip job list of one step-7 run: one record per clip of every
// storyboard handed in (planning fields in their fixed order, status
// "pending"), English H3 prompts for the clips in the pilot scope, the merge
// with the previous run's list and the one write of 06_video_jobs.json.
#pragma once

#include "app/json_type.h"
#include "app/models.h"
#include "app/video_jobs/preparation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace vantoro::video_jobs {

// (untranslated H3 prompt, earlier cache name, episode, clip id) -> English prompt. The
// translation is named by the untranslated prompt (pipeline::h3_translation_key); the earlier
// name is where an earlier release kept it: the prompt hash of the clip's stored record, else
// of the clip as planned now.
using PrepareEnglish = std::function<std::string(const std::string& prompt, const std::string& prompt_hash,
                                                 std::int64_t episode, const std::string& clip_id)>;

// True when the pilot is approved or `episode` is at most `pilot_episodes`.
bool in_pilot_scope(const models::ProjectConfig& cfg, std::int64_t episode);

// Composes every clip of `prep.resolved_boards` and builds its record. Clip
// ids are checked before anything else of a clip; any failure leaves the
// list on disk untouched.
Json build_clip_jobs(const VideoRunPreparation& prep, const Json& assets, const models::ProjectConfig& cfg,
                     const PrepareEnglish& english);

// Under the storage lock: reads the stored list afresh, merges `jobs` with it
// and replaces the file with the result, which it returns. With `previous`,
// the list as read before the merge is handed back there too.
Json merge_and_write_jobs(const std::filesystem::path& project_dir, const Json& jobs, const models::VideoConfig& video,
                          Json* previous = nullptr);

}  // namespace vantoro::video_jobs
