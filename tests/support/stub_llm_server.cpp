#include "tests/support/stub_llm_server.h"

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

}  // namespace vantoro::testing
