/*
 * Checks the step that turns the Chinese parts of a prompt into English through a callback. The
 * prompt is split at protected tokens such as tags, shot marks, times and headers; the gaps that
 * contain ideographs are numbered and sent in one request. Each reply is repaired if it holds a
 * placeholder, then checked, and either replaces its gap or is refused, in which case the Chinese
 * stays and an issue is recorded. The last two tests cover the placeholder search and the repair
 * on their own.
 */
#include "app/h3_reference/english.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vantoro::h3_reference {
namespace {

using Lines = std::vector<std::string>;

// Records every request and answers with a fixed reply.
struct FakeTranslator {
    Json reply;
    std::vector<Json> requests;
    // The returned function keeps a pointer to this object, so the fake must stay alive and in
    // place while the function is in use.
    TranslateFn fn() {
        return [this](const Json& requested) {
            requests.push_back(requested);
            return reply;
        };
    }
};

// Chinese inside <d> tags is spoken dialogue and stays, even across a line break. With nothing to
// send, the callback is not called and the issue list keeps its earlier entry.
TEST(EnglishH3Prompt, NothingToTranslate) {
    const std::string prompts[] = {
        "summary:\nOnly <d>[Chinese] 你好\n我走了</d>. All listen.",
        "",
        "plain English only (S1) [Shot 2] 00:04.500",
    };
    for (const std::string& prompt : prompts) {
        FakeTranslator fake{Json::object()};
        Lines issues{"earlier"};
        EXPECT_EQ(english_h3_prompt(prompt, fake.fn(), &issues), prompt);
        EXPECT_TRUE(fake.requests.empty());
        EXPECT_EQ(issues, Lines{"earlier"});
    }
}

// 推门进来 occurs three times but is sent once, as "2", and its reply fills all three places.
// Whitespace around a gap belongs to the prompt and stays, while the reply is trimmed, so the line
// breaks around reply 2 vanish. English words in a gap go along with the Chinese, as in "is 林夏,
// 黑发."
TEST(EnglishH3Prompt, OneBatchInOrderOfFirstAppearance) {
    const std::string prompt =
        "subject_definitions:\n<Subject 1> is 林夏, 黑发.\n\nsummary:\n  推门进来\n[Shot 2] 林夏 waits <Picture 1> 推门进来"
        "(S1)推门进来";
    FakeTranslator fake{Json{{"1", " Lin Xia, black hair. "}, {"2", "\npushes the door open\n"}, {"3", "Lin Xia waits"}}};
    Lines issues;
    const std::string out = english_h3_prompt(prompt, fake.fn(), &issues);
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].dump(), Json({{"1", "is 林夏, 黑发."}, {"2", "推门进来"}, {"3", "林夏 waits"}}).dump());
    EXPECT_EQ(out,
              "subject_definitions:\n<Subject 1> Lin Xia, black hair.\n\nsummary:\n  pushes the door open\n[Shot 2] Lin "
              "Xia waits <Picture 1> pushes the door open(S1)pushes the door open");
    EXPECT_TRUE(issues.empty());
}

// With ten fragments the key has two digits, and as text "10" sorts before "2". Replies therefore
// have to be found by key, not by position.
TEST(EnglishH3Prompt, TenthFragmentHasKeyTen) {
    std::string prompt;
    Json reply = Json::object();
    for (int k = 1; k <= 10; ++k) {
        prompt += "第" + std::to_string(k) + "段 (S" + std::to_string(k) + ") ";
        reply[std::to_string(k)] = "part " + std::to_string(k);
    }
    FakeTranslator fake{reply};
    const std::string out = english_h3_prompt(prompt, fake.fn());
    EXPECT_EQ(fake.requests.at(0).size(), 10u);
    EXPECT_EQ(fake.requests[0]["10"], "第10段");
    // "part 10 (S10) " is 14 characters long, so this compares the very end of the output.
    EXPECT_EQ(out.substr(out.size() - 14), "part 10 (S10) ");
}

