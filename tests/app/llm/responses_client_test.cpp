/*
 * Drives the client's json() call against a stub model server, and in the last tests against a
 * scripted HTTP client, to pin down what is sent, returned, raised and metered. Depending on the
 * configured model a call starts with a Responses request or with a ladder of up to four Chat
 * Completions bodies, and some errors move it from one route to the other. Replies are queued
 * before the calls that use them, and the stub counts requests over a whole test, so expected
 * counts add up across calls. Cancelling sets a flag that holds until reset().
 */
#include "app/json.h"
#include "app/llm/responses_client.h"

#include "tests/support/stub_llm_server.h"

#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace vantoro::llm {
namespace {

using namespace std::chrono_literals;
using testing::StubLlmServer;
using testing::StubReply;
using SteadyClock = std::chrono::steady_clock;

const std::string SYSTEM = "你是短剧编剧。";
const std::string USER = "写第1集大纲。";
// The user text the client sends when the caller gives no structure hint. It must stay below USER,
// because globals in one file are initialized from top to bottom.
const std::string PLAIN_TEXT = USER + "\n\n必须只返回合法 JSON。";

// Collects every reply the client meters.
struct Meter {
    // Guards replies, since the tests with parallel calls run the hook on several threads. A test
    // may read replies directly once its calls have finished.
    std::mutex m;
    std::vector<Json> replies;
    // The hook keeps a pointer to this Meter, so the Meter must outlive the clients that hold it.
    // As a fixture member it does: the clients are locals of the test bodies.
    UsageHook hook() {
        return [this](const Json& reply) {
            std::lock_guard<std::mutex> lock(m);
            replies.push_back(reply);
        };
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return replies.size();
    }
};

// GoogleTest builds a new fixture for each test, so the reply queues, request counts and meter
// start empty.
class ResponsesClientTest : public ::testing::Test {
protected:
    StubLlmServer stub;
    Meter meter;

    // Provider, time limit, reasoning effort and thinking mode keep their defaults, and tests rely
    // on them: the default effort shows up as high and the default limit as 150 seconds.
    models::ApiConfig config(const std::string& model = "gpt-6-sol") const {
        models::ApiConfig c;
        c.base_url = stub.base_url();
        c.api_key = "sk-test-key";
        c.model = model;
        return c;
    }

    // Tests compare the dumped text of this object with the raw request body, so an extra, missing
    // or changed field fails them. A null reasoning pointer means that the field must be absent,
    // not that it is sent as null.
    static Json expected_responses_body(const std::string& model, const std::string& text, int max_output,
                                        const Json* reasoning) {
        Json b = Json::object();
        b["model"] = model;
        b["input"] = Json::array({Json{{"role", "user"}, {"content", text}}});
        b["instructions"] = SYSTEM + "\n思考从简，尽快输出完整 JSON。";
        b["max_output_tokens"] = max_output;
        b["store"] = false;
        if (reasoning) b["reasoning"] = *reasoning;
        return b;
    }

    // Builds the body expected at a ladder position from 1 to 4. Position 2 drops response_format,
    // 3 swaps temperature and max_tokens for max_completion_tokens, and 4 has no limit at all. The
    // two fields that turn thinking off stay in at all four positions.
    static Json expected_chat_body(const std::string& model, int position, int max_tokens, bool no_think,
                                   const std::string& text = PLAIN_TEXT) {
        Json b = Json::object();
        b["model"] = model;
        b["messages"] = Json::array({Json{{"role", "system"}, {"content", SYSTEM}}, Json{{"role", "user"}, {"content", text}}});
        if (no_think) {
            b["thinking"] = Json{{"type", "disabled"}};
            b["reasoning_effort"] = "none";
        }
        if (position == 1) {
            b["temperature"] = 0.7;
            b["max_tokens"] = max_tokens;
            b["response_format"] = Json{{"type", "json_object"}};
        } else if (position == 2) {
            b["temperature"] = 0.7;
            b["max_tokens"] = max_tokens;
        } else if (position == 3) {
            b["max_completion_tokens"] = max_tokens;
        }
        return b;
    }
};

// ---- Responses-first route -------------------------------------------------

TEST_F(ResponsesClientTest, DefaultSettingsPostOneResponsesRequest) {
    stub.queue_responses(StubLlmServer::responses_reply("{\"episodes\": [1, 2]}"));
    ResponsesClient client(config(), meter.hook());
    Json value = client.json(SYSTEM, USER);
    EXPECT_EQ(json::dump_line(value), R"({"episodes": [1, 2]})");

    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, StubLlmServer::RESPONSES_PATH);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Authorization").value_or(""), "Bearer sk-test-key");
    EXPECT_EQ(seen[0].header("Content-Type").value_or(""), "application/json");
    Json effort = {{"effort", "high"}};
    // The call names no token budget, and the 16000 it gets by default is below the floor for
    // Responses requests, so 16384 goes out.
    EXPECT_EQ(seen[0].body, json::dump_line(expected_responses_body("gpt-6-sol", PLAIN_TEXT, 16384, &effort)));
    ASSERT_EQ(meter.count(), 1u);
    EXPECT_EQ(meter.replies[0], StubLlmServer::responses_body("{\"episodes\": [1, 2]}"));
    EXPECT_EQ(client.request_timeout_seconds(), 150);
}

