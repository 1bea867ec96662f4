// The system prompt of every stage prompt file, at every adaptation strength
// tier, against expected texts in golden/system_prompt/. The program folder
// holds the stage, craft and skill files of golden/fixture.json; the skill
// files carry front matter of several forms (closed, CRLF, byte-order mark,
// unclosed, blank line first), or are absent altogether.
#include "app/json.h"
#include "app/stage_prompts.h"

#include "app/adaptation.h"
#include "app/core_skills.h"
#include "app/dialogue/contract.h"
#include "app/prompts.h"
#include "app/visual_style.h"
#include "tests/app/prompts/golden_files.h"
#include "tests/support/program_root.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vantoro;
using vantoro::testing::golden;
using vantoro::testing::ScopedProgramRoot;
using vantoro::testing::write_file;

namespace {

const char* const STAGE_FILES[] = {
    "setting_rewrite.txt", "novel_tidy.txt",    "novel_rewrite.txt",    "novel_recreate.txt",
    "story_bible.txt",     "series_outline.txt", "series_outline_batch.txt", "episode_script.txt",
    "storyboard.txt",      "continuity_audit.txt", "continuity_repair.txt", "assets.txt",
    "h3_english.txt",
};

// Pairs the tier name used in golden file names with a strength that falls in that tier.
const std::pair<const char*, int> TIERS[] = {{"tidy", 0}, {"light", 30}, {"deep", 50}, {"recreate", 100}};

Json fixture() { return json::parse(golden("fixture.json")); }

// Without skills the skill files are not written at all, so the assembly meets missing files
// rather than empty ones.
void install(const ScopedProgramRoot& root, bool with_skills) {
    Json fx = fixture();
    for (auto& [name, body] : fx["prompts"].items()) write_file(root / ("prompts/" + name), body.get<std::string>());
    if (with_skills)
        for (auto& [id, body] : fx["skills"].items())
            write_file(root / ("skills/" + id + "/SKILL.md"), body.get<std::string>());
}

// Cuts the last four characters, which is right for names ending in \".txt\"; a name shorter than
// four characters would make the unsigned length wrap around.
std::string stem(const std::string& file) { return file.substr(0, file.size() - 4); }

// Holds the three numeric settings at 15, 3.2 and 20, the values behind the golden texts, so that
// callers vary just the file, the strength and the options.
std::string assemble(const std::string& file, const Json& strength, stage_prompts::Options options = {}) {
    return stage_prompts::system_prompt(file, strength, 15, 3.2, 20, options);
}

// The parameter tells whether the skill files are installed; it also selects the golden folder.
class SystemPromptGolden : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(SystemPromptGolden, EveryStageFileAtEveryTier) {
    const bool with_skills = GetParam();
    ScopedProgramRoot root;
    install(root, with_skills);
    const std::string variant = with_skills ? "skills_present" : "skills_missing";
    for (const char* file : STAGE_FILES) {
        for (const auto& [tier, strength] : TIERS) {
            SCOPED_TRACE(std::string(file) + " / " + tier);
            // Stops early if a strength no longer maps to its tier, since the golden name is built
            // from that tier. For example, storyboard.txt at 30 with skills is compared with
            // system_prompt/skills_present/storyboard.light.txt.
            ASSERT_EQ(adaptation::strength_level(strength), tier);
            const std::string expected = golden("system_prompt/" + variant + "/" + stem(file) + "." + tier + ".txt");
            EXPECT_EQ(assemble(file, strength), expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Skills, SystemPromptGolden, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "present" : "missing"; });

TEST(SystemPrompt, OneMissingSkillLeavesItsHeadingOnly) {
    ScopedProgramRoot root;
    install(root, true);
    std::filesystem::remove(root / "skills/screenplay-review/SKILL.md");
    const std::string got = assemble("series_outline.txt", 50);
    // The missing skill contributes an empty body, so the prompt ends with its heading and the
    // line break after it. This differs from skill_library::compose, which drops the heading as
    // well.
    EXPECT_TRUE(text::ends_with(got, "技能正文 production-orchestrator\n\n## 已启用技能：证据驱动剧本审稿\n")) << got;
}

TEST(SystemPrompt, UnreadableStrengthCountsAsDeep) {
    ScopedProgramRoot root;
    install(root, true);
    const std::string deep = golden("system_prompt/skills_present/story_bible.deep.txt");
    // The golden text for strength 50 serves as the reference: null and non-numeric text must give
    // exactly the same prompt.
    EXPECT_EQ(assemble("story_bible.txt", nullptr), deep);
    EXPECT_EQ(assemble("story_bible.txt", "abc"), deep);
    // Numeric text is accepted with blanks around it, so this reads as 100. The next check sits
    // just below the deep tier: 49 is still light, while 50 is deep.
    EXPECT_EQ(assemble("story_bible.txt", " 100 "), golden("system_prompt/skills_present/story_bible.recreate.txt"));
    EXPECT_EQ(assemble("story_bible.txt", 49), golden("system_prompt/skills_present/story_bible.light.txt"));
}

TEST(SystemPrompt, StyleAndDialogueSettingsReachTheirContracts) {
    ScopedProgramRoot root;
    install(root, true);
    stage_prompts::Options noir;
    // The blanks and the line break around the name must be trimmed, as the expected tail asks for
    // the contract of the bare name.
    noir.style_name = "  黑色电影\n";
    const std::string got = stage_prompts::system_prompt("storyboard.txt", 50, 12, 3.0, 18, noir);
    const std::string tail = "\n\n## 已启用技能：视觉风格锁定\n技能正文 visual-style-lock\n\n## 视觉风格锁定契约（最高优先级）\n" +
                             visual_style::contract("黑色电影");
    EXPECT_TRUE(text::ends_with(got, tail));
    // The dialogue contract has to carry the numbers passed to system_prompt and stand directly
    // before the staging skill. The check after it makes sure that the contract built without
    // arguments is not present as well.
    EXPECT_NE(got.find("\n\n" + dialogue::contract(12, 3.0, 18) + "\n\n## 已启用技能：分镜演绎与衔接\n"),
              std::string::npos);
    EXPECT_EQ(got.find(dialogue::contract()), std::string::npos);
}

TEST(SystemPrompt, MissingStageOrCraftPromptFailsTheAssembly) {
    ScopedProgramRoot root;
    install(root, true);
    // Stage and craft prompts are required, unlike skills: removing one craft file makes the whole
    // assembly throw.
    std::filesystem::remove(root / "prompts/craft_scene.txt");
    EXPECT_THROW(assemble("episode_script.txt", 50), core_skills::ResourceNotFound);
    EXPECT_THROW(assemble("not_a_stage.txt", 50), core_skills::ResourceNotFound);
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte. A skill that is
    // missing is tolerated; one that cannot be decoded is not.
    write_file(root / "skills/narrative-causality/SKILL.md", "\xc3\x28");
    EXPECT_THROW(assemble("continuity_audit.txt", 50), core_skills::ResourceDecodeError);
}

TEST(SystemPrompt, CallerReadersReplaceEverySource) {
    ScopedProgramRoot root;  // empty folders: nothing may be read from disk
    stage_prompts::Options options;
    options.read_prompt = [](const std::string& name) { return "P(" + name + ")"; };
    options.read_skill = [](const std::string& id) { return "S(" + id + ")"; };
    const std::string got = stage_prompts::system_prompt("storyboard.txt", 0, 15, 3.2, 20, options);
    // Each reader wraps the name it was asked for, so this text shows both which sources are
    // requested and in what order: stage prompt, craft prompt, JSON guard, then the skills.
    const std::string head = "P(storyboard.txt)\nP(craft_continuity.txt)\n" + std::string(prompts::JSON_GUARD) +
                             "\n\n## 已启用技能：叙事因果与人物声音\nS(narrative-causality)"
                             "\n\n## 已启用技能：短剧生产总控\nS(production-orchestrator)"
                             "\n\n## 已启用技能：证据驱动剧本审稿\nS(screenplay-review)"
                             "\n\n## 已启用技能：资产引用与@命名规范\nS(asset-reference)"
                             "\n\n## 已启用技能：对白导演与台词配时\nS(dialogue-direction)\n\n";
    EXPECT_TRUE(text::starts_with(got, head)) << got;
}

TEST(SystemPrompt, ConcurrentAssembliesAgree) {
    ScopedProgramRoot root;
    install(root, true);
    // Read once before the threads start; they then share the string without changing it.
    const std::string expected = golden("system_prompt/skills_present/episode_script.deep.txt");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Threads count differences in an atomic instead of asserting, and the main thread
            // checks the total of 8 * 20 = 160 assemblies.
            for (int i = 0; i < 20; ++i)
                if (assemble("episode_script.txt", 50) != expected) ++mismatches;
        });
    // The lambdas hold references to expected and mismatches, so every thread must finish before
    // these locals go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
