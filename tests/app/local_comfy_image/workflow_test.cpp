/*
 * Checks how a ComfyUI workflow graph gets ready to run: the service address is normalised, the
 * graph is read from a file, the prompt and new seeds are written into it, and the one picture
 * input is found. Graphs are small JSON objects keyed by node id, in which a link is an array of a
 * node id and an output index. Binding changes the graph in place, so the tests look at the same
 * object afterwards, also after a refusal. Refusals are compared by their message, since one
 * exception type carries them all.
 */
#include "app/local_comfy_image/workflow.h"

#include "app/json.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lci = vantoro::local_comfy_image;
using vantoro::Json;
using vantoro::testing::TempDir;

namespace {

// These texts are compared whole, so a changed wording in the program must be changed here too.
const std::string ADDRESS_HINT = "请填写本机 ComfyUI 服务地址，例如 http://127.0.0.1:8188";
const std::string BAD_ADDRESS = "ComfyUI 服务地址或端口无效";
const std::string PROMPT_NODE = "无法唯一识别正向提示词。请在工作流的正向文本框写入 {{prompt}}，再导出 API JSON。";
const std::string NO_OUTPUT = "工作流需要连接 Save Image 或 Preview Image 节点。";
const std::string REFERENCE = "四视图工作流必须有一个 Load Image 输入，或用 {{reference_image}} 指定角色底图。";
const std::string API_FORMAT =
    "请选择 ComfyUI 导出的 API 格式 JSON。普通画布 JSON 需先在 ComfyUI 中打开并导出 API 格式。";

// Turns a refusal into its message so that one comparison covers both outcomes. A call that
// succeeds gives "(no error)", which matches none of the expected texts. Any other exception type
// passes through and fails the test.
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const lci::WorkflowError& e) {
        return e.what();
    }
    return "(no error)";
}

Json parse(const std::string& s) { return vantoro::json::parse(s); }

TEST(Endpoint, AcceptsLocalRootsAndRefusesTheRest) {
    struct Case { std::string in; std::string out; };
    const std::vector<Case> cases = {
        {"  http://127.0.0.1:8188///  ", "http://127.0.0.1:8188"},
        {"HTTP://localhost:8188", "http://localhost:8188"},
        {"https://LOCALHOST", "https://LOCALHOST"},
        {"http://127.0.0.1", "http://127.0.0.1"},
        {"http://[::1]:8188/", "http://[::1]:8188"},
        {"http://[::1", BAD_ADDRESS},
        {"http://127.0.0.1:65536", BAD_ADDRESS},
        {"http://192.168.1.5:8x", BAD_ADDRESS},
        {"http://[zz]:8188", BAD_ADDRESS},
        {"127.0.0.1:8188", ADDRESS_HINT},
        {"localhost:8188", ADDRESS_HINT},
        {"http://192.168.1.5:8188", ADDRESS_HINT},
        {"http://127.0.0.1:8188/api", ADDRESS_HINT},
        {"http://127.0.0.1:8188?x=1", ADDRESS_HINT},
        {"http://127.0.0.1:8188#top", ADDRESS_HINT},
        {"http://user@127.0.0.1:8188", ADDRESS_HINT},
        {"ftp://127.0.0.1:8188", ADDRESS_HINT},
        {"http://127.0.0.2:8188", ADDRESS_HINT},
        {"", ADDRESS_HINT},
    };
    // The result or the message lands in the same string, so a case need not say whether it
    // expects a refusal.
    for (const auto& c : cases) {
        std::string got;
        try {
            got = lci::endpoint(c.in);
        } catch (const lci::WorkflowError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.out) << c.in;
    }
}

