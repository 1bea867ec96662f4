// One model call through the real client against the stub model server on
// 127.0.0.1, metered in the project's cost ledger.
#include "app/json.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_llm_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;

TEST(PipelineSmoke, RealClientThroughCallIsMetered) {
    vantoro::testing::ScopedProgramRoot root;
    root.install_prompts_and_skills();
    if (!fs::exists(root / "prompts" / "storyboard.txt"))
        vantoro::testing::write_file(root / "prompts" / "storyboard.txt", "分镜阶段提示");
    vantoro::testing::TempDir project;
    vantoro::testing::StubLlmServer server;
    const std::string reply = R"({"clips": [{"clip_id": "E01_C01"}]})";
    ProjectConfig cfg = test_config(2, 2, false);
    // The provider echoes the run's key in its model name: it must not reach the ledger.
    const std::string echoed = "deepseek-chat@" + cfg.api.api_key;
    server.set_fallback(vantoro::testing::StubLlmServer::RESPONSES_PATH,
                        vantoro::testing::StubReply::json(vantoro::testing::StubLlmServer::responses_body(reply, echoed)));
    server.set_fallback(vantoro::testing::StubLlmServer::CHAT_PATH,
                        vantoro::testing::StubReply::json(vantoro::testing::StubLlmServer::chat_body(reply, echoed)));

    cfg.api.base_url = server.base_url();
    cfg.api.provider = "custom";
    cfg.api.model = "deepseek-chat";
    cfg.api.timeout_seconds = 20;
    PipelineServices services;
    services.steps = std::make_shared<FakeSteps>();  // the real model client, fake steps
    Pipeline p(cfg, REGISTRY.create(), project.path(), "full", services);

    Json answer = p.call("storyboard.txt", {{"episode", 1}}, "{clips:[]}", 8000);
    EXPECT_EQ(answer, vantoro::json::parse(reply));

    auto sent = server.responses_requests();
    auto chat = server.chat_requests();
    ASSERT_EQ(sent.size() + chat.size(), 1u);
    const auto& request = sent.empty() ? chat[0] : sent[0];
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-secret-key-123456");
    EXPECT_NE(request.body.find(R"({\"episode\": 1})"), std::string::npos);

    Json ledger = vantoro::storage::read_json(project / "cost_ledger.json");
    ASSERT_TRUE(ledger.is_array());
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["stage"], "storyboard");
    EXPECT_EQ(ledger[0]["model"], "deepseek-chat@***");
    EXPECT_EQ(ledger[0]["input"], 900);
    EXPECT_EQ(vantoro::testing::read_file(project / "cost_ledger.json").find("sk-test"), std::string::npos);
}
