// The setting plan request of step 2 (light and deep adaptation): one model
// request, a second one only when the reply is not a JSON object, then the
// repair in code and the plot-change sufficiency note.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* SETTING_MAP_FILE = "00_setting_map.json";
inline constexpr const char* SETTING_SCHEMA =
    "{locations:[{original,new}],amounts:[{original,new}],industries:[{original,new}],world_changes:[],"
    "character_changes:[],plot_changes:[{original_beat,new_beat,reason}],notes:[]}";
inline constexpr int SETTING_TOKENS = 16000;
inline constexpr const char* SETTING_RETRY_INSTRUCTION = "上次返回的不是 JSON 对象，必须只输出一个 JSON 对象";
inline constexpr const char* PLOT_CHANGE_HINT = "提示后续阶段：需自行重构开端、中段冲突与结局的因果顺序";

// The repaired setting plan for the renamed `source`. Raises
// std::invalid_argument "设定改写表未通过深度改编质量门：模型未返回 JSON 对象"
// after two replies that are not objects; model-call errors pass through.
Json _setting_plan(Pipeline& p, const std::string& source, const Json& rename_plan);

}  // namespace vantoro::pipeline
