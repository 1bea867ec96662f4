// The model-backed stages of step 2 one by one: setting plan, recreation, story bible.
#include "app/pipeline/novel_recreation.h"
#include "tests/app/story/error_of.h"
#include "app/pipeline/setting_plan.h"
#include "app/pipeline/story_bible.h"
#include "tests/app/story/story_fixture.h"

using vantoro::Json;
using namespace vantoro::story_testing;
using namespace vantoro::pipeline;

namespace {

using vantoro::story_testing::error_of;

Json review(bool complete, const Json& reason = nullptr) {
    Json r = {{"opening_distinct", true}, {"conflict_distinct", true}, {"resolution_distinct", true},
              {"complete", complete}};
    if (!reason.is_null()) r["reason"] = reason;
    return r;
}

const Json SEED = {{"genre", " 都市逆袭 "}, {"emotion", "翻盘"}, {"audience_payoff", std::string(40 * 3, 'x').substr(0, 40)}};
const Json STORY = {{"title", ""}, {"adapted_novel", "  新故事  "}, {"adaptation_notes", {"n"}}};

}  // namespace

TEST_F(StoryTest, SettingPlanAsksOnceMoreOnlyForANonObject) {
    auto p = make(config(50));
    model->on("setting_rewrite.txt", Json::array({1}));
    model->on("setting_rewrite.txt", Json{{"amounts", Json::array()}, {"notes", "保持人设"}});
    const std::string source = "他欠了200块。" + std::string(1000, 'x');
    Json plan = _setting_plan(*p, source, Json{{"characters", Json::array()}});
    auto requests = model->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].payload["retry_instruction"], "");
    EXPECT_EQ(requests[1].payload["retry_instruction"], "上次返回的不是 JSON 对象，必须只输出一个 JSON 对象");
    EXPECT_EQ(requests[1].schema, SETTING_SCHEMA);
    EXPECT_EQ(requests[1].tokens, 16000);
    EXPECT_EQ(plan["amounts"], (Json{{{"original", "200块"}, {"new", "553块"}}}));
    // 1000 characters or more need three plot changes: the hint follows the note given as text.
    EXPECT_EQ(plan["notes"], (Json{"保持人设", PLOT_CHANGE_HINT}));

    model->on("setting_rewrite.txt", Json{{"plot_changes", {{{"new_beat", "改"}}}}});
    EXPECT_FALSE(_setting_plan(*p, "短", Json::object()).contains("notes")) << "one change is enough for a short source";
    model->on("setting_rewrite.txt", Json::object());
    EXPECT_EQ(_setting_plan(*p, "短", Json::object())["notes"], Json{PLOT_CHANGE_HINT});

    model->on("setting_rewrite.txt", Json::array());
    model->on("setting_rewrite.txt", Json("文本"));
    EXPECT_EQ(error_of([&] { _setting_plan(*p, "短", Json::object()); }),
              "设定改写表未通过深度改编质量门：模型未返回 JSON 对象");
}

