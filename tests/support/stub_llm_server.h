// An OpenAI-compatible stub on top of StubServer: "/v1/responses" and
// "/v1/chat/completions" under `base_url()`, with builders for realistic reply
// bodies (usage blocks included) and for error replies.
#pragma once

#include "tests/support/stub_server.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::testing {

class StubLlmServer : public StubServer {
public:
    static constexpr const char* RESPONSES_PATH = "/v1/responses";
    static constexpr const char* CHAT_PATH = "/v1/chat/completions";

    // "http://127.0.0.1:<port>/v1"
    std::string base_url() const { return url("/v1"); }

    void queue_responses(StubReply reply) { queue(RESPONSES_PATH, std::move(reply)); }
    void queue_chat(StubReply reply) { queue(CHAT_PATH, std::move(reply)); }
    std::vector<RecordedRequest> responses_requests() const { return requests(RESPONSES_PATH); }
    std::vector<RecordedRequest> chat_requests() const { return requests(CHAT_PATH); }

    // A completed Responses reply whose one message holds `text` as an
    // "output_text" part, after a reasoning item; usage: 900 in (500 cached),
    // 300 out (40 reasoning).
    static Json responses_body(const std::string& text, const std::string& model = "gpt-6-sol");
    // A Chat Completions reply with one choice holding `content`; usage: 900
    // prompt (200 cached), 300 completion (100 reasoning).
    static Json chat_body(const std::string& content, const std::string& model = "deepseek-chat",
                          const std::string& finish_reason = "stop");
    // An error reply in the OpenAI shape {"error": {"message", "type", "param", "code"}}.
    static StubReply error(int status, const std::string& message);

    static StubReply responses_reply(const std::string& text) { return StubReply::json(responses_body(text)); }

    // One canned model answer and the requests it is for: the stage prompt
    // (the system text) holds `stage`, the payload (the user message's JSON
    // line) has every key of `keys`, and, when `episode` is set, the number
    // at `episode_path` (keys joined by "/") equals it.
    struct Canned {
        std::string stage;
        std::vector<std::string> keys;
        std::optional<int> episode;
        std::string episode_path;
        Json reply;  // the JSON the model answers with
    };
    // Answers both paths from `canned`: the first entry that fits the
    // request, sent after `delay`; a request no entry fits gets a 400 error
    // naming its stage text's first line.
    void respond_from(std::vector<Canned> canned, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The entry of `canned` that fits a recorded request, if any.
    static const Canned* pick(const std::vector<Canned>& canned, const RecordedRequest& request);
    static StubReply chat_reply(const std::string& content) { return StubReply::json(chat_body(content)); }
};

}  // namespace vantoro::testing
