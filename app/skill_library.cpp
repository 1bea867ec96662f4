/*
 * Places the catalogue's entries on disk and turns them into a report or a prompt text. audit()
 * and compose() both walk SKILLS in table order and ask each entry for its file at that moment, so
 * their results follow the files as they are at each call. Skill::load and Skill::available hand
 * the relative path to core_skills, while Skill::source joins it to root() itself.
 */
#include "app/skill_library.h"

#include "app/core_skills.h"
#include "app/storage.h"

namespace fs = std::filesystem;

namespace vantoro::skill_library {

// storage::root() reads VANTORO_ROOT afresh on each call, so paths built earlier do not follow a
// later change of that variable.
fs::path root() { return storage::root(); }
fs::path prompt_root() { return root() / "prompts"; }
fs::path skill_root() { return root() / "skills"; }
fs::path package_root() { return root() / fs::path(PACKAGE_FOLDER); }

namespace {

// Joined with "/" as text rather than as a path, because Skill::relative is a string that
// core_skills receives as it stands.
std::string package(const std::string& rest) { return std::string(PACKAGE_FOLDER) + "/" + rest; }

}  // namespace

// Built during static initialisation: a static initialiser in another source file that reads it
// may find it still empty. The path is written out and not derived from the key, as
// vantoro_continuity shows with its folder skills/vanreel-continuity, so renaming one leaves the
// other alone.
const std::vector<Skill> SKILLS = {
    {"craft_structure", "故事结构与因果", "小说改编", "prompts/craft_structure.txt",
     "转折、代价与伏笔兑现；自动注入模型"},
    {"craft_character", "人物动机与弧线", "小说改编", "prompts/craft_character.txt",
     "目标、需求、关系与行为一致性；自动注入模型"},
    {"craft_scene", "场景冲突与钩子", "小说改编", "prompts/craft_scene.txt", "尝试、受阻、选择与结果；自动注入模型"},
    {"craft_continuity", "剧情与镜头连续性", "全流程", "prompts/craft_continuity.txt",
     "分集因果、空间转场、道具状态和镜头衔接；自动注入模型"},
    {"deep_adaptation", "深度改编与指纹替换", "小说改编/剧情发展/全剧大纲", "skills/deep-adaptation/SKILL.md",
     "金额/职业/行业/地点/道具/证据多方位改写；大纲只写骨架，禁止逐句展开；自动注入并代码校验"},
    {"narrative_causality", "叙事因果与人物声音", "改写/剧情发展/大纲/剧本/分镜", "skills/narrative-causality/SKILL.md",
     "验证行动前提、逐集兑现和跨集衔接；自动注入"},
    {"dialogue_direction", "对白导演与台词配时", "剧本/分镜", "skills/dialogue-direction/SKILL.md",
     "完整口语句、人物声音区分、潜台词与中文语速配时；自动注入剧本和分镜模型"},
    {"asset_reference", "资产引用与命名", "全流程", "skills/asset-reference/SKILL.md",
     "让角色、地点和道具在各阶段引用同一套素材"},
    {"visual_style_lock", "视觉风格锁定", "资产/剧本/分镜/视频", "skills/visual-style-lock/SKILL.md",
     "制作形式与美术风格全剧唯一，具名 IP 风格拆成抽象视觉词；自动注入"},
    {"vantoro_continuity", "短剧跨集连续性", "全流程", "skills/vanreel-continuity/SKILL.md",
     "事件账本、因果咬合、道具状态、跨片段尾帧接力"},
    {"storyboard_staging", "分镜演绎与衔接", "导演分镜", "skills/storyboard-staging/SKILL.md",
     "补演短过场、关键动作和道具交接，核对镜头秒数"},
    {"production_orchestrator", "短剧生产总控", "全流程", "skills/production-orchestrator/SKILL.md",
     "阶段依赖、审批门、聚焦重生、检查点与恢复"},
    {"screenplay_review", "证据驱动剧本审稿", "大纲/剧本/分镜", "skills/screenplay-review/SKILL.md",
     "六维审稿、严重度、责任层与最小修复"},
    {"video_generation_operations", "视频任务管理", "视频生成", "skills/video-generation-operations/SKILL.md",
     "跟踪视频生成进度，支持中断后继续查看结果"},
    {"h3_prompt_writing", "分镜与角色声音", "导演分镜", "skills/h3-prompt-writing/SKILL.md",
     "按镜头安排画面和声音，保持角色身份与音色一致"},
    {"script_master", "专业影视剧本创作", "剧本重构", package("剧本创作/小说剧本指令(提高ai专业度万金油提示词).txt"),
     "人物弧光、视听化、长线连续性"},
    {"fast_drama", "快节奏下沉短剧", "剧本重构", package("剧本创作/仿爆款提示词/大纲转剧本（快节奏下沉剧）.txt"),
     "70秒强情绪、对话驱动、集尾钩子"},
    {"novel_plus", "小说转剧本 PLUS", "剧本重构", package("剧本创作/小说转剧本提示词/小说转剧本PLUS.txt"),
     "小说压缩与场景化改编"},
    {"character_asset", "角色资产提取", "角色资产", package("角色场景道具提取模板提示词/角色进阶提取提示词.txt"),
     "脸模、服装、体态与跨集锁定"},
    {"location_asset", "场景资产提取", "角色资产", package("角色场景道具提取模板提示词/场景提取提示词.txt"),
     "空间结构、固定设施与主光锁定"},
    {"prop_asset", "道具资产提取", "角色资产", package("角色场景道具提取模板提示词/道具通用进阶提取提示词.txt"),
     "关键道具形态与状态变化"},
    {"cinema_12s", "短片段镜头设计", "导演分镜",
     package("剧本转剧本提示词10.12/CINEMA-SHOT_v18.4-12S_台词内快切一次直出完整提.txt"),
     "安排短片段的机位变化与原声衔接"},
    {"director_general", "导演级通用分镜", "导演分镜", package("提示词.txt"), "空间轴线、动作衔接、镜头可执行性"},
};

fs::path Skill::source() const { return root() / fs::path(relative); }

std::string Skill::load() const { return core_skills::read_resource(relative); }

bool Skill::available() const { return core_skills::available(relative); }

Json audit() {
    Json missing = Json::array();
    for (const Skill& s : SKILLS)
        if (!s.available()) missing.push_back(s.name);
    Json out = Json::object();
    out["total"] = SKILLS.size();
    // Each entry adds at most one name to `missing`, so the unsigned subtraction cannot wrap: 23
    // entries with 2 missing give 21. It has to come before the move below, which gives the array
    // away.
    out["available"] = SKILLS.size() - missing.size();
    out["missing"] = std::move(missing);
    return out;
}

std::string compose(const std::string& stage) {
    std::string out;
    bool first = true;
    for (const Skill& s : SKILLS) {
        // "导演分镜" picks four entries, while "分镜" picks none although it occurs inside "剧本/分镜". A
        // file that disappears between this test and load() below still ends the call with
        // load()'s error.
        if (s.stage != stage || !s.available()) continue;
        // The separator goes before every block but the first, so the result neither starts nor
        // ends with one of its own.
        if (!first) out += "\n\n";
        out += "## 已启用技能：" + s.name + "\n" + s.load();
        first = false;
    }
    return out;
}

}  // namespace vantoro::skill_library
