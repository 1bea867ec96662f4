// The render queue's pure rules: chains of continuing clips, the worker
// count, the clip callbacks' record update and the progress texts, the
// readiness test of an episode and the join order of its clips.
#pragma once

#include "app/json_type.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::video_jobs {

inline constexpr std::size_t MAX_VIDEO_WORKERS = 16;

// Chains over the active positions: a clip joins the last chain when its record
// in `jobs` has "use_previous_tail" true and the record in `done` at the last
// position of that chain is not "cancelled".
std::vector<std::vector<std::size_t>> build_chains(const Json& jobs, const Json& done,
                                                   const std::vector<std::size_t>& active_indices);

// max(1, min(concurrency, 16, chains)).
std::size_t video_worker_count(long long concurrency, std::size_t chains);

// Applies one progress event to the clip's record (status, task_id, provider,
// remote_status, elapsed_seconds) and returns the status message.
void apply_progress_event(Json& record, const Json& event, const std::string& mode);
std::string video_progress_message(const Json& record);

// Every record "completed" with a non-empty path.
bool episode_clips_ready(const std::vector<const Json*>& entries);
bool episode_clips_ready(const Json& entries);

// The first active position whose record is not "completed".
std::optional<std::size_t> first_pending_record(const Json& jobs, const std::vector<std::size_t>& active_indices);
std::string first_pending_message(const Json& record, std::size_t active);

std::size_t completed_clip_count(const Json& done, const std::vector<std::size_t>& active_indices);
// What the round did: "本轮完成 {completed}/{active} 个片段（{workers} 路并发）" when the round made
// every completed clip, else "本轮新生成 {made} 个，共完成 {completed}/{active} 个片段（…）" (the
// rest kept from earlier rounds).
std::string closing_message(std::size_t completed, std::size_t active, std::size_t workers, std::size_t made);
std::string handled_message(std::size_t done_count, std::size_t active, std::size_t workers);
// 90 + 8 x done_count / active.
double handled_percent(std::size_t done_count, std::size_t active);

// (clip_index as integer, 0 when empty; clip_id as text).
std::pair<long long, std::string> clip_join_order_key(const Json& record);

}  // namespace vantoro::video_jobs
