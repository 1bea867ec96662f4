// One clip job of step 7 turned into a rendered clip, or into the recorded
// reason why there is none yet: the skip test of a finished clip, one call of
// the video dispatcher into the clip's fixed file, the common clip format for
// Metaso clips, the outcome written into the record and the speech check.
//
// Every change of a record and every rewrite of 06_video_jobs.json made here
// holds the render pass's video progress lock; the service call, the
// normalisation and the transcription run without it.
#pragma once

#include "app/json_type.h"
#include "app/generation/video.h"
#include "app/video_jobs/failure_message.h"
#include "app/models.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::pipeline {
class Pipeline;
}

namespace vantoro::video_jobs {

inline constexpr const char* VIDEO_JOBS_FILE = "06_video_jobs.json";
inline constexpr const char* VIDEO_CLIPS_FOLDER = "06_video_clips";
inline constexpr const char* CLIP_STOPPED_MESSAGE = "已停止该片段，其它片段继续生成";
inline constexpr const char* SUBMISSION_UNCONFIRMED = "SUBMISSION_UNCONFIRMED";

// The video dispatcher as the submitter calls it; `references` are paths or
// [slot, path] pairs. The default is generation::generate_video_referenced.
using VideoGenerator = std::function<media::VideoResult(
    const models::VideoConfig& config, const std::string& prompt, int duration, const std::filesystem::path& target,
    const Json& references, const media::CancelCheck& cancelled, const Json& dialogue,
    const generation::OptionalPath& previous_clip, const generation::ProgressCallback& progress)>;

// The speech check of a rendered clip; reads the record without the lock and
// changes it only under it. The default is asr_check::check_item.
using SpeechCheck = std::function<void(Json& item, const models::VideoConfig& video, std::mutex& progress_lock)>;

// A record the list already says is "completed" whose clip is found inside the project (after
// a move too): the run keeps the clip as it is and makes nothing for it.
bool clip_kept(const std::filesystem::path& project_dir, const Json& item);

// Rewrites 06_video_jobs.json with the whole record list (the caller holds the progress lock).
void write_video_jobs(const std::filesystem::path& project_dir, const Json& done);

// The paid tasks of each clip during one run (media::PaidTaskTally over each of its
// dispatches: those the service named, and those there may be), by episode and clip id;
// shared by the render pass's workers.
class PaidTasksOfRun {
public:
    void add(long long episode, const std::string& clip_id, int made, int at_most);
    // The clips of `done` (in its order) that took or may have taken more than one paid task,
    // with their counts.
    std::vector<ClipTasks> repeated(const Json& done) const;

private:
    mutable std::mutex lock_;
    std::map<std::pair<long long, std::string>, std::pair<int, int>> tasks_;
};

class ClipSubmitter {
public:
    // `done`: the run's record list in clip order (the very list 06_video_jobs.json
    // holds); `progress_lock`: the video progress lock of the render pass.
    ClipSubmitter(pipeline::Pipeline& run, Json& done, std::mutex& progress_lock, VideoGenerator generate = {},
                  SpeechCheck speech_check = {});

    // Renders `item` (a record of `done`) and returns a copy of it after the
    // attempt. Raises PipelineCancelled for a stop of the whole run, and an
    // error for a record without a readable episode or clip id; every other
    // failure is written into the record.
    Json submit(Json& item, const std::optional<std::filesystem::path>& previous_clip = std::nullopt);

    // Job cancelled in the registry, then the project's stop file, then the clip's own stop file.
    bool cancelled_here(const Json& episode, const std::string& clip_id) const;

    // One progress event of the service: the record and the list file under
    // the lock, then the status line (which raises PipelineCancelled on a stop).
    void video_progress(Json& item, const models::VideoConfig& video_cfg, const Json& event);

    const std::filesystem::path& video_folder() const { return video_folder_; }
    const std::string& frame_suffix() const { return frame_suffix_; }
    // Each dispatch adds the paid tasks of its clip (named, and there may be) to `tasks`.
    void count_paid_tasks(PaidTasksOfRun& tasks) { paid_tasks_ = &tasks; }
    // The clip's fixed file: <video folder>/episode_<NNN>_<clip id><suffix>.mp4.
    std::filesystem::path target_of(long long episode, const std::string& clip_id) const;

private:
    pipeline::Pipeline& run_;
    Json& done_;
    std::mutex& progress_lock_;
    VideoGenerator generate_;
    SpeechCheck speech_check_;
    std::filesystem::path video_folder_;
    std::string frame_suffix_;
    PaidTasksOfRun* paid_tasks_ = nullptr;
};

// Brings a Metaso clip into the common clip format in place: the frame size of
// the aspect ratio, 15 frames per second, H.264 4:2:0, mono AAC at 22,050 Hz.
// Raises MediaError "H3 片段格式统一失败：" + the last 300 characters of ffmpeg's
// error output when ffmpeg fails.
void normalize_metaso_clip(const std::filesystem::path& target, const models::VideoConfig& video_cfg);

}  // namespace vantoro::video_jobs