// Each fragment is judged alone. In the last case the replies fail for a tag, a number instead of
// text, a blank and a time code; only "E" is used, and the extra key 9 is ignored. A reply that is
// not an object refuses all five.
TEST(EnglishH3Prompt, UnfitRepliesKeepTheChinese) {
    const std::string prompt = "甲 <Subject 1> 乙 <Subject 2> 丙 <Subject 3> 丁 <Subject 4> 戊";
    const std::pair<Json, Lines> cases[] = {
        {Json::array({"A", "B"}), {"导演说明 1 保留中文原文", "导演说明 2 保留中文原文", "导演说明 3 保留中文原文",
                                   "导演说明 4 保留中文原文", "导演说明 5 保留中文原文"}},
        {Json(), {"导演说明 1 保留中文原文", "导演说明 2 保留中文原文", "导演说明 3 保留中文原文",
                  "导演说明 4 保留中文原文", "导演说明 5 保留中文原文"}},
        {Json{{"1", "a <b>tag</b>"}, {"2", 7}, {"3", " \n\u3000"}, {"4", "at 00:01.500"}, {"5", "E"}, {"9", "x"}},
         {"导演说明 1 保留中文原文", "导演说明 2 保留中文原文", "导演说明 3 保留中文原文", "导演说明 4 保留中文原文"}},
    };
    for (const auto& [reply, expected] : cases) {
        FakeTranslator fake{reply};
        Lines issues;
        const std::string out = english_h3_prompt(prompt, fake.fn(), &issues);
        EXPECT_EQ(issues, expected) << reply.dump();
        // Five issues mean that no reply was accepted, so the whole prompt must come back
        // unchanged.
        EXPECT_EQ(out, expected.size() == 5 ? prompt : "甲 <Subject 1> 乙 <Subject 2> 丙 <Subject 3> 丁 <Subject 4> E");
        EXPECT_EQ(english_h3_prompt(prompt, fake.fn(), nullptr), out);  // no list: same decisions
    }
}

// A reply may not bring in a form that the prompt treats as protected, since it would read as a
// real tag, shot, time or header.
TEST(EnglishH3Prompt, ProtectedFormsInARejectReply) {
    const char* rejected[] = {"see <Picture 2>", "cut [Shot 3]", "line (S2)", "lasts 2.50s", "at 01:02.345",
                              "[ASSET IDENTITY LOCK - HIGHEST PRIORITY] x", "ok\nsummary: more", "<d>hi</d>"};
    for (const char* reply : rejected) {
        FakeTranslator fake{Json{{"1", reply}}};
        Lines issues;
        EXPECT_EQ(english_h3_prompt("中文", fake.fn(), &issues), "中文") << reply;
        EXPECT_EQ(issues, Lines{"导演说明 1 保留中文原文"}) << reply;
    }
    // Near misses that must pass: leftover Chinese, loose angle brackets, a header word without
    // its colon or not at the start of a line, and seconds with one decimal instead of two.
    const char* accepted[] = {"still 中文", "a > b <c", "summary of it: x", "x summary: y", "2.5s later"};
    for (const char* reply : accepted) {
        FakeTranslator fake{Json{{"1", reply}}};
        Lines issues;
        EXPECT_EQ(english_h3_prompt("中文", fake.fn(), &issues), reply);
        EXPECT_TRUE(issues.empty()) << reply;
    }
}

// Repair comes before the check. Reply 4 is reported for its placeholder, but the <b> tag remains
// after the repair, so it is refused too and gets a second issue, while 丁 stays.
TEST(EnglishH3Prompt, PlaceholderRepliesAreRepairedAndReported) {
    const std::string prompt = "甲 (S1) 乙 (S2) 丙 (S3) 丁";
    FakeTranslator fake{Json{{"1", "???"}, {"2", "Unreadable Script"}, {"3", "un-readable text"}, {"4", "？?？ <b>"}}};
    Lines issues;
    EXPECT_EQ(english_h3_prompt(prompt, fake.fn(), &issues),
              "a short saying (S1) terse, aphoristic (S2) un-readable text (S3) 丁");
    EXPECT_EQ(issues, (Lines{"导演说明 1 含翻译占位符“???”，已按代码修复", "导演说明 2 含翻译占位符“Unreadable Script”，已按代码修复",
                             "导演说明 3 含翻译占位符“un-readable text”，已按代码修复",
                             "导演说明 4 含翻译占位符“？?？”，已按代码修复", "导演说明 4 保留中文原文"}));
    // A bad reply does not lead to a second request.
    EXPECT_EQ(fake.requests.size(), 1u);
}

