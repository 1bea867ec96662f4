#include "app/media/creating_reply.h"

#include "app/json.h"
#include "app/media/errors.h"
#include "app/redaction.h"
#include "app/media/task_record.h"
#include "app/cancellation.h"
#include "app/text.h"
#include "app/values.h"

#include <array>
#include <atomic>

namespace vantoro::media {

bool refusing_code(const Json* code) {
    if (values::is_empty(code)) return false;
    if (code->is_boolean()) return !code->get<bool>();
    if (code->is_number()) return code->get<double>() != 200.0;
    if (!code->is_string()) return true;
    static constexpr std::array<std::string_view, 7> SUCCESS = {"0",       "200",       "ok",  "success",
                                                                "succeed", "succeeded", "成功"};
    const std::string word = text::ascii_lower(text::trim(code->get_ref<const std::string&>()));
    for (const std::string_view s : SUCCESS)
        if (word == s) return false;
    return true;
}

namespace {
thread_local PaidTaskTally* innermost_tally = nullptr;
}  // namespace

PaidTaskTally::PaidTaskTally() noexcept : outer_(innermost_tally) { innermost_tally = this; }

PaidTaskTally::~PaidTaskTally() { innermost_tally = outer_; }

void note_creating_exchange(bool answered, bool may_have_made) noexcept {
    for (PaidTaskTally* tally = innermost_tally; tally != nullptr; tally = tally->outer_) {
        if (answered) ++tally->unread_;
        else if (may_have_made) ++tally->maybe_;
    }
}

CreatingReply read_creating_reply(std::string_view task_id, bool refused) {
    const CreatingReply reading =
        !task_id.empty() ? CreatingReply::task : refused ? CreatingReply::refused : CreatingReply::unconfirmed;
    for (PaidTaskTally* tally = innermost_tally; tally != nullptr; tally = tally->outer_) {
        if (tally->unread_ <= 0) continue;  // a reply sent before the tally began
        --tally->unread_;
        if (reading == CreatingReply::task) ++tally->made_;
        else if (reading == CreatingReply::unconfirmed) ++tally->maybe_;
    }
    return reading;
}

std::string record_created_task(const TaskRecord& record, const std::string& task_id,
                                const std::optional<std::string>& refusal, const std::string& unconfirmed_reason,
                                const Json& reply) {
    switch (read_creating_reply(task_id, refusal.has_value())) {
        case CreatingReply::task: record.mark_submitted(task_id); return task_id;
        case CreatingReply::refused: record.remove(); throw MediaError(*refusal);
        case CreatingReply::unconfirmed: break;
    }
    record.unconfirmed(unconfirmed_reason, &reply);
}

void CreatingExchange::rethrow() const {
    if (error) std::rethrow_exception(error);
    throw MediaError(reason);
}

std::string redirect_reason(const http::Response& response, const std::vector<std::string>& keys) {
    const std::string lead = "HTTP " + std::to_string(response.status) + "：";
    const std::string advice = "，请在设置中检查服务地址是否填写正确";
    const std::optional<std::string> location = response.header("Location");
    const std::string target =
        location && !text::trim(*location).empty() ? http::resolve_url(response.address, text::trim(*location)) : "";
    if (target.empty()) return lead + "服务要求把请求转到其他地址，但没有给出可用的地址" + advice;
    return lead + "服务把请求转到了 " + redaction::redact(http::describe_url(target), keys) + "（服务地址可能已变更）" +
           advice;
}

namespace {

// The answer kept with an open submission and quoted; none for an empty one.
std::optional<Json> kept_answer(const Json& reply) {
    if (reply.is_string() && text::trim(reply.get_ref<const std::string&>()).empty()) return std::nullopt;
    return reply;
}

}  // namespace

std::chrono::milliseconds creating_exchange_limit(const http::Timeouts& timeouts, std::uint64_t upload_bytes) {
    return http::exchange_limit(timeouts, upload_bytes);
}

namespace {
thread_local PurchaseGate* innermost_gate = nullptr;
std::atomic<bool> purchases_over{false};
}  // namespace

PurchaseGate::PurchaseGate(std::function<bool()> closed) : closed_(std::move(closed)), outer_(innermost_gate) {
    innermost_gate = this;
}

PurchaseGate::~PurchaseGate() { innermost_gate = outer_; }

bool PurchaseGate::closed_here() {
    if (purchases_over.load()) return true;
    for (const PurchaseGate* gate = innermost_gate; gate != nullptr; gate = gate->outer_)
        if (gate->closed_ && gate->closed_()) return true;
    return false;
}

void end_purchases() noexcept { purchases_over.store(true); }

CreatingExchange send_creating(http::HttpClient& client, http::Request request, const std::vector<std::string>& given) {
    using Outcome = CreatingExchange::Outcome;
    CreatingExchange x;
    if (PurchaseGate::closed_here()) {
        // Nothing is sent: as for a request that never left, the caller's record goes.
        x.outcome = Outcome::not_sent;
        x.error = std::make_exception_ptr(Cancelled());
        x.reason = "窗口已关闭，不再新建付费任务";
        return x;
    }
    request.creates_task = true;
    if (request.timeouts.total.count() <= 0)
        request.timeouts.total = creating_exchange_limit(request.timeouts, http::upload_size(request));
    // The answer is read and scrubbed with the caller's keys and every
    // credential the request itself carries in a header.
    std::vector<std::string> keys = given;
    for (const auto& [name, value] : request.headers) {
        if (http::is_credential_header(name) && !value.empty()) keys.push_back(value);
    }
    const auto failed = [&](Outcome outcome, const char* lead, const std::exception& e, const char* hint = "") {
        x.outcome = outcome;
        x.error = std::current_exception();
        x.reason = std::string(lead) + redaction::redact(e.what(), keys) + hint;
        note_creating_exchange(false, outcome == Outcome::unconfirmed);
        return x;
    };
    try {
        x.response = client.send(request);
    } catch (const http::HttpUnsafeRequest& e) {
        return failed(Outcome::not_sent, "", e);
    } catch (const http::HttpNotConnected& e) {
        return failed(Outcome::not_sent, "", e);
    } catch (const http::HttpCancelledUnsent&) {
        // Stopped before its body's last byte left (still connecting, a TLS handshake or a
        // proxy's tunnel under way, or the body still going out): a request that did not all
        // leave creates nothing, and the stop is the run's cancellation.
        x.outcome = Outcome::not_sent;
        x.error = std::make_exception_ptr(Cancelled());
        x.reason = "已停止：请求尚未发出，不会扣费";
        note_creating_exchange(false, false);
        return x;
    } catch (const http::HttpRequestUnsent& e) {
        // Its body did not all leave in time: nothing was bought, and the next call buys normally.
        return failed(Outcome::not_sent, "", e, "；参考图较大或网络不稳时容易如此");
    } catch (const http::HttpCancelled& e) {
        return failed(Outcome::unconfirmed, "已停止等待回复：", e);
    } catch (const http::HttpWriteTimeout& e) {
        return failed(Outcome::unconfirmed, "", e, "；参考图较大或网络不稳时容易如此");
    } catch (const http::HttpTimeout& e) {
        return failed(Outcome::unconfirmed, "", e);
    } catch (const http::HttpError& e) {
        return failed(Outcome::unconfirmed, "连接中断：", e);
    }
    const http::Response& response = x.response;
    const int status = response.status;
    const std::string said = "（HTTP " + std::to_string(status) + "）";
    if (status < 200 || status >= 300) {
        x.error = std::make_exception_ptr(http::HttpStatusError(status, response.body, response.headers, response.address));
        if (status >= 400 && status < 500 && status != 408) {
            x.outcome = Outcome::refused;
            note_creating_exchange(false, false);
            return x;
        }
        note_creating_exchange(false, true);
        // Kept and quoted, scrubbed of the keys whole: it may say where the task is.
        x.kept = kept_answer(body_reply(redaction::redact(redaction::service_text(response.body, keys), keys), keys));
        x.reason = status >= 300 && status < 400 ? redirect_reason(response, keys) : "HTTP " + std::to_string(status);
        return x;
    }
    // A body that is no JSON object may still come from a task that exists:
    // kept and quoted, whatever its shape. It is judged as text (a GBK reply's
    // "成功" is the word, not its bytes).
    try {
        x.reply = redaction::service_json(response.body, keys);
    } catch (const json::ParseError&) {
        note_creating_exchange(false, true);
        x.error = std::current_exception();
        x.kept = kept_answer(unparsed_reply(response.body, keys));
        x.reason = "服务返回的内容不是 JSON" + said;
        return x;
    }
    if (!x.reply.is_object()) {
        note_creating_exchange(false, true);
        x.reason = "服务返回的内容格式异常" + said;
        x.error = std::make_exception_ptr(MediaError(x.reason));
        x.kept = std::move(x.reply);
        x.reply = nullptr;
        return x;
    }
    x.outcome = Outcome::answered;
    note_creating_exchange(true, true);
    return x;
}

}  // namespace vantoro::media
