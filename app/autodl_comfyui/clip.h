// One clip through the user's ComfyUI workflow on a rented AutoDL instance
// (video mode "autodl_comfyui"): tail frame and reference pictures uploaded,
// the bound workflow submitted to "/prompt", its history polled, the video
// fetched from "/view".
//
// The same input is never paid twice. The clip is locked
// (`<stem>.comfy.lock`) for the whole call; a submit marker
// (`<stem>.comfy_submit_pending.json`) is on disk while the outcome of the
// submit request is open; the accepted task is recorded in the task file
// `<stem>.comfy_task.json` (one line: fingerprint, prompt_id, service_url)
// and resumed by every later call with the same input, at the stored address
// (the address is no part of the input fingerprint). A task file of other
// inputs that names a task is set aside into `_unconfirmed_submits/` before a
// new submission, never overwritten.
// A 2xx submission reply that names no prompt is unconfirmed (the marker
// stays, with the reply in it) unless it is ComfyUI's own rejection
// (_refusal); a marker whose task is recorded is obsolete and goes at the
// next call.
// After the download the task file holds its finished state ("state",
// "path", "size"); a later call with the same input adopts a complete clip
// without a request, and the render pass removes the file once the clip list
// says "completed". A task the instance reports failed closes the task file
// ("state": "failed", "error"): it blocks nothing, and the next call submits
// one new task. A download counts only when its bytes are a video; else it is
// not kept and the task is asked again, free. A finished clip whose file was
// deleted or cut is fetched again from its task; a passing fault of that
// fetch is an ordinary failure (the next call fetches again), an answer that
// the task or its video is gone stops the call with
// ComfyWorkflowPaidClipMissing, and the task file stays either way.
// Inputs are fingerprinted by content: a moved or rewritten equal picture
// resumes the task, changed content submits anew.
#pragma once

#include "app/autodl_comfyui/bindings.h"
#include "app/http/http_client.h"
#include "app/media/video_result.h"
#include "app/models.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::autodl_comfyui {

struct GenerateOptions {
    std::function<bool()> cancelled;
    std::shared_ptr<http::HttpClient> client;  // none: the process's video client (libcurl)
    double poll_interval = 5.0;
    int max_polls = 720;
};

inline constexpr std::string_view STILL_RUNNING_MESSAGE = "ComfyUI 视频任务仍在运行；任务编号已保存，下次可继续查询";
inline constexpr std::string_view LOST_TASK_MESSAGE =
    "ComfyUI 实例上已找不到该任务（实例可能已重启），已归档任务记录；下次生成将提交新任务";
// The lead of the message of a submission whose marker of the same input is
// still on disk (autodl_api::unconfirmed_marker_message names the marker and the way out).
inline constexpr std::string_view UNCONFIRMED_REPEAT_MESSAGE = "ComfyUI 上次提交尚未确认（本次内容未变），暂不重复提交";
inline constexpr std::string_view CLIP_BUSY_MESSAGE = "该片段正在另一个生成任务中，请等待当前任务结束";
inline constexpr std::string_view LOST_TASKS_FOLDER = "_lost_tasks";
// Polls without a history entry before the instance's queue is asked for the task.
inline constexpr int EMPTY_POLLS_BEFORE_QUEUE = 12;

media::VideoResult generate(const models::VideoConfig& config, const std::string& prompt, long long duration,
                            const std::filesystem::path& target, const std::vector<std::string>& reference_paths,
                            const std::optional<std::filesystem::path>& previous_clip,
                            const GenerateOptions& options = {});

// The fingerprint generate records for its task: the canonical text of
// _fingerprint_record hashed. Raises the settings errors generate raises first.
std::string task_fingerprint(const models::VideoConfig& config, const std::string& prompt, long long duration,
                             const std::vector<std::string>& reference_paths,
                             const std::optional<std::filesystem::path>& previous_clip);

// True when generate with these arguments would send a creating request (a
// paid task), judged on the files beside `target`
// (autodl_api::would_submit_over); a setting generate refuses answers false.
// Reads only; never throws.
bool would_submit(const models::VideoConfig& config, const std::string& prompt, long long duration,
                  const std::filesystem::path& target, const std::vector<std::string>& reference_paths,
                  const std::optional<std::filesystem::path>& previous_clip) noexcept;

// The input record whose canonical text is hashed: workflow and bindings as
// loaded, prompt, duration, "aspect_ratio" only for "16:9", each reference
// and the previous clip by content digest (null when missing).
Json _fingerprint_record(const Json& workflow, const Json& bindings, const std::string& prompt, long long duration,
                         std::string_view aspect_ratio, const std::vector<std::string>& reference_paths,
                         const std::optional<std::filesystem::path>& previous_clip);

// ComfyUI's own statement, in a 2xx submission reply that names no prompt,
// that it queued nothing: its nodes' errors ("node_errors" not empty), or its
// error object beside its "node_errors" member. The message is "ComfyUI
// 拒绝工作流：" and the text of "error" (else of "node_errors"), redacted and
// cut to 500 characters. Anything else (a gateway's error text, an array, an
// empty object) gives nothing: the prompt may be queued, so the submission is
// unconfirmed.
std::optional<std::string> _refusal(const Json& reply);

// The previous clip's last frame written to `target` (ComfyWorkflowError when
// the clip is missing or no frame came out).
std::filesystem::path _last_frame(const std::filesystem::path& clip, const std::filesystem::path& target);

// Uploads a picture as "<20 hash characters><lower-case extension>"; returns the stored name.
std::string _upload_image(http::HttpClient& client, const std::string& root, const std::filesystem::path& path);

// The first MP4/WebM/MOV entry among a history entry's outputs (only
// `output_node`'s when it is given and present), or nothing.
std::optional<Json> _output_file(const Json& history, const std::string& output_node);

// Streams the entry from "/view" into the client's temporary sibling of
// `target`; fewer than 1024 bytes are refused and leave `target` as it was.
void _save_video(http::HttpClient& client, const std::string& root, const Json& item,
                 const std::filesystem::path& target);

std::filesystem::path task_file_path(const std::filesystem::path& target);
std::filesystem::path marker_path(const std::filesystem::path& target);

}  // namespace vantoro::autodl_comfyui