TEST_F(ResponsesClientTest, ResponsesBodyFollowsThinkingEffortHintAndTokenFloor) {
    for (int i = 0; i < 4; ++i) stub.queue_responses(StubLlmServer::responses_reply("{}"));
    ResponsesClient client(config(), meter.hook());

    // The last argument turns thinking off, which sends effort none in place of the configured
    // one. The budget of 40000 lies above the floor and goes out unchanged.
    client.json(SYSTEM, USER, "{\"title\": string}", 40000, true);
    models::ApiConfig no_effort = config();
    // An empty effort leaves the reasoning field out of the body.
    no_effort.reasoning_effort = "";
    ResponsesClient quiet(no_effort);
    quiet.json(SYSTEM, USER);
    models::ApiConfig effort_none = config();
    // With thinking enabled, an effort of none contradicts the mode, and the body carries no
    // reasoning field. The budget of 100 passed below is raised to 16384.
    effort_none.reasoning_effort = "none";
    effort_none.thinking_mode = "enabled";
    ResponsesClient enabled(effort_none);
    enabled.json(SYSTEM, USER, "", 100);
    models::ApiConfig raw_effort = config();
    // The effort is sent just as configured: the spaces and the capital letter must survive into
    // the request.
    raw_effort.reasoning_effort = " Medium ";
    ResponsesClient raw(raw_effort);
    raw.json(SYSTEM, USER);

    auto seen = stub.responses_requests();
    ASSERT_EQ(seen.size(), 4u);
    Json off = {{"effort", "none"}};
    Json medium = {{"effort", " Medium "}};
    EXPECT_EQ(seen[0].body, json::dump_line(expected_responses_body(
                                "gpt-6-sol", USER + "\n\n必须只返回合法 JSON，结构：{\"title\": string}", 40000, &off)));
    EXPECT_EQ(seen[1].body, json::dump_line(expected_responses_body("gpt-6-sol", PLAIN_TEXT, 16384, nullptr)));
    EXPECT_EQ(seen[2].body, json::dump_line(expected_responses_body("gpt-6-sol", PLAIN_TEXT, 16384, nullptr)));
    EXPECT_EQ(seen[3].body, json::dump_line(expected_responses_body("gpt-6-sol", PLAIN_TEXT, 16384, &medium)));
}

TEST_F(ResponsesClientTest, TimeLimitIsCapped) {
    struct Case {
        int configured;
        int limit;
    } cases[] = {{30, 30}, {0, 150}, {-5, 150}, {600, 150}, {150, 150}};
    for (const auto& c : cases) {
        models::ApiConfig cfg = config();
        cfg.timeout_seconds = c.configured;
        EXPECT_EQ(ResponsesClient(cfg).request_timeout_seconds(), c.limit) << c.configured;
    }
}

