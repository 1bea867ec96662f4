/*
 * Checks the skill catalogue: the shape of its table, the audit of files on disk, and the text
 * composed for a stage label. The tests fill a temporary program folder through install_all, then
 * delete parts of it to see what audit and compose report. Table order matters throughout, since
 * missing names are compared as index ranges of SKILLS.
 */
#include "app/json.h"
#include "app/skill_library.h"

#include "tests/support/program_root.h"

#include <gtest/gtest.h>

#include <set>

using namespace vantoro;
using vantoro::testing::ScopedProgramRoot;
using vantoro::testing::write_file;

namespace {

// Writes every catalogue file, its text naming its key.
void install_all(const ScopedProgramRoot& root) {
    for (const auto& s : skill_library::SKILLS) write_file(root / s.relative, "正文:" + s.key);
}

// Takes the half-open range from..to in table order, so names(15, 23) gives the last eight
// entries.
std::vector<std::string> names(std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < to; ++i) out.push_back(skill_library::SKILLS[i].name);
    return out;
}

}  // namespace

TEST(SkillLibrary, TableShape) {
    // Fatal on purpose: entries 4 and 22 are indexed below, which needs a table of this size.
    ASSERT_EQ(skill_library::SKILLS.size(), 23u);
    std::set<std::string> keys;
    int prompts = 0, skills = 0, pack = 0;
    for (const auto& s : skill_library::SKILLS) {
        keys.insert(s.key);
        if (s.relative.rfind("prompts/", 0) == 0) {
            ++prompts;
        } else if (s.relative.rfind("skills/", 0) == 0) {
            ++skills;
        } else if (s.relative.rfind(std::string(skill_library::PACKAGE_FOLDER) + "/", 0) == 0) {
            ++pack;
        }
    }
    // A set drops duplicates, so 23 keys means no two entries share one. The folder counts 4 + 11
    // + 8 also add up to 23, which leaves no entry outside the three folders.
    EXPECT_EQ(keys.size(), 23u);
    EXPECT_EQ(prompts, 4);
    EXPECT_EQ(skills, 11);
    EXPECT_EQ(pack, 8);
    EXPECT_EQ(skill_library::SKILLS[4].relative, "skills/deep-adaptation/SKILL.md");
    EXPECT_EQ(skill_library::SKILLS[22].relative, "全部资料包插件提示词11.4 (2)/提示词.txt");
}

TEST(SkillLibrary, AuditCountsFilesInPlace) {
    ScopedProgramRoot root;
    Json none = skill_library::audit();
    EXPECT_EQ(none["total"], 23);
    EXPECT_EQ(none["available"], 0);
    EXPECT_EQ(none["missing"].get<std::vector<std::string>>(), names(0, 23));

    install_all(root);
    // Comparing the dumped line also fixes the key order and spacing of the report.
    EXPECT_EQ(json::dump_line(skill_library::audit()), R"({"total": 23, "available": 23, "missing": []})");

    // Removing the package folder takes away 8 of 23 files, leaving 15; the missing ones are the
    // entries from index 15 on.
    std::filesystem::remove_all(skill_library::package_root());
    Json partial = skill_library::audit();
    EXPECT_EQ(partial["available"], 15);
    EXPECT_EQ(partial["missing"].get<std::vector<std::string>>(), names(15, 23));
    EXPECT_EQ(partial["missing"].front(), "专业影视剧本创作");
    EXPECT_EQ(partial["missing"].back(), "导演级通用分镜");
}

TEST(SkillLibrary, ComposeMatchesTheWholeStageLabel) {
    ScopedProgramRoot root;
    install_all(root);
    EXPECT_EQ(skill_library::compose("导演分镜"),
              "## 已启用技能：分镜演绎与衔接\n正文:storyboard_staging\n\n"
              "## 已启用技能：分镜与角色声音\n正文:h3_prompt_writing\n\n"
              "## 已启用技能：短片段镜头设计\n正文:cinema_12s\n\n"
              "## 已启用技能：导演级通用分镜\n正文:director_general");
    EXPECT_EQ(skill_library::compose("视频生成"), "## 已启用技能：视频任务管理\n正文:video_generation_operations");
    EXPECT_EQ(skill_library::compose("角色资产"),
              "## 已启用技能：角色资产提取\n正文:character_asset\n\n"
              "## 已启用技能：场景资产提取\n正文:location_asset\n\n"
              "## 已启用技能：道具资产提取\n正文:prop_asset");
    EXPECT_EQ(skill_library::compose("剧本"), "");
    // The label is not trimmed: one leading space is enough to match nothing.
    EXPECT_EQ(skill_library::compose(" 导演分镜"), "");

    // With the skill folder gone, compose leaves out the sections whose files are missing, heading
    // included, and keeps the one read from elsewhere.
    std::filesystem::remove_all(skill_library::skill_root());
    EXPECT_EQ(skill_library::compose("全流程"), "## 已启用技能：剧情与镜头连续性\n正文:craft_continuity");
}