TEST(LoadWorkflow, ReadsTheGivenFileOrTheFallback) {
    TempDir dir;
    // The two files use different node ids, 1 and 9, so the key found tells which file was read.
    const auto fallback = dir.write("fallback.json", R"({"1": {"class_type": "SaveImage", "inputs": {}}})");
    // Starts with the three bytes of a UTF-8 byte order mark, which must not make the JSON
    // unreadable.
    const auto bom = dir.write("bom.json", "\xEF\xBB\xBF{\"9\": {\"class_type\": \"PreviewImage\", \"inputs\": {}}}");
    EXPECT_TRUE(lci::load_workflow("", fallback).contains("1"));
    EXPECT_TRUE(lci::load_workflow(bom.string(), fallback).contains("9"));

    // A path of blanks is a name of its own, not "no path".
    const std::string blank = error_of([&] { lci::load_workflow("  ", fallback); });
    // rfind with position 0 matches only at the start. The reason inside the brackets is left
    // open, as its wording is not fixed here.
    EXPECT_EQ(blank.rfind("无法读取 ComfyUI 工作流：  （", 0), 0u) << blank;

    // Cut off after the colon, so this is a syntax error; the message names the file without its
    // folder.
    const auto broken = dir.write("broken.json", "{\"1\": ");
    const std::string bad_json = error_of([&] { lci::load_workflow(broken.string(), fallback); });
    EXPECT_EQ(bad_json.rfind("无法读取 ComfyUI 工作流：broken.json（", 0), 0u) << bad_json;
    EXPECT_TRUE(bad_json.ends_with("）"));
    // A lone E9 byte is not valid UTF-8, so the file is refused as unreadable even though its
    // brackets and quotes are well formed.
    const auto latin = dir.write("latin.json", "{\"1\": \"\xE9\"}");
    EXPECT_EQ(error_of([&] { lci::load_workflow(latin.string(), fallback); }).rfind("无法读取 ComfyUI 工作流：latin.json（", 0), 0u);
    const std::string missing = error_of([&] { lci::load_workflow((dir / "nope.json").string(), fallback); });
    EXPECT_EQ(missing.rfind("无法读取 ComfyUI 工作流：nope.json（", 0), 0u) << missing;
}

TEST(LoadWorkflow, RefusesWhatIsNotApiFormat) {
    TempDir dir;
    // Each text is valid JSON, so the refusal must come from its shape: a canvas export, an empty
    // object, an array at the top, inputs that are not an object, a class_type that is a number or
    // absent, and a node that is a bare string.
    for (const std::string& content : {
             std::string(R"({"nodes": [], "links": [], "version": 0.4})"),
             std::string("{}"),
             std::string(R"([{"class_type": "SaveImage", "inputs": {}}])"),
             std::string(R"({"1": {"class_type": "SaveImage", "inputs": []}})"),
             std::string(R"({"1": {"class_type": 5, "inputs": {}}})"),
             std::string(R"({"1": {"inputs": {}}})"),
             std::string(R"({"1": "SaveImage"})"),
         }) {
        // The same path serves as the given file and as the fallback, so falling back could not
        // hide a refusal.
        const auto file = dir.write("w.json", content);
        EXPECT_EQ(error_of([&] { lci::load_workflow(file.string(), file); }), API_FORMAT) << content;
    }
}

TEST(LoadWorkflow, BuiltInsFollowTheProgramFolder) {
    vantoro::testing::ScopedProgramRoot root;  // the built-ins follow the program folder
    EXPECT_EQ(lci::DEFAULT_WORKFLOW(), root.path() / "app" / "flux_local_image.json");
    EXPECT_EQ(lci::KREA_VIEWS_WORKFLOW().filename(), "krea2_character_views.json");
}

TEST(LoadWorkflow, ShippedWorkflowsAreUsable) {
    for (const auto& file : {lci::DEFAULT_WORKFLOW(), lci::KREA_BASE_WORKFLOW(), lci::KREA_VIEWS_WORKFLOW()}) {
        // Binding also demands an output node, so this loop proves that each shipped graph has one
        // as well as a place for the prompt.
        Json w = lci::load_workflow("", file);
        lci::bind_prompt(w, std::string("红衣少女"));
        EXPECT_NE(vantoro::json::dump_line(w).find("红衣少女"), std::string::npos) << file;
    }
    Json views = lci::load_workflow("", lci::KREA_VIEWS_WORKFLOW());
    // Must be held as a reference: with a copy, the assignment below would not show up in the
    // dumped graph.
    Json& input = lci::reference_input(views);
    input["image"] = "vantoro_refs/a.png";
    EXPECT_NE(vantoro::json::dump_line(views).find("vantoro_refs/a.png"), std::string::npos);
    EXPECT_NO_THROW(lci::bind_prompt(views, std::nullopt));
}

