/*
 * Supplies the provider presets, checks a filled-in configuration, tests its connection and lists
 * the editable inputs of a workflow file. The kind of a provider is recognised by substrings of
 * its label, so the label texts in the tables steer validate_config and test_provider.
 * test_provider runs validate_config first and sends nothing while a problem remains. Problems in
 * a configuration are collected as messages; a failed test or an unreadable workflow file is
 * thrown.
 */
#include "desktop/providers.h"
#include "app/json.h"
#include "app/redaction.h"

#include "app/autodl_api/settings.h"
#include "app/autodl_comfyui/instance.h"
#include "app/autodl_comfyui/workflow.h"
#include "app/service_defaults.h"
#include "app/text.h"
#include "app/zealman/panel.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantoro::providers {

namespace sd = service_defaults;

// Built on the first call and kept until the process ends, so references to it, and the pointers
// script_entry returns, stay valid.
const std::vector<std::pair<std::string, ScriptEntry>>& SCRIPT_PROVIDERS() {
    static const std::vector<std::pair<std::string, ScriptEntry>> table = {
        {"GPT · OpenAI Responses", {sd::url("openai", "/v1"), "gpt-6-sol"}},
        {"Kimi · Moonshot AI", {sd::url("moonshot", "/v1"), "kimi-k2.5"}},
        {"DeepSeek · 官方 API", {sd::origin("deepseek"), "deepseek-flash"}},
        {"豆包 · 火山方舟", {sd::url("ark", "/api/v3"), "doubao-seed-2-1-lite-260915"}},
    };
    return table;
}

// Changing a label can change its checks: "纯 API", "Zealman", "AutoDL" with "视频", and "AutoDL · 实例
// ComfyUI" are each searched for in validate_config. The instance label has no "视频" in it and is
// recognised only by that last text.
const std::vector<std::pair<std::string, VideoEntry>>& VIDEO_PROVIDERS() {
    static const std::vector<std::pair<std::string, VideoEntry>> table = {
        {"字字动画 · MiniMax H3（在线）",
         {sd::origin("zzdh"), "zzdh-minimax-h3-限时优惠-480p", std::nullopt, "3–15秒", "先生成2集完整样片，确认后续跑"}},
        {"火山方舟 · Seedance 2.0",
         {sd::url("ark", "/api/v3"), "doubao-seedance-2-0-260128", std::nullopt, "4–15秒", "多模态参考"}},
        {"火山方舟 · Seedance 2.0 Fast",
         {sd::url("ark", "/api/v3"), "请从方舟控制台选择可用Fast模型ID", std::nullopt, "4–15秒", "速度/成本优先"}},
        {"火山方舟 · Seedance 1.0 Pro Fast",
         {sd::url("ark", "/api/v3"), "doubao-seedance-1-0-pro-fast-250528", std::nullopt, "2–12秒", "文生/首帧图生"}},
        {"AutoDL · 纯 API 工作流（U24）",
         {sd::origin("autodl_api"), "H3多图多音频生视频(升级画质)", "minimax_h3_zm_u24", "1–15秒",
          "AutoDL 托管 ComfyUI 纯 API；ref_image_0..8 + ref_audio_0..2，无需实例"}},
        {"AutoDL · Zealman 面板工作流（推荐）",
         {sd::origin("zealman_example"), "MINIMAX-H3 U08 参考生视频（多参考图+音频）", "API-U08", "取决于工作流",
          "Zealman 面板 /api/workflow/generate；U08 多参考图，自动清显存"}},
        {"AutoDL · 实例 ComfyUI 工作流",
         {"", "MiniMax H3", std::nullopt, "取决于工作流", "连接现有实例的 WebUI-6006；按 ComfyUI API 工作流提交并恢复任务"}},
        {"AutoDL · 自建视频服务",
         {"", "MiniMax H3", std::nullopt, "取决于工作流", "兼容旧配置；连接实例中的 ComfyUI 工作流"}},
    };
    return table;
}

// Matches the whole label exactly and returns null for an unknown one. The loop binds by
// reference, so the address is that of the table's own element.
const ScriptEntry* script_entry(const std::string& label) {
    for (const auto& [l, e] : SCRIPT_PROVIDERS())
        if (l == label) return &e;
    return nullptr;
}

// Works as script_entry does: exact label, pointer into the static table, null when there is no
// match.
const VideoEntry* video_entry(const std::string& label) {
    for (const auto& [l, e] : VIDEO_PROVIDERS())
        if (l == label) return &e;
    return nullptr;
}

