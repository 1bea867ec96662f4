// Character and place renaming of step 2: the rename plan that the model
// proposes (kept as 00_character_rename_map.json) and the two text passes
// that apply it to the novel, characters first, places on the result.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* RENAME_MAP_FILE = "00_character_rename_map.json";
inline constexpr const char* RENAME_SCHEMA =
    "{characters:[{original_name,new_name,role,aliases:[]}],locations:[{original_place,new_place,aliases:[]}],rules:[]}";
inline constexpr int RENAME_TOKENS = 20000;

// A name value of the plan as text: a text trimmed, a number as its decimal
// text; empty values and every other kind give "".
std::string plan_name(const Json& value);

// `source` with every character's old name and aliases (two characters or
// more) replaced by the new name; the first entry that claims an old name
// keeps it, and no replaced stretch is replaced again. Raises
// std::invalid_argument "人物改名存在重复新名：<name>" when two entries share a
// new name, and "没有识别到可执行的人物改名映射" when nothing can be renamed.
std::string _rename_characters(std::string_view source, const Json& plan);

// The same for places ("locations"); shared new names are fine, and a plan
// with nothing to rename leaves the text unchanged.
std::string _rename_places(std::string_view source, const Json& plan);

// The rename request for the novel as imported. The reply is tried on the
// source before it is handed back, so a plan that would fail every later run
// raises here and is never stored.
Json request_rename_plan(Pipeline& p);

}  // namespace vantoro::pipeline
