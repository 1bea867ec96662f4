// The record of a paid video task, kept beside its clip, and what every paid
// video client shares around it.
//
// The record is written before the creating request leaves
// ({"task_id": "", "input_fingerprint": F, "state": "submitting"}), rewritten
// once the service has named the task ({"task_id": T, ..., "state":
// "submitted"}) and, after the download, left in its finished state
// ({"task_id": T, ..., "state": "downloaded", "path": P, "size": N}). A later
// call with the same inputs adopts the finished clip when the file at P is
// complete (its recorded size and a video signature), else resumes the
// recorded task; a submission whose outcome is unknown (lost reply, time-out,
// a reply that names no task) is never sent again by itself: the caller gets
// MediaSubmissionUnconfirmed (unconfirmed_message) and the record stays, with
// the creating reply that named no task kept in it ("reply": a 2xx body, or
// the body of a 408 or 5xx answer).
//
// A record is known by the inputs it was bought for (its input fingerprint
// leaves the service's address out), and a new submission never writes over
// a record that still stands for a paid task (one of other inputs, or a
// submission of other inputs whose outcome is open): that record is first set
// aside into UNCONFIRMED_SUBMITS_FOLDER (set_aside_before_submission).
//
// A record is closed only on proof from the service. A task the service
// reports failed closes it ({"task_id": T, ..., "state": "failed", "error":
// E}): it produced nothing, so it blocks nothing and the next call submits
// anew. Any other answer (an error reply, an unknown code, a lost poll) keeps
// the task: the call fails and the next one asks the same task again. A
// download counts only when its bytes are a video (check_video_file); else
// the file is not kept and the task stays open to be fetched again, free: the
// message names the record and its way out (download_failure).
//
// A finished record goes only once the clip list says the clip is
// "completed" (remove_finished_records, called by the render pass), so a
// process killed anywhere between the download and that list write leaves
// the clip to be adopted, never bought again. A finished record of the same
// inputs whose clip is no longer complete is fetched again from its task (a
// free status query and a new download, never a creating request). Only an
// answer that the task or its result is gone (is_task_gone: the service's own
// answer, never a web page a proxy or a wrong address gives) stops the call
// with MediaPaidClipMissing (paid_clip_gone_message), and only the user
// removing the record buys the clip anew; any other failure of that fetch (a
// passing fault, a refused key, an empty balance, a busy answer, a page that
// is not the service's) fails the attempt as any other clip failure and keeps
// the record for the next run, naming the record and the way out should the
// service no longer hold the task. A task that gives no clip within a call
// (its polling ran out, the service no longer knows it, a status never seen,
// a passing fault that lasted through the call's retries) keeps its record;
// the message that ends the clip names the record, says the next run asks the
// same task free, and gives the way out (task_unresolved_message).
//
// Records are one JSON line (", " and ": ", non-ASCII as \u escapes, no final
// line break), written atomically. They hold no key: a download address is
// stored with the configured key masked, and never used to download again.
#pragma once

#include "app/hashing.h"
#include "app/http/http_client.h"
#include "app/json_type.h"
#include "app/media/creating_reply.h"
#include "app/media/errors.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantoro::media {

// Returns true once the user has stopped the work.
using CancelCheck = std::function<bool()>;

// The state of a task record whose clip has been downloaded.
inline constexpr const char* FINISHED_STATE = "downloaded";
// The state of a record closed because the service reported its task failed.
inline constexpr const char* FAILED_STATE = "failed";

// The task records a clip can have beside it, one suffix per paid video mode
// (the clip's extension replaced by it).
inline constexpr std::array<std::string_view, 8> CLIP_RECORD_SUFFIXES = {
    ".task.json",         ".ark.task.json",        ".runninghub.task.json", ".metaso.task.json",
    ".zzdh.task.json",    ".autodl_api_task.json", ".comfy_task.json",      ".zealman_task.json"};

// The record of the Metaso mode, the one mode whose clips are re-encoded in place.
inline constexpr std::string_view METASO_RECORD_SUFFIX = ".metaso.task.json";

