/*
 * Drives step 7 from planning to verdict: the job list is written first, then the configuration,
 * reference and credit gates run in that order, and only then does rendering begin. A gate ends
 * the step by a status and a return, or by an exception. After the gates, `done` is the working
 * copy that the render pass updates under `progress_lock`, while EpisodeHandover passes episodes
 * on for assembly. The verdict is read from `done` once the handover has been waited for.
 */
#include "app/project_folders.h"
#include "app/video_jobs/video_run.h"

#include "app/http/http_client.h"
#include "app/media/errors.h"
#include "app/pipeline/h3_english.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/values.h"
#include "app/video_jobs/assembly.h"
#include "app/video_jobs/clip_submission.h"
#include "app/video_jobs/failure_message.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/job_planning.h"
#include "app/video_jobs/preparation.h"
#include "app/video_jobs/new_tasks.h"
#include "app/video_jobs/render_queue.h"
#include "app/video_jobs/run_gates.h"

#include <stdexcept>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

VideoRenderers builtin_video_renderers() {
    VideoRenderers renderers;
    renderers.render_queue = [](pipeline::Pipeline& p, RenderPass& pass) {
        // The submitter lives on this call's stack and `submit` refers to it, which works because
        // _render_video_queue blocks until every chain has ended.
        ClipSubmitter submitter(p, pass.done, pass.progress_lock);
        if (pass.paid_tasks != nullptr) submitter.count_paid_tasks(*pass.paid_tasks);
        const SubmitClip submit = [&submitter](Json& item, const std::optional<fs::path>& previous_clip) {
            return submitter.submit(item, previous_clip);
        };
        _render_video_queue(p, pass.done, pass.active, submit, pass.compose_if_ready, pass.progress_lock);
    };
    // The episode number is ignored; the records handed in determine what is joined.
    renderers.assemble_episode = [](pipeline::Pipeline& p, long long, const Json& records) {
        _assemble_episodes(p.dir, p.cfg.video, records);
    };
    return renderers;
}

void run_video_jobs(pipeline::Pipeline& p, const Json& storyboards, const Json& assets,
                    const VideoRenderers& renderers, std::shared_ptr<http::HttpClient> http) {
    const VideoRunPreparation prep = prepare_video_run(p, storyboards, assets);
    const Json library = assets.is_object() ? assets : Json::object();
    const PrepareEnglish english = [&p](const std::string& prompt, const std::string& hash, std::int64_t episode,
                                        const std::string& clip_id) {
        // The translation is the prompt's: a clip whose prompt is unchanged keeps its English.
        return pipeline::_prepare_h3_english(p, prompt, pipeline::h3_translation_key(prompt), episode, clip_id, hash);
    };
    Json previous;
    // Writing the list before the gates keeps the plan on disk when one of them stops the run.
    // `previous` is filled here for the count of new paid tasks further down.
    Json jobs = merge_and_write_jobs(p.dir, build_clip_jobs(prep, library, p.cfg, english), p.cfg.video, &previous);
    const models::VideoConfig& video = p.cfg.video;

    // Configuration gate: a plan without a service to render it.
    if (!video_mode_configured(video)) {
        p.status("视频待生成", 94, plan_only_message(jobs.size()));
        return;
    }
    // These positions index both `jobs` and its copy `done`, so neither list may be reordered from
    // here on.
    const std::vector<std::size_t> active = render_scope(jobs, p.cfg);

    // Reference gate.
    if (needs_reference_pictures(video.mode)) {
        const MissingPictures missing = missing_pictures(prep, library, jobs, active, p.cfg.image.enabled);
        if (!missing.clips.empty()) throw std::invalid_argument(reference_gate_message(missing));
    }

    // Credit gate: the credits of the clips that need a new paid task, as the window counted them.
    if (video.mode == "minimax_h3") {
        const std::int64_t required = new_task_credits(new_paid_tasks(p.dir, jobs, previous, active, video));
        if (!http) http = http::make_curl_client();
        // The run's stop ends the balance read too (within a quarter of a second), as a stop.
        double available = 0;
        try {
            // Lasts only to the end of the try block, so this stop check covers the balance read
            // alone.
            const http::ScopedStop stop_scope([&p] { return p.stop_pending(); });
            available = fetch_h3_balance(*http, video);
        } catch (const std::exception&) {
            // fetch_h3_balance wraps every failure in a MediaError, a stop included, so the run's
            // flag and not the exception type tells the two apart.
            if (p.stop_pending()) throw pipeline::PipelineCancelled();
            throw;
        }
        // An exact match is enough: with 40 required, 40 goes on and 39.9 stops.
        if (available < static_cast<double>(required)) {
            p.status("视频待生成", 94, credit_shortfall_message(required, available));
            return;
        }
    }

    // Checked after the gates, so their outcome is reported even when no renderers were supplied.
    if (!renderers.render_queue || !renderers.assemble_episode) throw pipeline::StepUnavailable("视频生成");

    const fs::path video_folder = p.dir / "06_video_clips";
    storage::create_folders(video_folder);
    Json done = jobs;
    std::mutex progress_lock;
    const auto by_episode = episode_indices(jobs, active);
    EpisodeHandover handover(by_episode, [&p, &renderers](long long episode, const Json& records) {
        renderers.assemble_episode(p, episode, records);
    });
    PaidTasksOfRun paid_tasks;
    RenderPass pass{jobs, done, active, progress_lock, video_folder, frame_suffix(video.aspect_ratio), {}, &paid_tasks};
    pass.compose_if_ready = [&handover](long long episode, const Json& records) {
        handover.compose_if_ready(episode, records);
    };
    {
        // Episodes whose clips were all completed earlier are offered here, since no clip of
        // theirs may be handled in the pass to trigger it. The block releases the lock before
        // render_queue, whose workers take the same non-recursive mutex.
        std::lock_guard<std::mutex> hold(progress_lock);
        for (const auto& [episode, indices] : by_episode) handover.compose_if_ready(episode, done);
    }

    renderers.render_queue(p, pass);
    {
        std::lock_guard<std::mutex> hold(progress_lock);
        handover.hand_over_rest(done);
    }
    // Waits without holding the lock, and before the verdict, so a failed clip does not cut short
    // the assembly of episodes already handed over.
    handover.wait();

    std::string repeated;
    {
        std::lock_guard<std::mutex> hold(progress_lock);
        repeated = repeated_tasks_note(paid_tasks.repeated(done));
    }
    Json failed = Json::array();
    for (const Json& record : done)
        if (values::text_or_empty(record.value("status", Json())) == "failed") failed.push_back(record);
    // The note on repeated tasks is told once: inside the error when a clip failed, otherwise
    // through note_for_end.
    if (!failed.empty())
        throw media::MediaError(video_failure_message(failed) + (repeated.empty() ? "" : repeated + "。"));
    if (!repeated.empty()) p.note_for_end(repeated);
}

}  // namespace vantoro::video_jobs
