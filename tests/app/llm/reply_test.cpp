/*
 * Feeds hand-built provider replies to the functions that turn them into JSON, and checks the
 * values and the exact error texts, with no server involved. A reply body first goes through
 * extract_text (Responses) or extract_chat_text (Chat Completions), and the text found there is
 * what parse_json is meant to read. Failures fall into two kinds, which expect_error tells apart:
 * LLMOutputError for output that is missing, cut short or unparsable, and a plain LLMError when
 * the provider stopped or refused the request.
 */
#include "app/json.h"
#include "app/llm/errors.h"
#include "app/llm/reply.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantoro::llm {
namespace {

// Here output means LLMOutputError, and base means an LLMError that is not an LLMOutputError.
enum class Kind { base, output };

// Runs `f` and checks that it raises exactly the given kind with `message`.
void expect_error(const std::function<void()>& f, Kind kind, const std::string& message) {
    // The handler for LLMOutputError has to come first: it derives from LLMError, so the wider
    // handler would catch it and report the wrong kind. An exception of another type passes
    // through and fails the test in GoogleTest.
    try {
        f();
        ADD_FAILURE() << "expected: " << message;
    } catch (const LLMOutputError& e) {
        EXPECT_EQ(kind, Kind::output) << e.what();
        EXPECT_EQ(e.what(), message);
    } catch (const LLMError& e) {
        EXPECT_EQ(kind, Kind::base) << e.what();
        EXPECT_EQ(e.what(), message);
    }
}

TEST(LlmErrors, RequestErrorMessageAndHint) {
    struct Case {
        int status;
        const char* hint;
    } cases[] = {
        {400, "请求参数或模型配置不被接口接受"}, {401, "身份验证失败，请检查 API Key"},
        {403, "当前账号没有接口或模型权限"},     {404, "接口或模型不存在，请检查地址与模型名"},
        {422, "接口无法处理当前请求参数"},       {429, "触发接口限流或用量限制"},
        {500, "服务端暂时无法处理请求"},         {502, "服务端暂时无法处理请求"},
        {503, "服务端暂时无法处理请求"},         {405, "接口拒绝请求"},
        {418, "接口拒绝请求"},
    };
    for (const auto& c : cases) {
        LLMRequestError e(c.status);
        EXPECT_EQ(e.status, c.status);
        // The expected text is put together from the status and the hint. Statuses without a hint
        // of their own, such as 405 and 418, share the general one.
        EXPECT_EQ(std::string(e.what()), "模型接口 HTTP " + std::to_string(c.status) + "：" + c.hint);
    }
    EXPECT_STREQ(LLMRequestError(401).what(), "模型接口 HTTP 401：身份验证失败，请检查 API Key");
}

Json message_item(Json parts) { return Json{{"type", "message"}, {"content", std::move(parts)}}; }
Json part(const std::string& type, const std::string& text) { return Json{{"type", type}, {"text", text}}; }

TEST(LlmReply, ResponsesText) {
    // The surrounding spaces come back too: extract_text does not trim, it leaves that to parsing.
    EXPECT_EQ(extract_text(Json{{"status", "completed"}, {"output_text", " {\"a\": 1} "}}), " {\"a\": 1} ");
    // A non-blank output_text wins; the parts are never read.
    EXPECT_EQ(extract_text(Json{{"output_text", "x"},
                                {"output", Json::array({message_item(Json::array({Json{{"type", "refusal"}}}))})}}),
              "x");
    // A blank output_text beside text parts gives the parts, blank ones included.
    Json joined = {{"output_text", "  "},
                   {"output", Json::array({"bare text item", Json{{"type", "reasoning"}},
                                           message_item(Json::array({part("output_text", "{\"a\":"),
                                                                     part("text", " "), Json{{"type", "text"}},
                                                                     part("other", "skip"), part("text", "1}")}))})}};
    // The pieces are {"a": then one space then 1}, joined with nothing between them. The bare
    // string, the reasoning item, the part without text and the part of type other add nothing.
    // Dropping the blank part would lose the space and fail the comparison.
    EXPECT_EQ(extract_text(joined), "{\"a\": 1}");

    expect_error([] { extract_text(Json{{"status", "failed"}}); }, Kind::base, "服务商中止了模型响应");
    // The status is judged before the text, so usable output_text does not rescue a cancelled
    // response.
    expect_error([] { extract_text(Json{{"status", "cancelled"}, {"output_text", "{}"}}); }, Kind::base,
                 "服务商中止了模型响应");
    expect_error(
        [] {
            extract_text(Json{{"status", "incomplete"}, {"incomplete_details", {{"reason", "content_filter"}}}});
        },
        Kind::base, "模型响应被服务商内容过滤中止");
    expect_error(
        [] {
            // The text is complete JSON here, yet the incomplete status alone makes the reply
            // unusable.
            extract_text(Json{{"status", "incomplete"},
                              {"incomplete_details", {{"reason", "max_output_tokens"}}},
                              {"output_text", "{\"complete\": true}"}});
        },
        Kind::output, "模型响应未完成，输出可能超出长度预算");
    // Null details must be tolerated; without a content_filter reason the length message is used.
    expect_error([] { extract_text(Json{{"status", "incomplete"}, {"incomplete_details", nullptr}}); }, Kind::output,
                 "模型响应未完成，输出可能超出长度预算");
    expect_error(
        [] {
            // One refusal part outweighs the valid text beside it. This differs from the "x" case
            // above, where a non-blank output_text returns before the parts are looked at.
            extract_text(Json{{"output", Json::array({message_item(Json::array(
                                             {part("output_text", "{\"a\": 1}"), Json{{"type", "refusal"}}}))})}});
        },
        Kind::base, "模型拒绝输出本次请求的内容");
    expect_error(
        [] {
            // The text ends in a full-width space, which counts as blank like the ASCII ones.
            extract_text(Json{{"output", Json::array({message_item(Json::array({part("output_text", " \n\t　")}))})}});
        },
        Kind::output, "模型响应没有正文，可能只返回了推理过程");
    // A body that is not an object is reported as having no text, not as a type error.
    expect_error([] { extract_text(Json::array()); }, Kind::output, "模型响应没有正文，可能只返回了推理过程");
}

Json chat(Json message, Json finish = "stop") {
    return Json{{"choices", Json::array({Json{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish}}})}};
}

