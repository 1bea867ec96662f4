// The clip lock and stale submit markers of a paid submission.
//
// The lock is an exclusive, non-blocking flock on a freshly opened descriptor
// of a small file beside the clip: it excludes other processes and also other
// descriptors of this process, so two threads rendering one clip exclude each
// other. Closing the descriptor (destroying the FileLock) releases it; the
// file itself stays. Only an ordinary file is locked: a link or anything else
// at the lock file's place (a pipe, a folder) is refused, never followed or
// waited on, and a file replaced between the open and the lock is opened again.
//
// A window that notes a queried status in the sidecar (window.h) holds the lock shared, for
// that one read and write: a run or download that finds only such notes on the clip waits for
// them (at most CLIP_NOTE_WAIT), and refuses the clip only when another run or download holds it.
#pragma once

#include "app/file_lock.h"
#include "app/http/http_client.h"
#include "app/json_type.h"
#include "app/media/creating_reply.h"
#include "app/media/task_identity.h"
#include "app/media/task_record.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::autodl_api {

// The clip lock is the shared cross-process lock; `FileLock::try_lock(path)` takes
// the lock file `path` itself without waiting.
using FileLock = storage::FileLock;

inline constexpr std::string_view CLIP_BUSY_MESSAGE = "该片段正在另一个生成任务中，请等待当前任务结束";

// The longest a run waits for windows' notes on its clip.
inline constexpr std::chrono::seconds CLIP_NOTE_WAIT{10};

// The clip's lock file `<stem>.autodl_api.lock`.
std::filesystem::path clip_lock_path(const std::filesystem::path& target);

// The clip's lock, exclusive; AutoDLAPIError with CLIP_BUSY_MESSAGE when another run or
// download holds it (after waiting for windows' notes; in a NoWaitScope without waiting).
// Every read-modify-write of the clip's sidecar or marker, in any process, holds it.
FileLock _lock_clip(const std::filesystem::path& target);

// True when the marker names another non-empty fingerprint and was moved to
// `_unconfirmed_submits/<marker name without .json>.<UTC %Y%m%d_%H%M%S_%f>.json`.
// Every doubt (unreadable, not an object, no fingerprint, same fingerprint,
// failed move) answers false and leaves the marker in place.
bool _retire_stale_pending(const std::filesystem::path& pending_submit, std::string_view fingerprint);

// True when the marker names another non-empty fingerprint than `fingerprint`:
// the submission of other inputs that _retire_stale_pending sets aside. Reads
// only; every doubt answers false. Never throws.
bool _stale_pending(const std::filesystem::path& pending_submit, std::string_view fingerprint) noexcept;

// The files beside a hosted mode's clip that decide whether its call buys a task.
struct HostedFiles {
    std::filesystem::path record;    // the mode's task record
    std::filesystem::path marker;    // its submit marker
    std::vector<const char*> named;  // the record's text members that name its inputs
    const char* task_member;         // the record's member that names its task
};

// What a hosted mode's call of some inputs does about its clip.
enum class ClipStep {
    adopt,    // a finished task of these inputs whose clip is complete: nothing sent
    resume,   // the recorded task of these inputs, waited for or fetched again: nothing bought
    blocked,  // a submission of these inputs (or a marker that cannot be read) is unconfirmed
    submit,   // a new task is bought; a marker of other inputs is set aside first
};

struct ClipDecision {
    ClipStep step = ClipStep::submit;
    Json record = Json::object();  // the record of these inputs, named as now; {} for none or a failed task
    std::string task;              // adopt, resume: the task the record names
    bool stale_marker = false;     // submit: a marker of other inputs stands beside the clip
};

// What the call itself does while it decides, under the clip lock.
struct ClipWrites {
    // Writes the record back in the mode's own form (it named these inputs in an earlier form).
    std::function<void(const Json&)> record;
    // The fingerprint the oldest releases gave these inputs (may ask the service); none when empty.
    std::function<std::string()> oldest;
};

