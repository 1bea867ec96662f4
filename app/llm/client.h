// The language-model client as its callers see it, so that runs can be
// driven by fakes. `ResponsesClient` (app/llm/responses_client.h) is the real one.
#pragma once

#include "app/json_type.h"

#include <functional>
#include <string>

namespace vantoro::llm {

// Receives every decoded reply of the model service (the cost ledger's
// `UsageLedger::on_response`). Whatever it throws is ignored by the client.
using UsageHook = std::function<void(const Json& reply)>;

class LlmClient {
public:
    virtual ~LlmClient() = default;

    // Sends one system text and one user text and returns the JSON object or
    // array the model wrote. Raises the LLMError family (app/llm/errors.h);
    // time-outs and transport failures arrive as http::HttpError, a reply
    // body that is not JSON as json::ParseError.
    virtual Json json(const std::string& system, const std::string& user, const std::string& schema_hint = "",
                      int max_tokens = 16000, bool long_output = false) = 0;

    // Clears the cancel flag.
    virtual void reset() = 0;
    // Sets the cancel flag and closes every live request; may be called from any thread.
    virtual void cancel() = 0;
    virtual bool is_cancelled() const = 0;
};

}  // namespace vantoro::llm
