// Workflows of the local ComfyUI image service: the service address check,
// the API-format workflow files (the user's own or the built-in ones beside
// the program), binding the image prompt into a workflow and finding the
// picture input that receives a reference portrait.
//
// Every defect of an address, a file or a workflow is a WorkflowError
// (a value error) whose message is the user-facing Chinese text.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantoro::local_comfy_image {

class WorkflowError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Address of the local ComfyUI server when none is configured.
inline constexpr std::string_view DEFAULT_URL = "http://127.0.0.1:8188";
// Marks the place of the prompt inside a text input.
inline constexpr std::string_view PROMPT_MARKER = "{{prompt}}";
// The whole value of a LoadImage "image" input that receives the reference portrait.
inline constexpr std::string_view REFERENCE_MARKER = "{{reference_image}}";

// The built-in workflow files, in the engine's data folder `app/` of the
// program folder (storage::root(), so VANTORO_ROOT moves them too).
std::filesystem::path DEFAULT_WORKFLOW();     // single images of "comfyui_local"
std::filesystem::path KREA_BASE_WORKFLOW();   // single images of "krea2_local"
std::filesystem::path KREA_VIEWS_WORKFLOW();  // character four-view sheets from a reference portrait

// Validates a service address: white space trimmed, trailing "/" stripped;
// only an http(s) root on localhost, 127.0.0.1 or [::1] (any port) passes.
// Returns the address rebuilt with the scheme in lower case.
std::string endpoint(std::string_view address);

// Reads `path` (used as given) when it is non-empty, else `fallback`, and
// checks that it is an API-format workflow: a non-empty object of nodes, each
// an object with a text "class_type" and an object "inputs". A leading
// byte-order mark is skipped. The returned tree belongs to the caller.
Json load_workflow(const std::string& path, const std::filesystem::path& fallback);
Json load_workflow(const std::string& path = {});

// Writes `prompt` into the workflow in place: into every text input that
// holds PROMPT_MARKER, or else into the one CLIPTextEncode node reached from
// the "positive" inputs (following "conditioning" links). Then gives every
// integer "seed" / "noise_seed" a fresh random value from 0 to 2^48-1 and
// checks that a SaveImage or PreviewImage node exists. Without a prompt no
// text is touched; seeds and the output check still apply.
void bind_prompt(Json& workflow, const std::optional<std::string>& prompt);

// The "inputs" object (a live part of `workflow`) of the one LoadImage node
// that receives the reference portrait: the one marked REFERENCE_MARKER if
// any is marked, else the only LoadImage node with a text "image" input.
Json& reference_input(Json& workflow);

}  // namespace vantoro::local_comfy_image