TEST_F(ResponsesClientTest, ResponsesRejectionMovesToChatLadderWithoutReturning) {
    // The 404 moves the call to the ladder, the 400 there moves it from the first body to the
    // second, and the second succeeds.
    stub.queue_responses(StubLlmServer::error(404, "unknown endpoint"));
    stub.queue_chat(StubLlmServer::error(400, "response_format not supported"));
    stub.queue_chat(StubLlmServer::chat_reply("{\"ok\": 1}"));
    ResponsesClient client(config("gpt-5-mini"), meter.hook());
    EXPECT_EQ(json::dump_line(client.json(SYSTEM, USER)), R"({"ok": 1})");
    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, StubLlmServer::RESPONSES_PATH);
    // The ladder sends the default budget of 16000 as it is; the 16384 floor applies to the
    // Responses body.
    EXPECT_EQ(seen[1].body, json::dump_line(expected_chat_body("gpt-5-mini", 1, 16000, false)));
    EXPECT_EQ(seen[2].body, json::dump_line(expected_chat_body("gpt-5-mini", 2, 16000, false)));
    // Three requests went out, but the two error replies are not metered.
    EXPECT_EQ(meter.count(), 1u);

    // A 404 on the ladder after a Responses rejection ends it: no way back.
    stub.queue_responses(StubLlmServer::error(400, "bad"));
    stub.queue_chat(StubLlmServer::error(404, "no chat here"));
    try {
        client.json(SYSTEM, USER);
        FAIL();
    } catch (const LLMRequestError& e) {
        EXPECT_EQ(e.status, 404);
    }
    // Totals for both calls: one Responses request each, then two ladder requests in the first
    // call and one in the second.
    EXPECT_EQ(stub.responses_requests().size(), 2u);
    EXPECT_EQ(stub.chat_requests().size(), 3u);
}

TEST_F(ResponsesClientTest, ResponsesErrorsThatEndTheCall) {
    // The two kimi-k3 rows show that 400 and 422, which send other models on to the ladder, end
    // the call here, whether the provider is named or left on auto. The remaining rows are
    // statuses that end it for other models too.
    struct Case {
        const char* provider;
        const char* model;
        int status;
    } cases[] = {{"kimi", "kimi-k3", 400}, {"auto", "kimi-k3", 422}, {"auto", "gpt-6-sol", 429},
                 {"auto", "gpt-6-sol", 503}, {"auto", "o3", 401}};
    for (const auto& c : cases) {
        // The error text mentions chat on purpose: on this route the wording must not open a way
        // to Chat Completions.
        stub.queue_responses(StubLlmServer::error(c.status, "mentions chat"));
        models::ApiConfig cfg = config(c.model);
        cfg.provider = c.provider;
        ResponsesClient client(cfg, meter.hook());
        try {
            client.json(SYSTEM, USER);
            ADD_FAILURE() << c.status;
        } catch (const LLMRequestError& e) {
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(std::string(e.what()), "模型接口 HTTP " + std::to_string(c.status) + "：" + LLMRequestError::hint(c.status));
        }
    }
    // Five cases and five Responses requests, so no status was retried, and no error reply was
    // metered.
    EXPECT_EQ(stub.chat_requests().size(), 0u);
    EXPECT_EQ(stub.responses_requests().size(), 5u);
    EXPECT_EQ(meter.count(), 0u);
}

// ---- Chat-first route ------------------------------------------------------

TEST_F(ResponsesClientTest, ChatLadderTriesFourBodiesInOrder) {
    for (int i = 0; i < 3; ++i) stub.queue_chat(StubLlmServer::error(422, "unsupported field"));
    stub.queue_chat(StubLlmServer::chat_reply("```json\n{\"scenes\": []}\n```"));
    models::ApiConfig cfg = config("deepseek-flash");
    // The slash at the end of the base URL must not double up in the request path, which is
    // compared with CHAT_PATH below.
    cfg.base_url = stub.base_url() + "/";
    ResponsesClient client(cfg, meter.hook());
    EXPECT_EQ(json::dump_line(client.json(SYSTEM, USER, "", 8000, true)), R"({"scenes": []})");
    auto seen = stub.requests();
    ASSERT_EQ(seen.size(), 4u);
    // Positions count from 1 and the list of requests from 0, hence the minus one.
    for (int position = 1; position <= 4; ++position) {
        EXPECT_EQ(seen[position - 1].path, StubLlmServer::CHAT_PATH);
        EXPECT_EQ(seen[position - 1].body, json::dump_line(expected_chat_body("deepseek-flash", position, 8000, true)))
            << "variant " << position;
    }
    EXPECT_EQ(meter.count(), 1u);
}

