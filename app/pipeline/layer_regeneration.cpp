/*
 * Regenerates the storyboards of a saved project, or its scripts and storyboards, without touching
 * the outline. Both entry points run the same function with a different Mode. It loads the saved
 * step files, rebuilds a missing asset library, archives the old layer, calls the pipeline steps
 * again, and finishes with the manifest and the job state. All loading and checking comes before
 * the archiving, so a project that lacks its inputs is refused with its files still in place.
 */
#include "app/pipeline/layer_regeneration.h"
#include "app/json.h"

#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_loading.h"
#include "app/pipeline/script_record.h"
#include "app/pipeline/step_files.h"
#include "app/storage.h"
#include "app/values.h"

#include <algorithm>
#include <filesystem>
#include <vector>
#include <stdexcept>
#include <string>

namespace vantoro::pipeline {

namespace {

// What differs between the two runs. sync_progress lies just below start_progress (48 and 50, 38
// and 40), so the bar does not step back when assets had to be rebuilt first.
struct Mode {
    bool scripts_too;
    const char* precondition;
    double sync_progress;
    const char* start_stage;
    double start_progress;
    const char* done_stage;
};

constexpr Mode STORYBOARD_ONLY{false, "没有可用的大纲或逐集剧本，请先完成一次完整生成再重生分镜", 48, "分镜重生", 50,
                               "分镜已重生"};
constexpr Mode SCRIPT_ONLY{true, "没有可用的大纲或逐集剧本，请先完成一次完整生成再重生剧本", 38, "剧本重生", 40,
                           "剧本已重生"};

// A saved step file; a missing file or any empty value gives `fallback`.
Json read_or(const Pipeline& p, const char* name, const Json& fallback) {
    Json value = read_step_json(p.dir, name, fallback);
    return values::is_empty(value) ? fallback : value;
}

// The saved scripts (see _load_scripts); a damaged index or script file is
// named in the error, and stays as it is.
Json load_saved_scripts(const Pipeline& p, std::size_t limit) {
    // A parse or encoding error is swallowed here because the reads below go file by file and can
    // name the damaged one; other errors pass through.
    try {
        return _load_scripts(p.dir, limit);
    } catch (const json::ParseError&) {
    } catch (const storage::EncodingError&) {
    }
    read_step_json(p.dir, SCRIPTS_INDEX_FILE);
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a folder that cannot be opened gives an empty loop, not an exception.
    for (const auto& item : std::filesystem::directory_iterator(p.dir / SCRIPTS_FOLDER, ec)) {
        const std::string name = item.path().filename().string();
        // rfind at position 0 is a prefix test: "episode_3.json" passes, "old_episode_3.json" does
        // not.
        if (name.rfind("episode_", 0) == 0 && item.path().extension() == ".json") names.push_back(name);
    }
    // Sorted so that, with several damaged files, the same one is reported each time.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) read_step_json(p.dir, std::string(SCRIPTS_FOLDER) + "/" + name);
    // Reached when the single reads all succeeded; a second failure goes to the caller as it is.
    return _load_scripts(p.dir, limit);
}

std::string count_text(const Json& metrics, const char* key) {
    auto it = metrics.find(key);
    return it == metrics.end() ? "0" : values::to_text(*it);
}

void regenerate(Pipeline& p, const Mode& mode) {
    const Json bible = read_or(p, "01_story_bible.json", Json::object());
    Json outline = read_or(p, "02_series_outline.json", Json::array());
    if (!outline.is_array()) outline = Json::array();
    Json scripts, assets;
    // The two branches differ in reading order, which decides which file is reported first when
    // both are damaged.
    if (mode.scripts_too) {
        assets = read_or(p, "04_assets.json", Json::object());
        scripts = load_saved_scripts(p, outline.size());
    } else {
        scripts = load_saved_scripts(p, outline.size());
        assets = read_or(p, "04_assets.json", Json::object());
    }
    // The last check before anything is written or archived.
    if (outline.empty() || !scripts.is_array() || scripts.empty()) throw std::invalid_argument(mode.precondition);

    if (!assets.is_object() || assets.empty()) {
        p.status("资产同步", mode.sync_progress, "从已保存的剧本补建缺失的资产库");
        // Needs the saved scripts, so it runs before they are archived; the result is saved at
        // once.
        assets = p.steps->build_assets(p, bible, outline, scripts);
        storage::write_json(p.dir / "04_assets.json", assets);
    }

    // Limits the run to episodes that have both parts: 12 outline entries and 10 scripts give 10.
    const std::size_t count = std::min(scripts.size(), outline.size());
    // From here on the old files are in the archive and the run works from the values in memory.
    // The size counts a whole folder as one item.
    const NameList removed = mode.scripts_too ? Pipeline::reset_script_layer(p.dir) : Pipeline::reset_storyboards(p.dir);
    const std::string archived = std::to_string(removed.size());
    const std::string episodes = std::to_string(count);
    if (mode.scripts_too) {
        p.status(mode.start_stage, mode.start_progress,
                 "已归档 " + archived + " 项旧剧本/分镜检查点，正在按最新对白规范重生成 " + episodes + " 集");
        // Replaces the old scripts in memory, so the storyboards below are built from the new
        // ones.
        scripts = p.steps->scripts(p, bible, outline, static_cast<int>(count));
    } else {
        p.status(mode.start_stage, mode.start_progress,
                 "已归档 " + archived + " 项旧分镜检查点，正在按最新分镜规范重生成 " + episodes + " 集");
    }

    const Json storyboards = p.steps->storyboards(p, bible, outline, scripts, assets, true);
    p.steps->review_active_continuity(p, outline, scripts, storyboards, !mode.scripts_too);
    p.steps->write_reference_audit(p, storyboards, assets);

    const Json metrics = p._metrics(storyboards);
    p.write_manifest(metrics, true);
    if (mode.scripts_too) {
        p.status(mode.done_stage, 100,
                 "已按最新接话律重生成 " + count_text(metrics, "episodes") +
                     " 集剧本与分镜；大纲、资产与图片保持不变，可继续重生样片。");
    } else {
        p.status(mode.done_stage, 100,
                 "已重生成 " + count_text(metrics, "episodes") + " 集分镜 / " + count_text(metrics, "clips") +
                     " 个片段；大纲、剧本与资产保持不变。可继续重生样片。");
    }
    // Set last, once the manifest is written. The state is one of TERMINAL_JOB_STATES, so the job
    // thread does not turn it into "failed".
    p.set_job_state({{"state", "awaiting_video"}, {"metrics", metrics}});
}

}  // namespace

void _run_storyboard_only(Pipeline& p) { regenerate(p, STORYBOARD_ONLY); }

void _run_script_only(Pipeline& p) { regenerate(p, SCRIPT_ONLY); }

}  // namespace vantoro::pipeline
