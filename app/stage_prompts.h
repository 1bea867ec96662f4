// Assembly of the system prompt of every model stage, in one place: the
// stage's prompt file, the craft prompts assigned to it, the JSON guard, the
// adaptation-strength contract, the enabled skills and the dialogue timing
// and visual-style contracts. Which pieces a prompt gets depends only on the
// prompt file's name and the project settings passed in.
//
// No state; called from the script and storyboard worker pools at once.
#pragma once

#include "app/json_type.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::stage_prompts {

using TextReader = std::function<std::string(const std::string&)>;

// The prompt files that receive the adaptation-strength contract.
extern const std::vector<std::string> ADAPTATION_PROMPTS;

// The prompt files that take the recreate note at tier "recreate" instead of the contract.
extern const std::vector<std::string> RECREATE_PROMPTS;

// The note that replaces the strength contract at tier "recreate".
inline constexpr std::string_view RECREATE_NOTE =
    "以已通过审核的独立重写稿为依据，承接它的事件、因果和结局。按分集需要扩写落实过程。";

// Craft prompt files appended after `prompt_file`, in order (none for most files).
const std::vector<std::string>& craft(std::string_view prompt_file);

// One skill of the system prompts: its id and the title of its heading.
struct SkillEntry {
    std::string id;
    std::string title;
};

// The skills in the order they are appended.
const std::vector<SkillEntry>& skill_table();

// The skill's text without its front matter, trimmed; "" when the skill file
// is missing, unreadable or a folder. Text that is not UTF-8 still raises.
std::string local_skill(const std::string& skill_id);

// Optional arguments of system_prompt. Empty readers mean prompts::load and
// local_skill.
struct Options {
    std::string style_name;
    TextReader read_prompt;
    TextReader read_skill;
};

// The system text of one model request. `strength` is the stored adaptation
// strength (any value); `clip_seconds`, `speech_rate` and `max_dialogue_chars`
// go unchanged to dialogue::contract. A missing stage or craft prompt raises
// its file error; a missing skill leaves its heading with an empty text.
std::string system_prompt(std::string_view prompt_file, const Json& strength, const Json& clip_seconds,
                          const Json& speech_rate, const Json& max_dialogue_chars, const Options& options = {});

}  // namespace vantoro::stage_prompts
