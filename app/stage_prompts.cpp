/*
 * Builds a system prompt by appending blocks to one string in a fixed order. The file name is
 * looked up in several overlapping lists, and each list it is in adds its own skills or contract,
 * so one prompt can collect blocks from many of them. The prompt and craft texts are read first,
 * through one reader; skill texts come through a second one as their headings are written. The
 * tables are constant after their initialisation, which lets several threads assemble prompts at
 * once.
 */
#include "app/stage_prompts.h"

#include "app/adaptation.h"
#include "app/core_skills.h"
#include "app/dialogue/contract.h"
#include "app/prompts.h"
#include "app/text.h"
#include "app/visual_style.h"

#include <algorithm>
#include <map>

namespace vantoro::stage_prompts {

const std::vector<std::string> ADAPTATION_PROMPTS = {
    "setting_rewrite.txt", "novel_tidy.txt",         "novel_rewrite.txt",
    "story_bible.txt",     "series_outline.txt",     "series_outline_batch.txt",
};

// Every name here is also in ADAPTATION_PROMPTS, so system_prompt has to test this list first.
const std::vector<std::string> RECREATE_PROMPTS = {"story_bible.txt", "series_outline.txt",
                                                   "series_outline_batch.txt"};

namespace {

const std::vector<std::string> STORY_PROMPTS = {
    "novel_rewrite.txt",    "novel_recreate.txt", "story_bible.txt",   "series_outline.txt",
    "series_outline_batch.txt", "episode_script.txt", "storyboard.txt", "continuity_audit.txt",
    "continuity_repair.txt",
};

const std::vector<std::string> REVIEW_PROMPTS = {
    "series_outline.txt", "series_outline_batch.txt", "episode_script.txt",
    "storyboard.txt",     "continuity_audit.txt",     "continuity_repair.txt",
};

const std::vector<std::string> ASSET_PROMPTS = {"assets.txt", "episode_script.txt", "storyboard.txt"};
const std::vector<std::string> DIALOGUE_PROMPTS = {"episode_script.txt", "storyboard.txt"};

bool in(const std::vector<std::string>& set, std::string_view name) {
    return std::find(set.begin(), set.end(), name) != set.end();
}

// Returns a reference into the static table, or to a static empty string for an unknown id, so it
// stays valid after the call. A skill added to system_prompt but not to the table gets a heading
// without a title.
const std::string& title_of(std::string_view skill_id) {
    for (const SkillEntry& s : skill_table())
        if (s.id == skill_id) return s.title;
    static const std::string none;
    return none;
}

}  // namespace

// Only the titles are taken from here by system_prompt; the order of its add_skill calls decides
// the order of the blocks, so a reordering has to be made in both places.
const std::vector<SkillEntry>& skill_table() {
    static const std::vector<SkillEntry> table = {
        {"deep-adaptation", "深度改编与指纹替换"},
        {"narrative-causality", "叙事因果与人物声音"},
        {"production-orchestrator", "短剧生产总控"},
        {"screenplay-review", "证据驱动剧本审稿"},
        {"asset-reference", "资产引用与@命名规范"},
        {"dialogue-direction", "对白导演与台词配时"},
        {"storyboard-staging", "分镜演绎与衔接"},
        {"hailuo-cinematic-video-skill", "导演级运镜与镜头衔接手法"},
        {"visual-style-lock", "视觉风格锁定"},
    };
    return table;
}

const std::vector<std::string>& craft(std::string_view prompt_file) {
    // std::less<> lets find() take the string_view directly, without building a std::string for
    // the lookup.
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = {
        {"setting_rewrite.txt", {"craft_structure.txt", "craft_character.txt"}},
        {"novel_rewrite.txt", {"craft_structure.txt", "craft_character.txt", "craft_scene.txt"}},
        {"novel_recreate.txt", {"craft_structure.txt", "craft_character.txt", "craft_scene.txt"}},
        {"series_outline_batch.txt", {"craft_structure.txt", "craft_scene.txt", "craft_continuity.txt"}},
        {"episode_script.txt", {"craft_character.txt", "craft_scene.txt", "craft_continuity.txt"}},
        {"storyboard.txt", {"craft_continuity.txt"}},
    };
    // Static because craft() returns a reference, which must outlive the call when the file has no
    // entry.
    static const std::vector<std::string> none;
    auto it = table.find(prompt_file);
    return it == table.end() ? none : it->second;
}

std::string local_skill(const std::string& skill_id) {
    std::string raw;
    try {
        raw = core_skills::load(skill_id);
    } catch (const core_skills::ResourceFileError&) {
        return "";
    }
    // Trimming comes after the front matter is removed, so blank lines that followed it go too.
    return text::trim(core_skills::strip_front_matter(raw));
}

std::string system_prompt(std::string_view prompt_file, const Json& strength, const Json& clip_seconds,
                          const Json& speech_rate, const Json& max_dialogue_chars, const Options& options) {
    // An empty std::function would throw when called, so each reader is replaced on its own. A
    // supplied read_prompt also serves the craft files.
    const TextReader read_prompt = options.read_prompt ? options.read_prompt
                                                       : TextReader([](const std::string& n) { return prompts::load(n); });
    const TextReader read_skill = options.read_skill ? options.read_skill : TextReader(local_skill);
    const std::string file(prompt_file);

    // The stage and craft texts are read before any skill, so a missing prompt file ends the call
    // early.
    const std::string stage = read_prompt(file);
    std::vector<std::string> crafts;
    for (const std::string& name : craft(file)) crafts.push_back(read_prompt(name));

    std::string out = stage + "\n" + text::join(crafts, "\n") + "\n" + std::string(prompts::JSON_GUARD);

    auto add_skill = [&](const char* id) {
        out += "\n\n## 已启用技能：" + title_of(id) + "\n" + read_skill(id);
    };

    const std::string tier = adaptation::strength_level(strength);
    // At tier "recreate", series_outline.txt takes the note, but novel_rewrite.txt is not in
    // RECREATE_PROMPTS and falls through to the contract. The note's branch also leaves out
    // deep-adaptation, which is added only beside the contract.
    if (tier == "recreate" && in(RECREATE_PROMPTS, file)) {
        out += "\n\n" + std::string(RECREATE_NOTE);
    } else if (in(ADAPTATION_PROMPTS, file)) {
        out += "\n\n## 本次改编幅度契约（最高优先级）\n" + adaptation::strength_contract(strength);
        if (adaptation::needs_fingerprint_rewrite(strength)) add_skill("deep-adaptation");
    }
    // From here the tests are independent, not alternatives. storyboard.txt passes all of them and
    // gets eight skills, while assets.txt gets only asset-reference and visual-style-lock.
    if (in(STORY_PROMPTS, file)) {
        add_skill("narrative-causality");
        add_skill("production-orchestrator");
    }
    if (in(REVIEW_PROMPTS, file)) add_skill("screenplay-review");
    if (in(ASSET_PROMPTS, file)) add_skill("asset-reference");
    if (in(DIALOGUE_PROMPTS, file)) {
        add_skill("dialogue-direction");
        out += "\n\n" + dialogue::contract(clip_seconds, speech_rate, max_dialogue_chars);
    }
    if (file == "storyboard.txt") {
        add_skill("storyboard-staging");
        add_skill("hailuo-cinematic-video-skill");
    }
    // The same list as for asset-reference, tested again at the end so that the style contract
    // closes the prompt, after the dialogue and storyboard blocks.
    if (in(ASSET_PROMPTS, file)) {
        const std::string style = visual_style::normalize(Json(options.style_name));
        add_skill("visual-style-lock");
        out += "\n\n## 视觉风格锁定契约（最高优先级）\n" + visual_style::contract(Json(style));
    }
    return out;
}

}  // namespace vantoro::stage_prompts
