/*
 * Tests the helpers that turn a panel's workflow configuration and the user's extra inputs into
 * the values of a creating request. The table tests take the helpers one at a time; WholeClip
 * chains them: fetch the configuration, parse the extra inputs, settle the aspect selectors, pick
 * the duration input, count the picture slots, then build the values. The aspect step must come
 * before the build, because it edits the extra inputs that the build merges in. Objects are mostly
 * compared through dump(), so the order of members counts as well as their values.
 */
#include "app/zealman/contract.h"

#include "tests/support/stub_hosted_services.h"

#include <gtest/gtest.h>

namespace zm = vantoro::zealman;
using vantoro::Json;
using vantoro::testing::StubPanelClips;
using vantoro::testing::StubReply;

namespace {

// Builds an api_config from its three maps, whose keys mostly have the form "node:input". The last
// two default to empty objects, so a case spells out just the maps it is about.
Json api(const Json& names, const Json& enabled = Json::object(), const Json& labels = Json::object()) {
    return Json{{"apiNames", names}, {"enabledParams", enabled}, {"customLabels", labels}};
}

TEST(ZealmanContract, ExtraInputs) {
    struct Case {
        const char* text;
        Json value;
        std::string error;  // prefix
    };
    const Case cases[] = {
        {"", Json::object(), ""},
        {"  \n ", Json::object(), ""},
        {R"( {"b": 1, "a": [2]} )", Json::parse(R"({"b": 1, "a": [2]})"), ""},
        {"[1, 2]", nullptr, "附加输入参数须为 JSON 对象"},
        {"{oops", nullptr, "附加输入参数须为 JSON 对象："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vantoro::models::VideoConfig config;
        config.panel_extra = c.text;
        try {
            const Json extra = zm::_extra_inputs(config);
            // Reached when nothing was thrown, so a case that expects an error fails here.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(extra.dump(), c.value.dump());  // members in the written order
        } catch (const zm::ZealmanError& e) {
            const std::string m = e.what();
            // rfind with position 0 can match at the start alone, which makes this a prefix test.
            EXPECT_EQ(m.rfind(c.error, 0), 0u) << m;
            // Valid JSON that is no object, such as [1, 2], gives the bare sentence. Broken JSON
            // gives the sentence, a colon and some detail, so its message must be longer than the
            // prefix.
            if (c.error == "附加输入参数须为 JSON 对象") EXPECT_EQ(m, c.error);
            else EXPECT_GT(m.size(), c.error.size());
        }
    }
}

// The two sources of exposed names are treated differently: a value of apiNames is kept whole
// ("9:aspect_ratio"), while a key of enabledParams is cut to its semantic name ("5:aspect_ratio"
// gives "aspect_ratio").
TEST(ZealmanContract, SemanticAndExposedNames) {
    const Json names = api({{"3:text", "prompt"}, {"9:x", "a:b:aspect_ratio"}, {"4:y", ""}});
    EXPECT_EQ(zm::_semantic(names, "3:text"), "prompt");
    EXPECT_EQ(zm::_semantic(names, "9:x"), "aspect_ratio");   // after the last ":"
    EXPECT_EQ(zm::_semantic(names, "4:y"), "y");              // empty name: the key itself
    // A key that apiNames lacks falls back to its own part after the colon.
    EXPECT_EQ(zm::_semantic(names, "8:value"), "value");
    EXPECT_EQ(zm::_semantic(names, "seconds"), "seconds");    // no ":" at all
    // apiNames taken whole, enabledParams ignored once apiNames has values.
    EXPECT_EQ(zm::_exposed_inputs(api({{"9:x", "9:aspect_ratio"}}, {{"5:aspect_ratio", true}})),
              (std::set<std::string>{"9:aspect_ratio"}));
    // Only the value true enables.
    EXPECT_EQ(zm::_exposed_inputs(api(Json::object(), {{"5:aspect_ratio", true}, {"6:aspect_ratio_2", 1}, {"7:s", "true"}})),
              (std::set<std::string>{"aspect_ratio"}));
    EXPECT_TRUE(zm::_exposed_inputs(Json::object()).empty());
    // A configuration that is not even an object counts as exposing nothing and does not throw.
    EXPECT_TRUE(zm::_exposed_inputs(Json("odd")).empty());
}

// The ratio is the user's first value if not empty, else the second, else the portrait label.
// Which selectors are sent depends on what the workflow exposes: the first alone sends one, the
// second brings both along, and with neither exposed no default is added.
TEST(ZealmanContract, AspectSelectors) {
    struct Case {
        const char* name;
        Json api_config;
        Json extra;
        Json expected;
    };
    const std::string portrait = "9:16 (Portrait Widescreen)";
    const Case cases[] = {
        {"only the first, no user value", api({{"1:r", "aspect_ratio"}}), Json::object(), {{"aspect_ratio", portrait}}},
        {"both", api({{"1:r", "aspect_ratio"}, {"2:r", "aspect_ratio_2"}}), Json::object(),
         {{"aspect_ratio", portrait}, {"aspect_ratio_2", portrait}}},
        {"only the second sends both", api({{"2:r", "aspect_ratio_2"}}), {{"x", 1}},
         {{"x", 1}, {"aspect_ratio", portrait}, {"aspect_ratio_2", portrait}}},
        {"neither keeps the user's first, drops the second", api({{"1:r", "prompt"}}),
         {{"aspect_ratio", "1:1"}, {"aspect_ratio_2", "2:1"}}, {{"aspect_ratio", "1:1"}}},
        {"the user's second alone fills the first", api({{"1:r", "aspect_ratio"}}), {{"aspect_ratio_2", "3:4"}},
         {{"aspect_ratio", "3:4"}}},
        {"an empty first falls to the second", api({{"1:r", "aspect_ratio"}, {"2:r", "aspect_ratio_2"}}),
         {{"aspect_ratio", ""}, {"aspect_ratio_2", "3:4"}}, {{"aspect_ratio", "3:4"}, {"aspect_ratio_2", "3:4"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // _normalize_aspect edits its argument in place, so each case works on a copy of the const
        // table entry.
        Json extra = c.extra;
        zm::_normalize_aspect(extra, c.api_config);
        EXPECT_EQ(extra.dump(), c.expected.dump());
    }
}

// Pins the precedence of the rules. A semantic name matches whatever its case; a node title such
// as "Duration (seconds)" wins over an exact label, even when the labelled input comes first; a
// label that merely contains the word does not count on a KSampler node. When nothing matches, the
// answer is "seconds".
TEST(ZealmanContract, DurationInput) {
    const Json prim_float = {{"8", {{"class_type", "PrimitiveFloat"}, {"_meta", {{"title", "Duration (seconds)"}}}}}};
    struct Case {
        const char* name;
        Json api_config;
        Json nodes;
        // The semantic name, not the node key: "8:value" gives "value", the member name under
        // which the duration is then sent.
        std::string expected;
    };
    const Case cases[] = {
        {"empty", Json::object(), Json::object(), "seconds"},
        {"semantic name keeps its case", api(Json::object(), {{"3:Seconds", true}}), Json::object(), "Seconds"},
        {"U08 title", api({{"8:value", "value"}}, {{"8:value", true}}), prim_float, "value"},
        {"label on an int node", api(Json::object(), {{"5:v", true}}, {{"5:v", "时长"}}),
         {{"5", {{"class_type", "PrimitiveInt"}}}}, "v"},
        {"exact label on another class", api(Json::object(), {{"5:v", true}}, {{"5:v", "时长"}}),
         {{"5", {{"class_type", "KSampler"}}}}, "v"},
        {"a label merely containing the word", api(Json::object(), {{"5:v", true}}, {{"5:v", "视频时长"}}),
         {{"5", {{"class_type", "KSampler"}}}}, "seconds"},
        {"title rule beats an earlier exact label", api(Json::object(), {{"5:a", true}, {"8:value", true}}, {{"5:a", "秒数"}}),
         Json{{"5", {{"class_type", "KSampler"}}}, {"8", prim_float["8"]}}, "value"},
        {"1 is not enabled", api(Json::object(), {{"3:seconds", 1}}), Json::object(), "seconds"},
        {"template keys cut at the colon", api(Json::object(), {{"8:value", true}}),
         {{"8:extra", prim_float["8"]}}, "value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zm::_duration_key(c.api_config, c.nodes), c.expected);
    }
}

// The slot count is the highest picture index plus one, so "ref_image_05" gives 5 + 1 = 6 although
// only two names exist. Without an index the count is 2. Enabled keys need the value true here
// too: "8:ref_image_7" set to 1 is ignored, which leaves index 3 and 4 slots, not 8.
TEST(ZealmanContract, PictureSlots) {
    Json nine = Json::object();
    for (int i = 0; i <= 8; ++i) nine[std::to_string(i) + ":image"] = "ref_image_" + std::to_string(i);
    struct Case {
        const char* name;
        Json api_config;
        int slots;
    };
    const Case cases[] = {
        {"nine", api(nine), 9},
        {"gaps are not counted", api({{"a", "ref_image_0"}, {"b", "ref_image_05"}}), 6},
        {"letters and nothing give no index", api({{"a", "ref_image_x"}, {"b", "ref_image_"}}), 2},
        {"enabled keys when no name has one", api({{"a", "prompt"}}, {{"7:ref_image_3", true}, {"8:ref_image_7", 1}}), 4},
        {"nothing", Json::object(), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zm::_max_images(c.api_config), c.slots);
    }
}

TEST(ZealmanContract, InputValues) {
    const std::vector<std::string> five = {"a", "b", "c", "d", "e"};
    // The duration is cut, not rounded: 10.9 becomes 10. With 2 slots the pictures "c", "d" and
    // "e" are dropped.
    EXPECT_EQ(zm::build_input_values("P", 10.9, five, Json::object(), "seconds", 2).dump(),
              Json::parse(R"({"prompt": "P", "seconds": 10, "ref_image_0": "a", "ref_image_1": "b"})").dump());
    // Seven members are the prompt, the duration and five pictures, so the default slot limit must
    // not be below five.
    EXPECT_EQ(zm::build_input_values("P", 5, five, Json::object()).size(), 7u);
    // Extra inputs win over the built values: "X" replaces "P" but keeps its first place, and the
    // new member "k" goes to the end.
    EXPECT_EQ(zm::build_input_values("P", 5, {}, {{"prompt", "X"}, {"k", 1}}).dump(),
              Json::parse(R"({"prompt": "X", "seconds": 5, "k": 1})").dump());
}

TEST(ZealmanContract, WholeClip) {
    StubPanelClips panel;
    // The delimiter j is needed because the title "Duration (seconds)" contains a parenthesis
    // followed by a quote, which would end a plain raw string.
    const Json config = Json::parse(R"j({
      "api_config": {
        "apiNames": {"3:text": "prompt", "8:value": "value", "10:image": "ref_image_0", "11:image": "ref_image_1",
                     "20:ratio": "aspect_ratio", "21:ratio": "aspect_ratio_2"},
        "enabledParams": {"8:value": true},
        "customLabels": {}
      },
      "workflow_template": {"8": {"class_type": "PrimitiveFloat", "_meta": {"title": "Duration (seconds)"}}}
    })j");
    panel.set_config("U 08", config);
    for (const char* ratio : {"9:16", "16:9"}) {
        SCOPED_TRACE(ratio);
        // The trailing slash on the base address must not end up doubled in the request path,
        // which is checked after the loop.
        const Json got = zm::workflow_config(panel.base_url() + "/", "U 08");
        ASSERT_EQ(got, config);
        Json extra = zm::_extra_inputs({});
        // Only the landscape round sets a ratio; the portrait round relies on the default label.
        if (std::string(ratio) == "16:9") extra["aspect_ratio"] = "16:9 (Widescreen)";
        zm::_normalize_aspect(extra, got["api_config"]);
        const std::string key = zm::_duration_key(got["api_config"], got["workflow_template"]);
        // The names ref_image_0 and ref_image_1 give two slots, so "p3" must not appear among the
        // values.
        const Json values = zm::build_input_values("P", 10, {"p1", "p2", "p3"}, extra, key, zm::_max_images(got["api_config"]));
        const std::string label = std::string(ratio) == "16:9" ? "16:9 (Widescreen)" : "9:16 (Portrait Widescreen)";
        Json expected = Json::object();
        expected["prompt"] = "P";
        expected["value"] = 10;
        expected["ref_image_0"] = "p1";
        expected["ref_image_1"] = "p2";
        expected["aspect_ratio"] = label;
        expected["aspect_ratio_2"] = label;
        EXPECT_EQ(values.dump(), expected.dump());
    }
    // The id travels as one path segment.
    EXPECT_EQ(panel.requests().front().path, "/api/workflow/config/U 08");
    EXPECT_NE(panel.requests().front().path.find(' '), std::string::npos);

    // Unreachable, refused or odd answers give an empty object.
    panel.queue(StubPanelClips::config_path("W"), StubReply::text("<html>"));
    panel.queue(StubPanelClips::config_path("W"), StubReply::json(Json::array({1})));
    // The body is a proper object here, so it is the 404 that makes the result empty.
    panel.queue(StubPanelClips::config_path("W"), StubReply::json({{"a", 1}}, 404));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zm::workflow_config(panel.base_url(), "W"), Json::object());
    const std::string closed = "http://127.0.0.1:" + std::to_string(vantoro::testing::closed_port());
    EXPECT_EQ(zm::workflow_config(closed, "W"), Json::object());
    // An address without a scheme throws, unlike a panel that fails to answer, which gives an
    // empty object.
    EXPECT_THROW(zm::workflow_config("panel:8443", "W"), zm::ZealmanError);
}

}  // namespace
