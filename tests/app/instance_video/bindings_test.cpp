/*
 * Checks how bind_workflow writes a prompt, a duration, an aspect and picture names into a ComfyUI
 * graph given as JSON. The table test copies a base graph, patches the copy, binds it, and
 * compares either the named inputs or the full error text. Further tests show that results of
 * separate calls share no data, and how inputs are looked up and detected when no binding names
 * them. The base graph is shared by all tests, so changes go to copies.
 */
#include "app/autodl_comfyui/bindings.h"

#include <gtest/gtest.h>

#include <optional>

namespace acu = vantoro::autodl_comfyui;
using vantoro::Json;

namespace {

// The delimiter j is needed because the ratio label contains a closing parenthesis followed by a
// quote, which would end a plain raw string. Node 7 has "negative" in its title, in mixed case,
// and that keeps its text out of the prompt candidates: 6.text remains as the single match.
// Several rows depend on this balance, so another text input here would turn them into "several
// prompts" errors.
const Json BASE = Json::parse(R"j({
  "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "old", "clip": ["4", 0]}, "_meta": {"title": "Positive"}},
  "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "bad", "clip": ["4", 0]}, "_meta": {"title": "NeGaTive Prompt"}},
  "30": {"class_type": "VideoLength", "inputs": {"seconds": 5}},
  "31": {"class_type": "FrameCount", "inputs": {"frames": 1}},
  "40": {"class_type": "LoadImage", "inputs": {"image": "x.png"}},
  "41": {"class_type": "LoadImage", "inputs": {"image": "y.png"}},
  "42": {"class_type": "LoadImage", "inputs": {"image": "z.png"}},
  "50": {"class_type": "Aspect", "inputs": {"ratio": "9:16 (Portrait Widescreen)", "plain": "9:16"}},
  "60": {"class_type": "Size", "inputs": {"w": 1, "h": 2}}
})j");

// Kept apart from BASE because a graph with one such node takes its size without any binding,
// which would hide the landscape error that other rows expect.
const Json PRESET = Json::parse(R"({"class_type": "WJILatentPreset",
  "inputs": {"预设分辨率": "自定义", "自定义宽": 100, "自定义高": 200}})");

// Rows are filled by position, so a new field in the middle shifts the values of all rows below.
struct Row {
    const char* name;
    // Objects merge key by key: {"6": {"inputs": {"text": null, "PROMPT": "x"}}} drops text, adds
    // PROMPT and leaves clip as it was. An array replaces the old value whole.
    Json patch;      // merged into BASE (null removes a node)
    Json bindings;
    double duration = 6.5;
    // Absent and empty both mean that no first frame is wanted, and then even a binding to a
    // missing node goes unread.
    std::optional<std::string> first;
    std::vector<std::string> refs;
    const char* aspect = "9:16";
    Json expect;     // "node.input" -> value after binding
    // Empty means that binding must succeed; otherwise the whole message has to match, not a part
    // of it.
    std::string error;
};

