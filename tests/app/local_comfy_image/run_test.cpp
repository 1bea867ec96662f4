/*
 * Runs image generation against a stub ComfyUI server and checks both the requests sent and the
 * files left behind. A run uploads the reference picture if there is one, submits the workflow to
 * /prompt, polls /history until the task shows up, fetches the picture from /view and writes it to
 * the target. Replies are scripted per path and must be queued before generate() is called. A fake
 * clock records pauses instead of waiting, except in the stop test, which needs real time. The
 * first tests cover the retry rule beneath those requests.
 */
#include "app/json.h"
#include "app/local_comfy_image/run.h"
#include "app/local_comfy_image/workflow.h"
#include "app/media/service_helpers.h"
#include "app/pipeline/job_registry.h"
#include "app/text.h"

#include "tests/support/fake_clock.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <variant>

namespace vantoro::local_comfy_image {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StubComfyUi;
using testing::StubReply;
using testing::TempDir;

// Sorted because directory_iterator gives entries in no fixed order. The tests compare the whole
// list, so a leftover temporary file beside the picture shows up as an extra name.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- request recovery --------------------------------------------------------

struct NotConnected {};
struct ConnectTimeout {};
// After a read time-out or a broken connection the server may already have accepted the request.
// Repeating a submit could then queue the same job twice, so these two outcomes are retried only
// for reads, whereas a connection that was never made is retried for submits too.
struct ReadTimeout {};
struct Broken {};
using Outcome = std::variant<int, NotConnected, ConnectTimeout, ReadTimeout, Broken>;

// A request gets at most three attempts, with pauses of 1 and then 2 seconds and none after the
// last. For reads, 503 and 429 are worth another try, while 400 and 404 are final: "429 then 404"
// stops after two attempts and one pause. When the attempts run out, the last status is returned
// or the last error is thrown on to the caller.
TEST(RequestRecovery, RetriesByKindOfRequestAndOutcome) {
    struct Case {
        const char* name;
        bool read_only;
        std::vector<Outcome> outcomes;
        std::size_t attempts;
        std::string result;  // final status, or the error kind
        std::vector<double> pauses;
    } cases[] = {
        {"read 503 503 200", true, {503, 503, 200}, 3, "200", {1, 2}},
        {"read 503 x3", true, {503, 503, 503}, 3, "503", {1, 2}},
        {"read 429 then 404", true, {429, 404}, 2, "404", {1}},
        {"read 400", true, {400}, 1, "400", {}},
        {"submit 503", false, {503}, 1, "503", {}},
        {"submit refused, refused, ok", false, {NotConnected{}, ConnectTimeout{}, 200}, 3, "200", {1, 2}},
        {"submit refused x3", false, {NotConnected{}, NotConnected{}, NotConnected{}}, 3, "not connected", {1, 2}},
        {"submit read time-out", false, {ReadTimeout{}}, 1, "timeout", {}},
        {"submit broken", false, {Broken{}}, 1, "transport", {}},
        {"read time-out, broken, ok", true, {ReadTimeout{}, Broken{}, 200}, 3, "200", {1, 2}},
        {"read broken x3", true, {Broken{}, Broken{}, Broken{}}, 3, "transport", {1, 2}},
    };
    for (const auto& c : cases) {
        // A new clock for each case, so that sleeps() holds the pauses of this case alone.
        testing::ScopedFakeClock fake;
        std::size_t calls = 0;
        auto action = [&]() -> http::Response {
            // at() throws when the code asks for more attempts than the row scripts, so one retry
            // too many fails the test instead of reading past the end. The counter moves before
            // any outcome is thrown, so failed attempts are counted as well.
            const Outcome& o = c.outcomes.at(calls++);
            if (std::holds_alternative<NotConnected>(o)) throw http::HttpNotConnected("refused");
            if (std::holds_alternative<ConnectTimeout>(o)) throw http::HttpConnectTimeout("connect time-out");
            if (std::holds_alternative<ReadTimeout>(o)) throw http::HttpReadTimeout("read time-out");
            if (std::holds_alternative<Broken>(o)) throw http::HttpTransportError("broken");
            http::Response r;
            r.status = std::get<int>(o);
            return r;
        };
        std::string result;
        try {
            result = std::to_string(_request_with_recovery(action, c.read_only).status);
        } catch (const http::HttpNotConnected&) {
            result = "not connected";
        } catch (const http::HttpTimeout&) {
            result = "timeout";
        } catch (const http::HttpTransportError&) {
            result = "transport";
        }
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(calls, c.attempts) << c.name;
        EXPECT_EQ(fake->sleeps(), c.pauses) << c.name;
    }
}

TEST(RequestRecovery, UnsafeRequestIsNeverRepeated) {
    int calls = 0;
    auto action = [&]() -> http::Response {
        ++calls;
        throw http::HttpUnsafeRequest("refused before sending");
    };
    // Passing true picks the more generous retry rule, so the single call shows that this error
    // kind itself rules out a repeat.
    EXPECT_THROW(_request_with_recovery(action, true), http::HttpUnsafeRequest);
    EXPECT_EQ(calls, 1);
}

// ---- image runs ----------------------------------------------------------------

class ComfyRunTest : public ::testing::Test {
public:
    // Members are initialized in the order they are declared: target needs dir, and config asks
    // comfy for its address. Moving config above comfy would use a server object that does not
    // exist yet.
    StubComfyUi comfy;
    TempDir dir;
    fs::path target = dir / "assets" / "portrait.png";
    models::ImageConfig config = [this] {
        models::ImageConfig c;
        c.provider = "comfyui_local";
        // The blanks and the closing slash are there on purpose: tests that keep this address also
        // check that it is tidied before paths are added to it.
        c.base_url = " " + comfy.base_url() + "/ ";
        c.api_key.clear();
        return c;
    }();

