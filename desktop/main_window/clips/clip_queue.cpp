// The window's copy of the clip queue (06_video_jobs.json): its refresh from disk, the
// counters of the right bar, the tests the pages ask, and stopping one clip.
#include "app/pipeline/clip_jobs.h"
#include "app/pipeline/stop_signals.h"
#include "app/text.h"
#include "app/values.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/widgets/tables.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>
#include <filesystem>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// A key the record lacks is read as null. value() needs an object, so clip_status_text swaps
// anything else for an empty one before it calls this.
std::string field(const Json& record, const char* key) { return values::text_or_empty(record.value(key, Json())); }
std::string upper_field(const Json& record, const char* key) { return text::ascii_upper(field(record, key)); }

// Compares the characters, not the pointers, and is case-sensitive: remote words go through
// upper_field before they get here.
bool in(const std::string& value, std::initializer_list<const char*> set) {
    return std::any_of(set.begin(), set.end(), [&](const char* m) { return value == m; });
}

bool remote_active(const std::string& remote) { return in(remote, {"RUNNING", "QUEUED", "PENDING", "SUBMITTED"}); }
bool set(const Json& record, const char* key) { return !values::is_empty(record.value(key, Json())); }

// A style sheet rule that selects by object name is not applied again when the name changes.
// Unpolishing and polishing the label makes the style evaluate its rules anew; without that the
// old colours would stay.
void restyle(QLabel* label, const char* name) {
    label->setObjectName(QString::fromLatin1(name));
    label->style()->unpolish(label);
    label->style()->polish(label);
}

}  // namespace

// An empty status counts as "pending" and reads 待生成. The match is exact, so a word outside the
// table, say "paused", is shown as 其他状态（paused） instead of being hidden.
QString clip_local_status_text(const std::string& status) {
    static const std::pair<const char*, const char*> words[] = {
        {"pending", "待生成"},   {"waiting", "等待中"},   {"submitting", "提交中"}, {"running", "生成中"},
        {"ready", "远端完成"},   {"completed", "已完成"}, {"failed", "失败"},       {"cancelled", "已停止"},
        {"stopping", "停止中"},  {"skipped", "已跳过"},
    };
    const std::string local = status.empty() ? std::string("pending") : status;
    for (const auto& [word, text] : words)
        if (local == word) return QString::fromUtf8(text);
    return QStringLiteral("其他状态（%1）").arg(QString::fromStdString(local));
}

// Matches without regard to case but shows the service's own spelling: "running" gives
// 生成中（running）. A word outside the table, or an empty one, comes back unchanged.
QString clip_remote_status_text(const std::string& status) {
    static const std::pair<const char*, const char*> words[] = {
        {"SUBMITTED", "已提交"}, {"QUEUED", "排队中"}, {"PENDING", "等待中"},   {"RUNNING", "生成中"},
        {"SUCCESS", "已完成"},   {"FAILED", "失败"},   {"CANCELLED", "已取消"},
    };
    const std::string upper = text::ascii_upper(status);
    for (const auto& [word, text] : words)
        if (upper == word) return QString::fromUtf8(text) + QStringLiteral("（") + QString::fromStdString(status) + QStringLiteral("）");
    return QString::fromStdString(status);
}

// One text from two statuses, and the order of the tests decides. A local "completed" wins over
// whatever the remote says; next comes a finished remote, then one still executing, and only then
// the local word. So local "failed" with remote "running" reads 远端生成中, while local "failed" with
// remote "FAILED" falls through to 失败.
QString clip_status_text(const Json& job) {
    // Anything but an object is treated as a record without fields and so reads 待生成.
    const Json record = job.is_object() ? job : Json::object();
    std::string local = field(record, "status");
    if (local.empty()) local = "pending";
    const std::string remote = upper_field(record, "remote_status");
    if (local == "completed")
        return set(record, "without_picture") ? QStringLiteral("已完成（无参考图）") : clip_local_status_text(local);
    if (remote == "SUCCESS" || local == "ready") return QStringLiteral("远端完成");
    if (remote_active(remote)) {
        // Stopping here does not end the work at the service: while the remote status is still
        // active, a clip stopped locally says that it goes on executing there.
        if (set(record, "local_stopped")) return QStringLiteral("远端执行中");
        if (remote == "RUNNING") return QStringLiteral("远端生成中");
        if (remote == "QUEUED") return QStringLiteral("远端排队中");
        if (remote == "PENDING") return QStringLiteral("远端等待中");
        // Of the words remote_active accepts, only SUBMITTED is left at this point.
        return QStringLiteral("已提交执行中");
    }
    return clip_local_status_text(local);
}

