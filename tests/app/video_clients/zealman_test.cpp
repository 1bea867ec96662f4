/*
 * Checks address handling, the panel's workflow list, AutoDL instance discovery and the ComfyUI
 * workflow loader. The network tests queue replies on a stub, call the client, then compare its
 * result or exception, and in places the requests the stub recorded. Queue order matters: a reply
 * has to be queued before the call that uses it, in the order the client asks. Messages are
 * compared whole or by their beginning, so rewording one in the client breaks a test here.
 */
#include "app/json.h"
#include "app/autodl_comfyui/workflow.h"
#include "app/http/errors.h"
#include "app/zealman/panel.h"
#include "tests/support/stub_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace zm = vantoro::zealman;
namespace acu = vantoro::autodl_comfyui;
using vantoro::Json;
using vantoro::testing::StubAutoDL;
using vantoro::testing::StubReply;
using vantoro::testing::StubZealmanPanel;
using vantoro::testing::TempDir;

namespace {

// The refusal goes on with an example address; the test checks this beginning and the end of that
// example.
const std::string ADDRESS_MESSAGE = "请填写 Zealman 面板完整地址，例如 ";

TEST(ZealmanServiceUrl, TrimsOrRefuses) {
    // Outer blanks and the three closing slashes go; the port, the path and the capital in "Host"
    // stay as typed.
    EXPECT_EQ(zm::service_url("  https://Host.example:8443/panel///  "), "https://Host.example:8443/panel");
    // The scheme is accepted in capitals and returned unchanged, not lowercased.
    EXPECT_EQ(zm::service_url("HTTP://h"), "HTTP://h");
    // The last entry has text after "://" but an empty host, so checking that something follows
    // the scheme is not enough.
    for (const char* bad : {"", "  ", "host:8443", "ftp://host", "https://", "https:///path"}) {
        try {
            zm::service_url(bad);
            // Without this line an address accepted by mistake would pass unnoticed, because the
            // checks sit in the catch block.
            ADD_FAILURE() << bad;
        } catch (const zm::ZealmanError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind(ADDRESS_MESSAGE, 0), 0u) << bad;
            EXPECT_TRUE(m.ends_with(":8443")) << m;
        }
    }
}

