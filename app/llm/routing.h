// Provider routing and thinking control: the stateless decisions the
// language-model client makes from its settings for one request.
#pragma once

#include "app/json_type.h"
#include "app/models.h"

#include <string>

namespace vantoro::llm {

// Registrable domain of Volcengine Ark: a base address containing it is "doubao".
inline constexpr const char* DOUBAO_HOST_FRAGMENT = "volces.com";
// Host fragment of the default Kimi gateway address offered by the model
// settings: a base address containing it is "kimi".
inline constexpr const char* KIMI_HOST_FRAGMENT = "moonshot.cn";

// The Responses endpoint under `base_url` (trailing "/" removed; a
// "/chat/completions" suffix swapped for "/responses").
std::string endpoint(const std::string& base_url);
// The Chat Completions endpoint under `base_url` (the mirror of `endpoint`).
std::string chat_endpoint(const std::string& base_url);

// Provider id: the configured one (trimmed, lower-cased) unless empty or
// "auto"; otherwise recognised from the base address and the model name as
// "doubao", "kimi", "deepseek" or "chatgpt".
std::string provider(const models::ApiConfig& config);

// Whether the Responses interface is tried first for `provider` and `model`.
bool prefers_responses(const std::string& provider, const std::string& model);

// Whether thinking is switched off for this request: an explicit
// "disabled"/"enabled" thinking mode wins; otherwise long output or the
// reasoning effort "none" switch it off.
bool thinking_disabled(const models::ApiConfig& config, bool long_output = false);

// Writes the no-thinking fields into `body`: {"reasoning": {"effort": "none"}}
// for a Responses body, {"thinking": {"type": "disabled"}, "reasoning_effort":
// "none"} for a Chat Completions body. Existing values are replaced in place.
void inject_no_thinking(Json& body, const models::ApiConfig& config, bool responses);

}  // namespace vantoro::llm
