// How every paid video client reads the 2xx reply of its creating request.
//
// A reply that names a task is that task, whatever else it holds (a code in
// any spelling, a message): the task is recorded and polled. A reply that
// names none is a refusal only when the service states one in its own
// documented form: a "code" that is neither empty nor a success word, or
// ComfyUI's rejection of a workflow (its nodes' errors, its error object).
// Everything else is unconfirmed, whatever it holds (an empty object, a success
// code without a task, a gateway's "error" text that gave up waiting, an
// array, a body that is not JSON): a task may exist, so the submission is kept
// as it stands, with the reply, and never sent again by itself. The cloud
// modes apply the reading to their task record (record_created_task), the
// hosted ones to their submit marker (autodl_api::marked_created_task).
#pragma once

#include "app/json_type.h"

#include <optional>
#include <string>
#include <string_view>

namespace vantoro::media {

class TaskRecord;

enum class CreatingReply { task, refused, unconfirmed };

// True when `code` (a reply's "code" member, nullptr when absent) states a
// refusal: it is not empty (absent, null, false, 0, "", [], {}) and not a
// success word (200, true, or the text "0", "200", "ok", "success",
// "succeed", "succeeded", "成功" in any case, spaces around ignored).
bool refusing_code(const Json* code);

// The reading of a 2xx creating reply that names `task_id` (may be empty)
// and states a refusal or not.
CreatingReply read_creating_reply(std::string_view task_id, bool refused);

// The reading applied to a task record: the task named is recorded
// ("submitted") and returned; a stated refusal removes the record and raises
// MediaError with `refusal`; anything else raises MediaSubmissionUnconfirmed
// with `unconfirmed_reason`, the record kept as "submitting" with the
// creating `reply` in it.
std::string record_created_task(const TaskRecord& record, const std::string& task_id,
                                const std::optional<std::string>& refusal, const std::string& unconfirmed_reason,
                                const Json& reply);

}  // namespace vantoro::media
