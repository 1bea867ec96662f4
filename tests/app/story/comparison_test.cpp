// The comparison of source and adaptation: excerpts, the request, the second
// attempt over unconfirmed amounts, and the pairing of characters.
#include "app/story_comparison.h"
#include "tests/app/story/error_of.h"
#include "app/text.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

using vantoro::Json;
namespace sc = vantoro::story_comparison;
namespace text = vantoro::text;

namespace {

// Stands in for the model: it hands out queued replies in order and keeps each payload. The
// returned function holds a pointer to the recorder, so the recorder must outlive it.
struct Recorder {
    std::deque<Json> replies;
    std::vector<Json> payloads;
    sc::CallFunction call() {
        return [this](const std::string& prompt, const Json& payload, const std::string& schema, int tokens) {
            EXPECT_EQ(prompt, "story_comparison.txt");
            EXPECT_EQ(schema, sc::SCHEMA);
            EXPECT_EQ(tokens, 4200);
            // Recorded before the queue is checked, so a request that finds no reply still shows
            // up in the count.
            payloads.push_back(payload);
            if (replies.empty()) throw std::runtime_error("no reply");
            Json r = replies.front();
            replies.pop_front();
            return r;
        };
    }
};

// 王伯 appears here but not in the rename plan, which lets him stand as a character without a
// counterpart.
const std::string COMPARED_ORIGINAL = "林晓欠下300万元，表哥陈峰出手。王伯是邻居。";
const std::string COMPARED_ADAPTED = "苏晚欠下80万元，顾言出手。";
// Deliberately uneven: a padded logline, a character without a role and an event without cause or
// effect. The digest has to trim the first and fill the rest with empty strings.
const Json BIBLE = {{"logline", " 苏晚翻盘 "},
                    {"characters", {{{"name", "苏晚"}, {"role", "女主"}}, {{"name", "周岚"}}}},
                    {"timeline", {{{"event", "欠债"}}, {{"event", "求助"}, {"cause", "走投无路"}, {"effect", "反击"}}}}};
// The padded 顾言 has to be trimmed, and the entry with an empty original name must not reach the
// rename map.
const Json PLAN = {{"characters",
                    {{{"original_name", "林晓"}, {"new_name", "苏晚"}},
                     {{"original_name", "陈峰"}, {"new_name", " 顾言 "}},
                     {{"original_name", ""}, {"new_name", "无名"}}}}};

// The age member is not part of the result; it is there to show that unknown members are dropped.
Json side(const char* name, const char* occupation = "", const char* plot = "") {
    return {{"name", name}, {"occupation", occupation}, {"plot", plot}, {"age", 30}};
}
Json pair(const Json& original, const Json& adapted) { return {{"original", original}, {"adapted", adapted}}; }
Json reply(const Json& characters, const char* original_plot = "林晓欠债", const char* adapted_plot = "苏晚翻盘") {
    return {{"original_plot", original_plot}, {"adapted_plot", adapted_plot}, {"characters", characters}};
}

using vantoro::story_testing::error_of;

}  // namespace

// A text over the limit is cut into six pieces of a sixth of the limit each, spread evenly so that
// the first starts at the beginning and the last stops at the very end.
TEST(Excerpt, SixEvenPiecesBeyondTheLimit) {
    EXPECT_EQ(sc::_excerpt("一二三", 3), "一二三");
    std::u32string long_text;
    // These characters take three bytes each in UTF-8, so a cut counted in bytes instead of code
    // points would not match.
    for (int i = 0; i < 30001; ++i) long_text.push_back(U'\u4e00' + static_cast<char32_t>(i % 2000));
    const std::string source = text::from_u32(long_text);
    const std::string excerpt = sc::_excerpt(source, 30000);
    auto pieces = text::split(excerpt, sc::ELISION);
    ASSERT_EQ(pieces.size(), 6u);
    // The last piece starts at 30001 - 5000 = 25001, and the others at fifths of that, rounded
    // down: 5000.2 gives 5000 and 20000.8 gives 20000. Only the character at 25000 is left out.
    const std::size_t starts[] = {0, 5000, 10000, 15000, 20000, 25001};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(pieces[i], text::cp_substr(source, starts[i], 5000)) << i;
    // Five markers of 12 code points, newlines included, add 60. The limit covers the source text
    // alone, so the excerpt is longer than it.
    EXPECT_EQ(text::cp_length(excerpt), 6 * 5000 + 60u);
    // The same rule with pieces of one character: starts 0, 1, 2, 3, 4 and 6, so the 6 is skipped.
    EXPECT_EQ(sc::_excerpt("1234567", 6), "1\n\n〔中间节选省略〕\n\n2\n\n〔中间节选省略〕\n\n3\n\n〔中间节选省略〕\n\n4\n\n〔中间节选省略〕\n\n5\n\n〔中间节选省略〕\n\n7");
}

