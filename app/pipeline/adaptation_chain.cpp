/*
 * Takes a project from its source text to a story bible in one pass, each stage handing its result
 * to the next. The strength picks one of three routes: keep names and setting, plan and rewrite,
 * or recreate from scratch. The routes differ in where the rename plan, setting plan and working
 * text come from, then meet at the novel checkpoint and share the rest. The novel record is the
 * hub: the title and the cleaned text are written back into it before the bible and the comparison
 * use them. The project configuration is changed along the way, as the chosen titles are stored
 * there and saved.
 */
#include "app/pipeline/adaptation_chain.h"

#include "app/adaptation/fingerprints.h"
#include "app/adaptation/tiers.h"
#include "app/pipeline/comparison_save.h"
#include "app/pipeline/layer_archive.h"
#include "app/pipeline/legacy_archive.h"
#include "app/pipeline/novel_recreation.h"
#include "app/pipeline/novel_rewrite.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/renaming.h"
#include "app/pipeline/setting_plan.h"
#include "app/pipeline/setting_replacement.h"
#include "app/pipeline/step_files.h"
#include "app/pipeline/story_bible.h"
#include "app/storage.h"
#include "app/story_comparison.h"
#include "app/text.h"
#include "app/values.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

constexpr std::size_t TITLE_EXCERPT = 6000;
constexpr int TITLE_TOKENS = 1000;
constexpr const char* STORY_STAGE = "剧情发展";

// The error-code overload makes a file system error count as "not there" instead of throwing.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// A record's field as text: empty values give "", texts stand as they are, anything else its text form.
std::string field_text(const Json& record, const char* key) {
    if (!record.is_object()) return "";
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

// The folder name up to its last "_" (all of it without one).
std::string folder_title(const fs::path& dir) {
    std::string name = dir.filename().string();
    // A path ending in a separator has an empty last part, so the parent supplies the name. With
    // the cut below, "a_b_c" gives "a_b".
    if (name.empty()) name = dir.parent_path().filename().string();
    auto cut = name.rfind('_');
    return cut == std::string::npos ? name : name.substr(0, cut);
}

// A rename map that a model request paid for is archived before the fixed plan of strength 0 replaces it.
void archive_replaced_rename_map(const fs::path& dir, const Json& fixed) {
    if (!present(dir / RENAME_MAP_FILE)) return;
    bool same = false;
    try {
        same = storage::read_json(dir / RENAME_MAP_FILE) == fixed;
    } catch (const std::exception&) {
        same = false;  // unreadable: kept in the archive all the same
    }
    // An identical map is not archived, so running strength 0 again adds no further backup.
    if (!same) retire_artifacts(dir, {RENAME_MAP_FILE}, {}, RENAME_MAP_BACKUP_PREFIX);
}

}  // namespace

Json tidy_rename_plan() {
    return {{"characters", Json::array()},
            {"locations", Json::array()},
            {"rules", Json::array()},
            {"note", "改编幅度0%：仅理顺，不改任何命名"}};
}

Json tidy_setting_plan() {
    return {{"locations", Json::array()},      {"amounts", Json::array()},
            {"industries", Json::array()},     {"world_changes", Json::array()},
            {"character_changes", Json::array()}, {"plot_changes", Json::array()},
            {"notes", Json::array({"改编幅度0%：仅理顺，保留原设定"})}};
}

Json empty_rename_plan() {
    return {{"characters", Json::array()}, {"locations", Json::array()}, {"rules", Json::array()}};
}

