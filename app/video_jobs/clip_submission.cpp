/*
 * Takes one clip record from validation through rendering to a stored outcome. The submitter
 * resolves the clip's fixed file, returns early for a kept clip, and otherwise calls the
 * generator, whose progress events come back through video_progress while it runs. A successful
 * render is normalised if its mode requires it, marked completed and then speech checked;
 * exceptions are sorted into cancelled, waiting or failed. Workers share the record list under the
 * progress lock, while the paid task counts have a lock of their own.
 */
#include "app/video_jobs/clip_submission.h"
#include "app/redaction.h"

#include "app/asr_check/speech_check.h"
#include "app/media/creating_reply.h"
#include "app/media/errors.h"
#include "app/media/task_record.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/stop_signals.h"
#include "app/process/runner.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"
#include "app/video_jobs/chains.h"
#include "app/video_jobs/job_list.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

namespace {

// A non-object record and a missing key both give null, so callers need only one test. The value
// is a copy.
Json field(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it == record.end() ? Json(nullptr) : *it;
}

// "E<digits>_C<digits>": the only clip ids that may name a file.
bool valid_clip_id(const std::string& id) {
    auto digits = [&](std::size_t from, std::size_t to) {
        // An empty range is refused, so E_C1 and E1_C fail for want of digits.
        if (from >= to) return false;
        for (std::size_t i = from; i < to; ++i)
            if (id[i] < '0' || id[i] > '9') return false;
        return true;
    };
    // For E12_C3 the mark is at 3, leaving 12 and 3 to check. Since everything after the mark must
    // be digits, path separators, dots and a second _C are refused.
    const std::size_t mark = id.find("_C");
    return id.size() > 3 && id[0] == 'E' && mark != std::string::npos && digits(1, mark) &&
           digits(mark + 2, id.size());
}

// Throws instead of defaulting to an episode, since the number becomes part of the file name and
// of the stop signal lookup.
long long clip_episode_of(const Json& item) {
    const Json episode = field(item, "episode");
    const std::optional<std::int64_t> number = episode.is_null() ? std::nullopt : values::to_int(episode);
    if (!number) throw std::invalid_argument("片段记录缺少可读的集数：" + values::to_text(episode));
    return *number;
}

std::string clip_id_of(const Json& item, long long episode) {
    if (!item.is_object() || !item.contains("clip_id")) throw std::invalid_argument("片段记录缺少片段编号");
    const std::string id = values::to_text(item["clip_id"]);
    if (!valid_clip_id(id)) throw std::invalid_argument("第" + std::to_string(episode) + "集分镜的片段编号不合法：" + id);
    return id;
}

}  // namespace

void PaidTasksOfRun::add(long long episode, const std::string& clip_id, int made, int at_most) {
    // A dispatch that cannot have bought anything leaves no entry behind.
    if (at_most <= 0) return;
    std::lock_guard lock(lock_);
    auto& tasks = tasks_[{episode, clip_id}];
    // Counts add up over the dispatches of a clip: (1, 1) followed by (1, 2) gives 2 named and 3
    // possible.
    tasks.first += made;
    tasks.second += at_most;
}

std::vector<ClipTasks> PaidTasksOfRun::repeated(const Json& done) const {
    std::vector<ClipTasks> out;
    if (!done.is_array()) return out;
    // This lock covers tasks_ only, not the record list passed in.
    std::lock_guard lock(lock_);
    for (const Json& record : done) {
        const Json episode = field(record, "episode");
        const std::optional<std::int64_t> number = episode.is_null() ? std::nullopt : values::to_int(episode);
        if (!number) continue;
        const std::string clip_id = values::to_text(field(record, "clip_id"));
        const auto found = tasks_.find({*number, clip_id});
        // The upper count decides, so a clip with 1 named task and 2 possible ones is listed too.
        if (found != tasks_.end() && found->second.second > 1)
            out.push_back({clip_id, found->second.first, found->second.second});
    }
    return out;
}

// The status alone is not enough: a completed record whose path no longer resolves is rendered
// again.
bool clip_kept(const fs::path& project_dir, const Json& item) {
    // Read inside the project: a moved or copied project keeps its finished clips.
    return values::text_or_empty(field(item, "status")) == "completed" &&
           storage::resolve_project_path(project_dir, values::text_or_empty(field(item, "path"))).has_value();
}

void write_video_jobs(const fs::path& project_dir, const Json& done) {
    storage::write_json(project_dir / VIDEO_JOBS_FILE, done);
}

