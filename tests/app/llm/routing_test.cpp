/*
 * Checks the decisions made around a language-model call: which address it goes to, which provider
 * a configuration stands for, whether the responses route comes first, and whether thinking is
 * switched off. The first four tests walk tables of inputs and expected answers, so a new rule
 * usually means a new row. The results feed one another: provider() yields a normalized name, and
 * prefers_responses() takes that name with the model. The last test covers the fields written into
 * the request body itself.
 */
#include "app/json.h"
#include "app/llm/routing.h"

#include <gtest/gtest.h>

namespace vantoro::llm {
namespace {

models::ApiConfig config_with(const std::string& provider_id, const std::string& base_url, const std::string& model) {
    models::ApiConfig c;
    c.provider = provider_id;
    c.base_url = base_url;
    c.model = model;
    return c;
}

TEST(LlmRouting, EndpointAddresses) {
    struct Case {
        const char* base;
        const char* responses;
        const char* chat;
    } cases[] = {
        {"https://api.example.com/v1", "https://api.example.com/v1/responses", "https://api.example.com/v1/chat/completions"},
        {"https://api.example.com/v1///", "https://api.example.com/v1/responses",
         "https://api.example.com/v1/chat/completions"},
        {"https://h/v1/responses//", "https://h/v1/responses", "https://h/v1/chat/completions"},
        {"https://h/v1/chat/completions", "https://h/v1/responses", "https://h/v1/chat/completions"},
        {"https://h/v1/RESPONSES", "https://h/v1/RESPONSES/responses", "https://h/v1/RESPONSES/chat/completions"},
        {"", "/responses", "/chat/completions"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(endpoint(c.base), c.responses) << c.base;
        EXPECT_EQ(chat_endpoint(c.base), c.chat) << c.base;
        // Applying either function twice changes nothing more.
        EXPECT_EQ(endpoint(endpoint(c.base)), endpoint(c.base));
        EXPECT_EQ(chat_endpoint(chat_endpoint(c.base)), chat_endpoint(c.base));
    }
}

TEST(LlmRouting, ProviderRecognition) {
    const std::string openai = "https://api.openai.com/v1";
    const std::string doubao = std::string("https://ark.cn-beijing.").append(DOUBAO_HOST_FRAGMENT).append("/api/v3");
    const std::string kimi = std::string("https://api.").append(KIMI_HOST_FRAGMENT).append("/v1");
    // A named provider wins over host and model once trimmed and lowercased, so "  Custom " stays
    // "custom" even with a deepseek model. Only an empty value or "auto" in either case starts
    // detection. The OpenAI base does not decide by itself: with it, "kimi-k3" still gives "kimi".
    struct Case {
        const char* provider;
        std::string base;
        const char* model;
        const char* expected;
    } cases[] = {
        {"  Custom ", openai, "deepseek-chat", "custom"},
        {"AUTO", openai, "gpt-6-sol", "chatgpt"},
        {"", openai, "gpt-6-sol", "chatgpt"},
        {"auto", openai, "ep-20250101-abc", "doubao"},
        {"auto", openai, "Doubao-seed-2-1", "doubao"},
        {"auto", doubao, "some-model", "doubao"},
        {"auto", openai, "MoonShot-v1-8k", "kimi"},
        {"auto", openai, "kimi-k3", "kimi"},
        {"auto", kimi, "other", "kimi"},
        {"auto", openai, "DeepSeek-Flash", "deepseek"},
        {"auto", "https://api.deepseek.com", "mystery", "deepseek"},
        // Order: doubao before kimi before deepseek.
        {"auto", "https://api.deepseek.com", "kimi-k2.5", "kimi"},
        {"auto", std::string("https://api.") + KIMI_HOST_FRAGMENT, "doubao-x", "doubao"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(provider(config_with(c.provider, c.base, c.model)), c.expected) << c.provider << " " << c.model;
    }
    EXPECT_EQ(provider(models::ApiConfig{}), "chatgpt");
    EXPECT_TRUE(prefers_responses(provider(models::ApiConfig{}), models::ApiConfig{}.model));
}

TEST(LlmRouting, RouteChoice) {
    // Model names match in either case, but the provider must already be in normalized form:
    // "Kimi-K3-preview" passes under "kimi", while "KIMI" with "kimi-k3" does not.
    struct Case {
        const char* provider;
        const char* model;
        bool responses_first;
    } cases[] = {
        {"kimi", "Kimi-K3-preview", true}, {"kimi", "moonshot-k3", true},  {"kimi", "kimi-k2.5", false},
        {"chatgpt", "O3-mini", true},      {"chatgpt", "gpt-5.1", true},   {"chatgpt", "gpt-6-sol", true},
        {"chatgpt", "o4", true},           {"chatgpt", "gpt-4o", false},   {"chatgpt", "claude", false},
        {"deepseek", "gpt-6", false},      {"doubao", "o3", false},        {"custom", "gpt-5", false},
        {"Chatgpt", "gpt-5", false},       {"KIMI", "kimi-k3", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prefers_responses(c.provider, c.model), c.responses_first) << c.provider << " " << c.model;
    }
}

TEST(LlmRouting, ThinkingDecision) {
    // An explicit "enabled" beats both an effort of "none" and long output. In the rows without an
    // explicit choice, either of those two is enough to disable thinking, and the unknown mode
    // "sometimes" gives the same answers as "auto".
    struct Case {
        const char* mode;
        const char* effort;
        bool long_output;
        bool disabled;
    } cases[] = {
        {" Disabled ", "high", false, true},
        {"enabled", "none", true, false},
        {"", "high", true, true},
        {"auto", " NONE ", false, true},
        {"auto", "high", false, false},
        {"auto", "high", true, true},
        {"sometimes", "none", false, true},
        {"sometimes", "low", false, false},
    };
    for (const auto& c : cases) {
        models::ApiConfig cfg;
        cfg.thinking_mode = c.mode;
        cfg.reasoning_effort = c.effort;
        EXPECT_EQ(thinking_disabled(cfg, c.long_output), c.disabled) << c.mode << "/" << c.effort << "/" << c.long_output;
    }
}

TEST(LlmRouting, NoThinkingFieldsReplaceInPlace) {
    models::ApiConfig cfg;
    // The comparison is on dumped text, so key order counts: "reasoning" must keep its place
    // between "model" and "store" while its effort changes from "high" to "none".
    Json responses = {{"model", "m"}, {"reasoning", {{"effort", "high"}}}, {"store", false}};
    inject_no_thinking(responses, cfg, true);
    EXPECT_EQ(json::dump_line(responses), R"({"model": "m", "reasoning": {"effort": "none"}, "store": false})");

    Json chat = {{"model", "m"}, {"messages", Json::array()}, {"temperature", 0.7}};
    // With false the chat form is written: two separate keys, added after the existing ones
    // because neither was there before.
    inject_no_thinking(chat, cfg, false);
    EXPECT_EQ(json::dump_line(chat),
              R"({"model": "m", "messages": [], "temperature": 0.7, "thinking": {"type": "disabled"}, "reasoning_effort": "none"})");
}

}  // namespace
}  // namespace vantoro::llm