TEST_F(ResponsesClientTest, ChatErrorsOtherThan400And422EndTheLadderAtOnce) {
    // The stub lives through all four rounds, so four chat requests in total means that each
    // status ended its call after one body.
    for (int status : {401, 403, 429, 500}) {
        stub.queue_chat(StubLlmServer::error(status, "chat says no"));
        ResponsesClient client(config("deepseek-chat"), meter.hook());
        try {
            client.json(SYSTEM, USER);
            ADD_FAILURE() << status;
        } catch (const LLMRequestError& e) {
            EXPECT_EQ(e.status, status);
        }
    }
    EXPECT_EQ(stub.chat_requests().size(), 4u);
    EXPECT_EQ(stub.responses_requests().size(), 0u);
}

TEST_F(ResponsesClientTest, ChatFirstFallsBackToResponsesOnlyWhenTheReplyMentionsChat) {
    // 404 mentioning "Chat" in any letter case: one Responses request follows.
    stub.queue_chat(StubLlmServer::error(404, "The CHAT endpoint is not available for this model"));
    stub.queue_responses(StubLlmServer::responses_reply("[1]"));
    ResponsesClient client(config("doubao-seed-2-1-lite-260915"), meter.hook());
    // One 404 is enough to leave the ladder: the remaining three bodies are not tried before the
    // Responses request.
    EXPECT_EQ(json::dump_line(client.json(SYSTEM, USER)), "[1]");
    Json effort = {{"effort", "high"}};
    ASSERT_EQ(stub.responses_requests().size(), 1u);
    EXPECT_EQ(stub.responses_requests()[0].body,
              json::dump_line(expected_responses_body("doubao-seed-2-1-lite-260915", PLAIN_TEXT, 16384, &effort)));

    // The same 404 without "chat": the error itself.
    stub.queue_chat(StubLlmServer::error(404, "model not found"));
    try {
        client.json(SYSTEM, USER);
        FAIL();
    } catch (const LLMRequestError& e) {
        EXPECT_EQ(e.status, 404);
    }
    // Still the one request from the first call, so this 404 sent nothing to the Responses
    // endpoint.
    EXPECT_EQ(stub.responses_requests().size(), 1u);

    // 400 to all four variants, the fourth mentioning chat: one Responses
    // request; its 400 ends the call without another Chat Completions try.
    for (int i = 0; i < 3; ++i) stub.queue_chat(StubLlmServer::error(400, "bad"));
    stub.queue_chat(StubLlmServer::error(400, "use the responses api instead of chat"));
    stub.queue_responses(StubLlmServer::error(400, "bad"));
    try {
        client.json(SYSTEM, USER);
        FAIL();
    } catch (const LLMRequestError& e) {
        EXPECT_EQ(e.status, 400);
    }
    // Chat requests over the three calls are 1 + 1 + 4 = 6. The Responses requests come from the
    // first and the third call, and the one metered reply is the first call's success.
    EXPECT_EQ(stub.chat_requests().size(), 6u);
    EXPECT_EQ(stub.responses_requests().size(), 2u);
    EXPECT_EQ(meter.count(), 1u);
}

// ---- replies ---------------------------------------------------------------

