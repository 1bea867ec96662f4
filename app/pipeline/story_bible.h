// The story bible of step 2: one model request over the adapted novel. At
// every tier but "tidy" the code then replaces source amounts that survived
// into the summary fields and the series resolution, and refuses a bible
// whose series resolution is not concrete.
#pragma once

#include "app/json_type.h"

#include <optional>
#include <string>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr const char* STORY_BIBLE_FILE = "01_story_bible.json";
inline constexpr const char* BIBLE_SCHEMA =
    "{logline,genre,theme,world_rules:[],tone,visual_motifs:[],characters:[],relationships:[],timeline:[],"
    "fixed_facts:[],forbidden_changes:[],open_questions:[],series_resolution:{central_question,outcome,final_state}}";
inline constexpr int BIBLE_TOKENS = 20000;

// The bible for `adapted_source`. Without a plan, 00_character_rename_map.json
// is read (an empty object when missing or empty). Raises
// std::invalid_argument for a reply that is not an object and, except at
// strength 0, for an unresolved series resolution.
Json _build_bible(Pipeline& p, const std::string& adapted_source, const std::optional<Json>& rename_plan = std::nullopt);

}  // namespace vantoro::pipeline