inline constexpr const char* NO_SERVICE_ADDRESS_MESSAGE = "视频服务地址未配置，请在设置中填写接口地址";
inline constexpr const char* UNCONFIRMED_SUBMITS_FOLDER = "_unconfirmed_submits";
// In the name of the file beside a picture that holds the bytes its paid answer gave, kept
// with the submit marker until the picture is saved (picture_submission.h).
inline constexpr std::string_view PICTURE_ANSWER_INFIX = ".images_answer.";
// A download that is not a video: never kept. Every message that ends a clip
// on it names the task record kept and its way out (refetch_failure, download_failure).
inline constexpr const char* NOT_A_VIDEO_MESSAGE = "视频服务返回的下载内容不是视频文件（可能是代理或登录页面），未保存";

// Process-wide seams of the paid video clients (tests and the window's tools).
struct VideoServiceHooks {
    // The HTTP client every request goes through; empty: the libcurl client.
    std::shared_ptr<http::HttpClient> client;
    // When positive, replaces every service request's per-phase time limit.
    std::chrono::milliseconds time_limit{0};
    // Called with the record's path after the "submitting" record is written,
    // just before the creating request is sent.
    std::function<void(const std::filesystem::path&)> before_submit;
};
VideoServiceHooks& video_service_hooks();

http::HttpClient& video_http();
// Timeouts::uniform of `limit`, or of the hooks' override.
http::Timeouts video_timeouts(std::chrono::milliseconds limit);
// A service request: method, address, headers and the per-phase limit of video_timeouts.
http::Request video_request(const char* method, const std::string& url, const http::Headers& headers,
                            std::chrono::milliseconds limit);

// The record beside `target`: the clip's path with its extension replaced by `suffix`.
std::filesystem::path task_record_path(const std::filesystem::path& target, std::string_view suffix);

using hashing::sha256_hex;

// Standard Base64 with padding, no line breaks.
std::string encode_base64(std::string_view bytes);

// The whole file; an unreadable file raises std::filesystem::filesystem_error.
std::string read_file_bytes(const std::filesystem::path& path);

// Removes `path` when it is there; a failure to remove it is passed over.
void remove_quietly(const std::filesystem::path& path);

// `target` with its extension replaced by `suffix` ("a/1.mp4", ".task.json" -> "a/1.task.json").
std::filesystem::path beside(const std::filesystem::path& target, const char* suffix);

// JSON on one line with ", " and ": " and every non-ASCII character as a \u escape.
std::string ascii_json_line(const Json& value);

// The text of a reply value: empty values give "", a text is taken as it is,
// a number in decimal, anything else as one-line JSON.
std::string value_text(const Json* value);
std::string member_text(const Json& object, const char* name);
// A member that is an object; anything else (absent, text, list) gives an empty object.
const Json& object_member(const Json& object, const char* name);

// `task_id` as one percent-encoded path segment ("." encoded too).
std::string path_segment(std::string_view task_id);

// The service root: `base_url` without trailing "/", else the default origin
// (may be empty); none at all: MediaError NO_SERVICE_ADDRESS_MESSAGE.
std::string service_root(const std::string& base_url, const std::string& default_root);

// _json with every quoted key replaced by "***".
Json reply_object(const http::Response& response, const std::string& key);

// True when `head` (the first bytes of a file) starts like an MP4/MOV file
// ("ftyp" at offset 4) or a WebM file (the EBML magic).
bool has_video_signature(std::string_view head);

// True when the file at `file` starts with a video signature. Never throws.
bool is_video_file(const std::filesystem::path& file) noexcept;

// The check of every video download (a FileCheck for _download): refuses a
// file without a video signature with MediaError NOT_A_VIDEO_MESSAGE.
void check_video_file(const std::filesystem::path& file);

// `url` as it may be stored or returned: the configured `key` (and any other
// credential standing in it) masked.
std::string masked_address(const std::string& url, const std::string& key);

