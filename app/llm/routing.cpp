/*
 * Turns the model settings into the choices for one request: the address, the provider id, the
 * interface to try first and whether thinking is off. The id from `provider` feeds
 * `prefers_responses`, and the answer of `thinking_disabled` tells the caller whether to apply
 * `inject_no_thinking`.
 */
#include "app/llm/routing.h"

#include "app/text.h"

namespace vantoro::llm {

namespace {

std::string without_trailing_slashes(const std::string& s) {
    std::string out = s;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

const std::string RESPONSES_SUFFIX = "/responses";
const std::string CHAT_SUFFIX = "/chat/completions";

}  // namespace

// Slashes go first, or the suffix tests would miss: "/v1/chat/completions/" and "/v1" both give
// "/v1/responses".
std::string endpoint(const std::string& base_url) {
    std::string base = without_trailing_slashes(base_url);
    if (text::ends_with(base, RESPONSES_SUFFIX)) return base;
    if (text::ends_with(base, CHAT_SUFFIX)) return base.substr(0, base.size() - CHAT_SUFFIX.size()) + RESPONSES_SUFFIX;
    return base + RESPONSES_SUFFIX;
}

std::string chat_endpoint(const std::string& base_url) {
    std::string base = without_trailing_slashes(base_url);
    if (text::ends_with(base, CHAT_SUFFIX)) return base;
    if (text::ends_with(base, RESPONSES_SUFFIX)) {
        return base.substr(0, base.size() - RESPONSES_SUFFIX.size()) + CHAT_SUFFIX;
    }
    return base + CHAT_SUFFIX;
}

// A configured id is returned even when it is none of the known ones. Otherwise the first match
// wins, so a Doubao host with a model named "kimi-x" is "doubao".
std::string provider(const models::ApiConfig& config) {
    std::string configured = text::ascii_lower(text::trim(config.provider));
    if (!configured.empty() && configured != "auto") return configured;
    std::string base = text::ascii_lower(config.base_url);
    std::string model = text::ascii_lower(config.model);
    if (text::contains(base, DOUBAO_HOST_FRAGMENT) || text::starts_with(model, "doubao-") ||
        text::starts_with(model, "ep-")) {
        return "doubao";
    }
    if (text::contains(base, KIMI_HOST_FRAGMENT) || text::starts_with(model, "kimi") ||
        text::starts_with(model, "moonshot")) {
        return "kimi";
    }
    if (text::contains(base, "deepseek") || text::starts_with(model, "deepseek")) return "deepseek";
    return "chatgpt";
}

// "gpt-5-mini" under "chatgpt" gives true, "gpt-4o" false. Ids other than "kimi" and "chatgpt"
// start with Chat Completions.
bool prefers_responses(const std::string& provider_id, const std::string& model) {
    std::string name = text::ascii_lower(model);
    if (provider_id == "kimi") return text::contains(name, "kimi-k3") || text::ends_with(name, "-k3");
    if (provider_id == "chatgpt") {
        for (const char* prefix : {"gpt-5", "gpt-6", "o1", "o3", "o4"}) {
            if (text::starts_with(name, prefix)) return true;
        }
    }
    return false;
}

bool thinking_disabled(const models::ApiConfig& config, bool long_output) {
    std::string mode = text::ascii_lower(text::trim(config.thinking_mode));
    if (mode.empty()) mode = "auto";
    if (mode == "disabled") return true;
    if (mode == "enabled") return false;
    std::string effort = text::ascii_lower(text::trim(config.reasoning_effort));
    // Any mode other than the two above is treated like "auto": long output switches thinking off
    // even when the effort is "high".
    return long_output || effort == "none";
}

void inject_no_thinking(Json& body, const models::ApiConfig&, bool responses) {
    if (responses) {
        body["reasoning"] = Json{{"effort", "none"}};
    } else {
        body["thinking"] = Json{{"type", "disabled"}};
        body["reasoning_effort"] = "none";
    }
}

}  // namespace vantoro::llm
