#include "app/autodl_api/settings.h"
#include "app/http/errors.h"
#include "tests/support/stub_server.h"

#include <gtest/gtest.h>

namespace api = vantoro::autodl_api;
using vantoro::Json;
using vantoro::models::VideoConfig;
using vantoro::testing::StubReply;
using vantoro::testing::StubServer;

namespace {

template <class F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const api::AutoDLAPIError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(AutoDLSettings, ResolutionLabels) {
    struct Case { Json tier; Json ratio; const char* label; };
    const Case cases[] = {
        {nullptr, "9:16", "768p竖"},  {"1080p", "16:9", "768p横"}, {" 480P ", "9:16 ", "480p竖"},
        {"4k", "16:9", "768p横"},     {"480p", "宽屏横", "480p横"},  {"720p", "anything", "768p竖"},
    };
    for (const Case& c : cases) EXPECT_EQ(api::resolution_for(c.tier, c.ratio), c.label) << c.tier.dump();
}

TEST(AutoDLSettings, EffectiveResolution) {
    const std::string capped = " → 768p（工作流上限）";
    struct Case { Json tier; Json ratio; std::string shown; };
    const Case cases[] = {
        {"480p", "9:16", "480p"}, {"480p", "16:9", "480p"},       {"768p", "9:16", "768p"},
        {"720p", "9:16", "720p" + capped}, {nullptr, "9:16", "720p" + capped}, {"", "9:16", "720p" + capped},
        {"1080p", "16:9", "1080p" + capped}, {"4K", "9:16", "4k" + capped},
    };
    for (const Case& c : cases) EXPECT_EQ(api::effective_resolution(c.tier, c.ratio), c.shown) << c.tier.dump();
}

TEST(AutoDLSettings, ServiceAddress) {
    const std::string base = api::DEFAULT_BASE();
    EXPECT_EQ(base.rfind("https://", 0), 0u);
    for (const char* empty : {"", "   ", "///"}) EXPECT_EQ(api::service_url(empty), base) << empty;
    EXPECT_EQ(api::service_url(" https://h.example/api//  "), "https://h.example/api");
    EXPECT_EQ(api::service_url("HTTP://127.0.0.1:9"), "HTTP://127.0.0.1:9");
    for (const char* bad : {"h.example", "ftp://h.example", "https://", "https:///x"})
        EXPECT_EQ(error_of([&] { api::service_url(bad); }), "请填写 AutoDL API 完整地址，例如 " + base) << bad;

    EXPECT_EQ(api::secure_service_url("http://127.0.0.1:8/"), "http://127.0.0.1:8");
    EXPECT_EQ(api::secure_service_url("http://localhost"), "http://localhost");
    EXPECT_EQ(api::secure_service_url("https://h.example"), "https://h.example");
    EXPECT_EQ(error_of([] { api::secure_service_url("http://h.example"); }), std::string(api::SECURE_ADDRESS_MESSAGE));
}

TEST(AutoDLSettings, TokenAndExtraInputs) {
    VideoConfig config;
    config.api_key = "  tok en \n";
    EXPECT_EQ(api::_token(config), "tok en");
    config.api_key = " \t ";
    EXPECT_EQ(error_of([&] { api::_token(config); }), "缺少 AutoDL ComfyUI 分组 API Token（令牌管理 → 分组 ComfyUI）");

    for (const char* empty : {"", "  ", "{}"}) {
        config.panel_extra = empty;
        EXPECT_EQ(api::_extra_inputs(config), Json::object()) << empty;
    }
    config.panel_extra = R"({"z": 1, "a": [true], "resolution": "x"})";
    EXPECT_EQ(api::_extra_inputs(config).dump(), R"({"z":1,"a":[true],"resolution":"x"})");
    for (const char* not_object : {"[1]", "\"s\"", "null", "3"}) {
        config.panel_extra = not_object;
        EXPECT_EQ(error_of([&] { api::_extra_inputs(config); }), "附加输入参数须为 JSON 对象") << not_object;
    }
    config.panel_extra = "{\"a\": 1";
    const std::string m = error_of([&] { api::_extra_inputs(config); });
    EXPECT_EQ(m.rfind("附加输入参数须为 JSON 对象：", 0), 0u);
    EXPECT_GT(m.size(), std::string("附加输入参数须为 JSON 对象：").size());
}

TEST(AutoDLSettings, PendingCarriesItsValues) {
    const api::AutoDLAPIPending p("等待", "t-1", "RUNNING", 42);
    EXPECT_STREQ(p.what(), "等待");
    EXPECT_EQ(p.task_id, "t-1");
    EXPECT_EQ(p.status, "RUNNING");
    EXPECT_EQ(p.elapsed_seconds, 42);
}

TEST(AutoDLWorkflowRules, Replies) {
    StubServer stub;
    const std::string path = "/api/v1/comfyui/workflows/w/1";  // the stub records the decoded path
    const std::string long_text(400, 'x');
    struct Case { StubReply reply; std::string result_or_error; };
    const Case cases[] = {
        {StubReply::json({{"code", "Success"}, {"data", {{"input_rules", {{"prompt", {}}}}}}}),
         R"({"input_rules":{"prompt":null}})"},
        {StubReply::json({{"code", "Success"}}), "{}"},
        {StubReply::json({{"code", "success"}, {"msg", "no"}}), "读取工作流参数失败：no"},
        {StubReply::json({{"code", 0}, {"msg", ""}}), "读取工作流参数失败：{\"code\": 0, \"msg\": \"\"}"},
        {StubReply::json({{"code", "Fail"}, {"detail", long_text}}),
         "读取工作流参数失败：" + ("{\"code\": \"Fail\", \"detail\": \"" + long_text).substr(0, 300)},
        {StubReply::json(Json::array({1})), "读取工作流参数失败：[1]"},
    };
    for (const Case& c : cases) {
        stub.queue(path, c.reply);
        std::string got;
        try {
            got = api::workflow_rules("w/1", stub.url("/")).dump();
        } catch (const api::AutoDLAPIError& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.result_or_error);
    }
    const auto seen = stub.requests(path);
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_FALSE(seen[0].header("Authorization"));

    stub.queue(path, StubReply::json({{"code", "Success"}}, 404));
    EXPECT_THROW(api::workflow_rules("w/1", stub.url()), vantoro::http::HttpStatusError);
    const std::size_t before = stub.request_count();
    EXPECT_THROW(api::workflow_rules("w", "ftp://x"), api::AutoDLAPIError);
    EXPECT_EQ(stub.request_count(), before);
}

}  // namespace