// True when `target` is a complete clip: a regular file of `size` bytes (or of
// `rewritten_size` when that is not 0) that starts like an MP4/MOV or WebM
// file. A partial or foreign file never passes. Never throws.
bool clip_file_complete(const std::filesystem::path& target, std::uintmax_t size, std::uintmax_t rewritten_size = 0);

// True when `record` (a task record's content) says its clip was downloaded:
// the "downloaded" state, or a hosted workflow's "downloaded_size".
bool is_finished_record(const Json& record);

// True when `record` was closed because the service reported its task failed
// ("state": "failed"): it stands for nothing paid that could still be delivered.
bool is_failed_record(const Json& record);

// True when the finished `record` holds a complete copy of its clip at `target`.
bool finished_clip_present(const Json& record, const std::filesystem::path& target);

// The finished members a record gains after the download of `target`:
// "state", "path", "size".
void add_finished_state(Json& record, const std::filesystem::path& target);

// Every record beside `target` (CLIP_RECORD_SUFFIXES) that is finished or
// failed: called once the clip list says the clip is "completed". Others stay.
// A hosted mode's submit marker beside the completed clip stands for no open
// submission any more: an obsolete one (is_obsolete_marker) is removed, any
// other is set aside into UNCONFIRMED_SUBMITS_FOLDER, kept for the user; each
// under the clip's lock (a clip a run or window holds keeps its files until
// the next pass). Never throws.
void remove_finished_records(const std::filesystem::path& target) noexcept;

// The clip at `target` is about to be replaced in place by a rewritten copy of
// `size` bytes: the finished record of the mode that rewrote it (`suffix`)
// accepts that size too. Records of other modes stay as they are, so none of
// them takes the rewritten file for its own clip.
void note_clip_rewrite(const std::filesystem::path& target, std::string_view suffix, std::uintmax_t size);

// True when the finished record `suffix` of `target` says the file there is its rewritten copy.
bool clip_was_rewritten(const std::filesystem::path& target, std::string_view suffix);

// True for a file beside a clip that stands for money spent or possibly spent
// on a task that has not delivered its clip: a task record ("*task.json") that
// is not finished, or cannot be read, and a submission marker
// ("*_submit_pending.json") that is not obsolete, and the bytes a paid picture's
// answer gave, kept until the picture is saved (PICTURE_ANSWER_INFIX). A finished record is false:
// it goes with its clip; so is a failed one (its task delivers nothing).
bool is_open_payment_file(const std::filesystem::path& file);

// True when the submit `marker` of a hosted mode
// ("<stem>.autodl_api_submit_pending.json", ".comfy_submit_pending.json",
// ".zealman_submit_pending.json") is obsolete: the task record of its mode
// beside it names a task for the marker's inputs ("fingerprint"), submitted
// or finished, so the submission it stood for was confirmed (a process ended
// between writing that record and removing the marker). A failed record does
// not: a marker beside it is a new submission over the failed task. Every
// doubt (unreadable files, no inputs named) answers false. Never throws.
bool is_obsolete_marker(const std::filesystem::path& marker) noexcept;

// Removes the submit `marker` when it is obsolete (is_obsolete_marker). Called
// under the clip's lock wherever a hosted mode reads its marker. Never throws.
void remove_obsolete_marker(const std::filesystem::path& marker) noexcept;

// The stop of a clip that was paid for and downloaded before, whose file is
// gone (or no longer the downloaded one) and could not be fetched again from
// the recorded task: names the `record` file and the ways to buy the clip
// anew that the window offers (deleting that file, or regenerating step 7).
// `reason` (may be empty) is the failure of the fetch, scrubbed of keys and cut.
std::string paid_clip_gone_message(std::string_view service, const std::filesystem::path& record,
                                   std::string_view reason);

// True when `error`, or an error nested in it, is a passing fault of a
// request that says nothing about the task: no connection, a time limit, a
// broken transfer, a reply that could not be read, a status of 408, 429 or
// 500 and up, or a local file error. A request refused as unsafe is no
// passing fault.
bool is_passing_fault(const std::exception& error) noexcept;

