// Restarting a project from one step: the results of that step and of every later step are
// deleted (links removed, never followed), status.json is set to a "ready" state naming the
// step, and the main action starts again. While a job of the window runs, the reset waits
// until that job has ended cancelled.
//
// Among the clips, whatever stands for money spent on a task that has not delivered its
// clip stays where the next run looks for it: open task records, submission markers and
// the set-aside unconfirmed submissions. A finished record goes together with its clip, so
// the next run makes the clip anew instead of fetching the old one.
#include "app/media/task_record.h"
#include "app/pipeline/run_lock.h"
#include "app/storage.h"
#include "app/story_comparison.h"
#include "app/storyboard_text/board_index.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/tables.h"

#include <QTimer>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Entry of the project folder -> the last step whose reset deletes it, in deletion order.
const std::vector<std::pair<std::string, int>>& reset_table() {
    static const std::vector<std::pair<std::string, int>> table = {
        {"00_character_rename_map.json", 1}, {"00_adapted_novel.json", 1},    {"00_adapted_novel.txt", 1},
        {"01_story_bible.json", 2},          {"02_series_outline.json", 3},   {"02_story_suggestions.json", 3},
        {"03_scripts", 4},                   {"03_scripts_index.json", 4},    {"04_assets.json", 5},
        {"04_character_images", 5},          {"04_character_images.json", 5}, {"04_asset_images", 5},
        {"04_asset_images.json", 5},         {"05_storyboards", 6},           {"05_storyboards_index.json", 6},
        {"06_video_clips", 7},               {"06_video_jobs.json", 7},       {"07_final_episodes", 7},
        {"07_final_episodes.json", 7},       {"manifest.json", 7},            {story_comparison::ARTIFACT, 2},
        {"02_outline_plan.json", 3},
    };
    return table;
}

// True when `path` is a regular file that stands for money still open.
bool open_payment(const fs::path& path) {
    return fs::is_regular_file(fs::symlink_status(path)) && media::is_open_payment_file(path);
}

// Deletes `path` without following links: a link is removed itself, a folder entry by
// entry. With `keep_payments`, open payment files and the folders of set-aside unconfirmed
// submissions stay (and so do the folders holding them); a folder's files are all judged
// before any of them goes, since a submit marker is open or obsolete by the record beside
// it. Returns true when something was kept.
bool remove_entry(const fs::path& path, bool keep_payments, bool kept_as_payment = false) {
    const fs::file_status status = fs::symlink_status(path);
    if (status.type() == fs::file_type::not_found) return false;
    if (fs::is_symlink(status)) {
        fs::remove(path);
        return false;
    }
    if (fs::is_directory(status)) {
        if (keep_payments && path.filename() == media::UNCONFIRMED_SUBMITS_FOLDER) return true;
        std::vector<std::pair<fs::path, bool>> children;
        for (const fs::directory_entry& entry : fs::directory_iterator(path))
            children.emplace_back(entry.path(), keep_payments && open_payment(entry.path()));
        bool kept = false;
        for (const auto& [child, open] : children) kept = remove_entry(child, keep_payments, open) || kept;
        if (!kept) fs::remove(path);
        return kept;
    }
    if (kept_as_payment) return true;
    fs::remove(path);
    return false;
}

// Runs `reset` (a reset from a step); its failure is told to the user and gives false.
template <class Reset>
bool reset_or_tell(QWidget* parent, Reset&& reset) {
    try {
        reset();
    } catch (const std::exception& e) {
        notice(parent, QStringLiteral("无法重新生成"), QString::fromStdString(storage::failure_message(e)));
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> reset_entries(int step) {
    std::vector<std::string> out;
    if (step < 1 || step > 7) return out;
    for (const auto& [entry, last] : reset_table())
        if (step <= last) out.push_back(entry);
    return out;
}

void MainWindow::_reset_from_step(int step) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(fs::absolute(fs::path(state_folder())), ec);
    std::error_code projects_ec;
    const fs::path projects = fs::weakly_canonical(storage::root() / "projects", projects_ec);
    const fs::path relative = folder.lexically_relative(projects);
    if (ec || projects_ec || state_folder().empty() || relative.empty() || relative == "." ||
        *relative.begin() == "..") {
        throw std::invalid_argument("项目目录校验失败");
    }
    if (pipeline::is_run_locked(folder))
        throw std::runtime_error("项目正在另一个窗口或进程中生成，请先停止该任务再重新生成");
    // Saved storyboard edits still on their way to the index must not bring it back.
    if (step <= 6) storyboard_text::drop_board_index_updates(folder);
    for (const std::string& entry : reset_entries(step)) remove_entry(folder / entry, entry == "06_video_clips");
    const int progress = std::max(0, (step - 1) * 12);
    Json status = Json::object();
    status["state"] = "ready";
    status["stage"] = "等待重新生成";
    status["progress"] = progress;
    status["message"] = "将从第" + std::to_string(step) + "步重新生成";
    storage::write_json(folder / "status.json", status);
    if (state.is_object()) {
        state["status_state"] = "ready";
        state["stage"] = "等待重新生成";
        state["progress"] = progress;
    }
    force_resume_dir = true;
}

void MainWindow::regenerate_current_project() {
    if (state_folder().empty() || state_text("source").isEmpty()) return;
    const int step = viewing_step.value_or(0) != 0 ? *viewing_step : _stage_step(state_text("stage"));
    const auto name = STEP_NAMES().find(step);
    const QString named = name != STEP_NAMES().end() ? QStringLiteral("第%1步（%2）").arg(step).arg(name->second)
                                                     : QStringLiteral("第%1步").arg(step);
    if (!confirm(this, QStringLiteral("重新生成"),
                 QStringLiteral("将删除") + named +
                     QStringLiteral("及之后各步的全部结果，再从这一步重新生成。\n删除的结果无法恢复。"),
                 QStringLiteral("确认删除")))
        return;
    if (!active_job_id.isEmpty()) {
        pending_regenerate_step = step;
        stop_current_task();
        return;
    }
    if (!reset_or_tell(this, [&] { _reset_from_step(step); })) return;
    run_clicked();
}

void MainWindow::_finish_pending_reset(bool cancelled) {
    if (!pending_regenerate_step) return;
    const int step = *pending_regenerate_step;
    pending_regenerate_step.reset();
    if (!cancelled) {
        notice(this, QStringLiteral("未重新生成"),
               QStringLiteral("任务没有按停止结束，已取消从第%1步重新生成，项目文件未删除。").arg(step));
        return;
    }
    if (!reset_or_tell(this, [&] { _reset_from_step(step); })) return;
    QTimer::singleShot(100, this, [this] { run_clicked(); });
}

}  // namespace vantoro::main_window
