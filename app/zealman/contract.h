// The contract between a clip and a workflow saved in a Zealman panel: the
// saved workflow's input declaration read from the panel, the rules that
// find its clip-length input, picture slots and aspect-ratio selectors, the
// user's extra inputs, and the input values of one generation request.
// Apart from the configuration read (one request) everything here is a pure
// computation on JSON values and never fails on odd configurations.
#pragma once

#include "app/models.h"
#include "app/zealman/panel.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::zealman {

// GET <panel>/api/workflow/config/<id> (30 s): the reply object. A read that
// fails (transport, a status outside 2xx, not JSON, not an object) raises
// ZealmanError "读取 Zealman 工作流配置失败…" with the panel's text; a
// malformed panel address raises the ZealmanError of service_url.
Json read_workflow_config(std::string_view base_url, std::string_view workflow_id, ClientPtr client = nullptr);

// read_workflow_config, or an empty object on any failure of the read. A
// malformed panel address raises the ZealmanError of service_url.
Json workflow_config(std::string_view base_url, std::string_view workflow_id, ClientPtr client = nullptr);

// The user's extra inputs (`panel_extra`, one JSON object); a new object on
// every call. Not JSON: "附加输入参数须为 JSON 对象：<reason>"; not an object:
// "附加输入参数须为 JSON 对象".
Json _extra_inputs(const models::VideoConfig& config);

// The semantic name of a node key ("8:value" -> "value").
std::string _semantic(const Json& api_config, std::string_view node_key);

// The input names a caller may set.
std::set<std::string> _exposed_inputs(const Json& api_config);

// Aligns "aspect_ratio" / "aspect_ratio_2" of `extra` with the workflow's
// selectors; changes `extra` in place and returns it.
Json& _normalize_aspect(Json& extra, const Json& api_config);

// The name of the clip-length input ("seconds" when nothing is found).
std::string _duration_key(const Json& api_config, const Json& workflow_template = Json::object());

// The number of reference-picture slots (at least 1; 2 when none is declared).
int _max_images(const Json& api_config);

// "prompt", the duration input, "ref_image_<i>" up to `max_images` (0: all),
// then every extra input, replacing entries of the same name in place.
Json build_input_values(const std::string& prompt, double duration, const std::vector<std::string>& references,
                        const Json& extra, const std::string& duration_key = "seconds", int max_images = 0);

}  // namespace vantoro::zealman
