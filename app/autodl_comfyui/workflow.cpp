/*
 * Loads a workflow file, checks its text and structure, and returns the node graph with its
 * bindings. Control runs in one line: the path is screened, the whole file is read, and its bytes
 * must be valid UTF-8 before they are parsed. An adapter object and a raw export then meet in the
 * same graph check.
 */
#include "app/autodl_comfyui/workflow.h"
#include "app/json.h"

#include "app/text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantoro::autodl_comfyui {

namespace {

// One entry of another shape rejects the whole graph, and so does an empty object. {"3":
// {"class_type": "A", "inputs": {}}} passes, while adding "version": 1 beside "3" fails because 1
// is no object.
bool is_api_graph(const Json& workflow) {
    if (!workflow.is_object() || workflow.empty()) return false;
    for (const auto& [id, node] : workflow.items()) {
        (void)id;
        if (!node.is_object()) return false;
        const auto cls = node.find("class_type");
        const auto inputs = node.find("inputs");
        if (cls == node.end() || !cls->is_string() || inputs == node.end() || !inputs->is_object()) return false;
    }
    return true;
}

}  // namespace

std::pair<Json, Json> load_workflow(const std::string& path) {
    if (path.empty()) throw ComfyWorkflowError("选择 ComfyUI 导出的 API 工作流 JSON");
    std::error_code ec;
    // With an error code passed, a missing path gives false here instead of throwing, so it
    // reaches the open below and is reported there.
    if (std::filesystem::is_directory(path, ec)) throw ComfyWorkflowError("无法读取工作流 JSON：这是一个文件夹");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ComfyWorkflowError("无法读取工作流 JSON：" + std::string(std::strerror(errno)));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw ComfyWorkflowError("无法读取工作流 JSON：读取失败");
    const std::string content = buf.str();
    if (!text::is_valid_utf8(content)) throw ComfyWorkflowError("无法读取工作流 JSON：文件不是 UTF-8 文本");
    Json top;
    try {
        top = json::parse(content);
    } catch (const json::ParseError& e) {
        throw ComfyWorkflowError("无法读取工作流 JSON：" + std::string(e.what()));
    }
    if (!top.is_object()) throw ComfyWorkflowError("工作流 JSON 顶层须为对象");
    Json workflow;
    Json bindings = Json::object();
    // The "workflow" key alone decides the form. Without "bindings" the empty object from above
    // stays, but an explicit null replaces it and is refused below.
    if (top.contains("workflow")) {
        workflow = top["workflow"];
        if (top.contains("bindings")) bindings = top["bindings"];
    } else {
        workflow = top;
    }
    if (!is_api_graph(workflow))
        throw ComfyWorkflowError("请选择 ComfyUI“导出(API)”的工作流 JSON；普通画布 JSON 不能提交");
    if (!bindings.is_object()) throw ComfyWorkflowError("工作流 bindings 须为对象");
    return {std::move(workflow), std::move(bindings)};
}

}  // namespace vantoro::autodl_comfyui
