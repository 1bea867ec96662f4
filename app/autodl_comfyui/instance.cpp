/*
 * Finds the base address of the ComfyUI instance, which clip.cpp extends with paths such as
 * "/prompt". A configured address is used without a request; otherwise the AutoDL developer
 * interface is asked for the instance's domain, which must pass bare_host before it is turned into
 * an https address.
 */
#include "app/autodl_comfyui/instance.h"
#include "app/http/url.h"
#include "app/json.h"

#include "app/text.h"
#include "app/zealman/panel.h"

namespace vantoro::autodl_comfyui {

namespace {

using json::text_of;

// host[:port] with nothing else: letters, digits, "-", "." and one ":" before digits.
bool bare_host(std::string_view domain) {
    if (domain.empty()) return false;
    const auto colon = domain.find(':');
    const std::string_view host = domain.substr(0, colon);
    if (host.empty()) return false;
    // The cast matters because isalnum is undefined for negative char values, which non-ASCII
    // bytes can be.
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    if (colon == std::string_view::npos) return true;
    // Everything after the first colon must be digits: "host:6006" passes, "host:" and "a:b:80" do
    // not.
    const std::string_view port = domain.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string service_url(std::string_view base_url, std::string_view instance_id, std::string_view developer_token,
                        http::HttpClient& client) {
    std::string address = text::trim(base_url);
    if (!address.empty()) {
        // The address is normalised before the check, since callers append their paths directly to
        // the result.
        address = http::stripped_address(address);
        if (!http::is_web_address(address)) throw ComfyWorkflowError("ComfyUI 服务地址须为完整的 http(s) URL");
        return address;
    }
    if (instance_id.empty() || developer_token.empty())
        throw ComfyWorkflowError("填写 WebUI-6006 地址，或同时填写 AutoDL 实例 ID 和开发者 Token");
    http::Request request;
    request.method = "GET";
    request.url = zealman::_AUTODL_API() + "/snapshot";
    request.query = {{"instance_uuid", std::string(instance_id)}};
    request.headers = {{"Authorization", std::string(developer_token)}};
    request.follow_redirects = true;
    request.timeouts = http::Timeouts::uniform(std::chrono::seconds(30));
    const http::Response response = client.send(request);
    response.raise_unless_success();
    const Json reply = response.json();
    // A reply that is no object yields a null code and fails the next test, so the code after that
    // test can treat the reply as an object.
    const Json code = reply.is_object() && reply.contains("code") ? reply["code"] : Json();
    if (text_of(code) != "Success") {
        std::string detail = reply.is_object() && reply.contains("msg") ? text_of(reply["msg"]) : "";
        // Without a message the code itself becomes the detail.
        if (detail.empty()) detail = text_of(code);
        throw ComfyWorkflowError("AutoDL 实例查询失败：" + detail);
    }
    std::string domain;
    if (reply.contains("data") && reply["data"].is_object() && reply["data"].contains("service_6006_domain"))
        domain = text::trim(text_of(reply["data"]["service_6006_domain"]));
    while (!domain.empty() && domain.front() == '/') domain.erase(domain.begin());
    while (!domain.empty() && domain.back() == '/') domain.pop_back();
    // A domain carrying a scheme, path or user part is refused here, because it would change where
    // the https address built below points.
    if (!bare_host(domain))
        throw ComfyWorkflowError("AutoDL 实例未提供 WebUI-6006 地址；请确认 ComfyUI 已启动并监听 6006");
    return "https://" + domain;
}

}  // namespace vantoro::autodl_comfyui
