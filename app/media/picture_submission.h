// The submit marker of a paid picture's creating request, for every picture
// service that buys one (the apiz task gateway, the images endpoint).
//
// The marker is written before the request leaves, holding the fingerprint of
// the picture's inputs ({"task_id": "", "input_fingerprint": F, "state":
// "submitting"}, the form of a clip's task record), so a request whose answer
// never came (a time-out, a stop, the program's end while it waited) leaves
// its trace: the next call for the same picture is told that the last
// submission is unconfirmed, naming the file and its way out, and buys nothing
// by itself. A request that provably bought nothing (never sent, refused, or
// answered by the service) takes its marker away again.
#pragma once

#include "app/media/creating_reply.h"
#include "app/media/image_request.h"
#include "app/media/task_record.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::media {

// Throws MediaSubmissionUnconfirmed ("上次提交尚未确认", naming the file) when
// `submission`'s file holds a submission of the same inputs whose outcome is
// open. Anything else there (no file, a task id, other inputs, a file that is
// not a record) lets the call go on: a marker of other inputs is set aside when
// the next one is written.
void refuse_open_picture_submission(const TaskRecord& submission);

// Sends a picture's creating `request` (with the call's stop) under its submit
// marker `submission`, written right before it leaves:
// - nothing sent (no connection, a stop before a byte left, the purchases
//   ended): the marker goes, the error passes on;
// - refused (a 4xx but 408): the marker goes, the service's error (_json) is raised;
// - sent and unanswered (a time-out, a stop while it waited, a broken
//   exchange): MediaSubmissionUnconfirmed naming the marker, which stays;
// - answered with another status or a body that is no JSON object (the
//   service's own answer to an attempt): the marker goes, the exchange is
//   returned for the caller to word;
// - answered (a 2xx object): returned, the marker kept for the caller to
//   replace with the task (or remove).
CreatingExchange send_picture_creating(const TaskRecord& submission, const ImageRequestOptions& options,
                                       http::Request request, const std::vector<std::string>& keys);

// The images endpoint's submit marker beside `target`: "<stem>.images_submit_pending.json".
std::filesystem::path images_submission_path(const std::filesystem::path& target);

}  // namespace vantoro::media