TEST(Generate, SendsTheDigestAndKeepsOnlyThePlotsAndPairs) {
    Recorder r;
    r.replies.push_back(reply(Json::array({pair(side("林晓", " 会计 ", ""), side("苏晚", "", "翻盘"))}), " 林晓欠债 "));
    Json out = sc::generate(r.call(), COMPARED_ORIGINAL, COMPARED_ADAPTED, BIBLE, PLAN);
    ASSERT_EQ(r.payloads.size(), 1u);
    // A missing cause or effect leaves its place empty between the slashes, so each timeline line
    // keeps three fields.
    EXPECT_EQ(r.payloads[0],
              (Json{{"original_source", COMPARED_ORIGINAL},
                    {"adapted_source", COMPARED_ADAPTED},
                    {"adapted_bible",
                     {{"logline", "苏晚翻盘"},
                      {"characters",
                       {{{"name", "苏晚"}, {"role", "女主"}, {"occupation", ""}, {"want", ""}, {"arc", ""}},
                        {{"name", "周岚"}, {"role", ""}, {"occupation", ""}, {"want", ""}, {"arc", ""}}}},
                      {"timeline", "欠债 /  / \n求助 / 走投无路 / 反击"}}},
                    {"rename_map", {{"苏晚", "林晓"}, {"顾言", "陈峰"}}}}));
    // Blank fields get a placeholder that depends on the field: 未交代 for an occupation, 素材未交代 for a
    // plot.
    EXPECT_EQ(out, (Json{{"original_plot", "林晓欠债"},
                         {"adapted_plot", "苏晚翻盘"},
                         {"characters",
                          {{{"original", {{"name", "林晓"}, {"occupation", "会计"}, {"plot", "素材未交代"}}},
                            {"adapted", {{"name", "苏晚"}, {"occupation", "未交代"}, {"plot", "翻盘"}}}}}}}));
}

TEST(Generate, BibleDigestSendsTwentyFourCharactersButChecksThemAll) {
    Json bible = {{"characters", Json::array()}};
    // An entry that is not an object is skipped and does not use up one of the 24 places: 角色1 is
    // still sent first.
    bible["characters"].push_back("不是对象");
    for (int i = 1; i <= 25; ++i)
        bible["characters"].push_back({{"name", "角色" + std::to_string(i)}, {"want", std::string(300, 'w')}});
    Recorder r;
    // 角色25 is neither in the adapted text nor among the 24 characters sent, so only a check
    // against the whole bible can accept it.
    r.replies.push_back(reply(Json::array({pair(nullptr, side("角色25"))})));
    // A plan that is not an object counts as having no renames, and an empty map is sent.
    Json out = sc::generate(r.call(), COMPARED_ORIGINAL, COMPARED_ADAPTED, bible, Json::array());
    const Json& sent = r.payloads[0]["adapted_bible"]["characters"];
    ASSERT_EQ(sent.size(), 24u);
    EXPECT_EQ(sent[0]["name"], "角色1");
    EXPECT_EQ(sent[0]["want"], std::string(240, 'w'));
    EXPECT_EQ(r.payloads[0]["rename_map"], Json::object());
    EXPECT_EQ(out["characters"].size(), 1u) << "the 25th bible character still passes the name check";
}

TEST(Generate, ASecondRequestOnlyForUnconfirmedAmounts) {
    Recorder r;
    // 500万元 is not in the original, whereas 80万元 is in the adaptation, so just one side is at
    // fault.
    r.replies.push_back(reply(Json::array(), "林晓欠下500万元", "苏晚欠下80万元"));
    r.replies.push_back(reply(Json::array(), "林晓欠下300万元", "苏晚欠下80万元"));
    Json out = sc::generate(r.call(), COMPARED_ORIGINAL, COMPARED_ADAPTED, BIBLE, PLAN);
    ASSERT_EQ(r.payloads.size(), 2u);
    EXPECT_FALSE(r.payloads[0].contains("unsupported_amounts"));
    // Amounts are listed under the plot they came from, without the 元; a plot with nothing to
    // correct still gets an empty list.
    EXPECT_EQ(r.payloads[1]["unsupported_amounts"], (Json{{"original_plot", {"500万"}}, {"adapted_plot", Json::array()}}));
    EXPECT_EQ(r.payloads[1].back(), r.payloads[1]["unsupported_amounts"]) << "added last";
    EXPECT_EQ(out["original_plot"], "林晓欠下300万元");

    Recorder twice;
    twice.replies.push_back(reply(Json::array(), "林晓欠下500万元"));
    twice.replies.push_back(reply(Json::array(), "林晓欠下9元"));
    // Two attempts are the limit. A third request would find the queue empty and fail with "no
    // reply" instead of this message.
    EXPECT_EQ(error_of([&] { sc::generate(twice.call(), COMPARED_ORIGINAL, COMPARED_ADAPTED, BIBLE, PLAN); }),
              "对比摘要仍含正文未确认的金额，请重新生成剧情对比");
}

