// The clips of step 7 that need a new paid video task, and why. One count for
// every place that states what a run will buy: the credit gate of MiniMax H3
// sums the credits of exactly these clips, and the window's confirmation
// before a run and its upload notices give their number (through the preview,
// which plans the step from the project's files as the next run would, with
// nothing written and no model request).
#pragma once

#include "app/json_type.h"
#include "app/models.h"
#include "app/video_jobs/job_planning.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::video_jobs {

// Why a clip needs a new paid task, one reason per clip (the first that holds, in this order).
enum class NewTaskReason {
    NotMade,   // no finished clip of it yet (new, never rendered, failed or stopped)
    Missing,   // its finished clip file is gone and no task of it can deliver it again
    Voices,    // its voice samples changed (other samples, or a sample newer than the clip)
    Pictures,  // its reference pictures changed (other pictures, or a picture newer than the clip)
    Prompt,    // its prompt changed (storyboard, cast or stills text)
    Settings,  // anything else of its inputs: video settings, duration, service
};

// "尚未生成", "片段文件缺失", "角色语音有变", "参考图有变", "提示词有变", "视频设置有变"
std::string_view reason_label(NewTaskReason reason);

struct NewPaidTasks {
    // The video mode can render at all; and it renders by paid remote tasks
    // (every configured mode but the local motion comic).
    bool configured = false;
    bool buys = false;
    // The paid tasks a clip whose task fails may buy after its first within one run (the
    // dispatcher's further attempts of the mode; 0 when the mode buys nothing).
    int retries = 0;
    // The records (indices into the planned list) that need a new paid task, in list order, with their reasons.
    std::vector<std::size_t> indices;
    std::vector<NewTaskReason> reasons;
    Json records = Json::array();  // copies of those records, same order
    // Preview only: episodes of the run's scope whose storyboard is not on disk yet
    // (their clips are planned once the storyboard exists; none of them is counted).
    std::size_t episodes_without_storyboard = 0;
    // The clips those episodes (or, for a rebuild, the episodes made anew) are estimated to
    // have, by the storyboard's clip-count rule (estimated_clips); 0 and 0 when not estimated.
    std::size_t estimated_low = 0;
    std::size_t estimated_high = 0;

    std::size_t count() const noexcept { return indices.size(); }
    std::size_t count(NewTaskReason reason) const noexcept;
};

// True when rendering the not-completed `record` in `video`'s mode creates a
// new paid task, asked of the mode's client with the call the render pass
// makes (clip_call, handed `previous_clip`): a recorded task of the same
// inputs that it resumes, adopts, fetches again or that blocks the clip costs
// nothing; a record of other inputs is set aside and a task bought; a record
// it cannot read refuses to submit, so it costs nothing. `video_folder` is the
// clip folder.
bool needs_new_task(const Json& record, const models::VideoConfig& video, const std::filesystem::path& video_folder,
                    const std::optional<std::filesystem::path>& previous_clip = std::nullopt);

// The one count: of the records of the merged `jobs` at `active` that are not
// "completed", those that need a new paid task, each with its reason found by
// comparing it with the clip's record in `previous` (the list before the
// merge). A mode that is not configured, or renders locally, buys nothing.
NewPaidTasks new_paid_tasks(const std::filesystem::path& project_dir, const Json& jobs, const Json& previous,
                            const std::vector<std::size_t>& active, const models::VideoConfig& video);

// The H3 credits of the clips `tasks` counts (12 per whole second + 7 per clip).
std::int64_t new_task_credits(const NewPaidTasks& tasks);

// Step 7 planned as the next run of `cfg` would plan it from the project's
// files now: the stored storyboards of the run's episodes, the asset library,
// pictures and voice samples, the English H3 directions from their cache (a
// clip whose direction is not cached yet counts by its untranslated prompt),
// merged with the stored clip list. Reads only: nothing is written and no
// model is asked. Raises what planning the step raises (a storyboard that
// cannot be planned). Reads every storyboard and reference picture of the
// scope: call it off the GUI thread.
NewPaidTasks preview_new_paid_tasks(const std::filesystem::path& project_dir, const models::ProjectConfig& cfg);

// The English H3 direction as the project's translation cache holds it, no
// model asked: fragments not cached yet stay as they are.
PrepareEnglish cached_h3_english(const std::filesystem::path& project_dir);

// Of the clips `tasks` counts for changed pictures or voices, those whose
// reference pictures or voice samples include one of `files` (paths read inside the
// project, compared as found): the clips new pictures or samples make buy.
std::size_t tasks_using_files(const std::filesystem::path& project_dir, const NewPaidTasks& tasks,
                              const std::vector<std::filesystem::path>& files);

// False when `video`'s mode sends the same request at every resolution, so
// the setting changes no clip: asked of the mode's client (generation::request_identity
// of one clip's call at each resolution). The H3 family's prompt names the
// resolution, so there it always counts; a call the client refuses answers true.
bool resolution_changes_requests(const models::VideoConfig& video);

// Whether `video`'s mode can render and buys paid tasks; nothing counted.
NewPaidTasks paid_mode(const models::VideoConfig& video);

// The clips `episodes` episodes without a storyboard are estimated to have, low and high: as
// many as each one's storyboard step takes (storyboard::clip_count_rule: its floor, and the
// ceiling its dialogue split may reach).
std::pair<std::size_t, std::size_t> estimated_clips(const models::ProjectConfig& cfg, std::size_t episodes);

// A run that sets the clips of the first `episodes` episodes aside and makes
// them anew: "付费视频：旧片段归档后，前 2 集的每个片段都会新建付费视频任务（片段数在分镜重做后确定）。",
// with `mode`'s estimate when it has one:
// "…（片段数在分镜重做后确定，按分镜的片段数规则估计约 8-24 个）。"
// (the line of a mode that buys nothing otherwise).
std::string rebuild_paid_tasks_line(const NewPaidTasks& mode, int episodes);

// The line a confirmation before a run shows:
// "付费视频：需新建 7 个片段的付费视频任务（参考图有变 7 个）。任务失败的片段会在本次运行中重试，每个片段最多再新建 2 个付费视频任务。"
// "付费视频：没有片段需要新建付费视频任务，已完成的片段直接复用。"
// with episodes that have no storyboard yet, their estimated clips:
// "另有 3 集尚无分镜，其片段待分镜完成后再计入；按分镜的片段数规则估计约 12-36 个，都会新建付费视频任务。"
// and the lines of a mode that buys nothing. The sentence on retries follows every line of a
// run that buys (here and in rebuild_paid_tasks_line) in a mode that tries a failed task again.
std::string new_paid_tasks_line(const NewPaidTasks& tasks);

}  // namespace vantoro::video_jobs
