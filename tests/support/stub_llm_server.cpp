/*
 * Builds OpenAI-shaped reply bodies and answers LLM requests from a list of canned entries.
 * respond_from() installs a responder on both API paths; for each request it calls pick(), which
 * reads the system text and the user's payload out of the body and returns the first entry that
 * fits. That entry's JSON is wrapped as model text in the body shape of the path, and a request
 * that fits no entry gets a 400.
 */
#include "tests/support/stub_llm_server.h"

#include <memory>

namespace vantoro::testing {

Json StubLlmServer::responses_body(const std::string& text, const std::string& model) {
    Json body = Json::object();
    body["id"] = "resp_0a1b2c3d4e5f";
    body["object"] = "response";
    body["created_at"] = 1766000000;
    body["status"] = "completed";
    body["error"] = nullptr;
    body["incomplete_details"] = nullptr;
    body["model"] = model;
    Json reasoning = {{"id", "rs_01"}, {"type", "reasoning"}, {"summary", Json::array()}};
    Json part = {{"type", "output_text"}, {"annotations", Json::array()}, {"text", text}};
    Json message = {{"id", "msg_01"},
                    {"type", "message"},
                    {"status", "completed"},
                    {"role", "assistant"},
                    {"content", Json::array({part})}};
    body["output"] = Json::array({reasoning, message});
    // The total is 900 + 300 = 1200; the cached and reasoning tokens are shares of those numbers,
    // not additions.
    body["usage"] = {{"input_tokens", 900},
                     {"input_tokens_details", {{"cached_tokens", 500}}},
                     {"output_tokens", 300},
                     {"output_tokens_details", {{"reasoning_tokens", 40}}},
                     {"total_tokens", 1200}};
    return body;
}

Json StubLlmServer::chat_body(const std::string& content, const std::string& model,
                              const std::string& finish_reason) {
    Json body = Json::object();
    body["id"] = "chatcmpl-0a1b2c3d";
    body["object"] = "chat.completion";
    body["created"] = 1766000000;
    body["model"] = model;
    Json message = {{"role", "assistant"}, {"content", content}};
    body["choices"] = Json::array({Json{{"index", 0}, {"message", message}, {"logprobs", nullptr},
                                        {"finish_reason", finish_reason}}});
    body["usage"] = {{"prompt_tokens", 900},
                     {"completion_tokens", 300},
                     {"total_tokens", 1200},
                     {"prompt_tokens_details", {{"cached_tokens", 200}}},
                     {"completion_tokens_details", {{"reasoning_tokens", 100}}}};
    return body;
}

StubReply StubLlmServer::error(int status, const std::string& message) {
    Json body = {{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", nullptr},
                            {"code", nullptr}}}};
    return StubReply::json(body, status);
}

namespace {

// The system text and the user message of a Responses or Chat Completions request.
std::pair<std::string, std::string> prompt_and_message(const Json& body) {
    std::string system, user;
    if (body.contains("instructions") && body["instructions"].is_string()) system = body["instructions"];
    const Json* turns = nullptr;
    if (body.contains("input") && body["input"].is_array()) turns = &body["input"];
    if (body.contains("messages") && body["messages"].is_array()) turns = &body["messages"];
    if (turns)
        for (const auto& turn : *turns) {
            // Content given as a list of parts is skipped. The key check comes first because
            // operator[] on a const Json must not be given a missing key.
            if (!turn.is_object() || !turn.contains("content") || !turn["content"].is_string()) continue;
            const std::string role = turn.value("role", "");
            // Later turns overwrite earlier ones, so the last user message counts, and a system
            // turn replaces "instructions".
            if (role == "system") system = turn["content"].get<std::string>();
            if (role == "user") user = turn["content"].get<std::string>();
        }
    return {system, user};
}

// The payload is the message's first line (a retry appends a reminder after it).
Json payload_of(const std::string& message) {
    // With exceptions off, broken JSON gives a discarded value, which is no object and so becomes
    // {}. Without a newline the whole message is parsed.
    Json payload = Json::parse(message.substr(0, message.find('\n')), nullptr, false);
    return payload.is_object() ? payload : Json::object();
}

// Walks `path` one key at a time: for "a/b" the first round takes "a" and moves `from` to 2, the
// second takes "b" and moves it to 4, past the size 3, which ends the loop. A missing key or a
// value that is not an integer gives nullopt.
std::optional<int> number_at(const Json& payload, const std::string& path) {
    const Json* at = &payload;
    std::size_t from = 0;
    while (from <= path.size()) {
        const std::size_t slash = std::min(path.find('/', from), path.size());
        const std::string key = path.substr(from, slash - from);
        if (!at->is_object() || !at->contains(key)) return std::nullopt;
        at = &(*at)[key];
        from = slash + 1;
    }
    if (!at->is_number_integer()) return std::nullopt;
    return at->get<int>();
}

}  // namespace

// The result points into `canned`, so it is valid only while that vector lives unchanged. Put
// narrower entries before broader ones, since the first fit wins.
const StubLlmServer::Canned* StubLlmServer::pick(const std::vector<Canned>& canned, const RecordedRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) return nullptr;
    const auto [system, user] = prompt_and_message(body);
    const Json payload = payload_of(user);
    for (const auto& entry : canned) {
        // A substring test, so an empty `stage` fits any system text.
        if (system.find(entry.stage) == std::string::npos) continue;
        bool fits = true;
        for (const auto& key : entry.keys) fits = fits && payload.contains(key);
        // `episode` is set here, so an absent number (nullopt) never compares equal.
        if (fits && entry.episode) fits = number_at(payload, entry.episode_path) == entry.episode;
        if (fits) return &entry;
    }
    return nullptr;
}

void StubLlmServer::respond_from(std::vector<Canned> canned, std::chrono::milliseconds delay) {
    // Both responders keep this one list alive. They run on server threads without a lock, so it
    // has to stay unchanged.
    auto shared = std::make_shared<const std::vector<Canned>>(std::move(canned));
    for (const bool chat : {false, true}) {
        set_responder(chat ? CHAT_PATH : RESPONSES_PATH, [shared, delay, chat](const RecordedRequest& request) {
            StubReply reply;
            if (const Canned* entry = pick(*shared, request)) {
                // The canned JSON travels as a string inside the reply body, so a client parses
                // twice: the body, then the text.
                const std::string text = entry->reply.dump();
                reply = chat ? chat_reply(text) : responses_reply(text);
            } else {
                const Json body = Json::parse(request.body, nullptr, false);
                std::string system = body.is_object() ? prompt_and_message(body).first : std::string();
                reply = error(400, "no canned reply for: " + system.substr(0, system.find('\n')));
            }
            reply.delay = delay;
            return reply;
        });
    }
}

}  // namespace vantoro::testing
