/*
 * Talks to two services: AutoDL's developer interface, which knows the rented instances, and a
 * Zealman panel, which lists its workflows. discover_panel joins the first part together: it takes
 * the instance list, asks for a snapshot per remaining instance and builds the panel address from
 * it. The only state that changes between calls is the origin override, guarded by a mutex and
 * read anew for each AutoDL request. JSON fields pass through member and value_text, so an absent
 * field reads as empty text.
 */
#include "app/zealman/panel.h"
#include "app/http/url.h"
#include "app/json.h"

#include "app/service_defaults.h"
#include "app/text.h"

#include <mutex>

namespace vantoro::zealman {

namespace {

std::mutex origin_mutex;
std::string origin_override;

const std::chrono::seconds LIMIT(30);

// Called once per operation, before its request; a given client is handed back as it is.
ClientPtr client_or_own(ClientPtr client) { return client ? client : http::make_curl_client(); }

http::Request base_request(std::string method, std::string url) {
    http::Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.follow_redirects = true;
    r.timeouts = http::Timeouts::uniform(LIMIT);
    return r;
}

// "https://" + the domain up to its first "/"; "" for an empty domain.
std::string https_of(const Json& domain) {
    std::string d = text::trim(value_text(domain));
    if (d.empty()) return {};
    // A port survives and a path does not: "host:8443/x" keeps "host:8443".
    return "https://" + d.substr(0, d.find('/'));
}

const Json& member(const Json& object, const char* name) {
    // A shared null lets lookups be chained: if "data" is absent, the search for "list" inside it
    // simply finds null again. Found members are references into `object`, so the reply must stay
    // alive while they are used.
    static const Json null_value;
    if (!object.is_object()) return null_value;
    const auto it = object.find(name);
    return it == object.end() ? null_value : *it;
}

// Numbers and booleans are never empty here, not even 0 or false.
bool is_empty_value(const Json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
           ((v.is_object() || v.is_array()) && v.empty());
}

}  // namespace

std::string value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return json::dump_line(value);
}

std::string _AUTODL_API() {
    std::string origin;
    {
        // Copied under the lock, which is released before the default origin is looked up.
        std::lock_guard lock(origin_mutex);
        origin = origin_override;
    }
    if (origin.empty()) origin = service_defaults::origin("autodl_web");
    return origin + "/api/v1/adl_dev/dev/instance/pro";
}

void set_autodl_origin_for_tests(std::string origin) {
    std::lock_guard lock(origin_mutex);
    origin_override = std::move(origin);
}

std::string service_url(std::string_view base_url) {
    // Stripped before the check and returned that way, so callers can append "/api/..." without
    // doubling the slash.
    const std::string address = http::stripped_address(base_url);
    if (!http::is_web_address(address))
        throw ZealmanError("请填写 Zealman 面板完整地址，例如 " + service_defaults::origin("zealman_example"));
    return address;
}

std::vector<Json> autodl_instances(std::string_view token, ClientPtr client) {
    const std::string key = text::trim(token);
    // Refused before a client is made or a request sent.
    if (key.empty()) throw ZealmanError("缺少 AutoDL 开发者 Token");
    client = client_or_own(std::move(client));
    http::Request r = base_request("POST", _AUTODL_API() + "/list");
    // The trimmed token is the whole header value, with no scheme word before it.
    r.headers = {{"Authorization", key}};
    r.json = Json{{"page", 1}, {"limit", 100}};
    const http::Response response = client->send(r);
    response.raise_unless_success();
    Json reply;
    try {
        reply = response.json();
    } catch (const json::ParseError&) {
        throw ZealmanError("AutoDL 实例列表返回了非 JSON 内容");
    }
    // A successful HTTP status is not enough: the reply carries its own result in "code". The
    // error shows "msg", or the code when there is no message.
    const Json& code = member(reply, "code");
    if (value_text(code) != "Success" || code.is_null()) {
        const std::string msg = value_text(member(reply, "msg"));
        throw ZealmanError("AutoDL 实例查询失败：" + (msg.empty() ? value_text(code) : msg));
    }
    std::vector<Json> out;
    // A missing or non-array list gives an empty result, not an error.
    const Json& list = member(member(reply, "data"), "list");
    if (list.is_array())
        for (const Json& item : list)
            if (item.is_object()) out.push_back(item);
    return out;
}

