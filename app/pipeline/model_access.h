// The language-model client as the pipeline uses it, and the maker of the
// real one. Tests hand the pipeline a factory that returns a fake.
#pragma once

#include "app/llm/client.h"
#include "app/models.h"

#include <functional>
#include <memory>

namespace vantoro::pipeline {

using ModelClient = llm::LlmClient;
using UsageHook = llm::UsageHook;
using ModelClientFactory = std::function<std::shared_ptr<ModelClient>(const models::ApiConfig&, UsageHook)>;

// The real client (ResponsesClient) for `api`, metering through `usage_hook`.
std::shared_ptr<ModelClient> make_model_client(const models::ApiConfig& api, UsageHook usage_hook);

}  // namespace vantoro::pipeline