// Markers count in any text input of any class, here also "caption" of an unknown class. The two
// samplers lead to different text nodes, 3 and 1, which would be refused as ambiguous if no marker
// were present.
TEST(BindPrompt, MarkersAreReplacedInEveryTextInput) {
    Json w = parse(R"({
      "1": {"class_type": "CLIPTextEncode", "inputs": {"text": "before {{prompt}} middle {{prompt}} after"}},
      "2": {"class_type": "Anything", "inputs": {"caption": "{{prompt}}!", "other": "keep"}},
      "3": {"class_type": "CLIPTextEncode", "inputs": {"text": "unrelated"}},
      "4": {"class_type": "KSampler", "inputs": {"positive": ["3", 0]}},
      "5": {"class_type": "KSampler", "inputs": {"positive": ["1", 0]}},
      "6": {"class_type": "SaveImage", "inputs": {}}
    })");
    lci::bind_prompt(w, std::string("猫"));
    EXPECT_EQ(w["1"]["inputs"]["text"], "before 猫 middle 猫 after");
    EXPECT_EQ(w["2"]["inputs"]["caption"], "猫!");
    EXPECT_EQ(w["2"]["inputs"]["other"], "keep");
    EXPECT_EQ(w["3"]["inputs"]["text"], "unrelated");  // no search once a marker exists

    Json empty = parse(R"({"1": {"class_type": "X", "inputs": {"t": "a{{prompt}}b"}},
                           "2": {"class_type": "PreviewImage", "inputs": {}}})");
    // An empty prompt is still a prompt: the marker is replaced by nothing, unlike with nullopt,
    // which leaves it in place.
    lci::bind_prompt(empty, std::string());
    EXPECT_EQ(empty["1"]["inputs"]["t"], "ab");
}

// Without a marker the text node is found by following "positive" links back, through
// "conditioning" where needed: k leads to g, g to t. Reaching one node twice is fine, even through
// different outputs, but two nodes are ambiguous. A link with the number 1 does not match the key
// "1", and a loop from a to b and back must end in a refusal instead of running on.
TEST(BindPrompt, PositiveWalkFindsTheOneTextNode) {
    // A null bound means that the refusal in error is expected; otherwise bound is the id of the
    // node that receives the prompt.
    struct Case { const char* name; const char* graph; std::string error; const char* bound; };
    const std::vector<Case> cases = {
        {"through conditioning",
         R"({"t": {"class_type": "CLIPTextEncode", "inputs": {"text": "old"}},
             "g": {"class_type": "FluxGuidance", "inputs": {"conditioning": ["t", 0]}},
             "k": {"class_type": "KSampler", "inputs": {"positive": ["g", 0]}}})", "", "t"},
        {"two samplers, one text",
         R"({"t": {"class_type": "CLIPTextEncode", "inputs": {"text": "old"}},
             "a": {"class_type": "KSampler", "inputs": {"positive": ["t", 0]}},
             "b": {"class_type": "Other", "inputs": {"positive": ["t", 1]}}})", "", "t"},
        {"two samplers, two texts",
         R"({"t": {"class_type": "CLIPTextEncode", "inputs": {"text": "old"}},
             "u": {"class_type": "CLIPTextEncode", "inputs": {"text": "old"}},
             "a": {"class_type": "KSampler", "inputs": {"positive": ["t", 0]}},
             "b": {"class_type": "KSampler", "inputs": {"positive": ["u", 0]}}})", PROMPT_NODE, nullptr},
        {"linked text is no prompt node",
         R"({"t": {"class_type": "CLIPTextEncode", "inputs": {"text": ["s", 0]}},
             "k": {"class_type": "KSampler", "inputs": {"positive": ["t", 0]}}})", PROMPT_NODE, nullptr},
        {"missing node",
         R"({"k": {"class_type": "KSampler", "inputs": {"positive": ["zz", 0]}}})", PROMPT_NODE, nullptr},
        {"numeric id",
         R"({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "x"}},
             "k": {"class_type": "KSampler", "inputs": {"positive": [1, 0]}}})", PROMPT_NODE, nullptr},
        {"cycle ends",
         R"({"a": {"class_type": "X", "inputs": {"conditioning": ["b", 0]}},
             "b": {"class_type": "Y", "inputs": {"conditioning": ["a", 0]}},
             "k": {"class_type": "KSampler", "inputs": {"positive": ["a", 0]}}})", PROMPT_NODE, nullptr},
    };
    for (const auto& c : cases) {
        Json w = parse(c.graph);
        // Every graph gets an output node, so that a missing one cannot be the cause of a failure.
        w["out"] = parse(R"({"class_type": "SaveImage", "inputs": {}})");
        const Json before = w;
        const std::string err = error_of([&] { lci::bind_prompt(w, std::string("新")); });
        if (c.bound) {
            EXPECT_EQ(err, "(no error)") << c.name;
            EXPECT_EQ(w[c.bound]["inputs"]["text"], "新") << c.name;
        } else {
            EXPECT_EQ(err, c.error) << c.name;
            EXPECT_EQ(w, before) << c.name;  // nothing changed
        }
    }
}