    // Runs generate() with a fixed prompt and turns the two expected error types into their
    // message. Another exception type escapes and fails the test, and "(no error)" makes an
    // unexpected success show up as a wrong message.
    std::string failure(const std::optional<fs::path>& reference = std::nullopt,
                        const media::ImageRequestOptions& options = {}) {
        try {
            generate(config, "红衣少女", target, reference, options);
        } catch (const std::invalid_argument& e) {
            return e.what();
        } catch (const ImageFileError& e) {
            return e.what();
        }
        return "(no error)";
    }
    fs::path workflow_file(const Json& workflow) { return dir.write("wf.json", json::dump(workflow)); }
};

TEST_F(ComfyRunTest, SingleImageWithTheBuiltInWorkflow) {
    testing::ScopedFakeClock fake;
    comfy.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p-1"));
    // An empty history object means the task has not finished. It costs one pause of 1 second
    // before the next poll, which explains both the single recorded sleep and the four requests:
    // submit, two polls, view.
    comfy.queue(StubComfyUi::history_path("p-1"), StubReply::json(Json::object()));
    comfy.queue(StubComfyUi::history_path("p-1"),
                StubComfyUi::history_answer("p-1", StubComfyUi::finished_entry("10", StubComfyUi::image_record("o.png"))));
    comfy.queue(StubComfyUi::VIEW_PATH, StubReply::text(testing::png_bytes(), 200, "image/png"));

    EXPECT_EQ(generate(config, "红衣少女", target), target.string());
    EXPECT_EQ(testing::read_file(target), testing::png_bytes());
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"portrait.png"});
    EXPECT_EQ(fake->sleeps(), std::vector<double>{1.0});

    auto requests = comfy.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/prompt");
    const Json sent = requests[0].json();
    ASSERT_EQ(sent.size(), 1u);
    const Json builtin = load_workflow("", DEFAULT_WORKFLOW());
    const Json& bound = sent["prompt"];
    EXPECT_EQ(bound["4"]["inputs"]["text"], "红衣少女");
    // ComfyUI reuses cached results for a graph whose inputs have not changed, so each submit
    // needs a seed other than the one stored in the workflow file.
    EXPECT_NE(bound["8"]["inputs"]["seed"], builtin["8"]["inputs"]["seed"]);
    EXPECT_EQ(requests[1].path, "/history/p-1");
    EXPECT_EQ(requests[3].path, "/view");
    EXPECT_EQ(requests[3].query, "filename=o.png&subfolder=&type=output");
}

