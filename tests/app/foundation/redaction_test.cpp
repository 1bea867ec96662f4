// The redaction of credentials the process never held: masked where they
// stand as credentials, whatever their length, without an exception; prose
// and paths that only look like them are left alone.
#include "app/redaction.h"

#include "app/http/http_client.h"
#include "app/json.h"
#include "app/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vantoro {
namespace {

struct RedactionCase {
    std::string in, out;
};

// Each case both ways: the text as given, and the masked text scrubbed again
// (an error built from a scrubbed reply) stays as it is.
void expect_redacted(const RedactionCase& c) {
    EXPECT_EQ(redaction::redact(c.in), c.out) << c.in;
    EXPECT_EQ(redaction::redact(c.out), c.out) << c.out;
}

static_assert(noexcept(redaction::redact("")), "a redaction never throws");

// Values far past what a recursive pattern's stack takes (1,362 bytes was
// the first to fail), in every form a credential stands in.
TEST(Redaction, LongCredentialValuesAreMaskedWholeInEveryForm) {
    redaction::forget_keys_for_tests();
    const RedactionCase forms[] = {
        {R"({"token": "@V@", "n": 1})", R"({"token": "***", "n": 1})"},
        {R"({"key":"@V@"})", R"({"key":"***"})"},
        {R"({"secret": "@V@"})", R"({"secret": "***"})"},
        {R"({"password": "@V@"})", R"({"password": "***"})"},
        {R"({"api_key": "@V@", "accessToken": "@V@", "client_secret": "@V@"})",
         R"({"api_key": "***", "accessToken": "***", "client_secret": "***"})"},
        // Escaped quotes inside the value, in a reply and in a JSON text quoted in one.
        {R"({"token": "a\"@V@\"b", "n": 1})", R"({"token": "***", "n": 1})"},
        {R"({"body": "{\"token\":\"a\\\"@V@\\\"b\",\"n\":1}"})", R"({"body": "{\"token\":\"***\",\"n\":1}"})"},
        {"GET /v1/q?token=@V@&page=2", "GET /v1/q?token=***&page=2"},
        {"user=lin&password=@V@", "user=lin&password=***"},
        {"Cookie: sid=@V@; csrf=1\nHost: x", "Cookie: ***\nHost: x"},
        {R"({"headers": "Set-Cookie: s=@V@; Path=/\nHost: x"})", R"({"headers": "Set-Cookie: ***\nHost: x"})"},
        {"Authorization: Bearer @V@", "Authorization: Bearer ***"},
        {"Authorization: Basic @V@\r\n", "Authorization: Basic ***\r\n"},
        {"echo Bearer @V@ end", "echo Bearer *** end"},
        {"x-api-key: @V@", "x-api-key: ***"},
        {"bad key sk-@V@ given", "bad key sk-*** given"},
    };
    for (const std::size_t size : {std::size_t{1362}, std::size_t{65536}, std::size_t{1000000}}) {
        std::string value;
        while (value.size() < size) value += "Ab3-_x9Z";
        value.resize(size);
        for (const RedactionCase& form : forms) {
            std::string in = form.in;
            for (std::size_t at; (at = in.find("@V@")) != std::string::npos;) in.replace(at, 3, value);
            SCOPED_TRACE(form.in + " with " + std::to_string(size) + " bytes");
            EXPECT_EQ(redaction::redact(in), form.out);
        }
    }
}