TEST(LlmReply, ChatText) {
    EXPECT_EQ(extract_chat_text(chat({{"content", "\n{\"a\": 1}\n"}})), "\n{\"a\": 1}\n");
    Json later_ignored = chat({{"content", "first"}});
    later_ignored["choices"].push_back(Json{{"message", {{"content", "second"}}}});
    EXPECT_EQ(extract_chat_text(later_ignored), "first");
    // Parts of type text or output_text with a string in text are joined: {"a" and : 2} give {"a":
    // 2}. The bare string, the image part and the number 5 are skipped.
    Json parts = Json::array({Json{{"type", "text"}, {"text", "{\"a\""}}, "bare", Json{{"type", "image"}, {"text", "x"}},
                              Json{{"type", "text"}, {"text", 5}}, Json{{"type", "output_text"}, {"text", ": 2}"}}});
    EXPECT_EQ(extract_chat_text(chat({{"content", parts}})), "{\"a\": 2}");

    expect_error([] { extract_chat_text(Json::object()); }, Kind::output, "模型接口没有返回候选结果");
    expect_error([] { extract_chat_text(Json{{"choices", Json::array()}}); }, Kind::output, "模型接口没有返回候选结果");
    expect_error([] { extract_chat_text(chat({{"content", "{}"}}, "content_filter")); }, Kind::base,
                 "模型拒绝输出或被服务商内容过滤中止");
    // The refusal is tested before the length stop.
    expect_error([] { extract_chat_text(chat({{"content", "{}"}, {"refusal", "no"}}, "length")); }, Kind::base,
                 "模型拒绝输出或被服务商内容过滤中止");
    expect_error([] { extract_chat_text(chat({{"content", "{\"complete\": true}"}}, "length")); }, Kind::output,
                 "模型输出达到长度上限，JSON 未完整返回");
    expect_error([] { extract_chat_text(chat({{"content", "{}"}}, "max_tokens")); }, Kind::output,
                 "模型输出达到长度上限，JSON 未完整返回");
    // Blank content has two messages: this one if reasoning_content or reasoning holds text, and
    // the empty-body one further down if neither does.
    expect_error([] { extract_chat_text(chat({{"content", "   "}, {"reasoning_content", "thinking..."}})); },
                 Kind::output, "模型只返回了推理过程，没有输出正文");
    expect_error([] { extract_chat_text(chat({{"content", nullptr}, {"reasoning", "r"}})); }, Kind::output,
                 "模型只返回了推理过程，没有输出正文");
    expect_error([] { extract_chat_text(chat({{"content", nullptr}})); }, Kind::output, "模型返回了空正文");
    // An empty refusal does not count as a refusal.
    expect_error([] { extract_chat_text(chat({{"content", ""}, {"refusal", ""}})); }, Kind::output, "模型返回了空正文");
}

TEST(LlmReply, JsonParsing) {
    struct Good {
        const char* text;
        const char* expected;
    } good[] = {
        {"{\"a\": 1}", R"({"a": 1})"},
        {"  [1, 2]\n", "[1, 2]"},
        {"```json\n{\"a\": [1]}\n```", R"({"a": [1]})"},
        {"```\n{\"a\": 2}", R"({"a": 2})"},
        {"好的，结果如下：\n{\"a\": \"第1集\"}\n以上。", R"({"a": "第1集"})"},
        {"{\"a\": 1}\n{\"b\": 2}", R"({"a": 1})"},
        {"42 {\"a\": 3}", R"({"a": 3})"},
        {"```json\n说明：[{\"a\": 4}] 完\n```", R"([{"a": 4}])"},
    };
    for (const auto& g : good) EXPECT_EQ(json::dump_line(parse_json(g.text)), g.expected) << g.text;

    expect_error([] { parse_json(" \n\t　"); }, Kind::output, "模型返回了空正文");
    expect_error([] { parse_json("```json\n```"); }, Kind::output, "模型正文不是完整、合法的 JSON");
    expect_error([] { parse_json("no json here"); }, Kind::output, "模型正文不是完整、合法的 JSON");
    // The first bracket decides: [注意] does not parse as an array, and the valid object behind it
    // is not tried.
    expect_error([] { parse_json("[注意] 结果：{\"a\": 1}"); }, Kind::output, "模型正文不是完整、合法的 JSON");
    // A raw line break inside a string is illegal JSON, and the parser rejects it instead of
    // repairing it.
    expect_error([] { parse_json("{\"a\": \"line\nbreak\"}"); }, Kind::output, "模型正文不是完整、合法的 JSON");
    expect_error([] { parse_json("{\"a\": 1"); }, Kind::output, "模型正文不是完整、合法的 JSON");
    // These are valid JSON, so they get a message of their own, apart from the one for broken
    // text.
    for (const char* scalar : {"\"text\"", "3.5", "true", "null"}) {
        expect_error([&] { parse_json(scalar); }, Kind::output, "模型返回了 JSON，但缺少所需的对象或数组");
    }
}

}  // namespace
}  // namespace vantoro::llm