// The run, the list and the lock are held by reference and must outlive the submitter. The free
// frame_suffix is qualified because the member function of the same name hides it here.
ClipSubmitter::ClipSubmitter(pipeline::Pipeline& run, Json& done, std::mutex& progress_lock, VideoGenerator generate,
                             SpeechCheck speech_check)
    : run_(run), done_(done), progress_lock_(progress_lock), generate_(std::move(generate)),
      speech_check_(std::move(speech_check)), video_folder_(run.dir / VIDEO_CLIPS_FOLDER),
      frame_suffix_(video_jobs::frame_suffix(run.cfg.video.aspect_ratio)) {
    if (!generate_) {
        generate_ = [](const models::VideoConfig& config, const std::string& prompt, int duration,
                       const fs::path& target, const Json& references, const media::CancelCheck& cancelled,
                       const Json& dialogue, const generation::OptionalPath& previous_clip,
                       const generation::ProgressCallback& progress) {
            return generation::generate_video_referenced(config, prompt, duration, target, references, cancelled,
                                                         dialogue, previous_clip, progress);
        };
    }
    if (!speech_check_) {
        speech_check_ = [](Json& item, const models::VideoConfig& video, std::mutex& lock) {
            asr_check::check_item(item, video, lock);
        };
    }
}

// The name depends only on episode, clip id and aspect ratio suffix, so a later run reaches the
// same file and the task records looked up by it.
fs::path ClipSubmitter::target_of(long long episode, const std::string& clip_id) const {
    return video_folder_ / (clip_stem(episode, clip_id, frame_suffix_) + ".mp4");
}

// The answer does not tell which stop applied; submit asks again for the clip's own signal to find
// out.
bool ClipSubmitter::cancelled_here(const Json& episode, const std::string& clip_id) const {
    if (pipeline::REGISTRY.is_cancelled(run_.job.id)) return true;
    if (pipeline::is_stop_requested(run_.dir)) return true;
    return pipeline::is_clip_stop_requested(run_.dir, episode, clip_id);
}

void ClipSubmitter::video_progress(Json& item, const models::VideoConfig& video_cfg, const Json& event) {
    std::string message;
    {
        std::lock_guard lock(progress_lock_);
        apply_progress_event(item, event, video_cfg.mode);
        // The whole list is written, so item must be an element of done_ for the new progress to
        // reach the file.
        write_video_jobs(run_.dir, done_);
        message = video_progress_message(item);
    }
    // The current percentage is read back and passed on, so a clip event changes the text without
    // moving the bar. The lock is already released, as the status call may throw and needs no
    // record.
    const double percent = values::to_float(pipeline::REGISTRY.get(run_.job.id).progress).value_or(0.0);
    run_.status("视频生成", percent, message);
}