// The callback's exception reaches the caller, and nothing is added to the issue list on the way.
TEST(EnglishH3Prompt, ThrowingCallbackLeavesIssuesAlone) {
    Lines issues{"earlier"};
    const TranslateFn failing = [](const Json&) -> Json { throw std::runtime_error("offline"); };
    EXPECT_THROW(english_h3_prompt("中文", failing, &issues), std::runtime_error);
    EXPECT_EQ(issues, Lines{"earlier"});
}

// The fake answers with an empty object because only the request matters: its fragments show
// exactly where the protected tokens begin and end.
TEST(EnglishH3Prompt, GapBoundaries) {
    struct Case {
        std::string prompt;
        Json expected_request;
    };
    const Case cases[] = {
        // a time right after an ideograph is no protected token
        {"镜头00:04.500开始 [Shot 2] at 00:04.500 走", Json{{"1", "镜头00:04.500开始"}, {"2", "走"}}},
        // line seconds need a word boundary in front and after
        {"甲 a1.50s 乙 (2.50s) 丙 3.25s5", Json{{"1", "甲 a1.50s 乙 ("}, {"2", ") 丙 3.25s5"}}},
        // <d> without </d> protects nothing
        {"<d>[Chinese] 你好", Json{{"1", "<d>[Chinese] 你好"}}},
        // the first </d> closes the span
        {"<d>一</d>二</d>", Json{{"1", "二</d>"}}},
        // the identity lock is protected to the end of its line only
        {"x\n\n[ASSET IDENTITY LOCK - HIGHEST PRIORITY] 锁定\n之后", Json{{"1", "之后"}}},
        // headers are protected only as words at the start of a line
        {"summary:\n摘要 summary: 再次", Json{{"1", "摘要 summary: 再次"}}},
        // ideographs of the supplementary planes count, full-width punctuation alone does not
        {"A \U00020001 B (S1) ，。！", Json{{"1", "A \U00020001 B"}}},
    };
    for (const Case& c : cases) {
        FakeTranslator fake{Json::object()};
        english_h3_prompt(c.prompt, fake.fn());
        ASSERT_EQ(fake.requests.size(), 1u) << c.prompt;
        EXPECT_EQ(fake.requests[0].dump(), c.expected_request.dump()) << c.prompt;
    }
}

TEST(TranslationIssue, FirstPlaceholderAsFound) {
    const std::pair<Json, const char*> cases[] = {
        {Json(), ""},
        {Json(""), ""},
        {Json("a fine line"), ""},
        {Json("an UNREADABLE-Text sign"), "UNREADABLE-Text"},
        {Json("un readable words"), "un readable words"},
        {Json("unreadable sign"), "unreadable "},
        {Json("garbled and ???"), "garbled"},
        {Json("两个??"), ""},
        {Json("乱码"), "乱码"},
    };
    for (const auto& [value, defect] : cases) EXPECT_EQ(translation_issue(value), defect) << value.dump();
}

// Text without a placeholder keeps even its outer spaces and comma. Otherwise the spaces around a
// placeholder are tidied, and neighbours separated only by whitespace merge into one phrase, while
// a comma keeps "illegible, garbled" as two. The script form has its own substitute, "terse,
// aphoristic".
TEST(RepairTranslation, FixedSubstitutions) {
    const std::pair<const char*, const char*> cases[] = {
        {"  no placeholder, ", "  no placeholder, "},
        {"???", "a short saying"},
        {"Unreadable Script", "terse, aphoristic"},
        {"UN READABLE SCRIPT here", "terse, aphoristic here"},
        {"an unreadable  words sign", "an a short saying sign"},
        {"un-readable text", "un-readable text"},
        {"illegible, garbled", "a short saying, a short saying"},
        {"illegible garbled next", "a short sayingnext"},
        {"illegible \n garbled", "a short saying"},
        {"; 乱码 :", "a short saying"},
        {"x  \n  ??? y", "x a short saying y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(repair_translation(Json(in)), out) << in;
}

}  // namespace
}  // namespace vantoro::h3_reference
