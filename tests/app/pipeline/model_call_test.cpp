// Pipeline::call against a scripted model client.
#include "app/json.h"
#include "app/http/errors.h"
#include "app/llm/errors.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;
namespace http = vantoro::http;
namespace llm = vantoro::llm;
using Clock = std::chrono::steady_clock;

namespace {

// Has to match the text that the pipeline appends to the user message on a retry, character for
// character, because the retry test compares whole strings.
constexpr const char* REMINDER =
    "\n\nReturn the complete JSON directly. Keep the required content and omit explanatory prose.";

// A program folder with the shipped prompts and skills and a few stage prompts.
void install_stage_prompts(const vantoro::testing::ScopedProgramRoot& root) {
    root.install_prompts_and_skills();
    // A prompt that is already installed is kept; the placeholder text is written only for names
    // that are missing.
    for (const char* name : {"storyboard.txt", "h3_english.txt", "unit_probe.txt", "episode_script.txt"})
        if (!fs::exists(root / "prompts" / name))
            vantoro::testing::write_file(root / "prompts" / name, std::string("阶段提示：") + name);
}

// Gives each test its own program folder, project folder and scripted model. The model is shared
// with the pipeline, so a test can queue replies before or after make() and read the recorded
// requests afterwards.
class ModelCallTest : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::TempDir project;
    std::shared_ptr<FakeModelClient> model = std::make_shared<FakeModelClient>();

    void SetUp() override { install_stage_prompts(root); }

    // Uses the model held at this moment: a test that replaces the model must call make() again,
    // or the pipeline keeps talking to the old one. Each call also creates a new job in the
    // registry.
    std::unique_ptr<Pipeline> make() {
        return std::make_unique<Pipeline>(test_config(3, 2, false), REGISTRY.create(), project.path(), "full",
                                          fake_services(std::make_shared<FakeSteps>(), model));
    }
};

}  // namespace

TEST_F(ModelCallTest, OneRequestOnItsOwnThreadWithTheOneLinePayload) {
    auto p = make();
    model->script(FakeModelClient::answer({{"ok", 1}}));
    // The keys are deliberately not in alphabetical order. The request must keep them as given,
    // stay on one line with a space after each comma and colon, and leave the Chinese text
    // unescaped.
    Json payload = {{"b", 1}, {"a", "中文"}, {"list", {1, 2}}};
    EXPECT_EQ(p->call("storyboard.txt", payload, "{clips:[]}"), (Json{{"ok", 1}}));
    auto requests = model->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].user, R"({"b": 1, "a": "中文", "list": [1, 2]})");
    EXPECT_EQ(requests[0].schema, "{clips:[]}");
    // No budget was passed, so this is the default; the second call below passes 4200 and must get
    // exactly that.
    EXPECT_EQ(requests[0].max_tokens, 16000);
    EXPECT_TRUE(requests[0].long_output);
    const std::string stage_prompt = vantoro::testing::read_file(root / "prompts" / "storyboard.txt");
    // Looks for the first line of the stage prompt only, since the system text may hold more than
    // this prompt.
    EXPECT_NE(requests[0].system.find(stage_prompt.substr(0, stage_prompt.find('\n'))), std::string::npos);
    EXPECT_EQ(model->thread_names(), std::vector<std::string>{"llm-request"});
    // The client's cancel state is reset once for the call. A call refused by a pending stop must
    // not get this far, as a later test checks.
    EXPECT_EQ(model->resets(), 1);
    // The ledger stage is the prompt's file name without its extension.
    EXPECT_EQ(p->ledger->current_stage(), "storyboard");

    p->call("unit_probe.txt", Json::object(), "", 4200);
    EXPECT_FALSE(model->requests()[1].long_output);
    EXPECT_EQ(model->requests()[1].max_tokens, 4200);
}

TEST(ModelCallBudget, GrowthTable) {
    // The rows fit doubling with a floor of 20480 and a ceiling of 32768, never going below the
    // first budget. 4200 doubles to 8400 and is raised to 20480, 12000 gives 24000, 20000 would
    // give 40000 and is held at 32768, and 40000 is already above the ceiling and stays.
    const std::pair<int, int> table[] = {{4200, 20480}, {8192, 20480}, {12000, 24000},
                                         {16000, 32000}, {20000, 32768}, {40000, 40000}};
    for (auto [first, second] : table) EXPECT_EQ(grown_token_budget(first), second) << first;
}