TEST_F(ComfyRunTest, ViewSheetUploadsTheReferenceFirst) {
    testing::ScopedFakeClock fake;
    const fs::path reference = dir.write("base portrait.jpg", testing::jpeg_bytes());
    comfy.queue(StubComfyUi::UPLOAD_PATH, StubComfyUi::upload_answer("stored.png"));
    comfy.script_success("p-2", "14");

    config.provider = "krea2_local";
    // The path does not exist, so the run would fail if a view sheet read the portrait workflow
    // setting.
    config.workflow_json = "/not/used.json";
    EXPECT_EQ(generate(config, "红衣少女", target, reference), target.string());

    auto requests = comfy.requests();
    ASSERT_EQ(requests.size(), 4u);
    const auto& upload = requests[0];
    EXPECT_EQ(upload.path, "/upload/image");
    // ASSERT leaves the test here when a part is missing, which keeps the pointer accesses below
    // from going through null.
    ASSERT_TRUE(upload.part("type") && upload.part("subfolder") && upload.part("image"));
    EXPECT_EQ(upload.part("type")->content, "input");
    EXPECT_EQ(upload.part("subfolder")->content, "vantoro_refs");
    const auto* file = upload.part("image");
    EXPECT_EQ(file->content, testing::jpeg_bytes());
    EXPECT_EQ(file->content_type, "image/png");
    // The upload gets a generated name of 24 hex digits, so the local name "base portrait.jpg",
    // with its blank, is not what the server sees.
    EXPECT_TRUE(text::Regex(R"(^[0-9a-f]{24}\.png$)").search(file->filename)) << file->filename;
    const Json bound = requests[1].json()["prompt"];
    // The workflow must point at the name the server answered with, not the one that was sent,
    // because the server may store the file under another name. The subfolder goes in front:
    // "stored.png" becomes "vantoro_refs/stored.png".
    EXPECT_EQ(bound["4"]["inputs"]["image"], "vantoro_refs/stored.png");
    EXPECT_NE(json::dump_line(bound).find("红衣少女"), std::string::npos);
}

TEST_F(ComfyRunTest, UploadWithoutSubfolderUsesTheBareName) {
    testing::ScopedFakeClock fake;
    const fs::path reference = dir.write("ref.png", testing::png_bytes());
    // With an empty subfolder in the reply no separator may be added, or the node would ask for
    // "/ref_1.png".
    comfy.queue(StubComfyUi::UPLOAD_PATH, StubComfyUi::upload_answer("ref_1.png", ""));
    comfy.script_success("p-3", "14");
    generate(config, "红衣少女", target, reference);
    EXPECT_EQ(comfy.requests(StubComfyUi::PROMPT_PATH).at(0).json()["prompt"]["4"]["inputs"]["image"], "ref_1.png");
}

TEST_F(ComfyRunTest, UploadReplyWithoutNameIsNotSubmitted) {
    testing::ScopedFakeClock fake;
    const fs::path reference = dir.write("ref.png", testing::png_bytes());
    // Without a stored name the image node cannot be pointed at the upload, so the run has to end
    // before anything reaches /prompt.
    comfy.queue(StubComfyUi::UPLOAD_PATH, StubReply::json(Json{{"subfolder", "vantoro_refs"}}));
    EXPECT_EQ(failure(reference), "ComfyUI 返回格式异常");
    EXPECT_TRUE(comfy.requests(StubComfyUi::PROMPT_PATH).empty());
}

