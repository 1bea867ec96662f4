#include "app/autodl_comfyui/bindings.h"
#include "app/json.h"

#include "app/text.h"
#include "app/values.h"

#include <cmath>
#include <stdexcept>

namespace vantoro::autodl_comfyui {

namespace {

using json::text_of;

// The member of an object, or nullptr.
using json::member;

bool is_set(const Json* v) { return !values::is_empty(v); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    for (const std::string_view w : words)
        if (text.find(w) != std::string_view::npos) return true;
    return false;
}

bool is_custom_preset(const Json& node) {
    const Json* cls = member(node, "class_type");
    if (!cls || !cls->is_string() || cls->get<std::string>() != "WJILatentPreset") return false;
    const Json* inputs = member(node, "inputs");
    if (!inputs) return false;
    const Json* preset = member(*inputs, "预设分辨率");
    const Json* width = member(*inputs, "自定义宽");
    const Json* height = member(*inputs, "自定义高");
    return preset && preset->is_string() && preset->get<std::string>() == "自定义" && width &&
           width->is_number_integer() && height && height->is_number_integer();
}

void write(Json& workflow, const Json& binding, Json value) {
    auto [inputs, name] = _field(workflow, binding);
    (*inputs)[name] = std::move(value);
}

}  // namespace

std::pair<Json*, std::string> _field(Json& workflow, const Json& binding) {
    const std::string text = text_of(binding);
    const auto dot = text.find('.');
    const auto fail = [&]() -> std::pair<Json*, std::string> {
        throw ComfyWorkflowError("工作流绑定 '" + text + "' 不存在；应为 节点ID.输入名");
    };
    if (dot == std::string::npos || !workflow.is_object()) return fail();
    const std::string node_id = text.substr(0, dot);
    const std::string name = text.substr(dot + 1);
    const auto node = workflow.find(node_id);
    if (node == workflow.end() || !node->is_object()) return fail();
    const auto inputs = node->find("inputs");
    if (inputs == node->end() || !inputs->is_object() || !inputs->contains(name)) return fail();
    return {&*inputs, name};
}

std::optional<std::string> _find_binding(const Json& workflow, std::string_view kind) {
    std::vector<std::string> found;
    if (workflow.is_object()) {
        for (const auto& [id, node] : workflow.items()) {
            std::string title;
            const Json* meta = member(node, "_meta");
            if (meta && meta->is_object()) {
                const Json* t = member(*meta, "title");
                if (is_set(t)) title = text::ascii_lower(text_of(*t));
            }
            const Json* inputs = member(node, "inputs");
            if (!inputs || !inputs->is_object()) continue;
            for (const auto& [name, value] : inputs->items()) {
                const std::string lower = text::ascii_lower(name);
                bool candidate = false;
                if (kind == "prompt") {
                    candidate = (lower == "prompt" || lower == "text" || lower == "positive") && value.is_string() &&
                                !contains_any(title, {"负面", "negative", "反向"});
                } else {
                    candidate = (lower == "duration" || lower == "duration_seconds" || lower == "seconds") &&
                                (value.is_number() || value.is_boolean());
                }
                if (candidate) found.push_back(id + "." + name);
            }
        }
    }
    if (found.empty()) return std::nullopt;
    if (found.size() > 1) {
        std::string list;
        for (std::size_t i = 0; i < found.size(); ++i) list += (i ? ", " : "") + found[i];
        throw ComfyWorkflowError("工作流有多个" + std::string(kind) + "输入：" + list +
                                 "；请在适配 JSON 的 bindings 中明确指定");
    }
    return found.front();
}

Json bind_workflow(const Json& workflow, const Json& bindings, const std::string& prompt, double duration,
                   const std::optional<std::string>& first_frame, const std::vector<std::string>& reference_images,
                   std::string_view aspect_ratio) {
    Json copy = workflow;

    // Prompt.
    const Json* prompt_binding = member(bindings, "prompt");
    Json prompt_field;
    if (is_set(prompt_binding)) prompt_field = *prompt_binding;
    else if (const auto found = _find_binding(copy, "prompt")) prompt_field = *found;
    else throw ComfyWorkflowError("工作流没有可识别的提示词输入；请设置 bindings.prompt");
    write(copy, prompt_field, prompt);

    // Length: seconds, else frames.
    const Json* seconds_binding = member(bindings, "duration");
    Json seconds_field;
    if (is_set(seconds_binding)) seconds_field = *seconds_binding;
    else if (const auto found = _find_binding(copy, "duration")) seconds_field = *found;
    if (!seconds_field.is_null()) {
        write(copy, seconds_field, static_cast<std::int64_t>(std::trunc(duration)));
    } else if (const Json* frames = member(bindings, "duration_frames"); is_set(frames)) {
        double fps = 24.0;
        if (const Json* given = member(bindings, "fps"); is_set(given)) {
            const auto value = (given->is_number() || given->is_string()) ? values::to_float(*given) : std::nullopt;
            if (!value) throw std::invalid_argument("bindings.fps 不是数字：" + text_of(*given));
            fps = *value;
        }
        write(copy, *frames, values::round_to_int(duration * fps));
    } else {
        throw ComfyWorkflowError("工作流没有可识别的秒数输入；请设置 bindings.duration");
    }

    // Aspect ratio or frame size.
    const bool landscape = aspect_ratio == "16:9";
    const Json* a = member(bindings, "aspect_ratio");
    Json w = is_set(member(bindings, "width")) ? *member(bindings, "width") : Json();
    Json h = is_set(member(bindings, "height")) ? *member(bindings, "height") : Json();
    if (!is_set(a) && w.is_null() && h.is_null()) {
        std::vector<std::string> presets;
        for (const auto& [id, node] : copy.items())
            if (is_custom_preset(node)) presets.push_back(id);
        if (presets.size() == 1) {
            w = presets[0] + ".自定义宽";
            h = presets[0] + ".自定义高";
        }
    }
    if (is_set(a)) {
        auto [inputs, name] = _field(copy, *a);
        const Json& present = (*inputs)[name];
        const bool label = present.is_string() && (present.get<std::string>() == PORTRAIT_PRESET_LABEL ||
                                                    present.get<std::string>() == LANDSCAPE_PRESET_LABEL);
        if (label) (*inputs)[name] = std::string(landscape ? LANDSCAPE_PRESET_LABEL : PORTRAIT_PRESET_LABEL);
        else (*inputs)[name] = std::string(aspect_ratio);
    } else if (!w.is_null() && !h.is_null()) {
        auto [w_inputs, w_name] = _field(copy, w);
        auto [h_inputs, h_name] = _field(copy, h);
        (*w_inputs)[w_name] = landscape ? 1024 : 576;
        (*h_inputs)[h_name] = landscape ? 576 : 1024;
    } else if (landscape) {
        throw ComfyWorkflowError("此 ComfyUI 工作流未配置横屏输入，请设置 bindings.aspect_ratio 或绑定宽高");
    }

    // First frame of a continuing clip.
    if (first_frame && !first_frame->empty()) {
        const Json* binding = member(bindings, "first_frame");
        if (!is_set(binding)) throw ComfyWorkflowError("连续片段需要首帧输入；请设置 bindings.first_frame");
        write(copy, *binding, *first_frame);
    }

    // Reference pictures, in slot order.
    if (!reference_images.empty()) {
        const Json* given = member(bindings, "reference_images");
        const Json slots = is_set(given) ? *given : Json::array();
        if (!slots.is_array() || slots.size() < reference_images.size())
            throw ComfyWorkflowError("工作流须提供 " + std::to_string(reference_images.size()) +
                                     " 个角色/场景参考图输入；请设置 bindings.reference_images");
        for (std::size_t i = 0; i < reference_images.size(); ++i) write(copy, slots[i], reference_images[i]);
    }
    return copy;
}

}  // namespace vantoro::autodl_comfyui