TEST(ZealmanListWorkflows, ReadsEitherShapeAndReportsBadReplies) {
    StubZealmanPanel panel;
    // The bare 3 is no workflow object and is dropped, so B moves from position 2 to 1.
    panel.queue("/api/workflow/list", StubReply::json(Json::parse(R"([{"id": "A"}, 3, {"name": "B"}])")));
    auto list = zm::list_workflows(panel.url() + "//");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["name"], "B");
    // An empty list is a valid answer, not an error.
    panel.set_workflows(Json::array());
    EXPECT_TRUE(zm::list_workflows(panel.url()).empty());

    struct Case { StubReply reply; std::string message; };
    // Longer than the 300 characters the message may quote, so that the cut shows.
    const std::string long_error(400, 'e');
    // A reply that is JSON but no list is quoted: its "error" text if there is one, otherwise the
    // body dumped on one line, even when it is just a number.
    std::vector<Case> cases = {
        {StubReply::text("<html>", 200, "text/html"), "面板未返回 JSON，请确认 Zealman 面板已启动且地址正确"},
        {StubReply::json(Json{{"error", long_error}}), "面板未返回工作流列表：" + long_error.substr(0, 300)},
        {StubReply::json(Json{{"ok", false}}), "面板未返回工作流列表：{\"ok\": false}"},
        {StubReply::json(Json(7)), "面板未返回工作流列表：7"},
    };
    for (auto& c : cases) {
        panel.queue("/api/workflow/list", c.reply);
        try {
            zm::list_workflows(panel.url());
            ADD_FAILURE() << c.message;
        } catch (const zm::ZealmanError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // The body is not JSON either, yet the status decides: a 502 must surface as an HTTP error,
    // not as the "no JSON" message.
    panel.queue("/api/workflow/list", StubReply::text("bad gateway", 502));
    EXPECT_THROW(zm::list_workflows(panel.url()), vantoro::http::HttpStatusError);
    // Counted right before the call, so that the earlier requests don't blur the comparison.
    const auto before = panel.request_count();
    EXPECT_THROW(zm::list_workflows("host:1"), zm::ZealmanError);
    EXPECT_EQ(panel.request_count(), before);  // nothing sent for a bad address
}

TEST(AutoDLDiscovery, BuildsRecordsFromListAndSnapshots) {
    StubAutoDL autodl;
    // Three of the six entries lead to a snapshot request: u1, u3 and u4. The capital in
    // "Running", the empty uuid and the plain string rule out the others.
    autodl.set_instances(Json::parse(R"([
        {"uuid": "u1", "status": "running", "region_name": "", "region_sign": "west-b",
         "cg_application_info": {"application_name": "Zealman"}},
        {"uuid": "u2", "status": "Running"},
        {"uuid": "", "status": "running"},
        "junk",
        {"uuid": "u3", "status": "running", "region_name": "北京"},
        {"uuid": "u4", "status": "running"}
    ])"));
    autodl.queue_snapshot(Json{{"service_6008_domain", " p1.example.com/x/y "}, {"service_6006_domain", "c1.example.com"}});
    autodl.queue_snapshot(Json{{"service_6006_domain", "c3.example.com"}});  // u3: no panel domain
    // One instance's failed snapshot drops that instance and must not end the discovery.
    autodl.queue(StubAutoDL::SNAPSHOT_PATH, StubReply::json(Json{{"code", "Fail"}}));  // u4
    const auto records = zm::discover_panel("  tok  ");
    ASSERT_EQ(records.size(), 1u);
    // Comparing the dumped text fixes the key order too. The region is "west-b" because
    // region_name is empty and region_sign takes its place.
    EXPECT_EQ(vantoro::json::dump_line(records[0]),
              R"({"instance_uuid": "u1", "panel_url": "https://p1.example.com", "comfy_url": "https://c1.example.com", )"
              R"("status": "running", "application_name": "Zealman", "region": "west-b"})");
    const auto list_request = autodl.requests(StubAutoDL::LIST_PATH).at(0);
    EXPECT_EQ(list_request.method, "POST");
    // The token was passed with blanks around it; the header carries it trimmed and without a
    // "Bearer" prefix.
    EXPECT_EQ(list_request.header("Authorization"), "tok");
    EXPECT_EQ(list_request.json(), Json::parse(R"({"page": 1, "limit": 100})"));
    const auto snapshots = autodl.requests(StubAutoDL::SNAPSHOT_PATH);
    ASSERT_EQ(snapshots.size(), 3u);
    EXPECT_EQ(snapshots[0].param("instance_uuid"), "u1");
}

// The two calls fail differently: the instance list throws, while a snapshot that can't be had
// comes back empty.
TEST(AutoDLDiscovery, ListFailuresAndQuietSnapshots) {
    StubAutoDL autodl;
    EXPECT_THROW(zm::discover_panel("   "), zm::ZealmanError);
    EXPECT_EQ(autodl.request_count(), 0u);
    EXPECT_TRUE(zm::autodl_snapshot("  ", "u1").empty());

    struct Case { StubReply reply; std::string message; };
    // Success is the word "Success", so a code of 200 is refused. The message quotes msg, or the
    // code when msg is empty.
    std::vector<Case> cases = {
        {StubReply::json(Json{{"code", 200}, {"msg", ""}}), "AutoDL 实例查询失败：200"},
        {StubReply::json(Json{{"code", "Denied"}, {"msg", "token 无效"}}), "AutoDL 实例查询失败：token 无效"},
        {StubReply::text("oops"), "AutoDL 实例列表返回了非 JSON 内容"},
    };
    for (auto& c : cases) {
        autodl.queue(StubAutoDL::LIST_PATH, c.reply);
        try {
            zm::autodl_instances("t");
            ADD_FAILURE();
        } catch (const zm::ZealmanError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // Null data under a success code counts as no instances.
    autodl.queue(StubAutoDL::LIST_PATH, StubReply::json(Json{{"code", "Success"}, {"data", nullptr}}));
    EXPECT_TRUE(zm::autodl_instances("t").empty());
    autodl.queue(StubAutoDL::LIST_PATH, StubReply::json(Json{{"code", "Denied"}}, 401));
    EXPECT_THROW(zm::autodl_instances("t"), vantoro::http::HttpStatusError);

    // The first reply has a good code and an object as data but status 201, and still gives
    // nothing; the others are no JSON and data of the wrong type.
    for (const StubReply& r : {StubReply::json(Json{{"code", "Success"}, {"data", {{"a", 1}}}}, 201),
                               StubReply::text("x"), StubReply::json(Json{{"code", "Success"}, {"data", Json::array()}})}) {
        autodl.queue(StubAutoDL::SNAPSHOT_PATH, r);
        EXPECT_TRUE(zm::autodl_snapshot("t", "u").empty());
    }
}

TEST(ComfyWorkflowFile, LoadsExportsAndAdaptersAndNamesEachDefect) {
    TempDir dir;
    const std::string node = R"({"class_type": "SaveImage", "inputs": {}})";
    // A plain export is the graph itself, so the bindings come back as an empty object rather than
    // null.
    auto [raw, raw_bindings] = acu::load_workflow(dir.write("raw.json", "{\"1\": " + node + "}").string());
    EXPECT_TRUE(raw.contains("1"));
    EXPECT_EQ(raw_bindings, Json::object());
    auto [wf, bindings] = acu::load_workflow(
        dir.write("adapter.json", "{\"workflow\": {\"1\": " + node + "}, \"bindings\": {\"prompt\": \"1.text\"}}").string());
    EXPECT_EQ(bindings["prompt"], "1.text");

    const std::string canvas = "请选择 ComfyUI“导出(API)”的工作流 JSON；普通画布 JSON 不能提交";
    struct Case { std::string content; std::string message; };
    // Without a "workflow" key the whole object is taken as the graph; "bindings" beside node 1
    // then counts as a malformed node and gives the canvas message. A null "bindings" in an
    // adapter is refused, not read as absent. A byte order mark makes the file unreadable.
    const std::vector<Case> cases = {
        {"[]", "工作流 JSON 顶层须为对象"},
        {"{\"workflow\": null}", canvas},
        {"{\"workflow\": {\"1\": " + node + "}, \"bindings\": null}", "工作流 bindings 须为对象"},
        {"{\"1\": " + node + ", \"bindings\": {\"prompt\": \"1.text\"}}", canvas},
        {"{}", canvas},
        {R"({"1": {"class_type": 3, "inputs": {}}})", canvas},
        {"\xEF\xBB\xBF{\"1\": " + node + "}", "无法读取工作流 JSON："},
        {"{", "无法读取工作流 JSON："},
    };
    for (const auto& c : cases) {
        try {
            acu::load_workflow(dir.write("case.json", c.content).string());
            ADD_FAILURE() << c.content;
        } catch (const acu::ComfyWorkflowError& e) {
            // Compared by beginning because the read errors add details after the colon.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.content << " -> " << e.what();
        }
    }
    EXPECT_THROW(acu::load_workflow(""), acu::ComfyWorkflowError);
    EXPECT_THROW(acu::load_workflow((dir / "missing.json").string()), acu::ComfyWorkflowError);
}

}  // namespace