const std::vector<std::pair<std::string, std::string>>& IMAGE_PROVIDERS() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"apiz", "apiz"},
        {"本地 · 通用出图", "comfyui_local"},
        {"本地 · 角色设定与四视图", "krea2_local"},
    };
    return table;
}

// Each id appears twice, alone and at the end of its page address, so both must be changed
// together.
const std::vector<RecommendedWorkflow>& RUNNINGHUB_RECOMMENDED() {
    static const std::vector<RecommendedWorkflow> table = {
        {"Seedance 2.0 全能参考视频（真人可用）", "2066951039068229633",
         sd::url("runninghub", "/post/2066951039068229633"), "角色/图片/视频/音频多模态参考，适合人物连续性"},
        {"Seedance 2.5 文生·首尾帧·多模态", "2099777822704365569", sd::url("runninghub", "/post/2099777822704365569"),
         "三模式统一入口；需确认账户与节点可用性"},
    };
    return table;
}

const std::vector<RecommendedWorkflow>& ZEALMAN_RECOMMENDED() {
    static const std::vector<RecommendedWorkflow> table = {
        {"API-U08（MINIMAX-H3 参考生视频 · 默认）", "API-U08", "", ""},
        {"API-R30（MINIMAX-H3 Singularity 参考生视频）", "API-R30", "", ""},
    };
    return table;
}

const std::vector<std::string>& ZEALMAN_ASPECT_RATIOS() {
    static const std::vector<std::string> table = {
        "9:16 (Portrait Widescreen)", "16:9 (Widescreen)", "1:1 (Square)", "3:4 (Portrait Standard)",
        "2:3 (Portrait Photo)",       "4:3 (Standard)",    "3:2 (Photo)",  "21:9 (Ultrawide)",
    };
    return table;
}

// Size and orientation are one value: 竖 is portrait, 横 is landscape, and (1:1) is square.
const std::vector<std::string>& AUTODL_API_RESOLUTIONS() {
    static const std::vector<std::string> table = {"768p竖", "480p竖", "768p横", "480p横", "768p(1:1)", "480p(1:1)"};
    return table;
}

// ---- ProviderConfig ---------------------------------------------------------

Json ProviderConfig::safe_dict() const {
    Json out = Json::object();
    out["provider"] = provider;
    // Shows whether a key is set without showing it. Only this field is masked; the others,
    // `extra` included, are copied as they stand.
    out["api_key"] = api_key.empty() ? "" : "***";
    out["base_url"] = base_url;
    out["model"] = model;
    out["workflow_id"] = workflow_id;
    out["workflow_json"] = workflow_json;
    out["extra"] = extra;
    return out;
}

std::string ProviderConfig::to_string() const {
    std::string out = "ProviderConfig(";
    bool first = true;
    // Built from safe_dict, so the key appears as "***" here too. The object is held in a local
    // because items() only refers to it and the loop needs it alive.
    const Json fields = safe_dict();
    for (const auto& [name, value] : fields.items()) {
        if (!first) out += ", ";
        first = false;
        out += name + "=" + (value.is_null() ? std::string("None") : json::dump_line(value));
    }
    return out + ")";
}

// Streaming goes through to_string, so a configuration written to a log has its key masked as
// well.
std::ostream& operator<<(std::ostream& out, const ProviderConfig& config) { return out << config.to_string(); }

// ---- checks -------------------------------------------------------------------