// True when `error`, or an error nested in it, is the service's answer that a
// task or its result is gone: a MediaTaskGone (the task failed, expired or
// finished without a clip), a 404 or 410 at the address of the task's result
// after a fresh status query (fetch_result), or a 404 or 410 of the service's
// own interface in its own form (a JSON object). A web page or any other body
// with a 404 or 410 there is a wrong address or a proxy's or gateway's answer,
// and a refused key, an empty balance, a busy or unknown answer say nothing of
// the task either.
bool is_task_gone(const std::exception& error) noexcept;

// True when `url` lies on the origin (scheme, host and port) of the service
// address `root`; an address without a scheme (relative to the service) does too.
bool on_service_origin(std::string_view root, std::string_view url) noexcept;

// True when `error`, or an error nested in it, is an error status that
// fetch_result marks: 401, 403, 404 or 410.
bool is_result_answer(const std::exception& error) noexcept;

// Runs `fetch`, the download of a task's result from `url`: the address a
// fresh status query of the service at `root` named, or the service's own
// result path. A 401, 403, 404 or 410 answered there (is_result_answer)
// passes on as `Error` (the client's family, same text) with a
// MediaResultError around the failure: a 404 or 410 there says the result is
// gone (is_task_gone), and a refusal on another origin (an expired storage
// link) is not the key's. Anything else passes on as it is.
template <class Error, class Fetch>
decltype(auto) fetch_result(std::string_view root, std::string_view url, Fetch&& fetch) {
    try {
        return std::forward<Fetch>(fetch)();
    } catch (const std::exception& e) {
        if (!is_result_answer(e)) throw;
        const std::string message = e.what();
        try {
            std::throw_with_nested(MediaResultError(message, on_service_origin(root, url)));
        } catch (const MediaResultError&) {
            std::throw_with_nested(Error(message));
        }
    }
}

// Throws `Error(message)` (the caller's error family) with a MediaTaskGone of
// the same text nested in it: the service answered that the task is gone.
template <class Error>
[[noreturn]] void throw_task_gone(const std::string& message) {
    try {
        throw MediaTaskGone(message);
    } catch (const MediaTaskGone&) {
        std::throw_with_nested(Error(message));
    }
}

// What a failed fetch of a paid clip again (see TaskRecord::refetch) means:
// after an answer that the task or its result is gone (is_task_gone), the
// paid-clip stop of paid_clip_gone_message; after any other failure, an
// ordinary failure of this attempt (`kept`) whose `message` quotes the
// service's answer (scrubbed of keys, then cut), says what to fix where the
// answer says so (the service address for a 404 or 410 page that is not the
// service's; the balance or the key where an error code or message names it,
// never a member's name; the key for a 401 or 403 of the service's origin,
// not of a storage link on another), that the record stays and the next run
// fetches the clip again, free, and the way out: if the service no longer
// holds the task, deleting the record lets the next run buy a new one, charged.
struct RefetchFailure {
    bool kept = false;
    std::string message;
};
RefetchFailure refetch_failure(std::string_view service, const std::filesystem::path& record,
                               std::string_view task_id, const std::exception& error);

// What a failed first download of the clip of a delivered task means (see
// TaskRecord::download; the hosted modes through throw_download_failure): an
// ordinary failure of this attempt that keeps the record as it is. Its message
// quotes the answer (scrubbed of keys, then cut), says what to fix where the
// answer says so, by the rule of refetch_failure, and that the record stays,
// the next run fetches the clip from the same task, free, and the way out: if
// the service no longer holds the task, deleting the record buys a new one, charged.
std::string download_failure(std::string_view service, const std::filesystem::path& record,
                             std::string_view task_id, const std::exception& error);

// In a handler of `error`: the failed first download as the caller's error
// family `Error` (download_failure), `error` nested.
template <class Error>
[[noreturn]] void throw_download_failure(std::string_view service, const std::filesystem::path& record,
                                         std::string_view task_id, const std::exception& error) {
    std::throw_with_nested(Error(download_failure(service, record, task_id, error)));
}

// What a message that ends a clip says the user is to fix.
enum class NamedFix { none, address, balance, key };

