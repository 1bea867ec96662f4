// The data files shipped beside the program in this source tree: every
// catalogue text, every craft prompt and every skill that a system prompt
// includes exists, reads as UTF-8 and says something.
#include "app/json.h"
#include "app/dialogue/contract.h"
#include "app/prompts.h"
#include "app/skill_library.h"
#include "app/stage_prompts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include "vantoro_source_root.h"

using namespace vantoro;

namespace {

class SourceTreeRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("VANTORO_ROOT")) previous_ = old;
        setenv("VANTORO_ROOT", VANTORO_SOURCE_ROOT, 1);
    }
    void TearDown() override {
        if (previous_) setenv("VANTORO_ROOT", previous_->c_str(), 1);
        else unsetenv("VANTORO_ROOT");
    }
    std::optional<std::string> previous_;
};

}  // namespace

TEST_F(SourceTreeRoot, EveryCatalogueFileIsInPlace) {
    Json report = skill_library::audit();
    EXPECT_EQ(report["available"], 23) << json::dump_line(report["missing"]);
    for (const auto& s : skill_library::SKILLS) EXPECT_FALSE(s.load().empty()) << s.relative;
}

TEST_F(SourceTreeRoot, EverySystemPromptSkillAndCraftReads) {
    for (const auto& skill : stage_prompts::skill_table()) {
        const std::string body = stage_prompts::local_skill(skill.id);
        EXPECT_GT(body.size(), 200u) << skill.id;
        EXPECT_FALSE(body.rfind("---", 0) == 0) << skill.id << ": front matter left in";
    }
    for (const char* craft : {"craft_structure.txt", "craft_character.txt", "craft_scene.txt", "craft_continuity.txt"})
        EXPECT_FALSE(prompts::load(craft).empty()) << craft;
    EXPECT_FALSE(dialogue::skill_text().empty());
}