std::vector<std::string> validate_config(const ProviderConfig& c) {
    const std::string& label = c.provider;
    const bool is_zealman = text::contains(label, "Zealman");
    const bool is_autodl_api = text::contains(label, "纯 API");
    // The hosted label also contains "AutoDL", so it is ruled out first; otherwise a hosted label
    // that mentions "视频" would be asked for a workflow JSON.
    const bool is_autodl_video = !is_autodl_api && ((text::contains(label, "AutoDL") && text::contains(label, "视频")) ||
                                                    text::contains(label, "AutoDL · 实例 ComfyUI"));
    // For these kinds one detail can stand in for another: an address makes the key optional, and
    // a workflow_id makes the address optional. With an address and no key the next two general
    // checks pass; with only a workflow_id the key is still demanded.
    const bool instance_like = is_autodl_video || is_zealman;
    // Every check adds its own message, so the user sees all problems at once. An empty list means
    // none was found.
    std::vector<std::string> out;
    if (is_autodl_api && c.api_key.empty()) out.push_back("缺少 AutoDL ComfyUI 分组 API Token（令牌管理 → 分组 ComfyUI）");
    if (c.api_key.empty() && !(instance_like && !c.base_url.empty())) out.push_back("缺少 API Key / Token");
    if (c.base_url.empty() && !(instance_like && !c.workflow_id.empty())) out.push_back("缺少服务地址");
    if (is_zealman && c.workflow_id.empty()) out.push_back("请选择 Zealman 面板中已保存的工作流（如 API-U08）");
    if (is_autodl_api && c.workflow_id.empty()) out.push_back("请选择 AutoDL 纯 API 工作流（默认 minimax_h3_zm_u24）");
    // A RunningHub label with "LLM" in it runs no workflow, so it needs no workflowId.
    if (text::contains(label, "RunningHub") && !text::contains(label, "LLM") && c.workflow_id.empty())
        out.push_back("RunningHub 工作流必须填写 workflowId");
    if (is_zealman) {
        try {
            // Called only for its check: the result is dropped and the exception's text becomes
            // the message.
            zealman::service_url(c.base_url);
        } catch (const std::exception& e) {
            out.push_back(e.what());
        }
    } else if (is_autodl_video) {
        if (c.workflow_json.empty()) out.push_back("AutoDL 需要选择 ComfyUI 导出的 API 工作流 JSON");
        if (c.base_url.empty() && c.workflow_id.empty()) out.push_back("AutoDL 需要 WebUI-6006 地址或实例 ID");
        if (!c.workflow_json.empty()) {
            try {
                // The workflow is loaded here just to learn whether it can be; a failure is listed
                // with the other problems instead of ending the check.
                autodl_comfyui::load_workflow(c.workflow_json);
            } catch (const std::exception& e) {
                out.push_back(e.what());
            }
        }
    } else if (text::contains(label, "AutoDL") && c.base_url.empty()) {
        // Reached by AutoDL labels that belong to neither group above, the hosted one among them.
        out.push_back("AutoDL 需要填写实例中已部署服务的公网地址");
    }
    return out;
}

// ---- connection test --------------------------------------------------------------

namespace {

// Lets a path be appended with exactly one slash: "host/v1//" and "/models" give "host/v1/models".
std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

void require_success(const http::Response& r) {
    // A redirect that was not followed, such as a 302, counts as a failure too.
    if (r.status < 200 || r.status >= 300) throw http::HttpStatusError(r.status, r.body, r.headers, r.address);
}

}  // namespace