// A view sheet is asked for with no prompt: its workflow's wording stays as it
// is, and a workflow without any prompt text node is fine. An empty text is a
// prompt and is bound like any other.
TEST_F(ComfyRunTest, ViewSheetWithoutPromptLeavesTheWorkflowWording) {
    const Json bare_views = json::parse(R"({
        "1": {"class_type": "LoadImage", "inputs": {"image": "portrait.png"}},
        "9": {"class_type": "SaveImage", "inputs": {"images": ["1", 0], "filename_prefix": "views"}}})");
    const Json marked_views = json::parse(R"({
        "1": {"class_type": "LoadImage", "inputs": {"image": "portrait.png"}},
        "2": {"class_type": "CLIPTextEncode", "inputs": {"text": "四视图 {{prompt}}", "clip": ["5", 0]}},
        "3": {"class_type": "KSampler", "inputs": {"positive": ["2", 0], "seed": 5}},
        "9": {"class_type": "SaveImage", "inputs": {"images": ["3", 0]}}})");
    const std::string PROMPT_NODE = "无法唯一识别正向提示词。请在工作流的正向文本框写入 {{prompt}}，再导出 API JSON。";
    struct Case {
        const char* name;
        const Json* workflow;
        std::optional<std::string> prompt;
        std::string text;     // the sent text input "2", or "" when the workflow has none
        std::string failure;  // "" when the sheet is made
    };
    // An absent prompt and an empty one differ. For the marked workflow, absent sends the text
    // with {{prompt}} still in it, while empty replaces the marker and leaves "四视图 " with its
    // trailing blank. For the workflow without a text node, absent succeeds and empty is an error,
    // since there is nowhere to bind it.
    const Case cases[] = {
        {"no prompt node, no prompt", &bare_views, std::nullopt, "", ""},
        {"no prompt node, empty text", &bare_views, std::string(), "", PROMPT_NODE},
        {"marked text, no prompt", &marked_views, std::nullopt, "四视图 {{prompt}}", ""},
        {"marked text, empty text", &marked_views, std::string(), "四视图 ", ""},
        {"marked text, a prompt", &marked_views, std::string("侧脸"), "四视图 侧脸", ""},
    };
    const fs::path reference = dir.write("base.png", testing::png_bytes());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScopedFakeClock fake;
        StubComfyUi stub;
        config.provider = "krea2_local";
        config.base_url = stub.base_url();
        config.character_views_workflow = dir.write("views.json", json::dump(*c.workflow)).string();
        // Clears the picture of the case before, so the checks on the target speak for this run
        // only. Removing a file that is not there is no error.
        fs::remove(target);
        // The replies are queued for the failing case too. If the check for a prompt node came too
        // late, the upload would succeed and appear in the request list, which must stay empty.
        stub.queue(StubComfyUi::UPLOAD_PATH, StubComfyUi::upload_answer("ref.png"));
        stub.script_success("p-v", "9");
        if (!c.failure.empty()) {
            // The call is written out here because failure() has its own fixed prompt and could
            // not pass an absent or empty one.
            try {
                generate(config, c.prompt, target, reference);
                ADD_FAILURE() << "no error";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), c.failure);
            }
            EXPECT_TRUE(stub.requests().empty());  // nothing uploaded or submitted
            EXPECT_FALSE(fs::exists(target));
            continue;
        }
        EXPECT_EQ(generate(config, c.prompt, target, reference), target.string());
        EXPECT_EQ(testing::read_file(target), testing::png_bytes());
        ASSERT_EQ(stub.requests(StubComfyUi::PROMPT_PATH).size(), 1u);
        const Json sent = stub.requests(StubComfyUi::PROMPT_PATH)[0].json()["prompt"];
        // Starts from the workflow file and applies just the permitted edits, so comparing whole
        // graphs catches a change to any other node. The seed cannot be predicted and is copied
        // from what was sent.
        Json expected = *c.workflow;
        expected["1"]["inputs"]["image"] = "vantoro_refs/ref.png";
        if (expected.contains("2")) {
            expected["2"]["inputs"]["text"] = c.text;
            expected["3"]["inputs"]["seed"] = sent["3"]["inputs"]["seed"];  // a fresh seed
        }
        EXPECT_EQ(sent, expected);
    }
}