// Credentials where they stand as credentials, and the prose and paths that
// only look like them, side by side.
TEST(Redaction, ProseAndPathsStayWhileCredentialsAreMasked) {
    redaction::forget_keys_for_tests();
    const RedactionCase cases[] = {
        // "Bearer" is a scheme only before a token-shaped word.
        {"the bearer of bad news", "the bearer of bad news"},
        {"The Bearer Of Bad News; a Bearer token is missing", "The Bearer Of Bad News; a Bearer token is missing"},
        {"Bearer 令牌无效", "Bearer 令牌无效"},
        {"echo Bearer abc123def", "echo Bearer ***"},
        {"bearer eyJhbGciOi.eyJzdWIi.c2ln", "Bearer ***"},
        {"Bearer AbCdEfGhIjKl", "Bearer ***"},
        {"Bearer abcdefghijklmnopqrstuvwxyz", "Bearer ***"},
        {R"({"echo": "Bearer tok_77x"})", R"({"echo": "Bearer ***"})"},
        // In an Authorization header the credential is masked whatever it looks like.
        {"Authorization: Bearer of", "Authorization: Bearer ***"},
        {R"({"Authorization": "Bearer "})", R"({"Authorization": "Bearer "})"},
        // Cookie only as a header line with a cookie after it.
        {"Cookie: I'm hungry!", "Cookie: I'm hungry!"},
        {"他说 Cookie: sid=1 很好吃", "他说 Cookie: sid=1 很好吃"},
        {"x\r\nCookie: sid=1; a=2\r\nHost: y", "x\r\nCookie: ***\r\nHost: y"},
        {"  Set-Cookie: a=1", "  Set-Cookie: ***"},
        // A key=value in a folder or file name is no parameter; after "?" or "&" it is.
        {"/home/u/key=abc/clip.mp4", "/home/u/key=abc/clip.mp4"},
        {R"(D:\proj\token=x\a.mp4)", R"(D:\proj\token=x\a.mp4)"},
        {R"({"path": "D:\\proj\\token=x\\a.mp4"})", R"({"path": "D:\\proj\\token=x\\a.mp4"})"},
        {R"({"path": "\/home\/u\/key=abc\/clip.mp4"})", R"({"path": "\/home\/u\/key=abc\/clip.mp4"})"},
        {"无法读取 out/token=x/a.mp4：文件不存在", "无法读取 out/token=x/a.mp4：文件不存在"},
        {"https://h.example/v1/key=abc/x?key=zzz&n=1", "https://h.example/v1/key=abc/x?key=***&n=1"},
        {"请求 token=abc123 被拒绝", "请求 token=*** 被拒绝"},
        {"请求 token=abc123，见/tmp/a.log", "请求 token=***，见/tmp/a.log"},
        {R"({"m": "a=1\ntoken=abc"})", R"({"m": "a=1\ntoken=***"})"},
        {"config.token=abc, config.api_key=abc", "config.token=abc, config.api_key=***"},
        // "sk-" style tokens: a word boundary before, a long body after.
        {"ak-47assault, task-42, desk-lamp, sk-short-1", "ak-47assault, task-42, desk-lamp, sk-short-1"},
        {"key sk-proj-AbCdEf0123456789xyz.", "key sk-***."},
        {R"({"k": "ak-0123456789abcdef01"})", R"({"k": "ak-***"})"},
        // Where a JSON value ends: escaped quotes and backslashes belong to it.
        {R"({"token": "ab\"cd\"ef", "n": 1})", R"({"token": "***", "n": 1})"},
        {R"({"token": "ab\\", "n": 1})", R"({"token": "***", "n": 1})"},
        {R"({"b": "{\"secret\":\"ab\\\"cd\",\"n\":1}"})", R"({"b": "{\"secret\":\"***\",\"n\":1}"})"},
        {"{\"token\":\n  \"t0k\"}", "{\"token\":\n  \"***\"}"},
        {R"({"token": "cut short)", R"({"token": "***)"},
    };
    for (const RedactionCase& c : cases) expect_redacted(c);
}

// A value a remembered key was masked in is still a credential: masked whole.
TEST(Redaction, AValueHoldingARememberedKeyIsMaskedWhole) {
    redaction::forget_keys_for_tests();
    redaction::remember_key("Rk7vMid9Key2");
    const RedactionCase cases[] = {
        {R"({"token": "Rk7vMid9Key2.tail-9"})", R"({"token": "***"})"},
        {"Authorization: Basic Rk7vMid9Key2:pw", "Authorization: Basic ***"},
        {"?token=pre-Rk7vMid9Key2-post&x=1", "?token=***&x=1"},
    };
    for (const RedactionCase& c : cases) expect_redacted(c);
    redaction::forget_keys_for_tests();
}

// A configured key in the forms an error page writes it: a space as "+",
// HTML references, percent-encoded twice, wrapped across a line; and the
// texts around it that only look like such forms.
TEST(Redaction, AKeyIsMaskedInEveryFormAnErrorPageWritesIt) {
    redaction::forget_keys_for_tests();
    redaction::remember_key("Wm3k/Tx8q Lr5vNz2Hp7Y");
    const RedactionCase cases[] = {
        {"k=Wm3k%2FTx8q+Lr5vNz2Hp7Y&n=1", "k=***&n=1"},
        {"k=Wm3k%252FTx8q%2520Lr5vNz2Hp7Y&n=1", "k=***&n=1"},
        {"<b>Wm3k&#x2F;Tx8q&#32;Lr5vNz2Hp7Y</b>", "<b>***</b>"},
        {"<b>Wm3k&amp;#x2F;Tx8q Lr5vNz2Hp7Y</b>", "<b>***</b>"},
        {"echo Wm3k/Tx8q Lr5v\r\n      Nz2Hp7Y end", "echo *** end"},
        {"echo Wm3k/Tx8q \n    Lr5vNz2Hp7Y end", "echo *** end"},
        {R"({"detail": "Wm3k\/Tx8q Lr5vNz\n  2Hp7Y"})", R"({"detail": "***"})"},
        // Cut short inside an encoded form.
        {"页面：Wm3k%252FTx8q+Lr", "页面：***"},
        // Texts that only look like the forms.
        {"a+b=c, 1 &lt; 2 &amp;&amp; 100%25, /home/u/a+b/%2520.mp4", "a+b=c, 1 &lt; 2 &amp;&amp; 100%25, /home/u/a+b/%2520.mp4"},
        {"第一段\n    第二段 &#x2F; Wm3k+Tx8q", "第一段\n    第二段 &#x2F; Wm3k+Tx8q"},
        {"&#;&#x;&amp&#99999999999;&sol %2 %25%25%25%25%25%25%25", "&#;&#x;&amp&#99999999999;&sol %2 %25%25%25%25%25%25%25"},
    };
    for (const RedactionCase& c : cases) expect_redacted(c);
    redaction::forget_keys_for_tests();
}