TEST(Generate, RefusesMissingInputsAndIncompleteReplies) {
    const std::string missing = "生成对比需要原著、改编底稿和剧情发展结果";
    // One case per input: a source of only an ideographic space, an empty adaptation, and a bible
    // that is an array or null.
    for (const auto& [original, adapted, bible] :
         std::vector<std::tuple<std::string, std::string, Json>>{{" \u3000", COMPARED_ADAPTED, BIBLE},
                                                                 {COMPARED_ORIGINAL, "", BIBLE},
                                                                 {COMPARED_ORIGINAL, COMPARED_ADAPTED, Json::array()},
                                                                 {COMPARED_ORIGINAL, COMPARED_ADAPTED, nullptr}}) {
        Recorder r;
        EXPECT_EQ(error_of([&] { sc::generate(r.call(), original, adapted, bible, PLAN); }), missing);
        EXPECT_TRUE(r.payloads.empty());
    }
    // Not an object, a blank plot, and a plot that is not a string all get the same message.
    for (const Json& bad : {Json::array(), Json{{"original_plot", "x"}, {"adapted_plot", "  "}},
                            Json{{"original_plot", 5}, {"adapted_plot", "x"}}}) {
        Recorder r;
        r.replies.push_back(bad);
        EXPECT_EQ(error_of([&] { sc::generate(r.call(), COMPARED_ORIGINAL, COMPARED_ADAPTED, BIBLE, PLAN); }),
                  "剧本模型未返回完整的原剧情与新剧情对照");
        // An incomplete reply is not retried; the second request is kept for unconfirmed amounts.
        EXPECT_EQ(r.payloads.size(), 1u);
    }
}

TEST(Generate, PairsAgreeWithTheRenamePlanAndNameEachCharacterOnce) {
    // Pairs are judged in order, and a dropped pair does not use up its names: 苏晚 fails in the
    // first two and is still free for the third. Reordering the entries changes which ones
    // survive.
    Json characters = Json::array({
        pair(side("陈峰"), side("苏晚")),       // disagrees with the plan (苏晚 stands for 林晓): dropped
        pair(nullptr, side("苏晚")),            // a mapped character without its source side: dropped
        pair(side("林晓"), side("苏晚")),       // kept
        pair(side("林晓"), side("周岚")),       // 林晓 is paired already: dropped
        pair(side("无此人"), side("也无此人")),  // both sides fail the name check: dropped
        pair(side("无此人"), side("顾言")),      // the source side becomes null, and 顾言 maps to 陈峰: dropped
        pair(side("王伯"), nullptr),
        pair(nullptr, side("周岚")),            // a bible character not in the adapted text
        pair(side("王伯"), side("周岚")),       // both names taken: dropped
        "不是对象",
    });
    for (int i = 0; i < 10; ++i) characters.push_back(pair(nullptr, side("周岚")));  // each side empty or taken
    Recorder r;
    r.replies.push_back(reply(characters));
    Json out = sc::generate(r.call(), COMPARED_ORIGINAL, COMPARED_ADAPTED, BIBLE, PLAN);
    std::vector<std::string> names;
    for (const auto& p : out["characters"])
        names.push_back((p["original"].is_null() ? "-" : p["original"]["name"].get<std::string>()) + "/" +
                        (p["adapted"].is_null() ? "-" : p["adapted"]["name"].get<std::string>()));
    EXPECT_EQ(names, (std::vector<std::string>{"林晓/苏晚", "王伯/-", "-/周岚"}));

    // Twelve valid pairs show the cap of eight. The names are put in the bible because the adapted
    // text does not contain them, and the null plan maps nobody, so a missing source side is
    // allowed.
    Json many = Json::array();
    for (int i = 0; i < 12; ++i) many.push_back(pair(nullptr, side(("角色" + std::to_string(i)).c_str())));
    Json bible = {{"characters", Json::array()}};
    for (int i = 0; i < 12; ++i) bible["characters"].push_back({{"name", "角色" + std::to_string(i)}});
    Recorder twelve;
    twelve.replies.push_back(reply(many));
    EXPECT_EQ(sc::generate(twelve.call(), COMPARED_ORIGINAL, COMPARED_ADAPTED, bible, nullptr)["characters"].size(), 8u);
}