// True when `message` is one that keeps a paid clip's record for a fetch from
// its task (refetch_failure, download_failure): it names the fix its answer
// states, decided on the answer itself, and nothing else in it counts.
bool is_kept_record_message(std::string_view message);

// What `message` (an error that ended a clip) names to fix, by one rule with
// the messages that keep a record: in such a message, the fix it names (the
// service address, the balance or the key; none when it names none); in any
// other, what the text states (never a member's name of JSON quoted in it):
// the balance for a 402 or words of an empty balance or quota, the key for a
// 401 or 403 or words of a refused key. A status counts only as a number of
// its own (not inside a task number or a file name).
NamedFix fix_named_in(std::string_view message);

// True when `text` holds `number` as a number of its own: not inside a longer
// number, a word, a task number or a file name.
bool holds_number(std::string_view text, std::string_view number);

// In a handler of `error`: the failed fetch again as the caller's error family,
// `Error` when the record is kept, else the paid-clip stop `Stop`; `error` nested.
template <class Error, class Stop>
[[noreturn]] void throw_refetch_failure(std::string_view service, const std::filesystem::path& record,
                                        std::string_view task_id, const std::exception& error) {
    const RefetchFailure failure = refetch_failure(service, record, task_id, error);
    if (failure.kept) std::throw_with_nested(Error(failure.message));
    std::throw_with_nested(Stop(failure.message));
}

// `fetch()` again for a clip that was paid for and downloaded before: its answer, or its failure
// again by throw_refetch_failure<Error, Stop>; a failure of a `PassedOn` type (the user's stop, a
// task still running) goes on as it is.
template <class Error, class Stop, class... PassedOn, class Fetch>
auto refetch_paid_clip(std::string_view service, const std::filesystem::path& record, std::string_view task_id,
                       Fetch&& fetch) -> decltype(fetch()) {
    try {
        return fetch();
    } catch (const std::exception& e) {
        if ((... || (dynamic_cast<const PassedOn*>(&e) != nullptr))) throw;
        throw_refetch_failure<Error, Stop>(service, record, task_id, e);
    }
}

// A creating reply that named no task, as the record or submit marker of its
// unconfirmed submission keeps it ("reply"): one JSON line scrubbed of keys
// whole, then cut to 2000 characters.
std::string kept_reply(const Json& reply);

// A reply `body` that is not JSON (a web page, a body with a raw NUL) as it is
// kept and quoted with kept_reply: the body itself as one JSON text, read by
// redaction::service_text (valid UTF-8, no piece of `keys` or a remembered key
// hidden by a byte around it).
Json unparsed_reply(std::string_view body, const std::vector<std::string>& keys = {});

// Any reply `body` as it is kept and quoted with kept_reply: the JSON it holds
// (redaction::service_json), else unparsed_reply (an error status's page, a
// body that is not text).
Json body_reply(std::string_view body, const std::vector<std::string>& keys = {});

// The message of a paid submission whose outcome is open: `lead` says what
// happened; then the `file` that blocks the clip (its task record or submit
// marker), the creating reply when one came (`reply`, scrubbed of keys and
// cut), and the way out: after checking the platform, deleting that file lets
// the next run submit again, which may be charged again.
std::string unconfirmed_message(std::string_view lead, const std::filesystem::path& file, std::string_view reply);

// The file an unconfirmed_message names (its task record or submit marker, as
// named there); "" for any other message.
std::string unconfirmed_file_named_in(std::string_view message);

// The creating reply kept in the record or marker `file` ("reply"); "" when
// there is none or the file cannot be read. Never throws.
std::string stored_reply(const std::filesystem::path& file) noexcept;

// The message that ends a clip whose recorded task gave no clip in this call
// (its polling ran out, or the service's answer about it ended the wait):
// `lead` says what happened; then the task `record` file and the task number,
// what the service last answered (`answer`, scrubbed of keys and cut short),
// and that deleting the record lets the next run buy a new task. The record
// stays: the next run asks the same task again.
std::string task_unresolved_message(std::string_view lead, const std::filesystem::path& record,
                                    std::string_view task_id, std::string_view answer);

