// The stub model server's canned replies, picked per request, through the real client.
#include "app/json.h"
#include "app/llm/responses_client.h"

#include "tests/support/stub_llm_server.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vantoro::llm {
namespace {

using testing::StubLlmServer;

// The key must be non-empty: the client rejects an empty one before it sends anything, so no
// request would reach the stub.
models::ApiConfig config_for(const StubLlmServer& stub, const std::string& model) {
    models::ApiConfig c;
    c.base_url = stub.base_url();
    c.api_key = "sk-test-key";
    c.model = model;
    return c;
}

// Both outline rows fit a payload whose start_episode is 4, and the row naming 4 gives the reply;
// episode 7 falls to the row without an episode. The script rows stand 2 before 1, so replies
// handed out in list order would fail the cases below.
std::vector<StubLlmServer::Canned> canned() {
    return {
        {"分集大纲", {"start_episode"}, 4, "start_episode", Json{{"reply", "outline 4"}}},
        {"分集大纲", {"start_episode"}, std::nullopt, "", Json{{"reply", "outline"}}},
        {"单集剧本", {"episode_card"}, 2, "episode_card/episode", Json{{"reply", "script 2"}}},
        {"单集剧本", {"episode_card"}, 1, "episode_card/episode", Json{{"reply", "script 1"}}},
    };
}

}  // namespace

TEST(CannedReplies, EachRequestGetsTheReplyOfItsStagePayloadAndEpisode) {
    StubLlmServer stub;
    stub.respond_from(canned(), std::chrono::milliseconds(30));
    struct Case {
        const char* model;
        const char* system;
        Json payload;
        const char* expected;  // nullptr: refused
    };
    // Both model families appear, so the Responses and the Chat Completions routes each get a
    // canned reply. The refused cases miss on one point: no row for episode 3, a payload key of
    // card, or an unknown stage name.
    const Case cases[] = {
        {"gpt-6-sol", "你是编剧。\n分集大纲", Json{{"start_episode", 4}}, "outline 4"},
        {"gpt-6-sol", "分集大纲", Json{{"start_episode", 7}}, "outline"},
        {"gpt-6-sol", "单集剧本", Json{{"episode_card", {{"episode", 1}}}}, "script 1"},
        {"deepseek-chat", "单集剧本", Json{{"episode_card", {{"episode", 2}}}}, "script 2"},
        {"gpt-6-sol", "单集剧本", Json{{"episode_card", {{"episode", 3}}}}, nullptr},
        {"gpt-6-sol", "单集剧本", Json{{"card", {{"episode", 1}}}}, nullptr},
        {"gpt-6-sol", "故事圣经", Json{{"start_episode", 4}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        ResponsesClient client(config_for(stub, c.model));
        // Taken before the call, so the 30 ms pause is a lower bound that a slow machine cannot
        // break.
        const auto started = std::chrono::steady_clock::now();
        if (c.expected) {
            EXPECT_EQ(client.json(c.system, json::dump_line(c.payload))["reply"], c.expected);
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
        } else {
            EXPECT_THROW(client.json(c.system, json::dump_line(c.payload)), LLMRequestError);
        }
    }
}

}  // namespace vantoro::llm