TEST_F(ResponsesClientTest, UnusableRepliesAreMeteredThenRaised) {
    // The stub hands the replies out in the order they are queued, so the four calls below must
    // keep this order: cut off by length, prose without JSON, prose around JSON, refusal.
    stub.queue_chat(StubReply::json(StubLlmServer::chat_body("{\"a\": 1}", "deepseek-chat", "length")));
    stub.queue_chat(StubLlmServer::chat_reply("抱歉，我无法生成。"));
    stub.queue_chat(StubLlmServer::chat_reply("下面是结果：\n{\"a\": [1, {\"b\": \"c\"}]}\n希望有帮助"));
    Json refused = StubLlmServer::chat_body("", "deepseek-chat");
    // The refusal sits in the message beside empty content, so a client that looked at the content
    // first would report an empty reply instead.
    refused["choices"][0]["message"]["refusal"] = "I can't help with that.";
    stub.queue_chat(StubReply::json(refused));
    ResponsesClient client(config("deepseek-chat"), meter.hook());
    EXPECT_THROW(client.json(SYSTEM, USER), LLMOutputError);
    try {
        client.json(SYSTEM, USER);
        FAIL();
    } catch (const LLMOutputError& e) {
        EXPECT_STREQ(e.what(), "模型正文不是完整、合法的 JSON");
    }
    EXPECT_EQ(json::dump_line(client.json(SYSTEM, USER)), R"({"a": [1, {"b": "c"}]})");
    try {
        client.json(SYSTEM, USER);
        FAIL();
    } catch (const LLMOutputError&) {
        // This handler stands before the one for LLMError, which would otherwise catch the derived
        // type as well and hide a wrong classification.
        FAIL() << "a refusal is a plain LLMError";
    } catch (const LLMError& e) {
        EXPECT_STREQ(e.what(), "模型拒绝输出或被服务商内容过滤中止");
    }
    // All four replies are metered, including the three that raised: metering comes before the
    // text is extracted and parsed.
    EXPECT_EQ(meter.count(), 4u);

    Json incomplete = StubLlmServer::responses_body("{\"a\":");
    // The same rule on the Responses route: the incomplete reply raises, yet it brings the count
    // to five.
    incomplete["status"] = "incomplete";
    incomplete["incomplete_details"] = {{"reason", "max_output_tokens"}};
    stub.queue_responses(StubReply::json(incomplete));
    ResponsesClient gpt(config(), meter.hook());
    try {
        gpt.json(SYSTEM, USER);
        FAIL();
    } catch (const LLMOutputError& e) {
        EXPECT_STREQ(e.what(), "模型响应未完成，输出可能超出长度预算");
    }
    EXPECT_EQ(meter.count(), 5u);
}

TEST_F(ResponsesClientTest, BodiesThatAreNotJsonReachTheCallerAsParseErrors) {
    // A page of HTML with status 200 fails while the body is decoded. That is before metering and
    // before any LLM error type applies, so the caller sees json::ParseError.
    stub.queue_responses(StubReply::text("<html>gateway</html>", 200, "text/html"));
    StubReply moved = StubReply::text("Moved", 302);
    moved.headers = {{"Location", "https://elsewhere.example/"}};
    stub.queue_responses(moved);
    ResponsesClient client(config(), meter.hook());
    EXPECT_THROW(client.json(SYSTEM, USER), json::ParseError);
    // 3xx counts as an answer: its body is decoded, redirects are not followed.
    EXPECT_THROW(client.json(SYSTEM, USER), json::ParseError);
    EXPECT_EQ(meter.count(), 0u);
    // One request for each of the two calls: a body that cannot be decoded is not retried and does
    // not start the ladder.
    EXPECT_EQ(stub.request_count(), 2u);

    // A byte-order mark in front of a JSON body is not part of it.
    stub.queue_responses(StubReply::text("\xEF\xBB\xBF" + json::dump_line(StubLlmServer::responses_body("[2]")), 200,
                                         "application/json; charset=utf-8"));
    EXPECT_EQ(json::dump_line(client.json(SYSTEM, USER)), "[2]");
    EXPECT_EQ(meter.count(), 1u);

    // Bytes that are not UTF-8 inside the answer arrive as U+FFFD.
    stub.queue_responses(StubReply::text(json::dump_line(StubLlmServer::responses_body("[\"a\xff\"]")), 200,
                                         "application/json"));
    // The letter a followed by the byte FF comes back as a and one replacement character, so one
    // bad byte does not cost the whole answer.
    EXPECT_EQ(client.json(SYSTEM, USER)[0].get<std::string>(), "a\uFFFD");
}

TEST_F(ResponsesClientTest, AThrowingUsageHookNeverBreaksTheCall) {
    stub.queue_responses(StubLlmServer::responses_reply("{\"a\": 1}"));
    int calls = 0;
    ResponsesClient client(config(), [&](const Json&) {
        ++calls;
        throw std::runtime_error("ledger disk full");
    });
    EXPECT_EQ(json::dump_line(client.json(SYSTEM, USER)), R"({"a": 1})");
    // The count shows that the hook did run and throw, and that it was not called again after
    // failing.
    EXPECT_EQ(calls, 1);
}

