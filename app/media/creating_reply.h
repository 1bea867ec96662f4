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

#include "app/http/awaited_answers.h"
#include "app/http/http_client.h"
#include "app/json_type.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::media {

class TaskRecord;

enum class CreatingReply { task, refused, unconfirmed };

// True when `code` (a reply's "code" member, nullptr when absent) states a
// refusal: it is not empty (absent, null, false, 0, "", [], {}) and not a
// success word (200, true, or the text "0", "200", "ok", "success",
// "succeed", "succeeded", "成功" in any case, spaces around ignored).
bool refusing_code(const Json* code);

// The reading of a 2xx creating reply that names `task_id` (may be empty)
// and states a refusal or not. The reading settles the reply for every live
// PaidTaskTally of the calling thread.
CreatingReply read_creating_reply(std::string_view task_id, bool refused);

// Counts, while it lives, the creating requests of the calling thread that may
// have made a paid task, as send_creating sorts their exchanges and
// read_creating_reply reads their 2xx replies: a reply naming a task made one;
// a request sent and left unanswered (a time-out, a broken exchange), answered
// with a 5xx, 3xx, 408 or another status, or with a 2xx that names no task
// and states no refusal may have made one (so may a 2xx reply its client never
// read); a request that never reached the service, or that the service
// refused (a 4xx but 408, a 2xx stating a refusal in its documented form),
// made none. Tallies of one thread nest; each counts what its thread sends
// during its life.
class PaidTaskTally {
public:
    PaidTaskTally() noexcept;
    ~PaidTaskTally();
    PaidTaskTally(const PaidTaskTally&) = delete;
    PaidTaskTally& operator=(const PaidTaskTally&) = delete;
    // The tasks the service named.
    int made() const noexcept { return made_; }
    // The tasks there may be: those named and those that may exist.
    int at_most() const noexcept { return made_ + maybe_ + unread_; }

private:
    friend void note_creating_exchange(bool answered, bool may_have_made) noexcept;
    friend CreatingReply read_creating_reply(std::string_view task_id, bool refused);
    PaidTaskTally* outer_;
    int made_ = 0;
    int maybe_ = 0;
    int unread_ = 0;  // 2xx replies not read yet
};

// For send_creating: an exchange ended with a 2xx reply for its client to read
// (`answered`), or else with one that `may_have_made` a task or not.
void note_creating_exchange(bool answered, bool may_have_made) noexcept;

// The reading applied to a task record: the task named is recorded
// ("submitted") and returned; a stated refusal removes the record and raises
// MediaError with `refusal`; anything else raises MediaSubmissionUnconfirmed
// with `unconfirmed_reason`, the record kept as "submitting" with the
// creating `reply` in it.
std::string record_created_task(const TaskRecord& record, const std::string& task_id,
                                const std::optional<std::string>& refusal, const std::string& unconfirmed_reason,
                                const Json& reply);

// How a creating exchange (a request that creates a paid task) ended, sorted
// by one rule for every paid client: the cloud modes (submit_create), AutoDL's
// hosted workflows, ComfyUI on an instance and a Zealman panel
// (autodl_api::send_guarded), the apiz image gateway and the images endpoint.
struct CreatingExchange {
    enum class Outcome {
        answered,     // a 2xx JSON object: `reply`, for the mode's own reader of the task it names
        not_sent,     // nothing reached the service (no connection, a proxy that refused its
                      // tunnel, a request refused before sending, a body that did not all
                      // leave in time, a stop before the body's last byte left: then the
                      // run's cancellation is the error)
        refused,      // a 4xx other than 408: the service refused it; `response` holds it
        unconfirmed,  // the service may hold a task: sent and unanswered (a time-out, a broken
                      // exchange), a 3xx, a 408, a 5xx or another status, a 2xx that is no JSON object
    };
    Outcome outcome = Outcome::unconfirmed;
    http::Response response;   // the service's answer (status 0 when none came)
    Json reply;                // answered: the 2xx body
    // unconfirmed: why, in Chinese ("HTTP 503", "等待响应超时：…"; a 3xx names where
    // the service points and says to check the service address in the settings)
    std::string reason;
    std::optional<Json> kept;  // unconfirmed: the answer to keep and quote; none when none (or nothing) came
    std::exception_ptr error;  // all but answered: the failure (the HTTP layer's, or the answer's)

    // Throws `error` (for nesting in the caller's own error).
    [[noreturn]] void rethrow() const;
};

// Sends `request` as one that creates a task (http::Request::creates_task: it
// reaches the wire once and a redirect is not followed) and sorts the outcome.
// The whole exchange is bounded (creating_exchange_limit with its upload,
// unless the request sets a bound of its own), so an answer that trickles ends
// like one that never comes: unconfirmed, the service may hold a task; but a
// body that did not all leave within the bound is not sent. The request's
// `stop` (the clip's stop, or a http::ScopedStop of the thread) that comes
// before its body's last byte left ends it within a quarter of a second as not
// sent, with the run's cancellation as its error; one that comes after waits
// for the answer (up to http::AWAITED_ANSWER_BOUND), which is then sorted as if
// no stop had come, and an answer that does not come in that time, or that the
// window stopped waiting for (http::stop_awaiting), is unconfirmed. Every text
// taken from the answer is read by redaction::service_text with `keys` and
// every credential header value of the request, and scrubbed of them. Never
// throws for the exchange itself; refuses to start one while a purchase gate of
// the calling thread is closed (PurchaseGate, end_purchases): the exchange is
// then not sent, with the run's cancellation as its error, so the caller drops
// its record or submit marker as for any request that never left and the clip
// stays free for its next run.
CreatingExchange send_creating(http::HttpClient& client, http::Request request,
                               const std::vector<std::string>& keys = {});

// The bound of a whole creating exchange: the sum of its phases' limits
// (connecting, sending, waiting for the answer) and its upload of
// `upload_bytes` at http::UPLOAD_MIN_BYTES_PER_SECOND, as http::exchange_limit
// gives it, so one that takes each of them once still ends by itself, one
// whose every byte resets a phase ends too, and a large body on a slow uplink
// is given its time.
std::chrono::milliseconds creating_exchange_limit(const http::Timeouts& timeouts, std::uint64_t upload_bytes = 0);

// While it lives, no request that creates a paid task starts on the calling
// thread once `closed` says true (the window that made the work was closed over
// it): send_creating refuses it before anything is sent, with the run's
// cancellation (vantoro::Cancelled), which every client passes on
// without trying again. An exchange already under way is not touched. Gates of
// one thread nest; any closed one refuses.
class PurchaseGate {
public:
    explicit PurchaseGate(std::function<bool()> closed);
    ~PurchaseGate();
    PurchaseGate(const PurchaseGate&) = delete;
    PurchaseGate& operator=(const PurchaseGate&) = delete;

    // True when a gate of the calling thread is closed, or the purchases of the whole process
    // ended (end_purchases).
    static bool closed_here();

private:
    std::function<bool()> closed_;
    PurchaseGate* outer_;
};

// From now on no request that creates a paid task starts in this process, on any thread, as
// if every thread's gate were closed: the program is ending (its last window closed, or the
// session ends), and a run or a worker still going in the bounds of the end buys nothing more.
// For good; an exchange already under way is not touched.
void end_purchases() noexcept;

// The reason of a 3xx answer to `response`'s request: its status, the address
// its Location header points to (as describe_url gives it, scrubbed of
// `keys`), and the advice to check the service address in the settings.
std::string redirect_reason(const http::Response& response, const std::vector<std::string>& keys = {});

}  // namespace vantoro::media