// Returns a message for the user on success and throws on any failure. `client` may be null: the
// branches that send a request themselves create one, while the other two pass it on as it came.
std::string test_provider(const ProviderConfig& c, std::shared_ptr<http::HttpClient> client) {
    // Registered before anything below can throw or send, so the redaction already knows the key
    // when an error text is made.
    redaction::remember_key(c.api_key);
    const auto problems = validate_config(c);
    if (!problems.empty()) throw std::invalid_argument(text::join(problems, "；"));
    const std::string& label = c.provider;
    // The three flags exclude one another, hosted being tested first and the panel second. A label
    // with none of them takes the general request at the end.
    const bool hosted = text::contains(label, "纯 API");
    const bool zealman_panel = !hosted && text::contains(label, "Zealman");
    const bool instance = !hosted && !zealman_panel && text::contains(label, "AutoDL") &&
                          (text::contains(label, "视频") || text::contains(label, "ComfyUI"));
    if (hosted) {
        const std::string workflow = c.workflow_id.empty() ? std::string(autodl_api::DEFAULT_WORKFLOW) : c.workflow_id;
        const Json rules = autodl_api::workflow_rules(workflow, c.base_url, client);
        std::vector<std::string> names;
        if (rules.is_object() && rules.contains("input_rules") && rules["input_rules"].is_object())
            for (const auto& [name, value] : rules["input_rules"].items()) names.push_back(name);
        // The list of parameter names is cut at 300, so a workflow with many inputs cannot flood
        // the message.
        return "AutoDL 纯 API 工作流「" + workflow + "」连接成功；参数：" + text::cp_left(text::join(names, ", "), 300);
    }
    if (instance) {
        if (!client) client = http::make_curl_client();
        // The address may be empty when an instance id is given, so the root is worked out from
        // address, id and key together, with the client at hand.
        const std::string root = autodl_comfyui::service_url(c.base_url, c.workflow_id, c.api_key, *client);
        http::Request r;
        r.method = "GET";
        r.url = root + "/system_stats";
        r.timeouts = http::Timeouts::uniform(std::chrono::seconds(20));
        r.follow_redirects = true;
        const http::Response response = client->send(r);
        require_success(response);
        // A success status is not enough, since another service on that port could answer 200 as
        // well; the body must be a JSON object.
        if (!response.json().is_object()) throw std::invalid_argument("WebUI-6006 未返回 ComfyUI 状态");
        // For the two instance labels of VIDEO_PROVIDERS, validate_config has already loaded the
        // workflow, which is what the second half of this message rests on.
        return "ComfyUI 连接成功，工作流格式已验证";
    }
    if (zealman_panel) {
        std::vector<std::string> names;
        for (const Json& w : zealman::list_workflows(c.base_url, client)) {
            std::string name = zealman::value_text(w.value("name", Json()));
            // A workflow without a name is listed by its id, so it can still be found below.
            if (name.empty()) name = zealman::value_text(w.value("id", Json()));
            names.push_back(name);
        }
        std::string out = "Zealman 面板连接成功";
        // Matches by substring, so "API-U08" finds a longer name that contains it. An empty id
        // would match every name, but validate_config has already refused it for Zealman labels.
        for (const auto& n : names)
            if (text::contains(n, c.workflow_id)) return out + "；工作流「" + c.workflow_id + "」已找到";
        if (names.empty()) return out + "；面板暂无已保存工作流";
        // Not finding the workflow is no failure: the panel did answer, so up to six saved names
        // are offered instead.
        if (names.size() > 6) names.resize(6);
        return out + "；已保存工作流：" + text::join(names, "、");
    }
    if (!client) client = http::make_curl_client();
    http::Request r;
    r.timeouts = http::Timeouts::uniform(std::chrono::seconds(20));
    // This request carries the key, so a redirect is not followed and the key goes only to the
    // configured address. The instance request above sets no key on its request and does follow
    // redirects.
    r.follow_redirects = false;
    if (text::contains(label, "RunningHub") && !text::contains(label, "LLM")) {
        r.method = "POST";
        r.url = without_trailing_slashes(c.base_url) + "/uc/openapi/accountStatus";
        // The key travels in the JSON body here, not in an Authorization header as in the branch
        // below.
        r.json = Json{{"apikey", c.api_key}};
        r.carries_key = true;
    } else {
        r.method = "GET";
        r.url = without_trailing_slashes(c.base_url) + "/models";
        r.headers = {{"Authorization", "Bearer " + c.api_key}};
    }
    require_success(client->send(r));
    return "连接成功";
}

// Flattens a workflow into one entry per plain input. A node "3" with inputs {"seed": 7, "model":
// ["4", 0]} gives a single entry: nodeId "3", fieldName "seed", fieldValue 7.
std::vector<Json> runninghub_node_info(const std::string& workflow_json_path) {
    std::ifstream in(workflow_json_path, std::ios::binary);
    if (!in) throw std::runtime_error("无法读取工作流文件：" + workflow_json_path);
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string content = buf.str();
    // Tested before parsing, so a file in another encoding gets this message and not a parser
    // error.
    if (!text::is_valid_utf8(content)) throw std::runtime_error("工作流文件不是 UTF-8 文本");
    const Json workflow = json::parse(content);
    if (!workflow.is_object()) throw std::runtime_error("工作流 JSON 顶层须为对象");
    std::vector<Json> out;
    for (const auto& [id, node] : workflow.items()) {
        // One malformed node rejects the whole file, whereas a node without "inputs" is merely
        // skipped.
        if (!node.is_object()) throw std::runtime_error("工作流节点须为对象：" + id);
        const auto inputs = node.find("inputs");
        if (inputs == node.end()) continue;
        if (!inputs->is_object()) throw std::runtime_error("工作流节点的 inputs 须为对象：" + id);
        for (const auto& [name, value] : inputs->items()) {
            // In ComfyUI's API format an array here links to another node's output. It is no value
            // to edit, so it is left out, as are nulls and objects.
            if (!(value.is_string() || value.is_number() || value.is_boolean())) continue;
            Json entry = Json::object();
            entry["nodeId"] = id;
            entry["fieldName"] = name;
            entry["fieldValue"] = value;
            out.push_back(std::move(entry));
        }
    }
    return out;
}

}  // namespace vantoro::providers