// The one decision of a hosted mode's call of the inputs `identity` about the
// clip at `target`, made on the files beside it: the task `record` names
// these inputs (in any of its members `named`, current or earlier form) and a
// task (`task_member`) the service did not report failed: adopted when it is
// finished and its clip complete, else resumed; nothing is bought. Else a
// submit `marker` of these inputs (or one that cannot be read or names none)
// blocks the clip; a marker of other inputs is set aside and a task bought,
// as with no marker at all.
// The call decides holding the clip lock (`writes` given): an obsolete marker
// (media::is_obsolete_marker) is removed first, a record or marker of an
// earlier release is rewritten to name the inputs as now, and `writes.oldest`
// is asked for a record or marker the other rules do not recognise. The count
// before a run (`writes` null) reads only: an obsolete marker counts as none.
// An unreadable record throws its file error (the call stops, nothing bought).
ClipDecision decide_clip(const HostedFiles& files, const media::InputIdentity& identity,
                         const std::filesystem::path& target, const ClipWrites* writes);

// True when the call may submit on `decision` (ClipStep::submit): a stale marker
// is set aside first (_retire_stale_pending); one that cannot be moved blocks the clip.
bool clear_for_submission(const ClipDecision& decision, const HostedFiles& files, std::string_view fingerprint);

// True when decide_clip, reading only, answers ClipStep::submit: the count
// of the tasks a run buys. Every doubt answers false. Never throws.
bool would_submit_over(const HostedFiles& files, const media::InputIdentity& identity,
                       const std::filesystem::path& target) noexcept;

using media::archive_beside;

// The guarded creating request of a paid submission whose submit marker is
// already on disk, its outcome sorted by media::send_creating. Returns the 2xx
// reply (a JSON object).
// - nothing sent (no connection, a request refused before sending) or a
//   refusal (400-499 but 408): marker removed, the HTTP error passes on;
// - anything that may have reached the service without a readable answer:
//   the marker stays and `lost` is called, inside the handler of the failure,
//   with send_creating's reason and the answer to keep and quote (nullptr
//   when none came). It must throw.
using LostReply = std::function<void(const std::string& reason, const Json* reply)>;
Json send_guarded(http::HttpClient& client, const http::Request& request, const std::filesystem::path& marker,
                  const LostReply& lost);

// The message of the unconfirmed submission `marker` stands for: `lead`, the
// marker named with the way out, and the creating reply (media::unconfirmed_message).
// With a `reply` that named no task, the reply is first kept in the marker
// ("reply", media::kept_reply) so the task can be found on the platform;
// without one, a reply kept there earlier is quoted. A marker that cannot be
// read or written stays as it is.
std::string unconfirmed_marker_message(std::string_view lead, const std::filesystem::path& marker,
                                       const Json* reply = nullptr);

// The reading of a 2xx creating `reply` (media::read_creating_reply) applied
// to a submit marker: the task named (`task_id`) is returned, and the caller
// records it, then removes the marker; a `refusal` the service stated in its
// own documented form removes the marker and raises Refused(*refusal);
// anything else is unconfirmed, whatever the reply holds: the marker stays with
// the reply in it, and Unconfirmed(unconfirmed_marker_message(lead, ...)) is raised.
template <class Refused, class Unconfirmed>
std::string marked_created_task(const std::filesystem::path& marker, const std::string& task_id,
                                const std::optional<std::string>& refusal, std::string_view lead, const Json& reply) {
    switch (media::read_creating_reply(task_id, refusal.has_value())) {
        case media::CreatingReply::task: return task_id;
        case media::CreatingReply::refused: {
            std::error_code ignored;
            std::filesystem::remove(marker, ignored);
            throw Refused(*refusal);
        }
        case media::CreatingReply::unconfirmed: break;
    }
    throw Unconfirmed(unconfirmed_marker_message(lead, marker, &reply));
}

// The submit marker `{"fingerprint", "workflow", "submitted_at"}` (atomic write).
void write_submit_marker(const std::filesystem::path& marker, std::string_view fingerprint, std::string_view workflow);

}  // namespace vantoro::autodl_api