TEST_F(ModelCallTest, UnusableOutputIsRetriedWithALargerBudgetAndAReminder) {
    // The pause between attempts runs on the fake clock, so the test can measure it without
    // waiting for it.
    vantoro::testing::ScopedFakeClock clock;
    auto p = make();
    const std::pair<int, int> table[] = {{4200, 20480}, {8192, 20480}, {12000, 24000},
                                         {16000, 32000}, {20000, 32768}, {40000, 40000}};
    // The model is shared by all rows and its request list keeps growing. Each row adds two, so
    // the third row starts at 4 and reads requests 4 and 5.
    size_t seen = 0;
    for (auto [first, second] : table) {
        model->script(FakeModelClient::fail<llm::LLMOutputError>("模型输出被截断"));
        model->script(FakeModelClient::answer({{"second", true}}));
        double slept_before = clock->slept();
        EXPECT_EQ(p->call("episode_script.txt", {{"k", "v"}}, "", first), (Json{{"second", true}}));
        auto requests = model->requests();
        ASSERT_EQ(requests.size(), seen + 2);
        EXPECT_EQ(requests[seen].max_tokens, first);
        EXPECT_EQ(requests[seen + 1].max_tokens, second);
        // The payload is repeated unchanged with the reminder at its end.
        EXPECT_EQ(requests[seen + 1].user, requests[seen].user + REMINDER);
        // The slept time adds up over the rows, so only the difference belongs to this call. The
        // limit sits just under one second to allow for rounding.
        EXPECT_GE(clock->slept() - slept_before, 0.999);  // the pause between attempts
        seen += 2;
    }
}