TEST_F(StoryTest, RecreationTakesOneToFiveRequests) {
    struct Case {
        const char* name;
        std::vector<Json> drafts;   // replies of novel_recreate.txt in order
        std::vector<Json> reviews;  // replies of recreation_review.txt in order
        std::vector<std::string> prompts;
        std::string error;          // empty: accepted
        Json second_rejection;      // rejection_reason of the redo, when there is one
    };
    const std::string S = "recreation_seed.txt", W = "novel_recreate.txt", R = "recreation_review.txt";
    const std::string FAIL = "完全重写校验失败，已重试一次。";
    const Case cases[] = {
        {"accepted at once", {STORY}, {review(true)}, {S, W, R}, "", nullptr},
        {"no text, then accepted", {Json::array(), STORY}, {review(true)}, {S, W, W, R}, "",
         "需要提交有明确结局的完整故事。"},
        {"rejected with a reason, then rejected without", {STORY, STORY}, {review(false, " 结局太像原作 "), Json::array()},
         {S, W, R, W, R}, FAIL + "重新构思开场、核心事件链和结局，交付完整故事。", "结局太像原作"},
        {"text true is no verdict", {STORY, Json{{"adapted_novel", " "}}}, {Json{{"opening_distinct", true},
                                                                               {"conflict_distinct", true},
                                                                               {"resolution_distinct", true},
                                                                               {"complete", "true"}}},
         {S, W, R, W}, FAIL + "需要提交有明确结局的完整故事。", "重新构思开场、核心事件链和结局，交付完整故事。"},
        {"never any text", {Json{{"adapted_novel", 5}}, Json::array()}, {}, {S, W, W},
         FAIL + "需要提交有明确结局的完整故事。", "需要提交有明确结局的完整故事。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model = std::make_shared<StoryModel>();
        auto p = make(config(100));
        model->on(S, SEED);
        for (const auto& d : c.drafts) model->on(W, d);
        for (const auto& r : c.reviews) model->on(R, r);
        if (c.error.empty()) {
            EXPECT_EQ(_recreate_novel(*p), c.drafts.back()) << "the reply as the model gave it";
        } else {
            EXPECT_EQ(error_of([&] { _recreate_novel(*p); }), c.error);
        }
        EXPECT_EQ(model->prompts(), c.prompts);
        auto requests = model->requests();
        EXPECT_EQ(requests[0].payload, (Json{{"source", config(100).source_text}}));
        EXPECT_EQ(requests[0].tokens, 1500);
        EXPECT_EQ(requests[1].payload,
                  (Json{{"inspiration", {{"genre", "都市逆袭"}, {"emotion", "翻盘"},
                                         {"audience_payoff", SEED["audience_payoff"]}}}}));
        EXPECT_EQ(requests[1].tokens, 40000);
        for (const auto& r : requests) {
            if (r.prompt == W) {
                EXPECT_EQ(r.payload.dump().find("林晓"), std::string::npos) << "the writer never sees the source";
            } else if (r.prompt == R) {
                EXPECT_EQ(r.payload, (Json{{"original_source", config(100).source_text}, {"candidate", "  新故事  "}}));
                EXPECT_EQ(r.tokens, 2500);
            }
        }
        std::vector<Json> redo;
        for (const auto& r : requests)
            if (r.prompt == W && r.payload.contains("rejection_reason")) redo.push_back(r.payload["rejection_reason"]);
        EXPECT_EQ(redo.empty() ? Json() : redo[0], c.second_rejection);
    }
}

TEST_F(StoryTest, RecreationSeedMustHoldThreeShortTexts) {
    const Json fields = {{"genre", "都市"}, {"emotion", "翻盘"}, {"audience_payoff", "打脸"}};
    std::vector<Json> bad = {Json::array(), Json{{"genre", "都市"}, {"emotion", "翻盘"}}};
    for (const Json& value : {Json(std::string(41 * 3, 'x').substr(0, 41)), Json("   "), Json(5)}) {
        Json seed = fields;
        seed["emotion"] = value;
        bad.push_back(seed);
    }
    for (const auto& seed : bad) {
        model = std::make_shared<StoryModel>();
        auto p = make(config(100));
        model->on("recreation_seed.txt", seed);
        EXPECT_EQ(error_of([&] { _recreate_novel(*p); }), "完全重写未生成有效的题材和情绪方向") << seed.dump();
        EXPECT_EQ(model->requests().size(), 1u);
    }
}

TEST_F(StoryTest, BibleReplacesLeftoverAmountsAndRequiresAResolution) {
    // The source holds 300万元 and 50万; the adapted novel states 50万 itself.
    const std::string adapted = "苏晚借来50万。";
    Json reply = {{"logline", "苏晚欠300万和50万"},
                  {"theme", Json::array({"300万"})},
                  {"characters", {{{"name", "苏晚"}, {"want", "还清300万"}}}},
                  {"series_resolution",
                   {{"central_question", "苏晚能否还清300万元"}, {"outcome", "主角胜诉离场！！"}, {"final_state", "她开了新店铺"}}},
                  {"extra", 1}};
    auto p = make(config(50));
    model->on("story_bible.txt", reply);
    Json bible = _build_bible(*p, adapted, Json{{"characters", Json::array()}});
    EXPECT_EQ(bible["logline"], "苏晚欠823万和50万");
    EXPECT_EQ(bible["theme"], Json::array({"300万"})) << "only texts are sanitised";
    EXPECT_EQ(bible["characters"][0]["want"], "还清300万");
    EXPECT_EQ(bible["series_resolution"]["central_question"], "苏晚能否还清823万");
    EXPECT_EQ(bible["extra"], 1);
    auto request = model->requests()[0];
    EXPECT_EQ(request.payload, (Json{{"title", "山河旧梦"}, {"genre", "自动判断"},
                                     {"character_rename_map", {{"characters", Json::array()}}}, {"source", adapted}}));
    EXPECT_EQ(request.schema, BIBLE_SCHEMA);
    EXPECT_EQ(request.tokens, 20000);

    struct Case {
        Json resolution;
        std::string error;
    };
    const Case cases[] = {
        {nullptr, "改编主线尚未收束：缺少主线问题；缺少已发生的结局；缺少结局后的人物处境"},
        {Json{{"central_question", "苏晚能否翻身成功"}, {"outcome", "胜诉，离场。"}, {"final_state", 123456789}},
         "改编主线尚未收束：缺少已发生的结局；缺少结局后的人物处境"},
        {Json::array({"a"}), "改编主线尚未收束：缺少主线问题；缺少已发生的结局；缺少结局后的人物处境"},
    };
    for (const auto& c : cases) {
        Json bad = {{"logline", "x"}};
        if (!c.resolution.is_null()) bad["series_resolution"] = c.resolution;
        model->on("story_bible.txt", bad);
        EXPECT_EQ(error_of([&] { _build_bible(*p, adapted); }), c.error);
    }
    // Without a plan the stored map is read; a missing file gives an empty object.
    EXPECT_EQ(model->requests().back().payload["character_rename_map"], Json::object());

    model->on("story_bible.txt", Json::array());
    EXPECT_EQ(error_of([&] { _build_bible(*p, adapted); }), "主线未通过深度改编质量门：模型未返回 JSON 对象");

    // At strength 0 the reply is taken as it is.
    auto tidy = make(config(0));
    model->on("story_bible.txt", Json{{"logline", "欠300万"}});
    EXPECT_EQ(_build_bible(*tidy, adapted), (Json{{"logline", "欠300万"}}));
}