TEST_F(ResponsesClientTest, OneClientServesManyThreadsAtOnce) {
    StubReply slowish = StubLlmServer::chat_reply("{\"ok\": true}");
    // The delay makes the twelve calls overlap instead of finishing one by one.
    slowish.delay = 50ms;
    stub.set_fallback(StubLlmServer::CHAT_PATH, slowish);
    ResponsesClient client(config("deepseek-chat"), meter.hook());
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 12; ++i) {
        // The async policy forces real threads; a deferred task would run inside get(), one after
        // another. The tasks use client by reference, so results is declared after it: the futures
        // are destroyed first and wait for their threads.
        results.push_back(std::async(std::launch::async, [&] { return json::dump_line(client.json(SYSTEM, USER)); }));
    }
    for (auto& r : results) EXPECT_EQ(r.get(), R"({"ok": true})");
    EXPECT_EQ(meter.count(), 12u);
    EXPECT_EQ(stub.chat_requests().size(), 12u);
}

// ---- keys, time limits, transport ------------------------------------------

TEST_F(ResponsesClientTest, MissingKeyFailsBeforeAnything) {
    models::ApiConfig cfg = config();
    cfg.api_key = "";
    ResponsesClient client(cfg, meter.hook());
    // Both reasons to fail are present at once, so the test shows which check comes first.
    client.cancel();
    try {
        client.json(SYSTEM, USER);
        FAIL();
    } catch (const LLMCancelled&) {
        FAIL() << "the missing key is reported first";
    } catch (const LLMError& e) {
        EXPECT_STREQ(e.what(), "缺少 API Key");
    }
    EXPECT_EQ(stub.request_count(), 0u);
}

TEST_F(ResponsesClientTest, KeyIsNeverSentOverPlainHttpToARemoteHost) {
    models::ApiConfig cfg = config();
    // An address in a private network still counts as remote, so plain HTTP is refused for it.
    cfg.base_url = "http://10.20.30.40:8000/v1";
    ResponsesClient client(cfg, meter.hook());
    try {
        client.json(SYSTEM, USER);
        FAIL();
    } catch (const http::HttpUnsafeRequest& e) {
        std::string msg = e.what();
        EXPECT_NE(msg.find("https"), std::string::npos);
        // The message may end up in front of a user or in a log, so it must contain neither the
        // key nor the system prompt.
        EXPECT_EQ(msg.find("sk-test-key"), std::string::npos);
        EXPECT_EQ(msg.find(SYSTEM), std::string::npos);
    }
}

TEST_F(ResponsesClientTest, SlowReplyHitsTheTimeLimit) {
    StubReply slow = StubLlmServer::responses_reply("{}");
    // The reply takes 4 seconds, the limit is 1 and the bound below is 3, so the test passes only
    // if the client gave up before the reply arrived.
    slow.delay = 4s;
    stub.queue_responses(slow);
    models::ApiConfig cfg = config();
    cfg.timeout_seconds = 1;
    ResponsesClient client(cfg, meter.hook());
    auto start = SteadyClock::now();
    EXPECT_THROW(client.json(SYSTEM, USER), http::HttpReadTimeout);
    EXPECT_LT(SteadyClock::now() - start, 3s);
    EXPECT_EQ(meter.count(), 0u);
}

TEST_F(ResponsesClientTest, TransportFailuresKeepTheirOwnTypes) {
    // The server closes the connection without an answer. Transport errors reach the caller as
    // http types, not wrapped in an LLM error.
    stub.queue_chat(StubReply::dropped());
    ResponsesClient client(config("deepseek-chat"), meter.hook());
    EXPECT_THROW(client.json(SYSTEM, USER), http::HttpTransportError);

    models::ApiConfig cfg = config();
    // Nothing listens on this port, so the connection itself fails, which has a more specific type
    // than the dropped reply above.
    cfg.base_url = "http://127.0.0.1:" + std::to_string(vantoro::testing::closed_port()) + "/v1";
    ResponsesClient nowhere(cfg, meter.hook());
    EXPECT_THROW(nowhere.json(SYSTEM, USER), http::HttpNotConnected);
}

// ---- cancel ----------------------------------------------------------------

