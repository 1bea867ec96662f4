// One clip through a workflow saved in a Zealman panel (video mode
// "zealman"): model memory released, tail frame and reference pictures
// uploaded, the workflow submitted with the clip's input values, its result
// polled and the first video output fetched.
//
// The same input is never paid twice. The clip is locked
// (`<stem>.zealman.lock`) for the whole call; a submit marker
// (`<stem>.zealman_submit_pending.json`) is on disk while the outcome of the
// submit request is open; the accepted task is recorded in the task file
// `<stem>.zealman_task.json` (one line: fingerprint, prompt_id, client_id) and
// resumed by every later call with the same input, at the panel address now
// configured. The fingerprint rests on the call's own inputs only (the
// panel's address is none of them; a task file of other inputs that names a
// task is set aside into `_unconfirmed_submits/` before a new submission,
// never overwritten); the panel's workflow configuration, which
// shapes the input values, is read only before a submission, and a read that
// fails stops the call before anything is sent. A 2xx reply to the
// submission that names no task is unconfirmed whatever it holds (the panel's
// "error" reads the same as a gateway's that gave up waiting while the task
// may exist): the marker stays, with the reply in it; only a status outside
// 2xx refuses. A marker whose task is recorded is obsolete and goes at the
// next call. After
// the download the task file holds its finished state ("state", "path",
// "size" and "input_digest", the fingerprint again), so a later call adopts a
// complete clip before any request; the render pass removes it once the clip
// list says "completed".
// A task the panel reports failed closes the task file ("state": "failed",
// "error"): it blocks nothing, and the next call submits one new task. A
// download counts only when its bytes are a video; else it is not kept and the
// task is asked again, free. A finished clip whose file was deleted or cut is
// fetched again from its task; a passing fault of that fetch is an ordinary
// failure (the next call fetches again), an answer that the task or its video
// is gone stops the call with ZealmanPaidClipMissing; the task file stays.
// Pictures and the previous
// clip enter the fingerprint by content digest.
#pragma once

#include "app/http/http_client.h"
#include "app/media/task_identity.h"
#include "app/media/video_result.h"
#include "app/models.h"
#include "app/zealman/contract.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::zealman {

struct GenerateOptions {
    std::function<bool()> cancelled;
    ClientPtr client;  // none: the process's video client (libcurl)
    double poll_interval = 2.0;
    int max_polls = 900;
};

inline constexpr std::string_view STILL_RUNNING_MESSAGE =
    "Zealman 视频任务仍在运行；任务编号已保存，下次可继续查询。\n"
    "提示：面板重启会清空 ComfyUI 历史，若实例曾重启，请点击“重新生成”提交新任务";
// The lead of the message of a submission whose marker of the same input is
// still on disk (autodl_api::unconfirmed_marker_message names the marker and the way out).
inline constexpr std::string_view UNCONFIRMED_REPEAT_MESSAGE = "Zealman 面板上次提交尚未确认（本次内容未变），暂不重复提交";
inline constexpr std::string_view CLIP_BUSY_MESSAGE = "该片段正在另一个生成任务中，请等待当前任务结束";
inline constexpr std::string_view TAIL_LABEL = "<Picture 1>";

// The identity of a call's inputs, as generate records its task (the panel's
// address left out; the earlier form at the address now configured). Raises
// the settings errors generate raises first.
media::InputIdentity task_identity(const models::VideoConfig& config, const std::string& prompt, long long duration,
                                   const std::vector<std::string>& reference_paths,
                                   const std::optional<std::filesystem::path>& previous_clip);

// True when generate with these arguments would send a creating request (a
// paid task), judged on the files beside `target`
// (autodl_api::would_submit_over); a setting generate refuses answers false.
// A record of a release before the panel's address left the fingerprint,
// told only by the panel's answer, counts as other inputs here. Reads only;
// never throws.
bool would_submit(const models::VideoConfig& config, const std::string& prompt, long long duration,
                  const std::filesystem::path& target, const std::vector<std::string>& reference_paths,
                  const std::optional<std::filesystem::path>& previous_clip) noexcept;

media::VideoResult generate(const models::VideoConfig& config, const std::string& prompt, long long duration,
                            const std::filesystem::path& target, const std::vector<std::string>& reference_paths,
                            const std::optional<std::filesystem::path>& previous_clip,
                            const GenerateOptions& options = {});

// The input record whose canonical text is hashed. The panel's address is
// no input (media::hosted_identity; earlier releases added it as "root").
Json _fingerprint_record(std::string_view workflow_id, const std::string& prompt, long long duration,
                         const Json& extra, const std::vector<std::filesystem::path>& references,
                         const std::optional<std::filesystem::path>& previous_clip);

// Asks the panel to unload its models; never fails for a network reason.
void clear_memory(http::HttpClient& client, const std::string& root);

// Uploads one picture (overwrite "true"); returns the panel's name for it.
std::string _upload(http::HttpClient& client, const std::string& root, const std::filesystem::path& path);

// Fetches a result (absolute http(s) address, or relative to the panel) into
// the client's temporary sibling of `target`; fewer than 1024 bytes are refused.
void _download(http::HttpClient& client, const std::string& root, const std::string& url,
               const std::filesystem::path& target);

std::filesystem::path _last_frame(const std::filesystem::path& clip, const std::filesystem::path& target);

std::filesystem::path task_file_path(const std::filesystem::path& target);
std::filesystem::path marker_path(const std::filesystem::path& target);

}  // namespace vantoro::zealman
