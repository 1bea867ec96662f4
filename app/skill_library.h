// The skill catalogue: the fixed list of writing and production aids that the
// application presents (23 entries), each naming one text file below the
// program folder, the stage it serves and what it is for. It keeps no state;
// every call tests and reads the files again.
//
// The catalogue does not decide what goes into a stage's system prompt
// (stage_prompts does that from its own tables).
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::skill_library {

// The folder of the prompt pack, below the program folder.
inline constexpr const char* PACKAGE_FOLDER = "全部资料包插件提示词11.4 (2)";

std::filesystem::path root();          // the program folder
std::filesystem::path prompt_root();   // root() / "prompts"
std::filesystem::path skill_root();    // root() / "skills"
std::filesystem::path package_root();  // root() / PACKAGE_FOLDER

// One catalogue entry.
struct Skill {
    std::string key;       // internal identifier
    std::string name;      // display name ("技能")
    std::string stage;     // stage label ("阶段"); composite labels are matched whole
    std::string relative;  // path of its text below the program folder, "/"-separated
    std::string note;      // what it does ("用途")

    // Absolute path of the entry's text file.
    std::filesystem::path source() const;
    // The entry's text through core_skills::read_resource (fails as it fails).
    std::string load() const;
    // Whether the entry's file exists.
    bool available() const;

    bool operator==(const Skill&) const = default;
};

// The 23 entries in display order.
extern const std::vector<Skill> SKILLS;

// {"total": 23, "available": n, "missing": [names of entries without a file, in table order]}.
Json audit();

// The blocks "## 已启用技能：<name>\n<text>" of every available entry whose
// stage equals `stage` as a whole, joined by blank lines; "" when none.
std::string compose(const std::string& stage);

}  // namespace vantoro::skill_library