TEST_F(ResponsesClientTest, CancelBeforeTheCallStopsItUntilReset) {
    ResponsesClient gpt(config(), meter.hook());
    gpt.cancel();
    EXPECT_TRUE(gpt.is_cancelled());
    try {
        gpt.json(SYSTEM, USER);
        FAIL();
    } catch (const LLMCancelled& e) {
        EXPECT_STREQ(e.what(), "模型请求已取消");
    }
    // The check is repeated on the chat route, so that neither first request slips out after a
    // cancel.
    ResponsesClient chat(config("deepseek-chat"), meter.hook());
    chat.cancel();
    EXPECT_THROW(chat.json(SYSTEM, USER), LLMCancelled);
    EXPECT_EQ(stub.request_count(), 0u);

    chat.reset();
    EXPECT_FALSE(chat.is_cancelled());
    stub.queue_chat(StubLlmServer::chat_reply("{}"));
    EXPECT_NO_THROW(chat.json(SYSTEM, USER));
}

TEST_F(ResponsesClientTest, CancelFromAnotherThreadClosesEveryLiveRequest) {
    // One request alone, and four at once on the same client: a stop frees
    // every one of them, not only the one opened last.
    for (std::size_t parallel : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(parallel);
        // Each round has its own server, because the request count at the end must equal the
        // number of calls in that round.
        StubLlmServer server;
        for (std::size_t i = 0; i < parallel; ++i) {
            StubReply slow = StubLlmServer::chat_reply("{\"late\": true}");
            slow.delay = 10s;
            server.queue_chat(slow);
        }
        models::ApiConfig c = config("deepseek-chat");
        c.base_url = server.base_url();
        ResponsesClient client(c, meter.hook());
        std::vector<std::future<std::string>> outcomes;
        for (std::size_t i = 0; i < parallel; ++i) {
            outcomes.push_back(std::async(std::launch::async, [&]() -> std::string {
                try {
                    // The outcome is returned as text so that the main thread can compare it. A
                    // request cut off while live raises HttpCancelled; LLMCancelled, raised when
                    // the flag is found between requests, would show up as "other".
                    client.json(SYSTEM, USER);
                    return "returned";
                } catch (const http::HttpCancelled&) {
                    return "closed";
                } catch (const std::exception& e) {
                    return std::string("other: ") + e.what();
                }
            }));
        }
        // The cancel has to wait until the requests have reached the server. Sent earlier, it
        // could stop a call before its request and give a different exception.
        ASSERT_TRUE(server.wait_for_requests(parallel));
        std::this_thread::sleep_for(100ms);
        auto cancelled_at = SteadyClock::now();
        client.cancel();
        for (auto& outcome : outcomes) {
            // The bounded wait turns a request that was not closed into a failure here instead of
            // a silent 10-second wait in get().
            ASSERT_EQ(outcome.wait_for(2s), std::future_status::ready);
            EXPECT_EQ(outcome.get(), "closed");
        }
        EXPECT_LT(SteadyClock::now() - cancelled_at, 300ms);
        EXPECT_EQ(server.request_count(), parallel);
        EXPECT_EQ(meter.count(), 0u);
    }
}

// An HTTP client that answers from a script and lets a test act while a
// request is "on the wire".
class ScriptedHttp : public http::HttpClient {
public:
    // Must be set before the first send, since calling an empty std::function throws.
    std::function<http::Response(const http::Request&)> answer;
    std::vector<http::Request> seen;
    http::Response send(const http::Request& request) override {
        // Recorded before the script runs, so the script can tell from seen.size() which request
        // it is answering: 1 for the first. There is no lock, so calls must come from one thread
        // at a time.
        seen.push_back(request);
        return answer(request);
    }
    http::DownloadResult download(const http::DownloadRequest&, const std::filesystem::path&, std::uintmax_t) override {
        throw std::logic_error("not used");
    }
};

http::Response reply(int status, const Json& body) {
    http::Response r;
    r.status = status;
    r.body = json::dump_line(body);
    return r;
}

TEST_F(ResponsesClientTest, AReplyThatLandsAfterACancelIsStillMetered) {
    auto http = std::make_shared<ScriptedHttp>();
    // The script needs the client, and the client needs the HTTP object at construction. The
    // pointer breaks that circle and must be filled in before the first json() call.
    ResponsesClient* self = nullptr;
    http->answer = [&](const http::Request&) {
        self->cancel();  // the stop arrives while the reply is on its way
        return reply(200, StubLlmServer::responses_body("{\"a\": 1}"));
    };
    ResponsesClient client(config(), meter.hook(), http);
    self = &client;
    EXPECT_THROW(client.json(SYSTEM, USER), LLMCancelled);
    // The reply was complete, so it is metered although the caller gets LLMCancelled instead of
    // the value.
    EXPECT_EQ(meter.count(), 1u);
}