TEST_F(ComfyRunTest, SaveImageWinsOverPreviewAndRecordsKeepTheirFields) {
    testing::ScopedFakeClock fake;
    config.workflow_json = workflow_file(json::parse(R"({
        "1": {"class_type": "CLIPTextEncode", "inputs": {"text": "{{prompt}}, 写实"}},
        "2": {"class_type": "PreviewImage", "inputs": {"images": ["1", 0]}},
        "3": {"class_type": "SaveImage", "inputs": {"images": ["1", 0]}}})")).string();
    // The preview sits under node "2", ahead of the saved pictures under "3", so taking the first
    // output would fetch "preview.png". The SaveImage node must win, and of its two records the
    // first is used.
    Json entry = StubComfyUi::finished_entry("2", StubComfyUi::image_record("preview.png", "tmp", "temp"));
    entry["outputs"]["3"] = Json{{"images", Json::array({Json{{"filename", "saved.png"}, {"type", "output"}},
                                                          Json{{"filename", "second.png"}, {"type", "output"}}})}};
    // This id holds "/" and "?", which have a meaning in a URL. Left unescaped, the "?" would end
    // the path at /history/p/4 and turn "x" into a query.
    comfy.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p/4?x"));
    comfy.queue("/history/p/4?x", StubComfyUi::history_answer("p/4?x", entry));
    comfy.queue(StubComfyUi::VIEW_PATH, StubReply::text(testing::png_bytes(), 200, "image/png"));
    generate(config, "红衣少女", target);
    auto requests = comfy.requests();
    EXPECT_EQ(requests[0].json()["prompt"]["1"]["inputs"]["text"], "红衣少女, 写实");
    EXPECT_EQ(comfy.requests("/history/p/4?x").size(), 1u);
    EXPECT_EQ(requests[1].query, "");  // the task id stays one path segment
    // The query repeats the fields of the record. This one has no subfolder, so none is sent,
    // whereas the record in the built-in workflow test has an empty one and yields "subfolder=".
    EXPECT_EQ(requests.back().query, "filename=saved.png&type=output");
}

