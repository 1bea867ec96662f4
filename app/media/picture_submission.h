// The submit marker of a paid picture's creating request, for every picture
// service that buys one (the apiz task gateway, the images endpoint).
//
// A purchase moves sent → answered → fetched → saved, and its marker goes only
// once the picture is saved in place. The marker is written before the request
// leaves, holding the fingerprint of the picture's inputs ({"task_id": "",
// "input_fingerprint": F, "state": "submitting"}, the form of a clip's task
// record), so a request whose answer never came (a time-out, a stop, the
// program's end while it waited), or whose answer proves nothing (a 5xx, a
// 408, a 2xx that names no picture or task), leaves its trace: the next call
// for the same picture is told that the last submission is unconfirmed, naming
// the file and its way out, and buys nothing by itself. A request that
// provably bought nothing (never sent, or refused) takes its marker away again.
//
// The service's answer then stays with the marker until the picture is saved:
// the apiz gateway's task id (its sidecar), or the images endpoint's picture
// address ({..., "state": "answered", "url": U}, the configured key masked) or
// the picture's bytes, written first to a file beside the marker ({...,
// "state": "answered", "file": name}). A call that finds an answered marker of
// its inputs fetches that answer, free, with no creating request.
#pragma once

#include "app/media/creating_reply.h"
#include "app/media/image_request.h"
#include "app/media/task_record.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::media {

// Throws MediaSubmissionUnconfirmed ("上次提交尚未确认", naming the file) when
// `submission`'s file holds a submission of the same inputs whose outcome is
// open. Anything else there (no file, a task id, an answer, other inputs, a
// file that is not a record) lets the call go on: a marker of other inputs is
// set aside when the next one is written.
void refuse_open_picture_submission(const TaskRecord& submission);

// Sends a picture's creating `request` (with the call's stop) under its submit
// marker `submission`, by the rule of every paid creating request
// (TaskRecord::submit):
// - nothing sent (no connection, a stop before a byte left, the purchases
//   ended): the marker goes, the error passes on;
// - refused (a 4xx but 408): the marker goes, the service's error (_json) is raised;
// - anything that may have bought the picture (sent and unanswered, a 3xx, a
//   408, a 5xx, a 2xx that is no JSON object): MediaSubmissionUnconfirmed
//   naming the marker, which stays with the answer; nothing is sent again;
// - answered (a 2xx object): returned, the marker kept for the caller's
//   reading of the reply (read_picture_reply, record_created_task).
CreatingExchange send_picture_creating(const TaskRecord& submission, const ImageRequestOptions& options,
                                       http::Request request, const std::vector<std::string>& keys);

// The reading of a picture's 2xx creating `reply` (read_creating_reply):
// `named` says whether it names the picture. Named: nothing happens. A stated
// refusal (a "code" that is neither empty nor a success word): the marker
// goes and MediaError `refusal` is raised. Anything else: unconfirmed with
// `reason`, the reply kept in the marker and quoted.
void read_picture_reply(const TaskRecord& submission, bool named, const Json& reply, const std::string& refusal,
                        const std::string& reason);

// The images endpoint's submit marker beside `target`: "<stem>.images_submit_pending.json".
std::filesystem::path images_submission_path(const std::filesystem::path& target);

// The answer of a picture's creating request, kept with its marker until the
// picture is saved: its address, or the file beside the marker that holds its bytes.
struct PictureAnswer {
    std::string url;
    std::filesystem::path file;
};

// The file beside `target` that holds the bytes of an answer of the inputs
// `fingerprint`: "<stem>.images_answer.<12 hex of it>.bin".
std::filesystem::path picture_answer_file(const std::filesystem::path& target, std::string_view fingerprint);

// Rewrites the marker as answered, holding `answer` (an address with `key` masked).
void keep_picture_answer(const TaskRecord& submission, const PictureAnswer& answer, const std::string& key);

// The answer the marker holds for these inputs; nothing when it holds none
// (no marker, another state, other inputs, a file that is not a record).
std::optional<PictureAnswer> kept_picture_answer(const TaskRecord& submission);

// Saves the picture of `answer` at `target` and then lets the marker go (and
// the file of the bytes): the address downloaded (a whole image, through
// `options`' client), or the kept bytes written. A stop passes on as the run's
// cancellation, the marker kept. Any other failure keeps the marker with its
// answer and raises MediaError of kept_picture_failure (the failure nested).
// `root` is the service's address (an error status at the picture's address on
// it or elsewhere is read as the answer about the picture).
void save_kept_picture(const TaskRecord& submission, const PictureAnswer& answer, const std::filesystem::path& target,
                       const ImageRequestOptions& options, std::string_view root);

// What a failed fetch of an answered picture means, in one message naming the
// `marker` and what to do: after an answer that the picture is gone from its
// address (is_task_gone: a 404 or 410 there, or kept bytes that are lost),
// that it is not bought again by itself and deleting the marker buys it anew,
// charged; after any other failure, that the marker stays, the next generation
// fetches the same picture again, free, and the same way out should the address
// no longer serve it. Either quotes the answer (scrubbed of keys, then cut).
std::string kept_picture_failure(std::string_view service, const std::filesystem::path& marker,
                                 const std::exception& error);

}  // namespace vantoro::media
