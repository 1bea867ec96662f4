/*
 * Regenerates the bible or the outline, then carries the change down through scripts, storyboards
 * and metrics. Both branches leave a bible and a rename plan for the shared part, which writes the
 * outline first. The steps do the generating through p.steps, while this code decides their order,
 * what is archived and which job state ends the run.
 */
#include "app/pipeline/upstream_text.h"

#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_loading.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <stdexcept>

namespace vantoro::pipeline {

namespace {

// Yields an empty object for a missing file and for an empty value such as null, so callers need
// only one emptiness test.
Json read_map(const std::filesystem::path& path) {
    Json value = storage::read_json(path, Json::object());
    return values::is_empty(value) ? Json::object() : value;
}

}  // namespace

void _run_upstream_text(Pipeline& p, const std::string& layer) {
    Json assets = read_map(p.dir / "04_assets.json");
    // Counted before the resets below, so that the limit reflects the episodes scripted before
    // this run.
    const Json existing = _load_scripts(p.dir);
    const long long limit = static_cast<long long>(existing.size());

    Json rename_plan, bible;
    std::string done_label, done_detail;
    if (layer == "bible") {
        const NameList removed = Pipeline::reset_bible_layer(p.dir);
        p.status("剧情重生", 10,
                 "已归档 " + std::to_string(removed.size()) +
                     " 项旧剧情文本检查点，正在按最新改编幅度重走改名/设定/小说改写/主线");
        std::tie(rename_plan, bible) = p.steps->run_adaptation_and_bible(p);
        done_label = "剧情已重生";
        done_detail = "改名/设定/小说改写/主线/大纲/剧本/分镜 已按当前改编幅度重生，可继续重生样片。";
    } else {
        bible = read_map(p.dir / "01_story_bible.json");
        // Tested before reset_outline_layer, so a missing bible ends the run with the old outline
        // still in place.
        if (values::is_empty(bible))
            throw std::invalid_argument("没有可用的主线（01_story_bible.json），请先完成一次完整生成再重生大纲");
        rename_plan = read_map(p.dir / "00_character_rename_map.json");
        const NameList removed = Pipeline::reset_outline_layer(p.dir);
        p.status("大纲重生", 15,
                 "已归档 " + std::to_string(removed.size()) + " 项旧大纲文本检查点，正在按最新规范重生成全剧大纲");
        done_label = "大纲已重生";
        done_detail = "大纲/剧本/分镜 已按最新规范重生，主线与改写底稿不变，可继续重生样片。";
    }

    Json outline = p.steps->enforce_naming(p, p.steps->generate_outline(p, bible), rename_plan);
    storage::write_json(p.dir / "02_series_outline.json", outline);
    const long long cards = outline.is_array() ? static_cast<long long>(outline.size()) : 0;

    // With no earlier scripts there is nothing to rebuild below the outline, so the job ends as
    // "completed" instead of "awaiting_video".
    if (limit == 0) {
        const Json metrics = p._metrics(Json::array());
        p.write_manifest(metrics, true);
        p.status(done_label, 100, "已更新 " + std::to_string(cards) + " 集大纲。可从现有大纲继续生成样片。");
        p.set_job_state({{"state", "completed"}, {"metrics", metrics}});
        return;
    }

    // The new outline may be shorter than the old one: 12 scripted episodes and 10 cards give 10
    // scripts.
    const Json scripts = p.steps->scripts(p, bible, outline, static_cast<int>(std::min(limit, cards)));
    std::string asset_note = "资产与图片保持不变";
    // Remembered now because assets is overwritten just below, and the later rebuild applies only
    // to a library that existed before the run.
    const bool had_assets = assets.is_object() && !assets.empty();
    if (!had_assets) {
        p.status("资产库", 47, "为已有剧本补建资产库");
        assets = p.steps->build_assets(p, bible, outline, scripts);
        storage::write_json(p.dir / "04_assets.json", assets);
        asset_note = "已补建资产库";
    }
    Json storyboards = p.steps->storyboards(p, bible, outline, scripts, assets, true);
    std::vector<std::string> unresolved;
    const Json issues = p.steps->validate_storyboards(storyboards, assets);
    if (issues.is_array())
        for (const auto& issue : issues)
            if (issue.is_string() && text::contains(issue.get<std::string>(), "无法解析到唯一资产"))
                unresolved.push_back(issue.get<std::string>());
    // A library built in this run already comes from the new scripts, so rebuilding it from the
    // same input is not attempted.
    if (!unresolved.empty() && had_assets) {
        p.status("资产同步", 55,
                 "新剧情有 " + std::to_string(unresolved.size()) + " 处角色/场景无法命中旧资产，正在重建资产库与参考图");
        const NameList removed_assets = Pipeline::reset_asset_layer(p.dir);
        assets = p.steps->build_assets(p, bible, outline, scripts);
        storage::write_json(p.dir / "04_assets.json", assets);
        // The first boards were made against the replaced library, so they are made again before
        // the review and the audit read them.
        storyboards = p.steps->storyboards(p, bible, outline, scripts, assets, true);
        if (p.cfg.image.enabled) p.steps->generate_reference_images(p, assets, std::nullopt, std::nullopt);
        asset_note = "资产库与参考图已按新剧情重建（旧资产归档 " + std::to_string(removed_assets.size()) + " 项）";
    }
    done_detail += "；" + asset_note;
    p.steps->review_active_continuity(p, outline, scripts, storyboards, false);
    p.steps->write_reference_audit(p, storyboards, assets);
    const Json metrics = p._metrics(storyboards);
    p.write_manifest(metrics, true);
    p.status(done_label, 100, "已重生成 " + values::to_text(metrics.value("episodes", Json(0))) + " 集：" + done_detail);
    p.set_job_state({{"state", "awaiting_video"}, {"metrics", metrics}});
}

}  // namespace vantoro::pipeline
