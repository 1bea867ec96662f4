// The render pass of step 7: the run's active clips grouped into chains of
// continuing clips, the chains run side by side on the "video" worker pool
// (at most 16 threads), each clip through the clip submitter, its seam
// measured, its cover kept in step, the list file rewritten and its episode
// offered to the composer.
//
// Lock order: the video progress lock of the pass, then the storage lock
// (taken inside every list write).
#pragma once

#include "app/json_type.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::video_jobs {

// Renders one clip (a record of `done`) and returns the record after the attempt.
using SubmitClip = std::function<Json(Json& item, const std::optional<std::filesystem::path>& previous_clip)>;
// Offers an episode to the composer; called with the video progress lock held
// and the whole record list, after every handled clip.
using ComposeIfReady = std::function<void(long long episode, const Json& done)>;
// The picture jump at a seam (default media::video_join_difference).
using JoinDifference = std::function<double(const std::filesystem::path& previous, const std::filesystem::path& current)>;

struct RenderQueueOptions {
    JoinDifference join_difference;
    // The cover step (default _sync_clip_thumbnail with the project folder).
    std::function<void(const Json& record)> sync_cover;
};

// Renders the clips at `active_indices` of `done` (ascending positions) and
// blocks until every chain has ended. The first error of a chain, in order of
// completion, is raised after all chains have ended. `progress_lock` is the
// lock the submitter shares.
void _render_video_queue(pipeline::Pipeline& run, Json& done, const std::vector<std::size_t>& active_indices,
                         const SubmitClip& submit, const ComposeIfReady& compose_if_ready, std::mutex& progress_lock,
                         const RenderQueueOptions& options = {});

}  // namespace vantoro::video_jobs
