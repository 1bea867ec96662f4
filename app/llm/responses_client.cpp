/*
 * Sends one JSON request to a language-model service and returns the JSON value found in its
 * answer. `json` settles the headers, the request text and the thinking switch once, then enters
 * `responses_json` or `chat_json`. Either may hand the same request to the other, but passes on a
 * false permission flag, so a request changes interface at most once. Each HTTP exchange runs
 * under an OpenSession, whose handle sits in `live_` where `cancel` can reach it from another
 * thread. `cancel_` stays set until `reset`, and requests started in between end with
 * LLMCancelled.
 */
#include "app/llm/responses_client.h"
#include "app/json.h"
#include "app/redaction.h"

#include "app/llm/reply.h"
#include "app/llm/routing.h"
#include "app/text.h"

#include <algorithm>
#include <chrono>

namespace vantoro::llm {

// Codes without a line of their own split at 500: 503 reads as a server failure, 409 as a plain
// refusal. The error carries only this fixed text and the number, not the reply body.
std::string LLMRequestError::hint(int status) {
    switch (status) {
        case 400: return "请求参数或模型配置不被接口接受";
        case 401: return "身份验证失败，请检查 API Key";
        case 403: return "当前账号没有接口或模型权限";
        case 404: return "接口或模型不存在，请检查地址与模型名";
        case 422: return "接口无法处理当前请求参数";
        case 429: return "触发接口限流或用量限制";
        default: return status >= 500 ? "服务端暂时无法处理请求" : "接口拒绝请求";
    }
}

LLMRequestError::LLMRequestError(int status_)
    : LLMError("模型接口 HTTP " + std::to_string(status_) + "：" + hint(status_)), status(status_) {}

// The session of one exchange sequence: opened on construction, ended
// however the sequence ends.
class ResponsesClient::OpenSession {
public:
    explicit OpenSession(ResponsesClient& client) : client_(client), session_(client.begin()) {}
    ~OpenSession() { client_.end(session_); }
    // A copy's destructor would take the handle out of `live_` while the original is still
    // sending, and `cancel` could no longer close that request.
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;
    const Session& get() const { return session_; }

private:
    ResponsesClient& client_;
    Session session_;
};

namespace {

// Wider than the 400 and 422 that advance the chat ladder: 404 and 405 concern the address or
// method, so another body would not help, but the other interface may.
bool is_fallback_status(int status) { return status == 400 || status == 404 || status == 405 || status == 422; }

}  // namespace

ResponsesClient::ResponsesClient(models::ApiConfig config, UsageHook usage_hook, std::shared_ptr<http::HttpClient> http)
    : config_(std::move(config)), usage_hook_(std::move(usage_hook)), http_(std::move(http)) {
    if (!http_) http_ = http::make_curl_client();
}

// For example 0 and -5 give 150, 60 stays 60 and 600 becomes 150.
int ResponsesClient::request_timeout_seconds() const {
    int limit = config_.timeout_seconds;
    if (limit <= 0) limit = REQUEST_TIMEOUT_CAP_SECONDS;
    return std::min(limit, REQUEST_TIMEOUT_CAP_SECONDS);
}

Json ResponsesClient::responses_body(const std::string& system, const std::string& request_text, int max_tokens,
                                     bool no_think) const {
    Json body = Json::object();
    body["model"] = config_.model;
    body["input"] = Json::array({Json{{"role", "user"}, {"content", request_text}}});
    body["instructions"] = system + "\n" + "思考从简，尽快输出完整 JSON。";
    // 16384 is a floor: the default of 16000 is raised to it, while 20000 goes through. The chat
    // variants send the caller's number unchanged.
    body["max_output_tokens"] = std::max(max_tokens, 16384);
    body["store"] = false;
    // `no_think` wins over a configured effort. With thinking mode "enabled" and effort "none" it
    // is false, and the second test then leaves the reasoning field out altogether.
    if (no_think) {
        inject_no_thinking(body, config_, true);
    } else if (!config_.reasoning_effort.empty() && config_.reasoning_effort != "none") {
        body["reasoning"] = Json{{"effort", config_.reasoning_effort}};
    }
    return body;
}

// Holds only what all four variants share; the token limit, temperature and response format come
// from `chat_variant`.
Json ResponsesClient::chat_base_body(const std::string& system, const std::string& request_text, bool no_think) const {
    Json body = Json::object();
    body["model"] = config_.model;
    body["messages"] = Json::array({Json{{"role", "system"}, {"content", system}},
                                    Json{{"role", "user"}, {"content", request_text}}});
    if (no_think) inject_no_thinking(body, config_, false);
    return body;
}

Json ResponsesClient::chat_variant(const Json& base, int position, int max_tokens) {
    // Each variant starts from a copy of the base, so nothing carries over: position 3 has neither
    // the temperature nor the `max_tokens` of position 2. Position 4 is the base itself, without a
    // token limit.
    Json body = base;
    switch (position) {
        case 1:
            body["temperature"] = 0.7;
            body["max_tokens"] = max_tokens;
            body["response_format"] = Json{{"type", "json_object"}};
            break;
        case 2:
            body["temperature"] = 0.7;
            body["max_tokens"] = max_tokens;
            break;
        case 3:
            body["max_completion_tokens"] = max_tokens;
            break;
        default:
            break;
    }
    return body;
}

Json ResponsesClient::json(const std::string& system, const std::string& user, const std::string& schema_hint,
                           int max_tokens, bool long_output) {
    if (config_.api_key.empty()) throw LLMError("缺少 API Key");
    redaction::remember_key(config_.api_key);
    const std::string request_text =
        user + "\n\n" + (schema_hint.empty() ? std::string("必须只返回合法 JSON。") : "必须只返回合法 JSON，结构：" + schema_hint);
    const http::Headers headers = {{"Authorization", "Bearer " + config_.api_key},
                                   {"Content-Type", "application/json"}};
    const std::string provider_id = provider(config_);
    const bool no_think = thinking_disabled(config_, long_output);
    if (!prefers_responses(provider_id, config_.model)) {
        return chat_json(headers, system, request_text, max_tokens, true, no_think);
    }

    // Responses first; a rejection moves the request to the Chat Completions
    // ladder (which may not come back), except for "kimi".
    check_cancel();
    // "kimi" gets here with a model such as "kimi-k3"; a 404 then ends in LLMRequestError.
    return responses_json(headers, system, request_text, max_tokens, no_think, provider_id != "kimi");
}

// A status below 400 ends the ladder for good: if the answer text cannot be used, the error goes
// to the caller and no further variant is tried.
Json ResponsesClient::chat_json(const http::Headers& headers, const std::string& system,
                                const std::string& request_text, int max_tokens, bool allow_responses_fallback,
                                bool no_think) {
    const Json base = chat_base_body(system, request_text, no_think);
    const std::string url = chat_endpoint(config_.base_url);

    // One session serves every variant; it ends however the ladder ends.
    const OpenSession session(*this);
    for (int position = 1; position <= 4; ++position) {
        check_cancel();
        const http::Response response = post(session.get(), url, headers, chat_variant(base, position, max_tokens));
        if (response.status < 400) {
            const Json data = decode_and_meter(response);
            return parse_json(extract_chat_text(data));
        }
        // The fourth rejection must fall through: a 400 on the bare body can still move to
        // Responses, or is raised with its own status. A 429 or 500 leaves the ladder at the first
        // variant.
        if ((response.status == 400 || response.status == 422) && position < 4) continue;
        if (allow_responses_fallback && is_fallback_status(response.status) &&
            text::contains(text::ascii_lower(redaction::service_text(response.body, {config_.api_key})), "chat")) {
            // The ladder's session stays in `live_` until this call returns, so one request can
            // have two entries there.
            return responses_json(headers, system, request_text, max_tokens, no_think, false);
        }
        throw LLMRequestError(response.status);
    }
    throw LLMRequestError(400);  // not reached: the fourth variant always returns or raises
}

Json ResponsesClient::responses_json(const http::Headers& headers, const std::string& system,
                                     const std::string& request_text, int max_tokens, bool no_think,
                                     bool allow_chat_fallback) {
    const http::Response response =
        post_once(endpoint(config_.base_url), headers, responses_body(system, request_text, max_tokens, no_think));
    if (response.status >= 400) {
        // A cancel that arrived during the exchange is reported as LLMCancelled, not as the
        // service's status, and no ladder is started.
        check_cancel();
        if (allow_chat_fallback && is_fallback_status(response.status)) {
            return chat_json(headers, system, request_text, max_tokens, false, no_think);
        }
        throw LLMRequestError(response.status);
    }
    const Json data = decode_and_meter(response);
    return parse_json(extract_text(data));
}

ResponsesClient::Session ResponsesClient::begin() {
    auto session = std::make_shared<http::CancelHandle>();
    {
        std::lock_guard<std::mutex> guard(lock_);
        live_.push_back(session);
    }
    // A cancel that read the list just before this session was added could
    // not close it; the flag, set before that read, is seen here.
    if (cancel_.load()) session->cancel();
    return session;
}

void ResponsesClient::end(const Session& session) {
    std::lock_guard<std::mutex> guard(lock_);
    // Compares pointers, so only this exchange's handle goes when several threads have one open.
    live_.erase(std::remove(live_.begin(), live_.end(), session), live_.end());
}

http::Response ResponsesClient::post_once(const std::string& url, const http::Headers& headers, const Json& body) {
    const OpenSession session(*this);
    return post(session.get(), url, headers, body);
}

void ResponsesClient::cancel() {
    // Stored before the list is copied. In the other order, a session added between the two steps
    // would be missing from `open` while `begin` still read false, and it would run on.
    cancel_.store(true);
    std::vector<Session> open;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The copied shared pointers keep each handle alive even if its request ends, and `end`
        // drops it from `live_`, before the loop gets there.
        open = live_;
    }
    // Closed outside the lock, so a slow close never holds up another request.
    for (const Session& session : open) {
        // One handle that fails to close must not keep the remaining ones open.
        try {
            session->cancel();
        } catch (...) {
        }
    }
}