// Episode and clip id are checked before the try block, so an unreadable one reaches the caller
// instead of becoming a failed record.
Json ClipSubmitter::submit(Json& item, const std::optional<fs::path>& previous_clip) {
    run_.ensure_running();
    const long long clip_episode = clip_episode_of(item);
    const std::string clip_id = clip_id_of(item, clip_episode);
    // The stop checks get the parsed number, even where the record stores the episode as text.
    const Json episode_value = clip_episode;
    const media::CancelCheck cancelled = [this, episode_value, clip_id] {
        return cancelled_here(episode_value, clip_id);
    };
    const fs::path target = target_of(clip_episode, clip_id);

    if (clip_kept(run_.dir, item)) {
        // The list already says "completed": a finished task record left
        // by a run that ended before removing it has served its purpose.
        media::remove_finished_records(target);
        return item;
    }

    // Every error and message text of the record is stored scrubbed of keys.
    auto set = [&](std::initializer_list<std::pair<const char*, Json>> changes) {
        Json patch = Json::object();
        for (const auto& [key, value] : changes) patch[key] = value;
        // Scrubbing happens before the lock is taken. The fields are then applied in one locked
        // step, so a worker writing the list sees all of them or none.
        patch = redaction::redact_record(std::move(patch));
        std::lock_guard lock(progress_lock_);
        for (auto it = patch.begin(); it != patch.end(); ++it) item[it.key()] = it.value();
    };

    // Starts as the run's settings so that the handlers below have a mode to report even if
    // clip_call throws. It is declared outside the try block for the same reason.
    models::VideoConfig video_cfg = run_.cfg.video;
    try {
        const generation::ClipCall call = clip_call(item, run_.cfg.video, run_.dir, target, previous_clip);
        video_cfg = call.config;
        const generation::ProgressCallback progress = [this, &item, &video_cfg](const Json& event) {
            video_progress(item, video_cfg, event);
        };
        const Json dialogue = field(item, "dialogue");
        // The paid tasks the dispatch buys, its further attempts after a failed task included,
        // counted whatever it ends with: those the service named, and those there may be.
        const media::PaidTaskTally tally;
        const auto note_tasks = [&] {
            // The counter is optional and stays null until count_paid_tasks is called.
            if (paid_tasks_ != nullptr) paid_tasks_->add(clip_episode, clip_id, tally.made(), tally.at_most());
        };
        media::VideoResult result;
        try {
            result = generate_(video_cfg, call.prompt, call.duration, target, call.references, cancelled,
                               values::is_empty(dialogue) ? Json::array() : dialogue, previous_clip, progress);
        } catch (...) {
            note_tasks();
            // Rethrown unchanged, so the outer handlers can still choose the outcome by exception
            // type.
            throw;
        }
        note_tasks();

        // Runs before the record says completed, so a failed conversion ends as a failed clip and
        // not as a finished one in the wrong format.
        if (video_cfg.mode == "metaso_h3") normalize_metaso_clip(target, video_cfg);

        {
            // Result fields are copied after the status, so a field of the same name in the result
            // wins.
            std::lock_guard lock(progress_lock_);
            item["status"] = "completed";
            if (result.is_object())
                for (const auto& [key, value] : result.items()) item[key] = value;
        }
        // The check takes the progress lock itself. The mutex is not recursive, so the block above
        // must have released it.
        speech_check_(item, video_cfg, progress_lock_);
    } catch (const media::MediaCancelled&) {
        if (pipeline::is_clip_stop_requested(run_.dir, episode_value, clip_id)) {
            // The signal is used up here; left in place, it would cancel the clip again at its
            // next submission. If the whole run was stopped too, this branch still records the
            // clip as cancelled and does not raise the run's stop.
            pipeline::clear_clip_stop_signal(run_.dir, episode_value, clip_id);
            set({{"status", "cancelled"}, {"message", CLIP_STOPPED_MESSAGE}});
        } else {
            throw pipeline::PipelineCancelled();
        }
    } catch (const media::MediaPending& pending) {
        set({{"status", "waiting"},
             {"task_id", pending.task_id},
             {"remote_status", pending.status},
             {"elapsed_seconds", pending.elapsed_seconds},
             {"provider", video_cfg.mode},
             {"message", pending.what()}});
    } catch (const media::MediaSubmissionUnconfirmed& unconfirmed) {
        set({{"status", "failed"},
             {"provider", video_cfg.mode},
             {"remote_status", SUBMISSION_UNCONFIRMED},
             {"error", unconfirmed.what()}});
    } catch (const pipeline::PipelineCancelled&) {
        // A stop noticed by the progress report ends the run, not the clip.
        throw;
    } catch (const std::exception& error) {
        set({{"status", "failed"}, {"provider_label", run_.cfg.video.provider}, {"error", storage::failure_message(error)}});
    }
    // The copy is made under the lock because other workers may be serialising the list. The
    // outcome is only in memory at this point: the list file is rewritten by progress events, so
    // the caller has to store the final state.
    std::lock_guard lock(progress_lock_);
    return item;
}

void normalize_metaso_clip(const fs::path& target, const models::VideoConfig& video_cfg) {
    // An adopted clip that an earlier run already brought into the format.
    if (media::clip_was_rewritten(target, media::METASO_RECORD_SUFFIX)) return;
    fs::path normalized = target;
    // ffmpeg cannot read and write the same file, so x.mp4 is converted into x.normalized.mp4
    // beside it. Until the rename, the target keeps the rendered clip; -y overwrites a leftover
    // from a broken attempt.
    normalized.replace_extension(".normalized.mp4");
    const auto [width, height] = video_cfg.frame_size();
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    // Scales until the frame is covered, then crops the centre, so there are no bars and no
    // distortion. A 1000x1000 source for a 1280x720 frame becomes 1280x1280 and loses 280 rows at
    // the top and at the bottom.
    const std::string frame_filter =
        "scale=" + w + ":" + h + ":force_original_aspect_ratio=increase,crop=" + w + ":" + h + ",fps=15";
    const process::Result result =
        process::run({"ffmpeg", "-y", "-i", target.string(), "-vf", frame_filter, "-r", "15", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "22050", "-ac", "1", normalized.string()},
                     std::chrono::seconds(300));
    if (result.exit_code != 0) throw media::MediaError("H3 片段格式统一失败：" + text::cp_right(result.err_text(), 300));
    // The Metaso record learns the new size first, so a clip replaced just
    // before the process ends is still adopted, and not normalised twice.
    media::note_clip_rewrite(target, media::METASO_RECORD_SUFFIX, fs::file_size(normalized));
    // Both names are in the same folder, so the rename replaces the target without copying data.
    fs::rename(normalized, target);
}

}  // namespace vantoro::video_jobs