// What a status `reply` says of its task for task_unresolved_message: its
// status word (`status`), or the reply as one line when it names none.
std::string status_answer(const std::string& status, const Json& reply);

// What the service answered in a failed request for task_unresolved_message:
// the status and body of an error status (the error's own or one nested in
// it), else the error's text.
std::string failure_answer(const std::exception& error);

// In a handler of `error`, the failed status read (or first download) of the
// recorded `task_id`, not yet delivered, whatever the failure (a passing fault
// that lasted through the call's retries, an answer that the task is
// unknown): ends the call as the caller's error family `Error` with
// task_unresolved_message (`lead`, the `record` file, the task, what the
// service answered: failure_answer), `error` nested. The record stays.
template <class Error>
[[noreturn]] void throw_unresolved(std::string_view lead, const std::filesystem::path& record,
                                   std::string_view task_id, const std::exception& error) {
    std::throw_with_nested(Error(task_unresolved_message(lead, record, task_id, failure_answer(error))));
}

// True when the stored `record` (a task record of any mode) still stands for
// a paid task: it names one ("task_id" or "prompt_id") that the service did
// not report failed, its submission's outcome is open ("state":
// "submitting"), or it holds an answer whose thing bought is not saved yet
// ("state": "answered", a picture's submit marker). A failed task delivers
// nothing; a record naming no task stands for nothing bought.
bool stands_for_paid_task(const Json& record);

// Called right before a new submission of the clip writes its record or
// submit marker (a new paid task for other inputs, or a first one): the
// record at `record` that still stands for a paid task (stands_for_paid_task)
// or cannot be read is set aside into UNCONFIRMED_SUBMITS_FOLDER beside it,
// kept for the user, never overwritten, so the id of no paid task is lost. A
// failed record or one that names no task is left to be replaced. A record
// that cannot be set aside raises the file error: nothing is sent then.
void set_aside_before_submission(const std::filesystem::path& record);

// What one call reads from the record and does with it.
class TaskRecord {
public:
    // `service` names the service in messages ("MiniMax H3", ...).
    TaskRecord(std::filesystem::path path, std::string service, std::string fingerprint);

    const std::filesystem::path& path() const { return path_; }
    const std::string& fingerprint() const { return fingerprint_; }

    // The task id to resume, or "" when a new task is to be submitted (no
    // record, other inputs, or a failed task). Throws MediaSubmissionUnconfirmed
    // for an unconfirmed submission of these inputs, MediaPaidClipMissing for a
    // finished record of these inputs (call adopt, then paid_task, first),
    // std::invalid_argument (Chinese) for a record that is not a JSON object.
    std::string resume_or_submit() const;

    // The task of a finished record of these inputs that adopt did not take
    // (its clip is missing or incomplete): to be fetched again with refetch.
    // Nothing for any other record. Throws like resume_or_submit.
    std::optional<std::string> paid_task() const;

    // Fetches the clip of the paid `task_id` again: `fetch` asks the service
    // for the task (free) and downloads its clip (with check_video_file),
    // then writes the finished record. The record stays as it was on any
    // failure (refetch_failure): an answer that the task or its result is
    // gone stops the call with MediaPaidClipMissing saying what was tried; any
    // other failure fails this attempt with a MediaError saying the next run
    // fetches the clip again, and how to buy it anew should the task be gone.
    Json refetch(const std::string& task_id, const std::function<Json()>& fetch) const;

    // The first download of the clip of the delivered `task_id` (a fetch
    // again goes through refetch): `fetch` downloads it (with
    // check_video_file) and writes the finished record. Any failure but a stop
    // keeps the record as it is and fails this attempt with a MediaError of
    // download_failure, naming the record and its way out.
    Json download(const std::string& task_id, const std::function<Json()>& fetch) const;