TEST_F(ComfyRunTest, FailuresLeaveTheEarlierPictureAndNoTemporaryFile) {
    const std::string long_reply(5000, 'r');
    const Json no_prompt_node = json::parse(R"({
        "1": {"class_type": "KSampler", "inputs": {"seed": 1}},
        "2": {"class_type": "SaveImage", "inputs": {}}})");
    const Json canvas = json::parse(R"({"nodes": [{"id": 1}], "links": []})");
    struct Case {
        const char* name;
        // A row prepares its failure either by scripting the stub or by changing the fixture's
        // config, so both are passed in.
        std::function<void(StubComfyUi&, ComfyRunTest&)> setup;
        std::string message;
    } cases[] = {
        {"view not png",
         [](StubComfyUi& s, ComfyRunTest&) { s.script_success("p-1", "10", testing::jpeg_bytes()); },
         "ComfyUI 未返回有效的 PNG 图片"},
        {"view a cut png",
         [](StubComfyUi& s, ComfyRunTest&) { s.script_success("p-1", "10", testing::png_bytes().substr(0, 40)); },
         media::INCOMPLETE_IMAGE_MESSAGE},
        {"prompt refused",
         [&](StubComfyUi& s, ComfyRunTest&) { s.queue(StubComfyUi::PROMPT_PATH, StubReply::text(long_reply, 500)); },
         "ComfyUI 拒绝工作流（HTTP 500）：" + long_reply.substr(0, 1600)},
        {"history 503 x3",
         [](StubComfyUi& s, ComfyRunTest&) {
             s.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p-1"));
             // Three replies match the three attempts a read is given; the third 503 is then
             // reported as the error.
             for (int i = 0; i < 3; ++i) s.queue(StubComfyUi::history_path("p-1"), StubReply::text("busy", 503));
         },
         "ComfyUI 请求失败：服务返回 HTTP 503"},
        {"history dropped x3",
         [](StubComfyUi& s, ComfyRunTest&) {
             s.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p-1"));
             for (int i = 0; i < 3; ++i) s.queue(StubComfyUi::history_path("p-1"), StubReply::dropped());
         },
         "ComfyUI 请求失败："},
        {"no task id",
         [](StubComfyUi& s, ComfyRunTest&) { s.queue(StubComfyUi::PROMPT_PATH, StubReply::json(Json{{"number", 3}})); },
         "ComfyUI 没有返回任务 ID"},
        {"reply not an object",
         [](StubComfyUi& s, ComfyRunTest&) { s.queue(StubComfyUi::PROMPT_PATH, StubReply::json(Json::array())); },
         "ComfyUI 返回格式异常"},
        {"task failed",
         [](StubComfyUi& s, ComfyRunTest&) {
             // The submit succeeds here and the failure comes from the history. The message must
             // be taken from the "execution_error" entry, which is not the first one in the list.
             s.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p-1"));
             s.queue(StubComfyUi::history_path("p-1"),
                     StubComfyUi::history_answer(
                         "p-1", StubComfyUi::failed_entry(json::parse(
                                    R"([["execution_start", {}], ["execution_error", {"exception_message": "显存不足"}]])"))));
         },
         "ComfyUI 生图失败：显存不足"},
        {"task failed silently",
         [](StubComfyUi& s, ComfyRunTest&) {
             s.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p-1"));
             // The entry has a picture and the status "success", yet "completed" is false, and
             // that alone must count as a failure. With no reason to quote, the message sends the
             // user to the console.
             Json entry = StubComfyUi::finished_entry("10", StubComfyUi::image_record("o.png"));
             entry["status"] = Json{{"status_str", "success"}, {"completed", false}};
             s.queue(StubComfyUi::history_path("p-1"), StubComfyUi::history_answer("p-1", entry));
         },
         "ComfyUI 生图失败：请查看 ComfyUI 控制台"},
        {"no output image",
         [](StubComfyUi& s, ComfyRunTest&) {
             s.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p-1"));
             // The picture is filed under node "99", while the built-in workflow delivers its
             // output at "10". A record under an unrelated node must not be taken as the result.
             s.queue(StubComfyUi::history_path("p-1"),
                     StubComfyUi::history_answer("p-1", StubComfyUi::finished_entry("99", StubComfyUi::image_record("o.png"))));
         },
         "ComfyUI 任务完成但没有返回图片，请检查输出节点。"},
        {"workflow without prompt node",
         [&](StubComfyUi&, ComfyRunTest& t) { t.config.workflow_json = t.workflow_file(no_prompt_node).string(); },
         "无法唯一识别正向提示词。请在工作流的正向文本框写入 {{prompt}}，再导出 API JSON。"},
        {"canvas export",
         [&](StubComfyUi&, ComfyRunTest& t) { t.config.workflow_json = t.workflow_file(canvas).string(); },
         "请选择 ComfyUI 导出的 API 格式 JSON。普通画布 JSON 需先在 ComfyUI 中打开并导出 API 格式。"},
        {"missing workflow file",
         [](StubComfyUi&, ComfyRunTest& t) { t.config.workflow_json = (t.dir / "gone.json").string(); },
         "无法读取 ComfyUI 工作流：gone.json（"},
        {"remote address",
         [](StubComfyUi&, ComfyRunTest& t) { t.config.base_url = "http://192.168.1.20:8188"; },
         "请填写本机 ComfyUI 服务地址，例如 http://127.0.0.1:8188"},
    };
    for (const auto& c : cases) {
        testing::ScopedFakeClock fake;
        StubComfyUi fresh;
        ComfyRunTest& self = *this;
        // Rows change the address or the workflow path, so both are set back before setup runs.
        // Doing this after setup would wipe out the very fault the row prepares.
        config.base_url = fresh.base_url();
        config.workflow_json.clear();
        // Stands for a picture from an earlier run. A failing run must leave its bytes alone and
        // leave no second file next to it.
        testing::write_file(target, "earlier picture");
        c.setup(fresh, self);
        const std::string message = failure();
        // Only the start of the message is compared, as long as the row's text. Endings that
        // depend on the system or the transport, such as the reason after "gone.json（", are
        // therefore left open.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name << ": " << message;
        EXPECT_EQ(testing::read_file(target), "earlier picture") << c.name;
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"portrait.png"}) << c.name;
        // The row's name selects this check: a workflow that cannot be used must be refused before
        // the first request. A new row of that kind needs "workflow" in its name to be covered.
        if (std::string(c.name).find("workflow") != std::string::npos || std::string(c.name) == "canvas export") {
            EXPECT_EQ(fresh.request_count(), 0u) << c.name;
        }
    }
}