TEST_F(ModelCallTest, FailuresAndTheirRetries) {
    vantoro::testing::ScopedFakeClock clock;
    using A = FakeModelClient::Action;
    // Here actions are the replies in order, requests is how many must be sent, and message is the
    // exact text of the final error.
    struct Case {
        const char* what;
        std::vector<A> actions;
        size_t requests;
        std::string message;
    };
    auto timeout = FakeModelClient::fail<http::HttpReadTimeout>("读取超时");
    auto refused = FakeModelClient::fail<http::HttpNotConnected>("无法连接");
    auto connect_timeout =
        FakeModelClient::fail<http::HttpConnectTimeout>("连接服务超时：10 秒内未能建立连接（https://model.test/v1）");
    auto reset = FakeModelClient::fail<http::HttpTransportError>("连接被重置");
    auto not_json = FakeModelClient::fail<vantoro::json::ParseError>("Expecting value", 0, 1, 1);
    auto not_http = FakeModelClient::fail<http::HttpNotHttpReply>("服务返回的不是 HTTP 响应：http://127.0.0.1:1/v1");
    auto output = FakeModelClient::fail<llm::LLMOutputError>("模型没有返回可用 JSON");
    auto limited = FakeModelClient::fail<llm::LLMRequestError>(429);
    auto server = FakeModelClient::fail<llm::LLMRequestError>(503);
    auto denied = FakeModelClient::fail<llm::LLMRequestError>(401);
    auto no_key = FakeModelClient::fail<llm::LLMError>("缺少 API Key");
    auto other = FakeModelClient::fail<std::runtime_error>("别的错误");
    // Timeouts, a 401, a missing key and unknown errors end the call at once. Rate limits, server
    // errors, lost connections, replies that are not JSON or not HTTP, and unusable output get one
    // more attempt. When both attempts fail the last error decides the message: 503 followed by
    // 429 reports 429.
    const Case cases[] = {
        {"timeout", {timeout}, 1,
         "模型请求超时（storyboard.txt，单请求上限 150 秒）。服务可能繁忙；请稍后重试当前步骤，不会自动重复提交。"},
        {"connect timeout", {connect_timeout}, 1,
         "模型请求超时（storyboard.txt，单请求上限 150 秒）。服务可能繁忙；请稍后重试当前步骤，不会自动重复提交。"},
        {"rate limit twice", {limited, limited}, 2, "逐集剧本：模型接口 HTTP 429：触发接口限流或用量限制"},
        {"server error then rate limit", {server, limited}, 2, "逐集剧本：模型接口 HTTP 429：触发接口限流或用量限制"},
        {"unauthorised", {denied}, 1, "逐集剧本：模型接口 HTTP 401：身份验证失败，请检查 API Key"},
        {"missing key", {no_key}, 1, "逐集剧本：缺少 API Key"},
        {"other error", {other}, 1, "逐集剧本：别的错误"},
        {"transport twice", {refused, reset}, 2, "逐集剧本：连接模型接口失败，请检查服务地址、网络和服务状态"},
        {"not json twice", {not_json, not_json}, 2, "逐集剧本：接口返回了非 JSON 响应，请检查服务地址或网关状态"},
        {"transport then output", {reset, output}, 2, "逐集剧本：模型没有返回可用 JSON"},
        {"not http twice", {not_http, not_http}, 2, "逐集剧本：模型接口返回的不是 HTTP 响应"},
        {"output then timeout", {output, timeout}, 2,
         "模型请求超时（storyboard.txt，单请求上限 150 秒）。服务可能繁忙；请稍后重试当前步骤，不会自动重复提交。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh client for each case keeps the request count at zero to start with and drops
        // replies that an earlier case left unused. It has to be replaced before make(), which
        // hands it to the pipeline.
        model = std::make_shared<FakeModelClient>();
        auto p = make();
        // The stage set here becomes the prefix of most messages. The timeout message has no such
        // prefix and names the prompt file instead.
        REGISTRY.update(p->job.id, {{"stage", "逐集剧本"}});
        for (const auto& a : c.actions) model->script(a);
        try {
            p->call("storyboard.txt", Json::object(), "");
            // Reached only if the call returns normally; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ModelCallError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            // The original error travels with the wrapped one, so a caller can still look at what
            // went wrong underneath.
            EXPECT_TRUE(e.cause);
        }
        EXPECT_EQ(model->requests().size(), c.requests);
    }

    model = std::make_shared<FakeModelClient>();
    auto p = make();
    // A cancelled request is not a failure: it surfaces as PipelineCancelled rather than
    // ModelCallError and is not retried.
    model->script(FakeModelClient::fail<llm::LLMCancelled>("模型请求已取消"));
    EXPECT_THROW(p->call("storyboard.txt", Json::object(), ""), PipelineCancelled);
    EXPECT_EQ(model->requests().size(), 1u);
}

TEST_F(ModelCallTest, LabelOfTheFinalError) {
    vantoro::testing::ScopedFakeClock clock;
    auto p = make();
    // The job has a stage, but h3_english.txt has a label of its own, and that label wins.
    REGISTRY.update(p->job.id, {{"stage", "逐集剧本"}});
    model->script(FakeModelClient::fail<llm::LLMError>("拒绝"));
    try {
        p->call("h3_english.txt", Json::object(), "");
    } catch (const ModelCallError& e) {
        EXPECT_STREQ(e.what(), "H3 英文提示词：拒绝");
    }
    // With no stage on the job and no label for the prompt, the file name is the last resort.
    REGISTRY.update(p->job.id, {{"stage", ""}});
    model->script(FakeModelClient::fail<llm::LLMError>("拒绝"));
    try {
        p->call("unit_probe.txt", Json::object(), "");
    } catch (const ModelCallError& e) {
        EXPECT_STREQ(e.what(), "unit_probe.txt：拒绝");
    }
}

TEST_F(ModelCallTest, SpendingCapRefusesBeforeAnyRequest) {
    // Written before make(), so the project has already spent 1.0 against a cap of 0.5 when the
    // pipeline starts.
    storage::write_json(project / "cost_ledger.json", Json::array({{{"stage", "x"}, {"cost_cny", 1.0}}}));
    ::setenv("VD_COST_LIMIT_CNY", "0.5", 1);
    // The variable is removed again before the call, so the cap has to be picked up while the
    // pipeline is being built.
    auto p = make();
    ::unsetenv("VD_COST_LIMIT_CNY");
    EXPECT_THROW(p->call("storyboard.txt", Json::object(), ""), vantoro::cost::BudgetExceeded);
    // The stage is set before the budget check, so it is already in place when the call is
    // refused.
    EXPECT_EQ(p->ledger->current_stage(), "storyboard");
    EXPECT_TRUE(model->requests().empty());
}

TEST_F(ModelCallTest, PendingStopRefusesTheCallAndKeepsTheCancelFlag) {
    auto p = make();
    request_stop(project.path());
    EXPECT_THROW(p->call("storyboard.txt", Json::object(), ""), PipelineCancelled);
    EXPECT_TRUE(model->requests().empty());
    // The stop check comes before the reset of the client. In the other order, a cancel that
    // arrived just before the call would be wiped out and the request would go ahead.
    EXPECT_EQ(model->resets(), 0);
}

// Runs on the real clock, because the limit is about real waiting time.
TEST_F(ModelCallTest, StopWhileTheRequestIsInFlightEndsTheCallWithin200ms) {
    auto p = make();
    model->script(FakeModelClient::block_until_cancelled());
    Clock::time_point stopped_at;
    std::thread stopper([&] {
        while (model->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The extra wait lets the call settle into waiting for its reply, so the cancel hits a
        // request that is truly in flight.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stopped_at = Clock::now();
        REGISTRY.cancel(p->job.id);
    });
    EXPECT_THROW(p->call("storyboard.txt", Json::object(), ""), PipelineCancelled);
    // Taken before join(), so the time needed to end the helper thread is not counted. stopped_at
    // is read only after join(), which makes its value visible to this thread.
    auto noticed = Clock::now();
    stopper.join();
    EXPECT_LT(noticed - stopped_at, std::chrono::milliseconds(200));
    EXPECT_GE(model->cancels(), 1);  // the live request was closed
}

TEST_F(ModelCallTest, AReplyIsTakenAsSoonAsItArrivesNotAtTheNextStopCheck) {
    auto p = make();
    // Five quick replies: waiting out whole 0.1 s stop-check slices would
    // take at least half a second.
    for (int i = 0; i < 5; ++i)
        model->script([i](FakeModelClient&) -> Json {
            // Runs during the call, after the loop that queued it has ended, which is why i is
            // captured by value.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return Json{{"n", i}};
        });
    const auto started = Clock::now();
    // Replies are used in the order they were queued, so call i gets the number i.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(p->call("storyboard.txt", Json::object(), "")["n"], i);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(400));
}

TEST_F(ModelCallTest, AJobStoppedDuringAModelCallEndsCancelled) {
    struct CallingSteps : FakeSteps {
        // Replaces the first step of the run with a single model call that blocks until it is
        // cancelled. The cancellation leaves through this step as an exception, so the return is
        // not reached in this test.
        std::pair<Json, Json> run_adaptation_and_bible(Pipeline& p) override {
            p.status("命名统一", 1, "");
            p.call("storyboard.txt", Json::object(), "");
            return {};
        }
    };
    model->script(FakeModelClient::block_until_cancelled());
    JobStatus job = start_pipeline(test_config(2, 2, false), project.path(), "full",
                                   fake_services(std::make_shared<CallingSteps>(), model));
    while (model->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The request has been recorded and the model is still blocked, so the job's thread must be
    // running now.
    EXPECT_TRUE(any_job_thread_alive());
    auto stopped_at = Clock::now();
    REGISTRY.cancel(job.id);
    // Both ways of stopping are used together: the job by its id and the project by its folder.
    request_stop(project.path());
    ASSERT_TRUE(wait_for_job(job.id));
    // Once wait_for_job returns, the thread itself must be gone too, not just the job's state
    // changed.
    EXPECT_FALSE(any_job_thread_alive());
    EXPECT_LT(Clock::now() - stopped_at, std::chrono::milliseconds(500));
    EXPECT_EQ(REGISTRY.get(job.id).state, "cancelled");
    // The end state must reach the file as well as the registry, so a reader that has only the
    // project folder sees the same result.
    EXPECT_EQ(storage::read_json(project / "status.json")["state"], "cancelled");
    // The stop request must not outlast the job that it ended.
    EXPECT_FALSE(fs::exists(project / "STOP_REQUESTED"));
}