TEST_F(ResponsesClientTest, CancelBetweenChatVariantsStopsBeforeTheNextPost) {
    auto http = std::make_shared<ScriptedHttp>();
    ResponsesClient* self = nullptr;
    http->answer = [&](const http::Request&) {
        // The 400 alone would send the client on to the second body; the flag set here must be
        // seen before that post.
        self->cancel();
        return reply(400, Json{{"error", "bad"}});
    };
    ResponsesClient client(config("deepseek-chat"), meter.hook(), http);
    self = &client;
    EXPECT_THROW(client.json(SYSTEM, USER), LLMCancelled);
    EXPECT_EQ(http->seen.size(), 1u);
    EXPECT_EQ(meter.count(), 0u);
}

TEST_F(ResponsesClientTest, AStopBeforeTheResponsesFallbackSendsNothingMore) {
    auto http = std::make_shared<ScriptedHttp>();
    ResponsesClient* self = nullptr;
    http->answer = [&](const http::Request&) {
        // The stop arrives once the fourth variant's answer is on its way.
        if (http->seen.size() == 4) self->cancel();
        return reply(400, Json{{"error", "use the responses api, not chat"}});
    };
    ResponsesClient client(config("deepseek-chat"), meter.hook(), http);
    self = &client;
    EXPECT_THROW(client.json(SYSTEM, USER), LLMCancelled);
    // The fourth error mentions chat and would normally lead to a Responses request, which would
    // make five.
    EXPECT_EQ(http->seen.size(), 4u);
    for (const auto& r : http->seen) EXPECT_NE(r.url.find("/chat/completions"), std::string::npos);

    // After a reset the same fallback goes out.
    client.reset();
    http->seen.clear();
    // The script is replaced as well as the list cleared, because the old one would cancel again
    // at its fourth request.
    http->answer = [&](const http::Request& r) {
        if (r.url.find("/responses") != std::string::npos) return reply(200, StubLlmServer::responses_body("{}"));
        return reply(400, Json{{"error", "chat is not supported"}});
    };
    EXPECT_EQ(json::dump_line(client.json(SYSTEM, USER)), "{}");
    // Four chat bodies and the one Responses request that finally succeeds.
    EXPECT_EQ(http->seen.size(), 5u);
}

TEST_F(ResponsesClientTest, EveryRequestUsesTheCappedLimitForEachPhaseAndItsOwnCancelHandle) {
    auto http = std::make_shared<ScriptedHttp>();
    // The 404 pushes the call from Responses to the ladder and the 400s walk it through all four
    // bodies, giving the five requests checked below.
    http->answer = [&](const http::Request& r) {
        if (r.url.find("/responses") != std::string::npos) return reply(404, Json{{"error", "x"}});
        return reply(400, Json{{"error", "x"}});
    };
    models::ApiConfig cfg = config();
    cfg.timeout_seconds = 45;
    ResponsesClient client(cfg, meter.hook(), http);
    EXPECT_THROW(client.json(SYSTEM, USER), LLMRequestError);
    ASSERT_EQ(http->seen.size(), 5u);
    for (const auto& r : http->seen) {
        EXPECT_EQ(r.method, "POST");
        // The configured 45 lies below the cap of 150, so it is used as it is, for each phase
        // separately. The total stays at zero.
        EXPECT_EQ(r.timeouts.connect, 45s);
        EXPECT_EQ(r.timeouts.write, 45s);
        EXPECT_EQ(r.timeouts.read, 45s);
        EXPECT_EQ(r.timeouts.total.count(), 0);
        EXPECT_FALSE(r.follow_redirects);
        ASSERT_TRUE(r.cancel);
    }
    // The Responses request has its own handle; the four variants share one.
    EXPECT_NE(http->seen[0].cancel, http->seen[1].cancel);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(http->seen[i].cancel, http->seen[1].cancel);
}

}  // namespace
}  // namespace vantoro::llm