const std::vector<Json>& MainWindow::_detached_remote_running() {
    // Returned by reference, so the empty answer has to outlive the call.
    static const std::vector<Json> none;
    const QString status = state_text("status_state");
    // While this window has a job, or the state says a run is queued, running or stopping, remote
    // clips belong to that run and none is reported as detached.
    if (!active_job_id.isEmpty() || status == QLatin1String("queued") || status == QLatin1String("running") ||
        status == QLatin1String("stopping")) {
        return none;
    }
    return live_views().task_facts().remote_running;
}

bool MainWindow::_video_step_jobs_active() {
    const QString status = state_text("status_state");
    if (status == QLatin1String("queued") || status == QLatin1String("running")) return true;
    // Queued and running were answered above without touching the facts; from here the answer
    // depends on what was gathered from the records.
    const TaskFacts& facts = live_views().task_facts();
    // A run that is stopping still winds its clips down.
    if (status == QLatin1String("stopping")) return facts.unsettled;
    // With no run, a clip is made only where a service still executes it: clips left pending
    // (a run that ended waiting for a video key, a failed run) or stopped here are not.
    return facts.remote_executing || !facts.remote_running.empty();
}

// All three must hold. Because the mode comes from _generation_mode, a project whose stored mode
// is unknown passes the sample test too.
bool MainWindow::_at_video_gate() {
    return state_text("status_state") == QLatin1String("awaiting_video") && _generation_mode() == QLatin1String("sample") &&
           state_text("stage").contains(QStringLiteral("待确认"));
}

// A stored mode that GENERATION_MODES does not list, an empty one included, falls back to
// "sample", so callers never see an unknown mode.
QString MainWindow::_generation_mode() {
    const QString mode = state_text("generation_mode");
    const auto& modes = GENERATION_MODES();
    return std::find(modes.begin(), modes.end(), mode) != modes.end() ? mode : QStringLiteral("sample");
}

QString MainWindow::_generation_button_text() {
    return _generation_mode() == QLatin1String("sample") ? QStringLiteral("生成样片") : QStringLiteral("生成全部");
}

void MainWindow::_refresh_video_tasks_from_disk() {
    const std::string folder = state_folder();
    if (folder.empty() || !state.is_object()) return;
    // Read on the calling thread and without reconciling, so the file is taken as it parses. Clip
    // stops are settled only when this window has no job, since a run stops its clips itself.
    ClipListRead read = read_clip_list(folder, false, active_job_id.isEmpty());
    // A file that cannot be read gives null and leaves the window's records alone; a missing file
    // gives an empty list, which replaces them. The swap moves the old records into `read`, which
    // frees them on return.
    if (read.records.is_array()) std::swap(state["tasks"], read.records);
}

void MainWindow::_refresh_task_stats() {
    const Json& tasks = state_tasks();
    const TaskFacts& facts = live_views().task_facts();
    const int real = facts.real;
    const int failed = facts.failed;
    // first_failed is an index into the state's records. A negative one, or one past the end of
    // the list, gives no record, and the status row is then left as it is.
    const Json* first_failed = facts.first_failed >= 0 && facts.first_failed < static_cast<std::int64_t>(tasks.size())
                                   ? &tasks[static_cast<std::size_t>(facts.first_failed)]
                                   : nullptr;
    // The colour tells whether the list has records at all, not whether clips are real: three
    // records with none real show 0 in the "good" style.
    const bool any = tasks.is_array() && !tasks.empty();
    if (real_clips_label) {
        real_clips_label->setText(QString::number(real));
        restyle(real_clips_label, any ? "good" : "muted");
    }
    _show_failure_counts();
    // Acts only when the count changes, so repeated refreshes do not keep overwriting the run's
    // status row. Going from 0 to 2 shows the first failure's error; 2 again does nothing; back to
    // 0 only refreshes the review.
    if (failed != _last_failed_count) {
        _last_failed_count = failed;
        if (failed > 0 && run_status_label && first_failed != nullptr) {
            std::string error = field(*first_failed, "error");
            if (error.empty()) error = "视频片段失败";
            run_status_label->setText(QStringLiteral("失败 · ") + QString::fromStdString(text::cp_left(error, 60)));
            restyle(run_status_label, "bad");
        }
        _refresh_step_review_if_viewing(7);
    }
}

