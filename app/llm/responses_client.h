// The language-model client of a pipeline: one JSON request to an
// OpenAI-compatible service through the Responses interface ("/responses")
// or the Chat Completions interface ("/chat/completions").
//
// Route: the provider and model decide which interface comes first
// (app/llm/routing.h). On the Responses-first route a 400/404/405/422 moves
// the request to the Chat Completions ladder (never for "kimi"). The Chat
// Completions ladder tries four bodies (with response_format, without it,
// with max_completion_tokens, bare) while the service answers 400 or 422; on
// the Chat-first route a 400/404/405/422 whose text mentions "chat" moves the
// request once to the Responses interface.
//
// Metering: every reply with a status below 400 whose body is JSON goes to
// the usage hook before its text is examined, also when a cancel arrived
// while it was on its way (it was paid for); the call then still ends with
// LLMCancelled.
//
// Threads: `json` may run on several threads at once; `cancel` and `reset`
// come from any thread. `cancel` closes every open request of the client at
// once (a stop ends them all, none is left running until the provider
// answers). A request whose session opens after a cancel is never sent.
#pragma once

#include "app/http/http_client.h"
#include "app/llm/client.h"
#include "app/llm/errors.h"
#include "app/models.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantoro::llm {

// Upper bound of every request's per-phase time limit, in seconds.
inline constexpr int REQUEST_TIMEOUT_CAP_SECONDS = 150;

class ResponsesClient final : public LlmClient {
public:
    // `http` defaults to the libcurl client.
    explicit ResponsesClient(models::ApiConfig config, UsageHook usage_hook = {},
                             std::shared_ptr<http::HttpClient> http = nullptr);

    Json json(const std::string& system, const std::string& user, const std::string& schema_hint = "",
              int max_tokens = 16000, bool long_output = false) override;
    void reset() override;
    void cancel() override;
    bool is_cancelled() const override;

    const models::ApiConfig& config() const { return config_; }

    // The per-phase time limit of every request: `timeout_seconds`, or the cap
    // when it is 0 or less, and never more than the cap.
    int request_timeout_seconds() const;

    // The request bodies, in the exact key order they are sent.
    Json responses_body(const std::string& system, const std::string& request_text, int max_tokens,
                        bool no_think) const;
    Json chat_base_body(const std::string& system, const std::string& request_text, bool no_think) const;
    static Json chat_variant(const Json& base, int position, int max_tokens);

private:
    using Session = std::shared_ptr<http::CancelHandle>;
    class OpenSession;

    Json chat_json(const http::Headers& headers, const std::string& system, const std::string& request_text,
                   int max_tokens, bool allow_responses_fallback, bool no_think);
    // One Responses request; a 400/404/405/422 goes on to the Chat Completions
    // ladder when `allow_chat_fallback` (the Responses-first route).
    Json responses_json(const http::Headers& headers, const std::string& system, const std::string& request_text,
                        int max_tokens, bool no_think, bool allow_chat_fallback);

    Session begin();
    void end(const Session& session);
    // One request in a session of its own, closed however the request ends.
    http::Response post_once(const std::string& url, const http::Headers& headers, const Json& body);
    void check_cancel() const;
    void meter(const Json& data) const;
    http::Response post(const Session& session, const std::string& url, const http::Headers& headers,
                        const Json& body);
    Json decode_and_meter(const http::Response& response);

    models::ApiConfig config_;
    UsageHook usage_hook_;
    std::shared_ptr<http::HttpClient> http_;
    std::atomic<bool> cancel_{false};
    std::mutex lock_;  // guards live_ only
    std::vector<Session> live_;  // the sessions of the requests now open
};

}  // namespace vantoro::llm
