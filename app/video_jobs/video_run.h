// Step 7 ("视频生成") from start to verdict: preparation, clip prompts, the
// job list, the gates before any paid request, the render pass with the
// single episode composer, the assembly of the remaining episodes and the
// failure verdict.
//
// Rendering itself (the clip worker, the chains on the video worker pool and
// the joining of an episode) is handed in as `VideoRenderers`, so the gates
// and the orchestration can run with fakes.
#pragma once

#include "app/http/http_client.h"
#include "app/json_type.h"
#include "app/video_jobs/episode_handover.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::video_jobs {

class PaidTasksOfRun;

// What a render pass shares with its workers.
struct RenderPass {
    Json& jobs;                                // the planned records
    Json& done;                                // the records the workers keep current (same order)
    const std::vector<std::size_t>& active;    // indices in the render scope
    std::mutex& progress_lock;                 // the video progress lock (taken before the storage lock)
    std::filesystem::path video_folder;        // 06_video_clips
    std::string frame_suffix;                  // "_16x9" or ""
    // Hands the episode to the composer once all its active clips are completed;
    // the caller holds the progress lock.
    std::function<void(long long episode, const Json& done)> compose_if_ready;
    // The paid tasks each clip took in the pass (the real renderers count them; none: not counted).
    PaidTasksOfRun* paid_tasks = nullptr;
};

struct VideoRenderers {
    // Renders the active clips of the pass (calls compose_if_ready after each clip).
    std::function<void(pipeline::Pipeline& p, RenderPass& pass)> render_queue;
    // Joins one episode from copies of its records; runs on the composer thread.
    std::function<void(pipeline::Pipeline& p, long long episode, const Json& records)> assemble_episode;
};

// The renderers of a real run: the clip submitter on the video worker pool
// and the episode join into 07_final_episodes (07_motion_previews for the
// local still-image clips).
VideoRenderers builtin_video_renderers();

// The whole of step 7. Returns normally when nothing may be rendered (no
// service configured, too few credits) or when no clip failed; raises the
// reference gate's std::invalid_argument, media::MediaError (balance check,
// failed clips) or PipelineCancelled. The clips that took more than one paid
// task in the pass (a task that failed, tried again) are named with their
// counts at the end of the failure's message, or else in a note for the run's
// closing message (Pipeline::note_for_end).
void run_video_jobs(pipeline::Pipeline& p, const Json& storyboards, const Json& assets,
                    const VideoRenderers& renderers, std::shared_ptr<http::HttpClient> http = nullptr);

}  // namespace vantoro::video_jobs
