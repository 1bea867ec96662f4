// One clip's values written into the user's ComfyUI workflow: the binding
// table of the adapter file ("<node id>.<input name>" texts) and the automatic
// detection of the prompt and seconds inputs. Pure computations on JSON: no
// file, no network, no state.
#pragma once

#include "app/autodl_comfyui/workflow.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::autodl_comfyui {

inline constexpr std::string_view PORTRAIT_PRESET_LABEL = "9:16 (Portrait Widescreen)";
inline constexpr std::string_view LANDSCAPE_PRESET_LABEL = "16:9 (Widescreen)";

// The `inputs` object of the bound node (inside `workflow`) and the input
// name; ComfyWorkflowError when the binding names no existing input.
std::pair<Json*, std::string> _field(Json& workflow, const Json& binding);

// The single input of `kind` ("prompt" or "duration") found in the workflow,
// or nothing; several candidates fail with the several-inputs message.
std::optional<std::string> _find_binding(const Json& workflow, std::string_view kind);

// A bound copy of `workflow`: prompt, length (seconds, else frames), aspect
// ratio or frame size, first frame and reference pictures. `workflow` is
// never changed. A first frame that is empty counts as none.
Json bind_workflow(const Json& workflow, const Json& bindings, const std::string& prompt, double duration,
                   const std::optional<std::string>& first_frame, const std::vector<std::string>& reference_images,
                   std::string_view aspect_ratio = "9:16");

}  // namespace vantoro::autodl_comfyui