// Only "a" holds integer seeds. A float, a boolean, a string and a link under the same name must
// stay as they are; overwriting the link in "e" would cut it from its source node.
TEST(BindPrompt, SeedsAreRefreshedOnlyWhereIntegers) {
    Json w = parse(R"({
      "a": {"class_type": "KSampler", "inputs": {"seed": 5, "noise_seed": -1}},
      "b": {"class_type": "X", "inputs": {"seed": 5.0}},
      "c": {"class_type": "X", "inputs": {"seed": true}},
      "d": {"class_type": "X", "inputs": {"seed": "5"}},
      "e": {"class_type": "X", "inputs": {"seed": ["a", 0]}},
      "f": {"class_type": "X", "inputs": {"text": "{{prompt}}"}},
      "o": {"class_type": "PreviewImage", "inputs": {}}
    })");
    const Json before = w;
    lci::bind_prompt(w, std::nullopt);
    for (const char* name : {"seed", "noise_seed"}) {
        const Json& v = w["a"]["inputs"][name];
        // Asserted rather than expected, so that the typed reads below never run on a value of
        // another kind.
        ASSERT_TRUE(v.is_number_integer());
        EXPECT_GE(v.get<long long>(), 0);
        // The upper bound is 2^48 - 1.
        EXPECT_LE(v.get<long long>(), 281474976710655LL);
    }
    // Each field needs its own draw; one number shared by the whole node would fail here.
    EXPECT_NE(w["a"]["inputs"]["seed"], w["a"]["inputs"]["noise_seed"]);
    for (const char* id : {"b", "c", "d", "e"}) EXPECT_EQ(w[id], before[id]) << id;
    EXPECT_EQ(w["f"]["inputs"]["text"], "{{prompt}}");  // no prompt: no text touched
}

// The output check runs after the text is written, so a caller that catches this refusal holds a
// graph that is already changed. SaveImageWebsocket does not count as an output: the class name
// must match in full.
TEST(BindPrompt, OutputCheckComesLast) {
    Json w = parse(R"({"1": {"class_type": "CLIPTextEncode", "inputs": {"text": "{{prompt}}"}},
                       "2": {"class_type": "SaveImageWebsocket", "inputs": {"seed": 1}}})");
    EXPECT_EQ(error_of([&] { lci::bind_prompt(w, std::string("p")); }), NO_OUTPUT);
    EXPECT_EQ(w["1"]["inputs"]["text"], "p");
    // The check also applies when there is no prompt to bind.
    Json bare = parse(R"({"1": {"class_type": "KSampler", "inputs": {}}})");
    EXPECT_EQ(error_of([&] { lci::bind_prompt(bare, std::nullopt); }), NO_OUTPUT);
}

// One marked LoadImage wins over unmarked ones; with no mark there must be exactly one whose image
// is not a link. The marker must be the entire value: with a trailing blank it is an ordinary file
// name, which leaves two candidates and a refusal.
TEST(ReferenceInput, PicksTheOnePictureInput) {
    const std::string marker = "{{reference_image}}";
    // Takes raw JSON, so a file name must bring its own quotes while a link can be passed as an
    // array.
    auto load = [](const std::string& i) {
        return R"({"class_type": "LoadImage", "inputs": {"image": )" + i + "}}";
    };
    struct Case { const char* name; std::string graph; const char* chosen; };
    const std::vector<Case> cases = {
        {"single", "{\"a\": " + load("\"x.png\"") + "}", "a"},
        {"two unmarked", "{\"a\": " + load("\"x.png\"") + ", \"b\": " + load("\"y.png\"") + "}", nullptr},
        {"one marked", "{\"a\": " + load("\"x.png\"") + ", \"b\": " + load("\"" + marker + "\"") + "}", "b"},
        {"two marked", "{\"a\": " + load("\"" + marker + "\"") + ", \"b\": " + load("\"" + marker + "\"") + "}", nullptr},
        {"marker inside text is no marker",
         "{\"a\": " + load("\"x.png\"") + ", \"b\": " + load("\"" + marker + " \"") + "}", nullptr},
        {"marker in another class ignored",
         "{\"a\": " + load("\"x.png\"") + R"(, "b": {"class_type": "LoadImageMask", "inputs": {"image": ")" + marker + "\"}}}", "a"},
        {"linked image ignored", "{\"a\": " + load("[\"z\", 0]") + ", \"b\": " + load("\"y.png\"") + "}", "b"},
        {"none", R"({"a": {"class_type": "SaveImage", "inputs": {}}})", nullptr},
    };
    for (const auto& c : cases) {
        Json w = parse(c.graph);
        if (c.chosen) {
            Json& inputs = lci::reference_input(w);
            inputs["image"] = "vantoro_refs/r.png";  // live part of the tree
            EXPECT_EQ(w[c.chosen]["inputs"]["image"], "vantoro_refs/r.png") << c.name;
        } else {
            EXPECT_EQ(error_of([&] { lci::reference_input(w); }), REFERENCE) << c.name;
        }
    }
}

}  // namespace