// A service's text is redacted whole and only then cut: a key standing across
// the cut leaves no piece before what is joined after it.
TEST(Redaction, AnExcerptIsCutAfterTheRedaction) {
    redaction::forget_keys_for_tests();
    const std::string key = "adl-TOKEN-7fQx9Zr2Lm";
    redaction::remember_key(key);
    const std::string detail = std::string(490, '.') + key + " 其余内容";
    for (const std::size_t cut : {std::size_t{495}, std::size_t{500}, std::size_t{505}}) {
        const std::string stored = redaction::excerpt(detail, cut) + "（片段 c.mp4；任务记录 c.json 已关闭）";
        EXPECT_EQ(redaction::redact(stored), stored);
        for (std::size_t at = 0; at + 8 <= key.size(); ++at)
            EXPECT_EQ(stored.find(key.substr(at, 8)), std::string::npos) << cut << ": " << stored.substr(480);
    }
    EXPECT_EQ(redaction::excerpt("服务：" + key + " 失败", 4), "服务：*");
    EXPECT_EQ(redaction::excerpt("中文文本", 2, {}), "中文");
    static_assert(noexcept(redaction::excerpt("", 1)), "an excerpt never throws");
    redaction::forget_keys_for_tests();
}

// The one reading of a service's text, and the readers built on it (a reply
// as JSON, an error status's body): a byte before a key (0xA0, 0x81, which GB
// 18030 joins to the key's first letter) hides no piece of it, the text is
// valid UTF-8, and a GBK text without a key reads as its Chinese.
TEST(Redaction, AByteBeforeAKeyHidesNoPieceOfItFromTheReadingOfAReply) {
    redaction::forget_keys_for_tests();
    const std::string held = "sk-HeldKey-4f9Qw2Zr";     // remembered by the process
    const std::string named = "adl-Named-7Tq3Lm8Vx";    // named by the caller
    redaction::remember_key(held);
    const std::string gbk = "\xD2\xD1\xCA\xDC\xC0\xED";  // "已受理"
    struct Row {
        const char* name;
        std::string bytes;
        std::string reads;  // what service_text makes of it
    } rows[] = {
        {"0xA0 before a held key", "k=\xA0" + held + " end", "k=\uFFFD*** end"},
        {"0xA0 before a named key", "\xA0" + named, "\uFFFD***"},
        {"a GB 18030 lead before the key", "\x81" + held, "\uFFFD***"},
        {"0xA0 before the key escaped for JSON", "\xA0\\u0073" + held.substr(1), "\uFFFD***"},
        {"the key cut short after 0xA0", "\xA0" + held.substr(0, 10), "\uFFFD***"},
        {"the key after whole GBK characters", gbk + " " + held, "已受理 ***"},
        {"GBK, no key", gbk, "已受理"},
        {"UTF-8 as it is", "已受理 ok", "已受理 ok"},
        {"no encoding", "a\xFF" "b", "a\uFFFD" "b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string read = redaction::service_text(row.bytes, {named});
        EXPECT_EQ(read, row.reads);
        // What each reader makes of it as a reply: a text, JSON texts, an error status's body.
        const std::string json_body = "{\"msg\": \"" + row.bytes + "\", \"" + row.bytes + "\": 1}";
        const Json value = redaction::service_json(json_body, {named});
        http::Response response;
        response.status = 500;
        response.body = json_body;
        const Json from_response = response.json();
        const std::string status_body = http::HttpStatusError(500, row.bytes, {}, "x").body;
        // The HTTP layer's readers know the keys the process holds (it remembers every key it sends).
        const std::pair<std::string, std::vector<std::string>> readings[] = {
            {read, {held, named}},
            {json::dump_line(value), {held, named}},
            {json::dump_line(from_response), {held}},
            {status_body, {held}},
        };
        for (const auto& [reading, keys] : readings) {
            EXPECT_TRUE(text::is_valid_utf8(reading)) << text::to_valid_utf8(reading);
            // Redacted as every text built from a reply is: no piece of a key it knows stays.
            const std::string shown = redaction::redact(reading, {named});
            for (const std::string& key : keys)
                for (std::size_t at = 0; at + 8 <= key.size(); ++at)
                    EXPECT_EQ(shown.find(key.substr(at, 8)), std::string::npos) << shown;
        }
        EXPECT_EQ(value.value("msg", ""), row.reads);
    }
    static_assert(noexcept(redaction::service_text("")), "the reading never throws");
    redaction::forget_keys_for_tests();
}

}  // namespace
}  // namespace vantoro
