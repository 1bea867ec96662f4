/*
 * Runs the story comparison as a job whose outcome is told through the registry. Control goes from
 * clearing the stop flag and marking the job running to loading three step-2 inputs, then to
 * _save_story_comparison, which calls the model and writes the file. A standard exception or a
 * stop raised after the job is marked running turns into an end state instead of reaching the
 * caller.
 */
#include "app/pipeline/comparison_only.h"

#include "app/pipeline/comparison_save.h"
#include "app/pipeline/error_report.h"
#include "app/redaction.h"
#include "app/pipeline/novel_rewrite.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/renaming.h"
#include "app/pipeline/step_files.h"
#include "app/pipeline/stop_signals.h"
#include "app/pipeline/story_bible.h"
#include "app/storage.h"
#include "app/text.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

std::string read_adapted_text(const fs::path& dir) {
    const fs::path file = dir / ADAPTED_NOVEL_TEXT_FILE;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw std::runtime_error(std::string("找不到改编底稿 ") + ADAPTED_NOVEL_TEXT_FILE +
                                 "，请先在第 2 步生成剧情发展，再生成剧情对比");
    std::string bytes;
    {
        // The storage mutex covers only the read; the encoding check runs after it is released.
        std::lock_guard<std::recursive_mutex> lock(storage::lock());
        std::ifstream in(file, std::ios::binary);
        std::ostringstream content;
        // For an empty file this insertion sets the fail bit on content, not on in, so the check
        // below does not take an empty file for one that could not be opened.
        if (in) content << in.rdbuf();
        if (!in || in.bad()) throw std::runtime_error(std::string("无法读取改编底稿 ") + ADAPTED_NOVEL_TEXT_FILE);
        bytes = content.str();
    }
    if (!text::is_valid_utf8(bytes))
        throw std::runtime_error(std::string(ADAPTED_NOVEL_TEXT_FILE) + " 不是 UTF-8 文本，无法生成剧情对比");
    return bytes;
}

}  // namespace

void _run_comparison_only(Pipeline& p) {
    // Has to come before the work: a flag left from an earlier stop would otherwise cancel this
    // new job.
    clear_stop_signal(p.dir);
    REGISTRY.update(p.job.id, {{"state", "running"}, {"stage", COMPARISON_STAGE}, {"step", 2}});
    try {
        const std::string adapted = read_adapted_text(p.dir);
        // The bible falls back to null and the rename plan to an empty object, while the adapted
        // text above has no fallback and raises when its file is missing.
        const Json bible = read_step_json(p.dir, STORY_BIBLE_FILE, nullptr);
        const Json rename_plan = read_step_json(p.dir, RENAME_MAP_FILE, Json::object());
        _save_story_comparison(p, adapted, bible, rename_plan);
        // Reached only once the file is written, so "completed" means the new comparison is on
        // disk.
        REGISTRY.update(p.job.id, {{"state", "completed"}, {"progress", 100}, {"message", "剧情对比已生成"}});
    } catch (const PipelineCancelled&) {
        // Handled ahead of the general case so that a stop ends as "cancelled" and not as
        // "failed".
        REGISTRY.update(p.job.id, {{"state", "cancelled"}, {"message", "剧情对比生成已停止"}});
    } catch (const std::exception& error) {
        // An exception's text may quote parts of a request, so the job's secrets are removed
        // before it enters the registry.
        REGISTRY.update(p.job.id, {{"state", "failed"}, {"message", redaction::redact(error.what(), p.secrets())}});
    }
}

}  // namespace vantoro::pipeline