TEST(BindWorkflow, Table) {
    const std::string several_prompts = "工作流有多个prompt输入：6.text, 7.text；请在适配 JSON 的 bindings 中明确指定";
    const std::string landscape = "此 ComfyUI 工作流未配置横屏输入，请设置 bindings.aspect_ratio 或绑定宽高";
    const Json preset_patch = Json{{"70", PRESET}};
    Json two_presets = Json{{"70", PRESET}, {"71", PRESET}};
    Json real_width = Json{{"70", PRESET}};
    // The value equals a valid width, but it is stored as a floating-point number. That alone
    // takes the node out of preset detection, so landscape has nowhere to go.
    real_width["70"]["inputs"]["自定义宽"] = 1024.0;

    // Seconds are cut (6.5 gives 6), while frames are duration times fps, rounded half to even:
    // 6.5 * 24 = 156, 5 * 12.5 = 62.5 gives 62, 3 * 12.5 = 37.5 gives 38. The frame rows remove
    // node 30 because a detected seconds input is considered before duration_frames. Portrait
    // passes without any size input, but landscape fails unless an aspect, both width and height,
    // or a single preset node can take it.
    const std::vector<Row> rows = {
        {"detected prompt and seconds, fraction cut", {}, {}, 6.5, {}, {}, "9:16",
         {{"6.text", "P"}, {"7.text", "bad"}, {"30.seconds", 6}, {"50.ratio", "9:16 (Portrait Widescreen)"}}, ""},
        {"two positive texts", {{"7", {{"_meta", {{"title", "other"}}}}}}, {}, 5, {}, {}, "9:16", {}, several_prompts},
        {"upper-case input names qualify", {{"6", {{"inputs", {{"text", nullptr}, {"PROMPT", "x"}}}}}}, {}, 5, {}, {}, "9:16",
         {{"6.PROMPT", "P"}}, ""},
        {"a linked text is no candidate", {{"6", {{"inputs", {{"text", Json::array({"1", 0})}}}}}}, {}, 5, {}, {}, "9:16", {},
         "工作流没有可识别的提示词输入；请设置 bindings.prompt"},
        {"empty prompt binding counts as absent", {}, {{"prompt", ""}}, 5, {}, {}, "9:16", {{"6.text", "P"}}, ""},
        {"input name with a full stop", {{"12", {{"class_type", "T"}, {"inputs", {{"text.extra", "a"}}}}}},
         {{"prompt", "12.text.extra"}}, 5, {}, {}, "9:16", {{"12.text.extra", "P"}, {"6.text", "old"}}, ""},
        {"binding without full stop", {}, {{"prompt", 12}}, 5, {}, {}, "9:16", {}, "工作流绑定 '12' 不存在；应为 节点ID.输入名"},
        {"binding of a missing input", {}, {{"prompt", "6.nope"}}, 5, {}, {}, "9:16", {},
         "工作流绑定 '6.nope' 不存在；应为 节点ID.输入名"},
        {"seconds as text is not detected", {{"30", {{"inputs", {{"seconds", "5"}}}}}}, {}, 5, {}, {}, "9:16", {},
         "工作流没有可识别的秒数输入；请设置 bindings.duration"},
        {"frames at 24 fps", {{"30", nullptr}}, {{"duration_frames", "31.frames"}}, 5, {}, {}, "9:16", {{"31.frames", 120}}, ""},
        {"frames, fps 0 means 24", {{"30", nullptr}}, {{"duration_frames", "31.frames"}, {"fps", 0}}, 6.5, {}, {}, "9:16",
         {{"31.frames", 156}}, ""},
        {"frames, fps as text", {{"30", nullptr}}, {{"duration_frames", "31.frames"}, {"fps", "30"}}, 5, {}, {}, "9:16",
         {{"31.frames", 150}}, ""},
        {"frames round half to even (62.5)", {{"30", nullptr}}, {{"duration_frames", "31.frames"}, {"fps", 12.5}}, 5, {}, {},
         "9:16", {{"31.frames", 62}}, ""},
        {"frames round half to even (37.5)", {{"30", nullptr}}, {{"duration_frames", "31.frames"}, {"fps", 12.5}}, 3, {}, {},
         "9:16", {{"31.frames", 38}}, ""},
        {"seconds win over frames", {}, {{"duration", "30.seconds"}, {"duration_frames", "31.frames"}}, 8, {}, {}, "9:16",
         {{"30.seconds", 8}, {"31.frames", 1}}, ""},
        {"two seconds inputs before frames", {{"32", {{"class_type", "L"}, {"inputs", {{"Seconds", 2.5}}}}}},
         {{"duration_frames", "31.frames"}}, 5, {}, {}, "9:16", {},
         "工作流有多个duration输入：30.seconds, 32.Seconds；请在适配 JSON 的 bindings 中明确指定"},
        {"preset label turns landscape", {}, {{"aspect_ratio", "50.ratio"}}, 5, {}, {}, "16:9",
         {{"50.ratio", "16:9 (Widescreen)"}}, ""},
        {"plain ratio gets the ratio", {}, {{"aspect_ratio", "50.plain"}}, 5, {}, {}, "16:9", {{"50.plain", "16:9"}}, ""},
        {"width and height", {}, {{"width", "60.w"}, {"height", "60.h"}}, 5, {}, {}, "16:9", {{"60.w", 1024}, {"60.h", 576}},
         ""},
        {"aspect wins over width and height", {}, {{"aspect_ratio", "50.plain"}, {"width", "60.w"}, {"height", "60.h"}}, 5,
         {}, {}, "16:9", {{"50.plain", "16:9"}, {"60.w", 1}}, ""},
        {"lone width, portrait", {}, {{"width", "60.w"}}, 5, {}, {}, "9:16", {{"60.w", 1}}, ""},
        {"lone width, landscape", {}, {{"width", "60.w"}}, 5, {}, {}, "16:9", {}, landscape},
        {"lone width keeps the preset node out", preset_patch, {{"width", "60.w"}}, 5, {}, {}, "9:16",
         {{"70.自定义宽", 100}}, ""},
        {"one preset node, portrait", preset_patch, {}, 5, {}, {}, "9:16", {{"70.自定义宽", 576}, {"70.自定义高", 1024}}, ""},
        {"one preset node, landscape", preset_patch, {}, 5, {}, {}, "16:9", {{"70.自定义宽", 1024}, {"70.自定义高", 576}}, ""},
        {"two preset nodes", two_presets, {}, 5, {}, {}, "16:9", {}, landscape},
        {"a real custom width is no preset", real_width, {}, 5, {}, {}, "16:9", {}, landscape},
        {"first frame needs its binding", {}, {}, 5, std::string("f.png"), {}, "9:16", {},
         "连续片段需要首帧输入；请设置 bindings.first_frame"},
        {"first frame written", {}, {{"first_frame", "40.image"}}, 5, std::string("f.png"), {}, "9:16",
         {{"40.image", "f.png"}}, ""},
        {"no first frame ignores its binding", {}, {{"first_frame", "99.none"}}, 5, std::string(""), {}, "9:16",
         {{"40.image", "x.png"}}, ""},
        {"two pictures, three slots", {}, {{"reference_images", {"40.image", "41.image", "42.image"}}}, 5, {},
         {"a.png", "b.png"}, "9:16", {{"40.image", "a.png"}, {"41.image", "b.png"}, {"42.image", "z.png"}}, ""},
        {"three pictures, two slots", {}, {{"reference_images", {"40.image", "41.image"}}}, 5, {},
         {"a.png", "b.png", "c.png"}, "9:16", {}, "工作流须提供 3 个角色/场景参考图输入；请设置 bindings.reference_images"},
        {"slots that are no list", {}, {{"reference_images", "40.image"}}, 5, {}, {"a.png"}, "9:16", {},
         "工作流须提供 1 个角色/场景参考图输入；请设置 bindings.reference_images"},
        {"no pictures ignore the slots", {}, {{"reference_images", "99.x"}}, 5, {}, {}, "9:16", {{"40.image", "x.png"}}, ""},
        {"prompt is reported before length", {{"30", nullptr}, {"6", nullptr}, {"7", nullptr}}, {}, 5, {}, {}, "16:9", {},
         "工作流没有可识别的提示词输入；请设置 bindings.prompt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Json workflow = BASE;
        if (!row.patch.is_null()) workflow.merge_patch(row.patch);
        // Taken after the patch and compared after the try block, so the check also covers calls
        // that throw.
        const Json before = workflow;
        try {
            // An empty pair of braces in a row makes a null Json, which is turned into an empty
            // object here.
            const Json bound = acu::bind_workflow(workflow, row.bindings.is_null() ? Json::object() : row.bindings, "P",
                                                  row.duration, row.first, row.refs, row.aspect);
            EXPECT_EQ(row.error, "") << "bound without the expected failure";
            // Failing rows leave expect null, and iterating over null yields nothing.
            for (const auto& [field, value] : row.expect.items()) {
                // The split is at the first full stop, so "12.text.extra" means node 12 and input
                // "text.extra".
                const auto dot = field.find('.');
                // bound is const, so a lookup can't insert a missing key and requires that it
                // exists. Expect may therefore name just inputs that are present in the bound
                // graph.
                EXPECT_EQ(bound[field.substr(0, dot)]["inputs"][field.substr(dot + 1)], value) << field;
            }
        } catch (const acu::ComfyWorkflowError& e) {
            EXPECT_EQ(e.what(), row.error);
        }
        EXPECT_EQ(workflow, before);  // the caller's workflow is never changed
    }
}

// The first result is checked after the second call, so storage shared between them would show up
// as "B" or "b.png" in a. The link in clip must also survive as an array.
TEST(BindWorkflow, ResultsAreIndependentCopies) {
    const Json bindings = {{"reference_images", {"40.image"}}};
    const Json a = acu::bind_workflow(BASE, bindings, "A", 5, std::nullopt, {"a.png"});
    const Json b = acu::bind_workflow(BASE, bindings, "B", 5, std::nullopt, {"b.png"});
    EXPECT_EQ(a["6"]["inputs"]["text"], "A");
    EXPECT_EQ(b["6"]["inputs"]["text"], "B");
    EXPECT_EQ(a["40"]["inputs"]["image"], "a.png");
    EXPECT_EQ(BASE["40"]["inputs"]["image"], "x.png");
    EXPECT_EQ(a["6"]["inputs"]["clip"], Json::array({"4", 0}));
}

TEST(BindWorkflow, FieldAndDetection) {
    Json workflow = BASE;
    // The returned pointer leads into the graph that was passed in, so a write through it changes
    // that graph, unlike bind_workflow, which leaves its argument alone.
    auto [inputs, name] = acu::_field(workflow, "60.w");
    (*inputs)[name] = 7;
    EXPECT_EQ(workflow["60"]["inputs"]["w"], 7);
    EXPECT_EQ(acu::_find_binding(BASE, "prompt"), "6.text");
    EXPECT_EQ(acu::_find_binding(BASE, "duration"), "30.seconds");
    // The text "5" is passed over, which leaves one duration candidate instead of an ambiguous
    // two.
    Json none = Json::parse(R"({"1": {"class_type": "X", "inputs": {"seconds": "5", "duration": true}}})");
    EXPECT_EQ(acu::_find_binding(none, "duration"), "1.duration");  // booleans count as numbers here
    // Finding nothing is no error at this level; bind_workflow is what turns it into an exception.
    EXPECT_EQ(acu::_find_binding(none, "prompt"), std::nullopt);
}

}  // namespace
