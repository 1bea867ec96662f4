/*
 * Tests the provider catalogue, configuration checks, connection probes and RunningHub node
 * extraction. Probes run against stub HTTP servers and workflow files come from temporary folders,
 * so a test can inspect both the reply text and the request that was sent. A provider is chosen by
 * its Chinese label, so those strings act as keys as well as display text. Message texts are
 * compared almost entirely word for word, so rewording one in the providers code means changing it
 * here too.
 */
#include "app/json.h"
#include "desktop/providers.h"

#include "app/http/errors.h"
#include "tests/support/stub_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pv = vantoro::providers;
using vantoro::Json;
using vantoro::testing::StubAutoDL;
using vantoro::testing::StubReply;
using vantoro::testing::StubServer;
using vantoro::testing::StubZealmanPanel;
using vantoro::testing::TempDir;

namespace {

// These three labels serve both as lookup keys for video_entry and as the provider field of a
// ProviderConfig. A change to one character, including the full-width brackets, makes it a
// different provider.
const char* HOSTED = "AutoDL · 纯 API 工作流（U24）";
const char* ZEALMAN = "AutoDL · Zealman 面板工作流（推荐）";
const char* INSTANCE = "AutoDL · 实例 ComfyUI 工作流";

TEST(Catalogue, LabelsAndEntriesInOrder) {
    std::vector<std::string> script, video;
    for (const auto& [label, e] : pv::SCRIPT_PROVIDERS()) script.push_back(label);
    for (const auto& [label, e] : pv::VIDEO_PROVIDERS()) video.push_back(label);
    EXPECT_EQ(script, (std::vector<std::string>{"GPT · OpenAI Responses", "Kimi · Moonshot AI", "DeepSeek · 官方 API",
                                                 "豆包 · 火山方舟"}));
    // Whole vectors are compared, so inserting, removing or reordering an entry fails, not just
    // renaming one.
    EXPECT_EQ(video, (std::vector<std::string>{"字字动画 · MiniMax H3（在线）", "火山方舟 · Seedance 2.0",
                                                "火山方舟 · Seedance 2.0 Fast", "火山方舟 · Seedance 1.0 Pro Fast", HOSTED,
                                                ZEALMAN, INSTANCE, "AutoDL · 自建视频服务"}));
    EXPECT_EQ(pv::VIDEO_PROVIDERS()[0].second.duration, "3–15秒");
    EXPECT_EQ(pv::video_entry(HOSTED)->workflow_id, "minimax_h3_zm_u24");
    EXPECT_EQ(pv::video_entry(ZEALMAN)->workflow_id, "API-U08");
    // The instance entry has no default workflow id, unlike the hosted and panel entries. Absence
    // is an empty optional here, not an empty string.
    EXPECT_EQ(pv::video_entry(INSTANCE)->workflow_id, std::nullopt);
    EXPECT_TRUE(pv::video_entry(ZEALMAN)->base_url.starts_with("https://"));
    EXPECT_TRUE(pv::video_entry(ZEALMAN)->base_url.ends_with(":8443"));
    EXPECT_TRUE(pv::script_entry("GPT · OpenAI Responses")->base_url.ends_with("/v1"));
    EXPECT_TRUE(pv::script_entry("豆包 · 火山方舟")->base_url.ends_with("/api/v3"));
    for (const auto& [label, e] : pv::SCRIPT_PROVIDERS()) EXPECT_TRUE(e.base_url.starts_with("https://")) << label;
    // ASSERT rather than EXPECT, because the next line indexes the list and must not run on an
    // empty one.
    ASSERT_EQ(pv::IMAGE_PROVIDERS().size(), 3u);
    EXPECT_EQ(pv::IMAGE_PROVIDERS()[0].first, "apiz");
    EXPECT_TRUE(pv::RUNNINGHUB_RECOMMENDED()[0].url.ends_with("/post/2066951039068229633"));
    EXPECT_EQ(pv::ZEALMAN_ASPECT_RATIOS().size(), 8u);
    EXPECT_EQ(pv::AUTODL_API_RESOLUTIONS().back(), "480p(1:1)");
}

TEST(ProviderConfigRecord, KeyNeverShows) {
    pv::ProviderConfig c{.provider = "P", .api_key = "sk-secret", .base_url = "https://x"};
    // Compared as one dumped line, which pins the field order too. An extra that was never set is
    // written as null, while unset text fields are written as empty strings.
    EXPECT_EQ(vantoro::json::dump_line(c.safe_dict()),
              R"({"provider": "P", "api_key": "***", "base_url": "https://x", "model": "", "workflow_id": "", )"
              R"("workflow_json": "", "extra": null})");
    // The stream operator is a second way for a key to reach a log, so it is checked separately
    // from safe_dict.
    std::ostringstream text;
    text << c;
    EXPECT_EQ(text.str().find("sk-secret"), std::string::npos);
    EXPECT_NE(text.str().find("***"), std::string::npos);
    // An empty key stays empty, so a reader can tell "not set" from "hidden". Masking goes by
    // emptiness without trimming: a single space already gives "***".
    EXPECT_EQ(pv::ProviderConfig{.provider = "P"}.safe_dict()["api_key"], "");
    EXPECT_EQ((pv::ProviderConfig{.provider = "P", .api_key = " "}.safe_dict()["api_key"]), "***");
    pv::ProviderConfig with_extra{.provider = "P", .extra = Json{{"a", 1}}};
    // safe_dict must return its own copy of extra. If it shared the object, setting "a" to 2 here
    // would change the configuration's value from 1.
    Json copy = with_extra.safe_dict();
    copy["extra"]["a"] = 2;
    EXPECT_EQ(with_extra.extra["a"], 1);
}

TEST(ValidateConfig, EveryRule) {
    TempDir dir;
    // The two files differ in shape: an API export maps node ids to objects with a class_type,
    // while a canvas has nodes and links lists. Both parse as JSON, so only the shape can tell
    // them apart.
    const auto good_flow = dir.write("flow.json", R"({"1": {"class_type": "SaveImage", "inputs": {}}})").string();
    const auto canvas = dir.write("canvas.json", R"({"nodes": [], "links": []})").string();
    const std::string panel_message_start = "请填写 Zealman 面板完整地址，例如 ";
    // The configurations below are filled by position: provider, api_key, base_url, model,
    // workflow_id, workflow_json. That is why an empty string stands for model before each
    // workflow id.
    struct Case { const char* name; pv::ProviderConfig c; std::vector<std::string> expected; };
    // For the panel and instance providers, the key is optional once an address is given:
    // "instance with file" passes without one, while "instance by id" has no address and reports
    // the key missing. A blank address of one space counts as given.
    const std::vector<Case> cases = {
        {"complete script", {"GPT · OpenAI Responses", "k", "https://a"}, {}},
        {"bare script", {"GPT · OpenAI Responses"}, {"缺少 API Key / Token", "缺少服务地址"}},
        {"blank address counts", {"GPT · OpenAI Responses", "k", " "}, {}},
        {"hosted without key", {HOSTED, "", "https://a", "", "w"},
         {"缺少 AutoDL ComfyUI 分组 API Token（令牌管理 → 分组 ComfyUI）", "缺少 API Key / Token"}},
        {"hosted without address", {HOSTED, "k", "", "", "w"},
         {"缺少服务地址", "AutoDL 需要填写实例中已部署服务的公网地址"}},
        {"hosted without workflow", {HOSTED, "k", "https://a"}, {"请选择 AutoDL 纯 API 工作流（默认 minimax_h3_zm_u24）"}},
        {"zealman complete without key", {ZEALMAN, "", "https://panel:8443", "", "API-U08"}, {}},
        {"zealman without workflow", {ZEALMAN, "", "https://panel:8443"},
         {"请选择 Zealman 面板中已保存的工作流（如 API-U08）"}},
        {"instance by id", {INSTANCE, "", "", "", "inst-1"},
         {"缺少 API Key / Token", "AutoDL 需要选择 ComfyUI 导出的 API 工作流 JSON"}},
        {"instance with file", {INSTANCE, "", "https://w", "", "", good_flow}, {}},
        {"instance with canvas", {INSTANCE, "", "https://w", "", "", canvas},
         {"请选择 ComfyUI“导出(API)”的工作流 JSON；普通画布 JSON 不能提交"}},
        {"instance with nothing", {"AutoDL · 自建视频服务", "k"},
         {"缺少服务地址", "AutoDL 需要选择 ComfyUI 导出的 API 工作流 JSON", "AutoDL 需要 WebUI-6006 地址或实例 ID"}},
        {"runninghub", {"RunningHub", "k", "https://r"}, {"RunningHub 工作流必须填写 workflowId"}},
        {"runninghub llm", {"RunningHub LLM", "k", "https://r"}, {}},
    };
    // The full list is compared, so both the number of problems and their order matter. Without a
    // key, the hosted provider reports its own token message before the general one.
    for (const auto& c : cases) EXPECT_EQ(pv::validate_config(c.c), c.expected) << c.name;

    // The panel's address message ends in an example address, so only its start is compared; rfind
    // with position 0 is a starts-with test.
    const auto no_address = pv::validate_config({ZEALMAN, "", "", "", "API-U08"});
    ASSERT_EQ(no_address.size(), 2u);
    EXPECT_EQ(no_address[0], "缺少 API Key / Token");
    EXPECT_EQ(no_address[1].rfind(panel_message_start, 0), 0u);
    const auto missing = pv::validate_config({INSTANCE, "", "https://w", "", "", (dir / "none.json").string()});
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].rfind("无法读取工作流 JSON：", 0), 0u);
}