    // Ends the call on the recorded `task_id` with a MediaError of
    // task_unresolved_message; the record stays.
    [[noreturn]] void unresolved(std::string_view lead, const std::string& task_id, const std::string& answer) const;
    // One status read of the recorded `task_id`. Any failure (a passing fault,
    // an answer that the task is unknown) ends the call like unresolved, with
    // `lead` and what the service said (throw_unresolved), the failure nested:
    // the dispatcher repeats a call ended by a passing fault, and the record stays.
    Json read_status(std::string_view lead, const std::string& task_id, const std::function<Json()>& read) const;

    // Writes the "submitting" record, after setting aside a record there that
    // still stands for a paid task (set_aside_before_submission), and runs
    // the hook. Call right before sending.
    void mark_submitting() const;
    void mark_submitted(const std::string& task_id) const;
    // Closes the record: the service reported the task failed for `reason`
    // (stored scrubbed of keys and cut short).
    void mark_failed(const std::string& task_id, const std::string& reason) const;
    // The finished state after the download of `target` from `url` (stored
    // as given: pass it through masked_address).
    void mark_downloaded(const std::string& task_id, const std::filesystem::path& target,
                         const std::string& url = {}) const;
    // A finished record of these inputs whose clip at `target` is complete:
    // its task id and download address ("url", may be empty). Nothing else
    // (no record, another state, other inputs, a missing or partial file).
    std::optional<std::pair<std::string, std::string>> adopt(const std::filesystem::path& target) const;
    // True when a call with these inputs would send a creating request (a
    // paid task): no record, one of other inputs, or a failed task. A record
    // of these inputs that names a live task (finished or not) or whose
    // submission is unconfirmed costs nothing more. Reads only; never throws
    // (an unreadable record refuses to submit, so it costs nothing either).
    bool would_submit() const noexcept;
    void remove() const noexcept;

    // Sends the creating `request` under this record by the one rule of every
    // paid creating request (clips and pictures alike): writes "submitting"
    // (mark_submitting), sends it through `client` (send_creating, its answer
    // read with `keys`) and sorts the outcome. Nothing sent: the record goes and
    // the error passes on. Refused (a 4xx but 408): the record goes and the
    // exchange is returned for the caller to word the refusal. Every outcome
    // that may have created a task (sent and unanswered, a 3xx, 408, 5xx or
    // another status, a 2xx that is no JSON object): unconfirmed with
    // send_creating's reason, the answer kept in the record and quoted; nothing
    // is sent again by itself. Answered (a 2xx object): returned, the record
    // left "submitting" for the caller's reading of what the reply names.
    CreatingExchange submit(http::HttpClient& client, http::Request request, const std::vector<std::string>& keys) const;

    // MediaSubmissionUnconfirmed with the reason (unconfirmed_message); the
    // record stays. A creating `reply` that named no task is kept in the
    // record and quoted; without one, a reply kept earlier is quoted.
    [[noreturn]] void unconfirmed(const std::string& reason, const Json* reply = nullptr) const;

private:
    void write(const std::string& task_id, const char* state) const;
    // The record's content; nothing when there is no file. Throws like resume_or_submit.
    std::optional<Json> read() const;

    std::filesystem::path path_;
    std::string service_;
    std::string fingerprint_;
};

// Sends the creating request under the record's rules: writes "submitting",
// sends it and sorts the outcome by send_creating (creating_reply.h). Nothing
// sent (no connection, a proxy that refused its tunnel, a request refused
// before sending): the record is removed and the error passes on; a refusal
// (4xx but 408): record removed, _json's error; every outcome that may have
// created a task: unconfirmed with send_creating's reason, the answer kept in
// the record and quoted (a clip's `stop` asked meanwhile ends the exchange so).
// Returns the 2xx reply object (the caller checks refusals and the task id).
Json submit_create(const TaskRecord& record, http::Request request, const std::string& key, const CancelCheck& stop);

// Moves `file` into `<its folder>/<folder>/<name without .json>.<UTC stamp>.json`
// and returns the new path; a failed move throws std::filesystem::filesystem_error.
std::filesystem::path archive_beside(const std::filesystem::path& file, std::string_view folder);

}  // namespace vantoro::media