Json autodl_snapshot(std::string_view token, std::string_view instance_uuid, ClientPtr client) {
    const std::string key = text::trim(token);
    if (key.empty() || instance_uuid.empty()) return Json::object();
    // Everything from making the client to parsing the reply sits inside the try, so one failing
    // instance cannot stop discover_panel.
    try {
        client = client_or_own(std::move(client));
        http::Request r = base_request("GET", _AUTODL_API() + "/snapshot");
        r.headers = {{"Authorization", key}};
        r.query = {{"instance_uuid", std::string(instance_uuid)}};
        const http::Response response = client->send(r);
        if (response.status != 200) return Json::object();
        const Json reply = response.json();
        if (value_text(member(reply, "code")) != "Success") return Json::object();
        const Json& data = member(reply, "data");
        if (!data.is_object() || data.empty()) return Json::object();
        return data;
    } catch (const std::exception&) {
        return Json::object();
    }
}

std::vector<Json> discover_panel(std::string_view token, bool running_only, ClientPtr client) {
    std::vector<Json> records;
    // Errors of the instance list itself do reach the caller. With a null `client`, the list and
    // each snapshot make their own.
    for (const Json& instance : autodl_instances(token, client)) {
        const std::string status = redaction::redact(value_text(member(instance, "status")));
        // Filtering comes before the snapshot, which costs one request per instance.
        if (running_only && status != "running") continue;
        const std::string uuid = value_text(member(instance, "uuid"));
        if (uuid.empty()) continue;
        const Json snapshot = autodl_snapshot(token, uuid, client);
        const std::string panel = https_of(member(snapshot, "service_6008_domain"));
        // A failed snapshot also ends up here, since its empty object has no domain. A missing
        // 6006 domain only leaves "comfy_url" empty.
        if (panel.empty()) continue;
        const Json& app = member(instance, "cg_application_info");
        std::string region = value_text(member(instance, "region_name"));
        if (region.empty()) region = value_text(member(instance, "region_sign"));
        Json record = Json::object();
        record["instance_uuid"] = uuid;
        record["panel_url"] = panel;
        record["comfy_url"] = https_of(member(snapshot, "service_6006_domain"));
        record["status"] = status;
        record["application_name"] = is_empty_value(app) ? std::string() : value_text(member(app, "application_name"));
        record["region"] = region;
        records.push_back(std::move(record));
    }
    return records;
}

std::vector<Json> list_workflows(std::string_view base_url, ClientPtr client) {
    const std::string root = service_url(base_url);
    client = client_or_own(std::move(client));
    const http::Response response = client->send(base_request("GET", root + "/api/workflow/list"));
    response.raise_unless_success();
    Json reply;
    try {
        reply = response.json();
    } catch (const json::ParseError&) {
        throw ZealmanError("面板未返回 JSON，请确认 Zealman 面板已启动且地址正确");
    }
    // Points into `reply`, for either accepted shape: a bare array, or an object with a
    // "workflows" array.
    const Json* list = nullptr;
    if (reply.is_array()) list = &reply;
    else if (reply.is_object() && reply.contains("workflows") && reply["workflows"].is_array()) list = &reply["workflows"];
    if (!list) {
        // The panel's "error" text is preferred; without it the whole reply is quoted, cut to an
        // excerpt.
        std::string detail = value_text(member(reply, "error"));
        if (detail.empty()) detail = value_text(reply);
        throw ZealmanError("面板未返回工作流列表：" + redaction::excerpt(detail, 300));
    }
    std::vector<Json> out;
    for (const Json& item : *list)
        if (item.is_object()) out.push_back(item);
    return out;
}

}  // namespace vantoro::zealman