TEST(ConnectionTest, KeyedProbesAndPanel) {
    StubServer server;
    server.set_fallback("/v3/models", StubReply::json(Json{{"data", Json::array()}}));
    // The three trailing slashes must be dropped before "/models" is appended, or the request
    // would miss the stubbed path.
    EXPECT_EQ(pv::test_provider({"火山方舟 · Seedance 2.0", "sk-1", server.url("/v3///")}), "连接成功");
    auto probe = server.requests("/v3/models").at(0);
    EXPECT_EQ(probe.method, "GET");
    EXPECT_EQ(probe.header("Authorization"), "Bearer sk-1");

    // A redirect counts as a failed probe: the 302 surfaces as HttpStatusError.
    server.queue("/v3/models", StubReply::text("", 302));
    EXPECT_THROW(pv::test_provider({"GPT · OpenAI Responses", "k", server.url("/v3")}), vantoro::http::HttpStatusError);

    // The body carries code 1 and the probe still succeeds, so that code does not decide the
    // result here. The key travels in the JSON body as apikey.
    server.set_fallback("/rh/uc/openapi/accountStatus", StubReply::json(Json{{"code", 1}}));
    EXPECT_EQ(pv::test_provider({"RunningHub", "rk", server.url("/rh/"), "", "w"}), "连接成功");
    EXPECT_EQ(server.requests("/rh/uc/openapi/accountStatus").at(0).json(), (Json{{"apikey", "rk"}}));

    // Validation problems are thrown as one invalid_argument, joined by a full-width semicolon in
    // the order validate_config gives them.
    try {
        pv::test_provider({"GPT · OpenAI Responses"});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "缺少 API Key / Token；缺少服务地址");
    }
    TempDir dir;
    const auto flow = dir.write("flow.json", R"({"1": {"class_type": "SaveImage", "inputs": {}}})").string();
    // Hosted workflow: the public description, its input names cut to 300 characters.
    StubServer hosted;
    hosted.queue("/api/v1/comfyui/workflows/w", StubReply::json(
        {{"code", "Success"}, {"data", {{"input_rules", {{"prompt", 1}, {"ref_image_0", 2}}}}}}));
    EXPECT_EQ(pv::test_provider({HOSTED, "k", hosted.url(), "", "w", flow}),
              "AutoDL 纯 API 工作流「w」连接成功；参数：prompt, ref_image_0");
    // A success reply without data still connects; the parameter list is just empty.
    hosted.queue("/api/v1/comfyui/workflows/w", StubReply::json({{"code", "Success"}}));
    EXPECT_EQ(pv::test_provider({HOSTED, "k", hosted.url(), "", "w", flow}), "AutoDL 纯 API 工作流「w」连接成功；参数：");
    // Forty names of 14 characters come to 560 before separators, well past the limit of 300. The
    // names are ASCII, so the byte count taken below equals the character count.
    Json many = Json::object();
    for (int i = 0; i < 40; ++i) many["input_name_" + std::to_string(100 + i)] = i;
    hosted.queue("/api/v1/comfyui/workflows/w", StubReply::json({{"code", "Success"}, {"data", {{"input_rules", many}}}}));
    const std::string cut = pv::test_provider({HOSTED, "k", hosted.url(), "", "w", flow});
    EXPECT_EQ(cut.size() - cut.find("参数：") - std::string("参数：").size(), 300u);
    // Unlike the RunningHub probe above, a code other than success in the body fails this one.
    hosted.queue("/api/v1/comfyui/workflows/w", StubReply::json({{"code", "Fail"}, {"msg", "无此工作流"}}));
    EXPECT_THROW(pv::test_provider({HOSTED, "k", hosted.url(), "", "w", flow}), std::runtime_error);

    // ComfyUI on an instance: the typed address, or the instance's WebUI-6006 domain.
    StubServer comfy;
    comfy.queue("/system_stats", StubReply::json({{"system", Json::object()}}));
    EXPECT_EQ(pv::test_provider({INSTANCE, "", comfy.url() + "/", "", "", flow}), "ComfyUI 连接成功，工作流格式已验证");
    // An array is valid JSON but not a ComfyUI status object, so a successful HTTP reply alone is
    // not enough.
    comfy.queue("/system_stats", StubReply::json(Json::array()));
    try {
        pv::test_provider({INSTANCE, "", comfy.url(), "", "", flow});
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "WebUI-6006 未返回 ComfyUI 状态");
    }
    StubAutoDL autodl;
    // A domain containing a path or a user part is refused with the same message as an empty one.
    for (const char* bad_domain : {"", "evil.example/path", "user@evil.example"}) {
        autodl.queue_snapshot(Json{{"service_6006_domain", bad_domain}});
        try {
            // With the address empty and an instance id set, the probe asks the AutoDL snapshot
            // for the domain.
            pv::test_provider({INSTANCE, "dev-token", "", "", "inst-1", flow});
            ADD_FAILURE() << bad_domain;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "AutoDL 实例未提供 WebUI-6006 地址；请确认 ComfyUI 已启动并监听 6006") << bad_domain;
        }
    }
    const auto snap = autodl.requests(StubAutoDL::SNAPSHOT_PATH).at(0);
    // The token is sent bare, without the "Bearer " prefix used by the model probe.
    EXPECT_EQ(snap.header("Authorization"), "dev-token");
    EXPECT_EQ(snap.param("instance_uuid"), "inst-1");

    StubZealmanPanel panel;
    auto names = Json::array();
    // The id is "1", so "API-U08" can be found only through the name, which has a description
    // after it.
    panel.set_workflows(Json::parse(R"([{"name": "API-U08（MINIMAX-H3 参考生视频 · 默认）", "id": "1"}])"));
    EXPECT_EQ(pv::test_provider({ZEALMAN, "", panel.url(), "", "API-U08"}),
              "Zealman 面板连接成功；工作流「API-U08」已找到");
    // These entries have an id and no name, so the id is shown instead. Of the eight, W0 to W5 are
    // listed; an unknown workflow does not fail the connection.
    for (int i = 0; i < 8; ++i) names.push_back(Json{{"id", "W" + std::to_string(i)}});
    panel.set_workflows(names);
    EXPECT_EQ(pv::test_provider({ZEALMAN, "", panel.url(), "", "X"}),
              "Zealman 面板连接成功；已保存工作流：W0、W1、W2、W3、W4、W5");
    panel.set_workflows(Json::array());
    EXPECT_EQ(pv::test_provider({ZEALMAN, "", panel.url(), "", "X"}), "Zealman 面板连接成功；面板暂无已保存工作流");
}

TEST(RunningHubNodeInfo, PlainInputsInOrder) {
    TempDir dir;
    // Null and the link ["3", 0] are skipped, and node 13 without inputs adds nothing. That leaves
    // t, n, b and f in file order, so f is entry 3.
    const auto file = dir.write("w.json", R"({"12": {"class_type": "X", "inputs": {"t": "a", "n": 7, "b": true,
                                                "z": null, "link": ["3", 0], "f": 1.5}}, "13": {"class_type": "Y"}})");
    const auto entries = pv::runninghub_node_info(file.string());
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(vantoro::json::dump_line(entries[0]), R"({"nodeId": "12", "fieldName": "t", "fieldValue": "a"})");
    EXPECT_EQ(entries[1]["fieldValue"], 7);
    EXPECT_EQ(entries[3]["fieldName"], "f");
    // An array at the top level and a missing file both throw instead of giving an empty list.
    EXPECT_ANY_THROW(pv::runninghub_node_info(dir.write("bad.json", "[]").string()));
    EXPECT_ANY_THROW(pv::runninghub_node_info((dir / "none.json").string()));
}

}  // namespace
