// Reply extraction and JSON parsing: the answer text of a decoded Responses
// or Chat Completions reply, and the JSON object or array inside it.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::llm {

// The answer text of a Responses reply, untrimmed and never blank. Raises
// LLMError when the provider stopped, filtered or refused the answer and
// LLMOutputError when it is incomplete or holds no text.
std::string extract_text(const Json& data);

// The answer text of a Chat Completions reply (first choice only), untrimmed
// and never blank. Raises LLMError for a refusal or content filter and
// LLMOutputError for no choice, a length stop, reasoning only or no text.
std::string extract_chat_text(const Json& data);

// The JSON object or array in `text`: a Markdown code fence is taken away;
// when the whole text is no JSON, one value starting at the first "{" or "["
// (whichever comes first) is read and what follows it ignored. Raises
// LLMOutputError otherwise.
Json parse_json(const std::string& text);

}  // namespace vantoro::llm