// Lets new requests through again; it touches only the flag, not the handles in `live_`.
void ResponsesClient::reset() { cancel_.store(false); }

bool ResponsesClient::is_cancelled() const { return cancel_.load(); }

void ResponsesClient::check_cancel() const {
    if (cancel_.load()) throw LLMCancelled("模型请求已取消");
}

// The hook runs on the calling thread and outside `lock_`, so parallel `json` calls can enter it
// at the same time.
void ResponsesClient::meter(const Json& data) const {
    if (!usage_hook_) return;
    try {
        usage_hook_(data);
    } catch (...) {
        // Metering never breaks a call.
    }
}

http::Response ResponsesClient::post(const Session& session, const std::string& url, const http::Headers& headers,
                                     const Json& body) {
    // Closed by a stop that is still in force: nothing is sent.
    if (session->cancelled()) check_cancel();
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = headers;
    request.json = body;
    request.timeouts = http::Timeouts::uniform(std::chrono::seconds(request_timeout_seconds()));
    // Ties the transfer to the handle in `live_`, which is how `cancel` reaches a request already
    // under way.
    request.cancel = session;
    return http_->send(request);
}

Json ResponsesClient::decode_and_meter(const http::Response& response) {
    // A byte-order mark in front of a reply body is an encoding marker, not content.
    std::string_view body = response.body;
    if (text::starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
    Json data;
    try {
        // Read as every service reply is: its texts valid UTF-8, so no later
        // write of the reply's text (checkpoints, the ledger) can fail on them.
        data = redaction::service_json(body, {config_.api_key});
    } catch (const json::ParseError&) {
        // With a cancel in force a body that is no JSON counts as LLMCancelled; otherwise the
        // ParseError goes on unchanged. Neither case is metered.
        check_cancel();
        throw;
    }
    // The reply was paid for: it is metered even when a cancel came in meanwhile.
    meter(data);
    check_cancel();
    return data;
}

}  // namespace vantoro::llm