std::pair<Json, Json> _run_adaptation_and_bible(Pipeline& p) {
    const int strength = adaptation::normalize_strength(Json(p.cfg.adaptation_strength));
    const bool tidy = adaptation::is_tidy(Json(strength));
    const bool recreate = adaptation::strength_level(Json(strength)) == "recreate";
    const fs::path dir = p.dir;
    const std::string& source = p.cfg.source_text;

    Json rename_plan, setting_plan;
    std::string renamed_source;
    if (recreate) {
        // This route makes no naming request: it takes the stored map or an empty one, and leaves
        // the source text unrenamed. The plan still goes to the bible.
        rename_plan = read_step_json(dir, RENAME_MAP_FILE, empty_rename_plan());
        renamed_source = source;
        setting_plan = Json::object();
    } else if (tidy) {
        p.status("命名统一", 1, "改编幅度 0%：保留原人物与地点命名，不改名");
        rename_plan = tidy_rename_plan();
        renamed_source = source;
        setting_plan = tidy_setting_plan();
        p.status("设定重构", 2, "改编幅度 0%：保留原设定与原数字，仅整理文字");
    } else {
        p.status("命名统一", 1, "自动识别人物与地点，建立全局唯一改名映射（全自动，无需人工）");
        rename_plan = step_checkpoint(p, RENAME_MAP_FILE, [&] { return request_rename_plan(p); });
        // Characters are replaced first, and places are then replaced in the result, so the
        // setting plan is made from text that already carries the new names.
        renamed_source = _rename_places(_rename_characters(source, rename_plan), rename_plan);
        // An adapted novel without a setting map beside it was not written from the plan about to
        // be requested. It is archived here, before the novel checkpoint below could take it as
        // finished.
        if (!present(dir / SETTING_MAP_FILE) && present(dir / ADAPTED_NOVEL_FILE)) _archive_legacy_adaptation(dir);
        p.status("设定重构", 2, "规划背景、人物处境、行业、金额和关键剧情的全面改编");
        setting_plan = step_checkpoint(p, SETTING_MAP_FILE, [&] { return _setting_plan(p, renamed_source, rename_plan); });
    }

    // Must come before the next write, which replaces the map on disk.
    if (tidy) archive_replaced_rename_map(dir, rename_plan);
    storage::write_json(dir / RENAME_MAP_FILE, rename_plan);
    // Recreation keeps a working text that already exists. The other routes derive it again from
    // the current plans on each run.
    if (!(recreate && present(dir / WORKING_SOURCE_FILE)))
        storage::write_text(dir / WORKING_SOURCE_FILE, _replace_settings(renamed_source, setting_plan));

    p.status("小说自动重写", 2,
             tidy       ? "仅理顺原文为通顺底稿（保留人名剧情数字）"
             : recreate ? "独立创作并检查开场、冲突和结局"
                        : "把原小说重写为指纹全新的短剧剧情底稿");
    Json record = step_checkpoint(p, ADAPTED_NOVEL_FILE, [&] {
        if (recreate) return _recreate_novel(p);
        return _rewrite_novel(p, {tidy, rename_plan, setting_plan, renamed_source});
    });

    // Title decision.
    std::string original_title = p.cfg.original_title;
    // Only the first run needs the folder name, because the title found here is saved to the
    // configuration below.
    if (original_title.empty()) original_title = folder_title(dir);
    std::string adapted_title = text::trim(field_text(record, "title"));
    if (tidy) {
        adapted_title = original_title;
        // A missing title reads as null, which differs from any text, so it is filled in as well.
        // An equal title causes no write.
        if (record.is_object() && record.value("title", Json()) != Json(original_title)) {
            record["title"] = original_title;
            storage::write_json(dir / ADAPTED_NOVEL_FILE, record);
        }
    } else if (adapted_title.empty() || adapted_title == original_title) {
        // The new title has to be stored in the record, so a record that cannot hold keys is
        // refused before a model request is spent.
        if (!record.is_object()) throw std::invalid_argument("00_adapted_novel.json 不是 JSON 对象，请在第 2 步重生剧情");
        const Json reply = p.call("novel_title.txt",
                                  {{"original_title", original_title},
                                   {"adapted_novel", text::cp_left(field_text(record, "adapted_novel"), TITLE_EXCERPT)}},
                                  "{title}", TITLE_TOKENS);
        adapted_title = text::trim(field_text(reply, "title"));
        // The reply must pass the same test as the stored title. Nothing has been written at this
        // point, so a later run asks again.
        if (adapted_title.empty() || adapted_title == original_title)
            throw std::invalid_argument("改写小说没有生成新的标题");
        record["title"] = adapted_title;
        storage::write_json(dir / ADAPTED_NOVEL_FILE, record);
    }
    p.cfg.title = adapted_title;
    p.cfg.original_title = original_title;
    p._save_project_title();

    // The adapted text every later stage receives.
    std::string adapted_source = field_text(record, "adapted_novel");
    // Strength 0 keeps the text exactly as returned, outer blanks included. The emptiness check
    // below trims in both cases, so blank text stops the chain before the bible.
    if (!tidy) adapted_source = text::trim(adapted_source);
    if (text::trim(adapted_source).empty()) throw std::invalid_argument("小说自动重写没有返回 adapted_novel");
    // Keeps the record and the plain text file identical after trimming.
    if (record.is_object() && record.value("adapted_novel", Json()) != Json(adapted_source)) {
        record["adapted_novel"] = adapted_source;
        storage::write_json(dir / ADAPTED_NOVEL_FILE, record);
    }
    storage::write_text(dir / ADAPTED_NOVEL_TEXT_FILE, adapted_source);

    p.status(STORY_STAGE, 4, "整理主线、人物关系、关键事件与时间线");
    Json bible = step_checkpoint(p, STORY_BIBLE_FILE, [&] { return _build_bible(p, adapted_source, rename_plan); });

    // Handled outside the checkpoint helper because a failure here is tolerated. While the
    // artifact is missing, the next run tries again.
    if (!present(dir / story_comparison::ARTIFACT)) {
        p.status(STORY_STAGE, 4, "对照原著与改编稿，整理核心剧情和人物变化");
        try {
            _save_story_comparison(p, adapted_source, bible, rename_plan);
        } catch (const PipelineCancelled&) {
            // A stop has to leave this function, so it is caught ahead of the general clause that
            // would turn it into a soft issue.
            throw;
        } catch (const std::exception& error) {
            p._soft_issue(STORY_STAGE, "原著与改编对比", std::string("生成失败，可在第 2 步单独重试：") + storage::failure_message(error));
        }
    }
    return {rename_plan, bible};
}

dialogue::IssueList _adaptation_issues(const Pipeline& p, const std::vector<std::pair<std::string, Json>>& stages) {
    // The fingerprint comes from the configured source, not from the working text, whose names and
    // settings may already have been replaced.
    return adaptation::check_stages(adaptation::source_fingerprint(std::string_view(p.cfg.source_text)), stages);
}

}  // namespace vantoro::pipeline
