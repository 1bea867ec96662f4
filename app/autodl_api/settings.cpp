#include "app/autodl_api/settings.h"
#include "app/json.h"

#include "app/http/url.h"
#include "app/media/service_helpers.h"
#include "app/service_defaults.h"
#include "app/text.h"

namespace vantoro::autodl_api {

namespace {

std::string text_of(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return json::dump_line(value);
}

}  // namespace

std::string DEFAULT_BASE() { return service_defaults::origin("autodl_api"); }

std::string resolution_for(const Json& requested, const Json& aspect_ratio) {
    const std::string tier = models::normalize_video_resolution(requested);
    const std::string ratio = models::normalize_video_aspect_ratio(aspect_ratio);
    const std::string size = tier == "480p" ? "480p" : "768p";
    return size + (ratio == "16:9" ? "横" : "竖");
}

std::string effective_resolution(const Json& requested, const Json& aspect_ratio) {
    std::string tier = text::ascii_lower(text::trim(text_of(requested)));
    if (tier.empty()) tier = "720p";
    const std::string actual = resolution_for(tier, aspect_ratio).substr(0, 4);
    if (tier == actual) return tier;
    return tier + " → " + actual + "（工作流上限）";
}

std::string service_url(std::string_view base_url) {
    std::string address = http::stripped_address(base_url.empty() ? std::string_view(DEFAULT_BASE()) : base_url);
    if (address.empty()) address = DEFAULT_BASE();
    if (!http::is_web_address(address)) throw AutoDLAPIError("请填写 AutoDL API 完整地址，例如 " + DEFAULT_BASE());
    return address;
}

std::string secure_service_url(std::string_view base_url) {
    const std::string root = service_url(base_url);
    bool secure = false;
    try {
        const http::UrlParts parts = http::parse_url(root);
        secure = parts.scheme == "https" || (parts.scheme == "http" && http::is_loopback_host(parts.host));
    } catch (const http::HttpError&) {
        secure = false;
    }
    if (!secure) throw AutoDLAPIError(std::string(SECURE_ADDRESS_MESSAGE));
    return root;
}

std::string _token(const models::VideoConfig& config) {
    std::string token = text::trim(config.api_key);
    if (token.empty()) throw AutoDLAPIError("缺少 AutoDL ComfyUI 分组 API Token（令牌管理 → 分组 ComfyUI）");
    return token;
}

Json _extra_inputs(const models::VideoConfig& config) {
    return media::extra_inputs_object<AutoDLAPIError>(config.panel_extra);
}

Json workflow_rules(std::string_view workflow_id, std::string_view base_url, ClientPtr client) {
    const std::string root = service_url(base_url);
    if (!client) client = http::make_curl_client();
    http::Request request;
    request.method = "GET";
    request.url = root + "/api/v1/comfyui/workflows/" + http::percent_encode(workflow_id);
    request.follow_redirects = true;
    request.timeouts = http::Timeouts::uniform(std::chrono::seconds(30));
    const http::Response response = client->send(request);
    response.raise_unless_success();
    const Json reply = response.json();
    const bool success = reply.is_object() && reply.contains("code") && text_of(reply["code"]) == "Success";
    if (!success) {
        std::string detail;
        if (reply.is_object() && reply.contains("msg")) detail = text_of(reply["msg"]);
        if (detail.empty()) detail = json::dump_line(reply);
        throw AutoDLAPIError("读取工作流参数失败：" + redaction::excerpt(detail, 300));
    }
    const auto data = reply.find("data");
    if (data == reply.end() || data->is_null() || (data->is_string() && data->get_ref<const std::string&>().empty()) ||
        ((data->is_object() || data->is_array()) && data->empty()))
        return Json::object();
    return *data;
}

}  // namespace vantoro::autodl_api