TEST_F(ComfyRunTest, NotRunningIsTriedThreeTimesThenNamed) {
    testing::ScopedFakeClock fake;
    // Without a closing slash the address can be put into the expected message unchanged. Nothing
    // listens on the port, so each submit is refused and may be repeated.
    config.base_url = "http://127.0.0.1:" + std::to_string(testing::closed_port());
    const std::string expected = "无法连接 " + config.base_url + "。请先在本机启动 ComfyUI，使其在该地址（配置 → 人物图片模型 → 服务地址）监听，再重新生成。";
    EXPECT_EQ(failure(), expected);
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{1, 2}));

    // The upload is sent once.
    testing::ScopedFakeClock fresh;
    // With a reference the upload is the first request, and its refusal ends the run at once. The
    // message is the same as before, but no pause is recorded.
    EXPECT_EQ(failure(dir.write("ref.png", testing::png_bytes())), expected);
    EXPECT_TRUE(fresh->sleeps().empty());
}

TEST_F(ComfyRunTest, UnreadableReferenceIsAFileError) {
    EXPECT_EQ(failure(dir / "missing.png"), "无法读取参考图片：missing.png");
    EXPECT_EQ(comfy.request_count(), 0u);
}

TEST_F(ComfyRunTest, HistoryDeadlineNamesTheTask) {
    testing::ScopedFakeClock fake;
    comfy.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p-9"));
    // The fallback answers every poll with "not finished". Polling goes on at 1 second a round
    // until the limit, so 900 polls add up to 900 recorded seconds. The message names the task
    // because it may still be in the ComfyUI queue.
    comfy.set_fallback(StubComfyUi::history_path("p-9"), StubReply::json(Json::object()));
    EXPECT_EQ(failure(), "ComfyUI 生图等待超时，可在 ComfyUI 队列中查看任务 p-9。");
    EXPECT_EQ(comfy.requests(StubComfyUi::history_path("p-9")).size(), 900u);
    EXPECT_NEAR(fake->slept(), 900.0, 1e-6);
}

TEST_F(ComfyRunTest, StopEndsTheWaitPromptly) {
    // No fake clock here: the stop has to arrive during a real pause. Pauses between polls last 1
    // second, so ending within 200 ms shows that the pause is cut short and not slept out.
    comfy.queue(StubComfyUi::PROMPT_PATH, StubComfyUi::prompt_answer("p-5"));
    comfy.set_fallback(StubComfyUi::history_path("p-5"), StubReply::json(Json::object()));
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point stopped_at;
    std::thread stopper([&] {
        // Two requests are the submit and the first poll, so the stop comes once the run is
        // already waiting for its task.
        comfy.wait_for_requests(2, 10s);
        // The time is taken before the flag is set, so the measured span covers the whole
        // reaction. It is a plain variable, and the main thread may read it only after join().
        stopped_at = std::chrono::steady_clock::now();
        stop = true;
    });
    media::ImageRequestOptions options;
    options.stop = [&stop] { return stop.load(); };
    EXPECT_THROW(generate(config, "红衣少女", target, std::nullopt, options), pipeline::PipelineCancelled);
    // Taken before join(), so that time spent waiting for the helper thread does not count against
    // the limit.
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_LT(ended - stopped_at, 200ms);
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace vantoro::local_comfy_image