void MainWindow::_stop_one_clip(const Json& episode, const QString& clip_id, QPushButton* button, QTableWidget* table,
                                std::optional<int> row) {
    const std::string folder = state_folder();
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    const std::string id = clip_id.toStdString();
    std::string failure;
    // The stop request comes before the list is touched. If it fails, the function returns with no
    // edit queued and no row registered.
    if (!pipeline::request_clip_stop(folder, episode, id, &failure)) {
        // Nothing was stopped: the button stays as it was, and the user hears why.
        notice(this, QStringLiteral("片段未停止"),
               QStringLiteral("第") + QString::fromStdString(values::to_text(episode)) + QStringLiteral("集 ") + clip_id +
                   QStringLiteral(" 的停止没有写入：") + QString::fromStdString(failure) +
                   QStringLiteral("\n片段仍在继续，可稍后再点「停止」。"));
        return;
    }
    ClipEdit edit;
    // Has to be set: a ClipEdit is a remote status by default.
    edit.kind = ClipEdit::Kind::stop;
    edit.project = fs::path(folder);
    edit.episode = episode;
    edit.clip_id = id;
    // _stop_landed and _clip_edit_waiting find the row under this same key, the episode's to_text
    // form and the clip id. A second stop of the same clip replaces the row remembered for the
    // first.
    _stops_waiting[{values::to_text(episode), id}] = StopRow{button, table, row};
    if (button) {
        button->setText(QStringLiteral("停止中"));
        button->setEnabled(false);
    }
    // The run's poll tells the answer this stop may wait for.
    _clip_stop_at = monotonic_seconds();
    // Written by the clip-list writer thread; the row follows when it is.
    queue_clip_edit(edit, _clip_edit_relay());
}

void MainWindow::_stop_landed(const ClipEdit& edit, const ClipEditOutcome& outcome) {
    const std::string episode = values::to_text(edit.episode);
    StopRow shown;
    // Taken out of the map whatever the outcome, so a later stop of the clip registers afresh.
    // With no entry, `shown` stays empty and the button and cell steps below are skipped.
    if (auto it = _stops_waiting.find({episode, edit.clip_id}); it != _stops_waiting.end()) {
        shown = it->second;
        _stops_waiting.erase(it);
    }
    const QString clip_id = QString::fromStdString(edit.clip_id);
    QPushButton* button = shown.button.data();
    QTableWidgetItem* cell = (shown.table && shown.row) ? shown.table->item(*shown.row, 1) : nullptr;
    if (!outcome.refusal.empty()) {
        // The clip's record is unchanged: the row shows it as it was, and the user may ask again.
        if (button) {
            button->setText(QStringLiteral("停止"));
            button->setEnabled(true);
        }
        // state_tasks() holds the records of the project now shown, so the old status can be
        // looked up only while that is still the edit's project.
        if (cell && edit.project == fs::path(state_folder())) {
            for (const Json& record : state_tasks()) {
                if (record.is_object() && values::to_text(record.value("episode", Json())) == episode &&
                    values::to_text(record.value("clip_id", Json())) == edit.clip_id) {
                    cell->setText(clip_status_text(record));
                    break;
                }
            }
        }
        // A failure of the list the window's own read already told is not told again.
        if (!_first_telling_of(edit.project / pipeline::VIDEO_JOBS_FILE, outcome.refusal)) return;
        notice(this, QStringLiteral("片段未停止"),
               QStringLiteral("第") + QString::fromStdString(episode) + QStringLiteral("集 ") + clip_id +
                   QStringLiteral(" 的停止没有写入片段列表：") + QString::fromStdString(outcome.refusal) +
                   QStringLiteral("\n片段仍按原状态显示，可稍后再点「停止」。"));
        return;
    }
    const bool here = edit.project == fs::path(state_folder());
    // `records` serves only as a sign that the list was written: _clip_edit_landed has already
    // swapped its content into the state and given the replaced records away. That is why the clip
    // is looked up in state_tasks() and not in the outcome.
    if (outcome.records && here) {
        Json picked = Json::object();
        for (const Json& record : state_tasks()) {
            if (record.is_object() && values::to_text(record.value("episode", Json())) == episode &&
                values::to_text(record.value("clip_id", Json())) == edit.clip_id) {
                picked = record;
                break;
            }
        }
        if (button) {
            button->setText(QStringLiteral("已停止"));
            button->setEnabled(false);
        }
        if (cell) cell->setText(clip_status_text(picked));
    } else {
        // Reached when the edit changed nothing, as for a clip already settled, or when the window
        // shows another project: there is no new record to read, so the row keeps the stopping
        // text.
        if (button) {
            button->setText(QStringLiteral("停止中"));
            button->setEnabled(false);
        }
        if (cell) cell->setText(clip_local_status_text("stopping"));
    }
    // The message and the counters belong to the project on screen; a stop that lands for another
    // one must not touch them.
    if (!here) return;
    _flash_saved(centralWidget(), QStringLiteral("正在停止第") + QString::fromStdString(episode) +
                                      QStringLiteral("集 ") + clip_id);
    _refresh_task_stats();
}

}  // namespace vantoro::main_window
