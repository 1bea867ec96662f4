// One storyboard clip through a hosted workflow: the call `generate`, its
// input fingerprint and the two files beside the clip, the task sidecar
// (`<stem>.autodl_api_task.json`) and the submit marker
// (`<stem>.autodl_api_submit_pending.json`, on disk while the outcome of a
// creating request is open). The same input is never submitted twice: a
// recorded task is resumed (at the address now configured: the address is no
// part of the input), and an unconfirmed submission of the same input
// refuses until its marker is removed or the input changes. A sidecar of
// other inputs that names a task is set aside into `_unconfirmed_submits/`
// before a new submission, never overwritten. A task the
// service reports FAILED closes the sidecar ("state": "failed", "error"): it
// blocks nothing, and the next call submits one new task. A download counts
// only when its bytes are a video. A finished clip whose file was deleted or
// cut is fetched again from its task; a passing fault of that fetch is an
// ordinary failure (the next call fetches again), an answer that the task or
// its video is gone stops the call with AutoDLAPIPaidClipMissing; the sidecar
// stays.
#pragma once

#include "app/autodl_api/reads.h"
#include "app/autodl_api/references.h"
#include "app/clock.h"
#include "app/media/task_identity.h"
#include "app/media/video_result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantoro::autodl_api {

using ProgressCallback = std::function<void(const Json& event)>;

struct GenerateOptions {
    StopCheck cancelled;
    ClientPtr client;  // none: the call makes and closes its own
    double poll_interval = 3.0;
    int max_polls = 900;
    ProgressCallback progress;
};

// The lead of the message of a submission whose marker of the same input is
// still on disk (unconfirmed_marker_message names the marker and the way out).
inline constexpr std::string_view UNCONFIRMED_REPEAT_MESSAGE = "AutoDL 上次提交尚未确认（本次内容未变），暂不重复提交";

media::VideoResult generate(const models::VideoConfig& config, const std::string& prompt, long long duration,
                            const std::filesystem::path& target, const Json& reference_paths,
                            const std::optional<std::filesystem::path>& previous_clip, const GenerateOptions& options = {});

// "YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00" (the fraction left out when zero).
std::string _utc_iso(Clock::WallTime t);
// Seconds since the epoch of an ISO 8601 time ("Z" and "+hh:mm" offsets; none
// means local time); nothing when unreadable.
std::optional<double> _parse_iso(std::string_view text);

// JSON with sorted keys, ", " and ": " separators and non-ASCII as is (media::canonical_json).
inline std::string _canonical_json(const Json& value) { return media::canonical_json(value); }

// The input fingerprint record: each reference, voice sample and previous
// clip by the digest of its content. The service's address is no input: a
// sidecar or marker of these inputs is the clip's however the address is
// written (media::hosted_identity; earlier releases added it as "root").
Json _fingerprint_record(std::string_view workflow, std::string_view prompt, long long duration,
                         std::string_view resolution, const Json& extra, const std::vector<ReferenceSlot>& references,
                         const std::vector<ReferenceSlot>& voices,
                         const std::optional<std::filesystem::path>& previous_clip);

// The identity of a call's inputs, as generate records its task (the
// address left out; the earlier form at the address now configured). Raises
// the settings errors generate raises before touching a file.
media::InputIdentity task_identity(const models::VideoConfig& config, const std::string& prompt, long long duration,
                                   const Json& reference_paths,
                                   const std::optional<std::filesystem::path>& previous_clip);

// True when generate with these arguments would send a creating request (a
// paid task), judged on the files beside `target` (lock.h would_submit_over);
// a setting generate refuses answers false. Reads only; never throws.
bool would_submit(const models::VideoConfig& config, const std::string& prompt, long long duration,
                  const std::filesystem::path& target, const Json& reference_paths,
                  const std::optional<std::filesystem::path>& previous_clip) noexcept;

std::filesystem::path sidecar_path(const std::filesystem::path& target);
std::filesystem::path marker_path(const std::filesystem::path& target);

}  // namespace vantoro::autodl_api
