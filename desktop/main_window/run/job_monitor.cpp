// Following a run: the active job poll of this window's own run, the disk follower of a
// run seen only through status.json, the status watch that finds a run started later by
// anyone, Stop with its forced release, and the settling of finished, stale, interrupted and
// lost runs. Everything runs on the GUI thread.
#include "app/clock.h"
#include "app/http/awaited_answers.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/run_lock.h"
#include "app/pipeline/step_progress.h"
#include "app/pipeline/stop_signals.h"
#include "app/storage.h"
#include "app/values.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/progress_bar.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/run/run_controls.h"
#include "desktop/main_window/frame/status_file.h"
#include "desktop/main_window/widgets/tables.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vantoro::main_window {

namespace fs = std::filesystem;
using status_file::is_live;
using status_file::is_terminal;
using status_file::text_of;

namespace {

const QString STOP_MESSAGE = QStringLiteral("正在安全停止并保存检查点");
const QString STOP_TOOLTIP = QStringLiteral("停止当前任务并保留检查点");
// What a stop waits for, in the words of the close that waits for the same answers.
const QString AWAITED_TIP = QStringLiteral(
    "这些请求已送达服务，回复说明买到的任务；收到回复后记录下来，任务随即停止（最多再等 30 秒）。\n"
    "停止等待：立即停止；未收到回复的请求保留提交记录（结果未确认），请到服务平台核对任务是否已创建。");

// One line on standard error per distinct failure of a tick.
void report_tick_failure(const char* where, const std::string& what) {
    static std::mutex guard;
    static std::set<std::string> seen;
    // The key is the place plus the message: the same error from two places gives two lines, and a
    // text with changing numbers gives a line for each variant. The set lives as long as the
    // process.
    const std::string line = std::string(where) + ": " + what;
    std::lock_guard<std::mutex> lock(guard);
    if (!seen.insert(line).second) return;
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Runs the body of a slot and turns an exception into a report, because an exception must not pass
// from a slot into Qt's event loop. What the body did before the throw stays done and the rest of
// it is skipped. A return inside the body leaves just the body.
template <typename Body>
void guarded(const char* where, Body&& body) {
    try {
        body();
    } catch (const std::exception& error) {
        report_tick_failure(where, error.what());
    } catch (...) {
        report_tick_failure(where, "unknown error");
    }
}

// Style sheet rules can select by object name, but Qt does not apply them again when the name
// changes. Unpolishing and polishing makes the label take the look of its new name.
void restyle(QLabel* label, const char* object_name) {
    if (label == nullptr) return;
    label->setObjectName(QString::fromLatin1(object_name));
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// An empty value, one that does not convert, and a NaN or infinity all give 0, so the casts to int
// in the polls receive a finite number.
double number_or_zero(const Json& value) {
    if (values::is_empty(value)) return 0.0;
    const auto number = values::to_float(value);
    return number && std::isfinite(*number) ? *number : 0.0;
}

// Counts characters rather than QChars, taking a surrogate pair whole so that a cut does not split
// it. With count 2, the text "a", an emoji, "b" gives "a" and the emoji, which is three QChars.
QString first_chars(const QString& text, int count) {
    QString out;
    int taken = 0;
    for (auto it = text.cbegin(); it != text.cend() && taken < count; ++taken) {
        out += *it;
        if (it->isHighSurrogate() && it + 1 != text.cend()) out += *(++it);
        ++it;
    }
    return out;
}

// A true result makes the callers leave status.json to the run that holds the lock. An empty
// folder and a failed check both give false.
bool run_locked(const std::string& folder) {
    if (folder.empty()) return false;
    try {
        return pipeline::is_run_locked(fs::path(folder));
    } catch (const std::exception&) {
        return false;
    }
}

// The short word of a run's end state in the status row and the live page.
QString ended_label(const QString& run_state) {
    if (run_state == QLatin1String("failed")) return QStringLiteral("失败");
    if (run_state == QLatin1String("cancelled")) return QStringLiteral("已停止");
    if (run_state == QLatin1String("completed")) return QStringLiteral("完成");
    if (run_state == QLatin1String("awaiting_video")) return QStringLiteral("待生成视频");
    if (run_state == QLatin1String("awaiting_approval")) return QStringLiteral("待确认");
    // A state without a word of its own is shown as it is.
    return run_state;
}

QString eyebrow(int step, const QString& name) {
    return QStringLiteral("第 ") + QString::number(step) + QStringLiteral(" 步  /  ") + name;
}

// A live record of a run of this process whose job has already ended: its last write is on
// the way, and the record is older than what the job registry knows.
bool ended_in_this_process(const Json& record) {
    // A record without an id, or with one the registry does not know, gives false: such a run
    // cannot be judged from this process and is followed through its file.
    const std::string id = text_of(record, "id").toStdString();
    if (id.empty()) return false;
    try {
        return pipeline::is_terminal_state(pipeline::REGISTRY.get(id).state);
    } catch (const pipeline::JobNotFound&) {
        return false;
    }
}

// Size and modification time of a file (-1 for what cannot be read), in the form of
// MainWindow::_video_wait_stamp_of.
std::array<std::int64_t, 3> file_stamp(const fs::path& file) {
    // Size and time are read separately, so one can stay -1 while the other is known. The third
    // slot is not filled here. _watch_project_status takes a negative size as a missing or
    // unreadable file.
    std::array<std::int64_t, 3> stamp{-1, -1, -1};
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec) stamp[0] = static_cast<std::int64_t>(size);
    const auto time = fs::last_write_time(file, ec);
    if (!ec) stamp[1] = time.time_since_epoch().count();
    return stamp;
}

// A whole-run stop whose flag could not be written: what still stops, and the file named.
void tell_unwritten_stop(MainWindow& window, const std::string& failure, bool own) {
    const QString written = QStringLiteral("停止标记没有写入：") + QString::fromStdString(failure) + QLatin1Char('\n');
    // An own run has already been cancelled through the registry, so it stops without the flag.
    if (own) {
        notice(&window, QStringLiteral("停止标记未写入"),
               written + QStringLiteral("本窗口的任务仍会停止；同一项目上其他窗口或程序的任务不会收到停止。"));
    } else {
        notice(&window, QStringLiteral("任务未停止"),
               written + QStringLiteral("其他窗口或程序在此项目上的任务仍在继续，可稍后再点「停止」。"));
    }
}

}  // namespace

// ---- shared pieces ---------------------------------------------------------------------

// The live page's box of the step, and its refresher; each compares a count or a
// signature and touches widgets only on change.
void MainWindow::_refresh_live_boxes(int step, bool outline_every_step) {
    live_views().set_visible_box(step);
    if (step == 4) _refresh_live_scripts();
    if (step == 5) _refresh_live_assets();
    if (step == 6 || step == 7) _refresh_live_files(step);
    // The job poll passes true and has the outline graph refreshed at whatever step the run is;
    // the disk follower passes false and refreshes it at step 3 only.
    if (outline_every_step || step == 3) _refresh_live_outline_graph();
}

// ---- Stop ------------------------------------------------------------------------------

bool MainWindow::_stop_deadline_expired() {
    // Zero stands for no deadline. Otherwise the value is a point on the clock of
    // monotonic_seconds(), the one stop_current_task used to set it, so the two must not be mixed
    // with wall-clock times.
    if (_stop_deadline == 0) return false;
    return monotonic_seconds() > _stop_deadline;
}

void MainWindow::_ensure_disk_polling() {
    // An active timer is left alone, because starting a running QTimer again begins its interval
    // anew and would put off the next tick.
    if (job_timer && !job_timer->isActive()) job_timer->start();
}

// The last resort when a stop is not confirmed before its deadline. It changes the window only:
// the job, its registry entry and status.json stay as they are, and the background work may still
// be finishing. The timer is stopped first, so that no later tick follows the run and overwrites
// what is shown here.
void MainWindow::_force_release_after_stop() {
    if (job_timer && job_timer->isActive()) job_timer->stop();
    _release_run_controls(_generation_button_text());
    if (state.is_object()) state["status_state"] = "cancelled";
    if (run_status_label) {
        run_status_label->setText(QStringLiteral("已停止 · 后台收尾未回报"));
        restyle(run_status_label, "muted");
    }
    _flash_saved(centralWidget(), QStringLiteral("已释放操作按钮；后台若仍在收尾，重新生成会复用检查点"));
    // False because the run was not seen to end; the job poll passes whether its job ended as
    // cancelled.
    _finish_pending_reset(false);
}

bool MainWindow::_tell_awaited_answers(bool run_stopping) {
    // A clip's stop waits at most the bound for its answer; a little more covers the tick.
    const bool clip_stop_waits =
        _clip_stop_at > 0 && monotonic_seconds() - _clip_stop_at <= http::AWAITED_ANSWER_BOUND.count() + 5;
    // The number is asked for only while something is stopping, so the ordinary requests of a
    // running job are not announced. With a bound of 30 seconds, a clip stopped at 100 keeps the
    // notice possible until 135.
    const int awaited = (run_stopping || clip_stop_waits) ? http::answers_awaited_after_stop() : 0;
    const bool telling = awaited > 0;
    if (stop_waiting_button) stop_waiting_button->setVisible(telling);
    if (!telling) {
        // Tooltips and context text are restored once, on the change from telling to not telling.
        // Later calls with nothing to tell leave them alone, so they do not overwrite texts set
        // elsewhere in the meantime.
        if (_telling_awaited_answers) {
            _telling_awaited_answers = false;
            if (stop_button) stop_button->setToolTip(STOP_TOOLTIP);
            if (run_status_label) run_status_label->setToolTip(QString());
            if (action_context_label) action_context_label->setText(_action_context_text());
        }
        return false;
    }
    _telling_awaited_answers = true;
    const QString words = QStringLiteral("正在等待 %1 个已发出的付费请求的回复…").arg(awaited);
    if (run_status_label) {
        run_status_label->setText(words);
        run_status_label->setToolTip(AWAITED_TIP);
        restyle(run_status_label, "muted");
    }
    if (wait_chip) {
        wait_chip->setVisible(true);
        if (wait_label) wait_label->setText(words);
        if (wait_seconds) wait_seconds->clear();
        // The job poll steps _activity_tick through 0 to 3, so the dot changes between full and
        // hollow on successive ticks, also when 3 wraps to 0.
        if (wait_dot) wait_dot->setText(_activity_tick % 2 == 0 ? QStringLiteral("●") : QStringLiteral("○"));
    }
    // While the whole run stops (its live page is gone), the line above its buttons says it and
    // its stop button stops the waiting.
    if (run_stopping) {
        if (action_context_label) action_context_label->setText(words);
        if (stop_button) {
            // The job poll disables this button for a stopping run just before it calls here. It
            // is enabled again because a click now has a second meaning: stop_current_task sees
            // _telling_awaited_answers and passes it on to stop_waiting.
            stop_button->setEnabled(true);
            stop_button->setToolTip(QStringLiteral("停止等待：") + words + QLatin1Char('\n') + AWAITED_TIP);
        }
    }
    return true;
}

void MainWindow::stop_waiting(bool) {
    guarded("stop waiting", [&] {
        http::stop_awaiting_after_stop();
        // The notice is taken down before the stop button is disabled and the status text set,
        // since this call can write to both widgets and would otherwise have the last word.
        _tell_awaited_answers(false);
        if (stop_button && state_text("status_state") == QLatin1String("stopping")) stop_button->setEnabled(false);
        if (run_status_label) run_status_label->setText(QStringLiteral("已停止等待回复"));
    });
}

void MainWindow::stop_current_task(bool) {
    // Stops what the window stands for, looked at in this order: a comparison job, the window's
    // own job, then a run known only from status.json. An own run is cancelled in the registry and
    // also flagged on disk; a run of another process is reached through the flag alone. Nothing is
    // waited for here: the ticks see the end or the expired deadline.
    guarded("stop", [&] {
        if (_comparison_job_id && !_comparison_job_id->isEmpty()) {
            pipeline::REGISTRY.cancel(_comparison_job_id->toStdString());
            // A comparison job is stopped through the registry alone. The return comes before the
            // stop flag and the status record, so a run of another process on the same project is
            // not stopped along with it.
            _stop_deadline = monotonic_seconds() + STOP_RELEASE_DEADLINE_SECONDS;
            return;
        }
        const std::string folder = state_folder();
        std::error_code ec;
        const bool folder_exists = !folder.empty() && fs::is_directory(fs::path(folder), ec);
        const QString disk_state = folder_exists ? text_of(status_file::read_record(folder), "state") : QString();
        const bool own = !active_job_id.isEmpty();
        // A live state on disk is enough to go on, which lets the button stop a run this window
        // did not start.
        bool active = own || is_live(disk_state);
        if (own) {
            const std::string id = active_job_id.toStdString();
            bool ended = false;
            try {
                ended = pipeline::is_terminal_state(pipeline::REGISTRY.get(id).state);
            } catch (const pipeline::JobNotFound&) {
            }
            // A run that already finished is left alone: the next tick settles it.
            if (ended) return;
            // A run that stops while answers are awaited: the button gives up the waiting.
            if (_telling_awaited_answers && pipeline::REGISTRY.get(id).state == "stopping") {
                // This second click neither cancels again nor moves the deadline, which keeps
                // counting from the first one.
                stop_waiting();
                return;
            }
            pipeline::REGISTRY.cancel(id);
        }
        // Neither an own job nor a live record: the click just puts back controls that still had
        // their running look.
        if (!active) {
            _release_run_controls(_generation_button_text());
            _flash_saved(centralWidget(), QStringLiteral("当前没有正在运行的任务，按钮已复位"));
            return;
        }
        if (folder_exists) {
            // The flag and the record are written only for a run that is still going; the flag
            // first: a run of another process, which only the flag reaches, is not shown as
            // stopping when it cannot be written.
            std::optional<std::string> unwritten;
            // flagged says that writing the flag was tried, unwritten holds the reason when it
            // failed. They are separate because the callback below can return before it gets to
            // the flag.
            bool flagged = false;
            const auto flag = [&] {
                flagged = true;
                std::string failure;
                if (!pipeline::request_stop(fs::path(folder), &failure)) unwritten = failure;
                return !unwritten;
            };
            status_file::rewrite(fs::path(folder), [&](Json& record) {
                if (is_terminal(text_of(record, "state"))) return false;
                if (!flag() && !own) return false;
                status_file::set_state(record, QStringLiteral("stopping"), STOP_MESSAGE);
                return true;
            });
            // The record may still show the end of an earlier run while this window's run is
            // already going. The callback then returns at the terminal check without a flag, and
            // the own run gets its flag here.
            if (!flagged && own) flag();
            if (unwritten) {
                tell_unwritten_stop(*this, *unwritten, own);
                // For a run of another process an unwritten flag means that nothing was stopped,
                // so the button text and the deadline stay untouched. An own run goes on, as its
                // cancel has been given.
                if (!own) return;
            }
        }
        if (run_button) run_button->setText(QStringLiteral("正在停止"));
        _stop_deadline = monotonic_seconds() + STOP_RELEASE_DEADLINE_SECONDS;
        // The timer has to run also for a run known from disk, because its ticks notice the end of
        // the run or release the controls once the deadline has passed.
        _ensure_disk_polling();
    });
}

// ---- terminal, interrupted and lost runs ------------------------------------------------

void MainWindow::_show_ended_run_status(const QString& run_state, const QString& stage, const QString& message) {
    if (!run_status_label) return;
    QString text = ended_label(run_state);
    QString tip;
    if (run_state == QLatin1String("failed")) {
        // The row shows the first 60 characters of the message; the tooltip keeps it whole.
        if (!message.isEmpty()) text = QStringLiteral("失败 · ") + first_chars(message, 60);
        tip = message;
    } else if (run_state == QLatin1String("awaiting_video") || run_state == QLatin1String("awaiting_approval")) {
        text = stage;
    }
    run_status_label->setText(text);
    run_status_label->setToolTip(tip);
    restyle(run_status_label, run_state == QLatin1String("failed") ? "bad" : "muted");
}

// States other than the two named here, an empty one included, get the normal generate text. The
// job poll uses this and passes an empty state for a job that did not fail.
QString MainWindow::_ended_run_button_text(const QString& run_state) {
    if (run_state == QLatin1String("failed")) return QStringLiteral("重试生成");
    if (run_state == QLatin1String("awaiting_approval")) return _approval_button_text();
    return _generation_button_text();
}

bool MainWindow::_last_run_failed() {
    // The id must be empty, so a failure left in the state is not reported while this window has a
    // job of its own.
    return active_job_id.isEmpty() && state_text("status_state") == QLatin1String("failed");
}

// Brings the window in line with a record whose run has ended. The state is filled first, so that
// the calls after it find the ended run there and not the live one. Then follow the failure
// counts, buttons, centre texts, status row, cost and live centre. It does not write status.json,
// so callers that need the end on disk write it before.
void MainWindow::_sync_terminal_status(const Json& data) {
    const QString run_state = text_of(data, "state");
    const QString stage = text_of(data, "stage");
    const QString message = text_of(data, "message");
    const int step = _stage_step(stage);
    if (state.is_object()) {
        state["status_state"] = run_state.toStdString();
        state["stage"] = stage.toStdString();
        state["step"] = step;
        state["runtime_step"] = _reported_step(data.is_object() ? data.value("step", Json()) : Json(), stage, step);
        state["message"] = message.toStdString();
        take_run_failures(state, data);
    }
    _show_failure_counts();
    const QString label = ended_label(run_state);
    const bool approval = run_state == QLatin1String("awaiting_approval");
    // Called before the button text is chosen, so that a change made by the promotion is in time
    // for it.
    if (approval) _auto_promote_to_full_after_sample();
    const QString button = _ended_run_button_text(run_state);
    _release_run_controls(button, approval ? _approval_button_tooltip() : _generation_tooltip());
    if (center_eyebrow) center_eyebrow->setText(eyebrow(step, stage.isEmpty() ? label : stage));
    if (center_title) {
        center_title->setText(run_state == QLatin1String("failed") ? QStringLiteral("生成暂停")
                                                                    : (stage.isEmpty() ? label : stage));
    }
    if (center_description) {
        QString text = message;
        if (text.isEmpty()) {
            // The label for cancelled already begins with the word for "already", so the prefix is
            // added for the other states only: 完成 becomes 已完成, while 已停止 stays as it is.
            const QString named = run_state == QLatin1String("cancelled") ? label : QStringLiteral("已") + label;
            text = QStringLiteral("任务") + named + QStringLiteral("，可点击「") + button + QStringLiteral("」继续");
        }
        center_description->setText(text);
    }
    _show_ended_run_status(run_state, stage, message);
    if (wait_chip) wait_chip->hide();
    _refresh_cost_label();
    _sync_live_center(run_state, step);
    // Repeated after _sync_live_center, so that the chip ends up hidden whatever that call did to
    // it.
    if (wait_chip) wait_chip->hide();
    _refresh_step_actions();
}

// Settles a run that left no end state. The record becomes cancelled with the given message unless
// it is already terminal; an end found on disk wins and is shown with its own message. Without a
// project folder the cancelled state exists in memory only.
void MainWindow::_converge_interrupted_status(const QString& message) {
    const std::string folder = state_folder();
    Json record = status_file::read_record(folder);
    if (!folder.empty()) {
        // A run that holds the project's run lock is alive: its record is left as it is, also
        // before the run has marked it live (it still shows the state of the run before).
        if (run_locked(folder)) return;
        auto written = status_file::rewrite(
            fs::path(folder),
            [&](Json& fresh) {
                // Judged on the record as rewrite hands it over, not on the copy read above, since
                // the run may have written its end between the two.
                if (is_terminal(text_of(fresh, "state"))) return false;
                status_file::set_state(fresh, QStringLiteral("cancelled"), message);
                return true;
            },
            {.create_missing = true, .replace_unreadable = true});
        if (written) {
            record = *written;
        } else {
            // Nothing was written. If the file now holds an end, that end is shown. If it does
            // not, cancelled is set on the copy in memory, so that _sync_terminal_status still
            // gets a terminal record and the controls are released.
            record = status_file::read_record(folder);
            if (!is_terminal(text_of(record, "state"))) status_file::set_state(record, QStringLiteral("cancelled"), message);
        }
    } else {
        status_file::set_state(record, QStringLiteral("cancelled"), message);
    }
    if (state.is_object()) state["status_state"] = text_of(record, "state").toStdString();
    _sync_terminal_status(record);
}

void MainWindow::_recover_lost_job(const QString& reason) {
    // The ids are cleared first, so the window no longer takes the lost job for its own. After
    // that the disk decides: a terminal record is shown as a normal end, and otherwise just the
    // window's state turns to cancelled while status.json stays as it is.
    active_job_id.clear();
    _comparison_job_id.reset();
    const Json record = status_file::read_record(state_folder());
    if (is_terminal(text_of(record, "state"))) {
        _sync_terminal_status(record);
        return;
    }
    if (job_timer && job_timer->isActive()) job_timer->stop();
    if (state.is_object()) state["status_state"] = "cancelled";
    _release_run_controls(_generation_button_text());
    _flash_saved(centralWidget(), reason + QStringLiteral("，已释放操作按钮；检查点保留，可重新生成"));
}

// ---- the active job poll -----------------------------------------------------------------

void MainWindow::_poll_active_job() {
    // One tick for the window's own job. It takes a snapshot from the registry, settles a thread
    // that died, handles a comparison job apart, copies the snapshot into the state and the
    // widgets, settles a stop with the help of status.json, and at the end releases the controls
    // or opens a fresh window. An early return leaves the rest to a later tick.
    guarded("job poll", [&] {
        if (active_job_id.isEmpty()) return;
        const std::string id = active_job_id.toStdString();
        pipeline::JobStatus job;
        try {
            job = pipeline::REGISTRY.get(id);
        } catch (const pipeline::JobNotFound&) {
            _recover_lost_job(QStringLiteral("任务对象已失效"));
            return;
        }
        // A job thread that ended without a terminal state.
        if (pipeline::job_thread_state(id) == false && !pipeline::is_terminal_state(job.state)) {
            // Read a second time because the thread may have set its end state after the first
            // read and before the thread check. Without this a completed job could be overwritten
            // with cancelled.
            job = pipeline::REGISTRY.get(id);
            if (!pipeline::is_terminal_state(job.state)) {
                const QString text = QStringLiteral("任务已中断（后台线程已退出），检查点已保留，可重新生成");
                pipeline::REGISTRY.update(job.id, {{"state", "cancelled"}, {"message", text.toStdString()}});
                const std::string folder = job.project_dir.empty() ? state_folder() : job.project_dir;
                // The job's own folder comes first, as the window's may be another one. A held run
                // lock means that a run is using the project, and its record must not be marked
                // cancelled for this dead job.
                if (!folder.empty() && !run_locked(folder)) {
                    status_file::rewrite(
                        fs::path(folder),
                        [&](Json& record) {
                            if (is_terminal(text_of(record, "state"))) return false;
                            status_file::set_state(record, QStringLiteral("cancelled"), text);
                            return true;
                        },
                        {.create_missing = false, .replace_unreadable = false});
                }
                job = pipeline::REGISTRY.get(id);
            }
        }
        const QString job_state = QString::fromStdString(job.state);
        // A comparison job has an ending of its own: no stage or progress goes into the state, and
        // no fresh window is opened. While it runs, the tick ends at the return below.
        if (_comparison_job_id && *_comparison_job_id == active_job_id) {
            if (job_state == QLatin1String("completed") || job_state == QLatin1String("failed") ||
                job_state == QLatin1String("cancelled")) {
                if (job_timer) job_timer->stop();
                const bool failed = job_state == QLatin1String("failed");
                _release_run_controls(_ended_run_button_text(failed ? job_state : QString()));
                _refresh_cost_label();
                if (run_status_label) {
                    const QString message = QString::fromStdString(job.message);
                    if (failed) {
                        run_status_label->setText(message.isEmpty() ? QStringLiteral("生成暂停") : first_chars(message, 80));
                        run_status_label->setToolTip(message);
                    } else {
                        run_status_label->setText(job_state == QLatin1String("cancelled") ? QStringLiteral("已停止")
                                                                                        : QStringLiteral("剧情对比已就绪"));
                    }
                    restyle(run_status_label, failed ? "bad" : "muted");
                }
                // The comparison is shown on the page of step 2, which is rebuilt only when it is
                // in front.
                if (viewing_step == 2) _rebuild_review_center(2);
                _finish_pending_reset(job_state == QLatin1String("cancelled"));
            }
            return;
        }
        // Done before state_folder() is read, so that the rest of the tick works on the folder the
        // job reports.
        _adopt_project_folder(QString::fromStdString(job.project_dir));

        const QString stage = QString::fromStdString(job.stage);
        const QString message = QString::fromStdString(job.message);
        const double progress = number_or_zero(job.progress);
        if (state.is_object()) {
            // An empty job state counts as running. An empty stage or message keeps the last one
            // known instead of blanking it.
            state["status_state"] = job.state.empty() ? std::string("running") : job.state;
            if (!stage.isEmpty()) state["stage"] = job.stage;
            if (!message.isEmpty()) state["message"] = job.message;
            state["progress"] = static_cast<int>(progress);
            take_run_failures(state, job.to_json());
        }
        _show_failure_counts();
        const std::string folder = state_folder();
        const double now = monotonic_seconds();
        if (now - _last_task_refresh_at >= 1.0 && !folder.empty()) {
            // The clip records are re-read at most once a second, and only when the list
            // changed size or modification time; the read runs on a worker, which hands the
            // records and the counters to a later turn.
            _last_task_refresh_at = now;
            clip_reads().poll(false);
        }
        // Idle time is counted from the last change of stage or progress; a new message alone does
        // not reset it. If the pair last changed at 100 and now is 107.4, waiting_seconds is 7,
        // and a running job counts as waiting from 5 on.
        const std::pair<std::optional<QString>, std::optional<double>> marker{stage, progress};
        if (marker != _last_work) {
            _last_work = marker;
            _last_work_at = now;
        }
        const int waiting_seconds = static_cast<int>(now - _last_work_at);
        const bool waiting = job_state == QLatin1String("running") && waiting_seconds >= 5;
        const bool active = job_state == QLatin1String("queued") || job_state == QLatin1String("running");
        // A range of 0 to 0 turns a Qt progress bar into a busy indicator; with 0 to 100 it shows
        // the percentage again.
        if (run_progress) run_progress->setRange(0, waiting ? 0 : 100);
        if (auto* bar = qobject_cast<TaskProgressBar*>(center_progress.data())) bar->setRange(0, waiting ? 0 : 100);

        _activity_tick = (_activity_tick + 1) % 4;
        if (_activity_tick == 0) _refresh_overview_video_progress(stage, message);

        Json raw = job.step_progress;
        // A missing or zero step progress is worked out from the stage and the overall progress.
        // If that throws, the bar shows 0 and the tick goes on.
        if (number_or_zero(raw) == 0) {
            try {
                raw = pipeline::step_progress_for(stage.toStdString(), progress).within;
            } catch (const std::exception&) {
                raw = 0;
            }
        }
        const int shown = _shown_percent(raw);
        if (active) {
            _set_primary_progress(stage, shown);
        } else if (run_button) {
            run_button->setText(_generation_button_text());
        }
        if (run_progress) {
            run_progress->setValue(shown);
            run_progress->setVisible(active);
        }
        if (auto* bar = qobject_cast<TaskProgressBar*>(center_progress.data())) bar->setValue(shown);

        if (run_status_label) {
            run_status_label->setToolTip(job_state == QLatin1String("failed") ? message : QString());
            if (job_state == QLatin1String("failed")) {
                run_status_label->setText(QStringLiteral("失败 · ") +
                                          first_chars(message.isEmpty() ? QStringLiteral("视频生成失败") : message, 60));
                restyle(run_status_label, "bad");
            } else if (job_state == QLatin1String("cancelled")) {
                run_status_label->setText(QStringLiteral("已停止"));
                restyle(run_status_label, "muted");
            } else {
                // The head is the stage, else the message, else the bare state. The tail shows the
                // seconds once the job counts as waiting; before that it is a small animation of
                // zero to three middle dots, as many as _activity_tick says.
                const QString head = !stage.isEmpty() ? stage : (!message.isEmpty() ? message : job_state);
                const QString tail = waiting ? QStringLiteral(" · 处理中 ") + QString::number(waiting_seconds) + QStringLiteral(" 秒")
                                             : QString(_activity_tick, QChar(0x00B7));
                run_status_label->setText(head + tail);
                restyle(run_status_label, "muted");
            }
        }

        _refresh_cost_label();

        std::error_code ec;
        const bool adapted = !folder.empty() && fs::exists(fs::path(folder) / "00_adapted_novel.json", ec);
        // Starts from the step shown so far. The result goes into state["step"] further down and
        // so becomes the starting point of the next tick.
        const int step = _poll_step_for(state_step(), job_state, stage, progress, adapted, false);
        if (state.is_object()) state["runtime_step"] = _reported_step(Json(job.step), stage, step);
        _sync_live_center(job_state, step);
        _update_step_visual(viewing_step.value_or(step), step);
        if (state.is_object()) state["step"] = step;
        _refresh_step_actions();
        _refresh_live_boxes(step, true);
        _refresh_step_review_if_viewing(_shown_review_step().value_or(step));

        // The centre widgets are written after _sync_live_center, so that the ones present after
        // that call show this tick's texts.
        if (center_run_button) _set_primary_progress(stage, shown);
        if (center_eyebrow) {
            center_eyebrow->setText(eyebrow(step, stage.isEmpty() ? QStringLiteral("启动中") : stage));
            if (center_title) center_title->setText(stage.isEmpty() ? QStringLiteral("正在生成") : stage);
            if (center_description) {
                center_description->setText(message.isEmpty() ? QStringLiteral("正在自动推进，无需操作") : message);
            }
        }
        _update_wait_chip(job.to_json(), waiting, waiting_seconds);
        // A clip stopped while the run goes on, which waits for its answer.
        if (job_state == QLatin1String("running")) _tell_awaited_answers(false);

        if (job_state == QLatin1String("stopping")) {
            // While the job is stopping, status.json can settle it. A terminal record there is
            // taken over as the job's state. A stopping record that has gone stale counts as
            // cancelled, provided that no run holds the lock.
            const Json disk = status_file::read_record(folder);
            const QString disk_state = text_of(disk, "state");
            if (is_terminal(disk_state) || (_is_stale_stopping(disk) && !run_locked(folder))) {
                const QString final_state = is_terminal(disk_state) ? disk_state : QStringLiteral("cancelled");
                QString final_message = text_of(disk, "message");
                if (final_message.isEmpty()) final_message = message;
                if (final_message.isEmpty()) final_message = QStringLiteral("任务已停止，检查点已保留，可继续生成");
                pipeline::REGISTRY.update(job.id, {{"state", final_state.toStdString()},
                                                   {"message", final_message.toStdString()}});
                const std::string settled_dir = job.project_dir.empty() ? folder : job.project_dir;
                status_file::rewrite(fs::path(folder), [&](Json& record) {
                    const QString fresh = text_of(record, "state");
                    // A record that changed since it was judged is decided again next tick.
                    if (fresh != disk_state) return false;
                    // A record that is already terminal keeps its state and message and just gets
                    // its project_dir.
                    if (!is_terminal(fresh)) status_file::set_state(record, final_state, final_message);
                    record["project_dir"] = settled_dir;
                    return true;
                });
                // Fetched again so that the code below acts on the settled state in this same
                // tick; otherwise the old snapshot would still say stopping.
                job = pipeline::REGISTRY.get(job.id);
            }
        }
        const QString now_state = QString::fromStdString(job.state);
        if (now_state == QLatin1String("stopping")) {
            // Neither the job nor the disk has settled the stop in time. The check comes after the
            // settling above, so a real end wins over the forced release.
            if (_stop_deadline_expired()) {
                _force_release_after_stop();
                return;
            }
            if (run_button) run_button->setText(QStringLiteral("正在停止"));
            if (stop_button) stop_button->setEnabled(false);
            _tell_awaited_answers(true);
            return;
        }
        if (!is_terminal(now_state)) return;
        _tell_awaited_answers(false);
        // With _job_finished set the end has been dealt with, and the steps below, above all
        // opening another window, must not run twice.
        if (_job_finished) return;

        if (job_timer) job_timer->stop();
        // The clip list as the run left it (it may have archived it in its last second): the
        // counters and the status row follow once the worker has read it.
        _last_task_refresh_at = monotonic_seconds();
        clip_reads().poll(false);
        const bool failed = now_state == QLatin1String("failed");
        _release_run_controls(_ended_run_button_text(failed ? now_state : QString()));
        _refresh_cost_label();
        _finish_pending_reset(now_state == QLatin1String("cancelled"));
        const QString final_message = QString::fromStdString(job.message);
        if (state.is_object()) {
            take_run_failures(state, job.to_json());
            _show_failure_counts();
        }
        if (failed) {
            if (center_run_button && center_title) center_title->setText(QStringLiteral("生成暂停"));
            if (center_run_button && center_description) {
                center_description->setText(final_message.isEmpty() ? QStringLiteral("已保留完成结果，可从失败阶段继续")
                                                                    : final_message);
            }
            // Comes after _release_run_controls, which also takes a button text, so that the retry
            // text and the failure message as tooltip are what remains.
            if (run_button) {
                run_button->setText(_ended_run_button_text(now_state));
                run_button->setToolTip(final_message.isEmpty() ? QStringLiteral("已保存检查点，可直接重试") : final_message);
            }
            return;
        }
        // A cancelled run keeps this window, with its controls released above.
        if (now_state == QLatin1String("cancelled")) return;
        // A finished run or a pilot that waits: a fresh window on the same folder.
        const QString own_folder = QString::fromStdString(folder);
        // Shown before this window closes: by default Qt quits the application when its last
        // window is closed.
        auto* replacement = new MainWindow(own_folder);
        _replacement = replacement;
        replacement->show();
        close();
    });
}

// ---- the disk follower -------------------------------------------------------------------

void MainWindow::_poll_disk_status() {
    // One look at status.json for a window without a job of its own. It checks that the folder
    // exists, reads the record, gives up one that has gone stale, and then shows either the end or
    // the progress. _watch_project_status calls it too, so it must also work while the timer is
    // idle.
    guarded("status follower", [&] {
        if (!active_job_id.isEmpty()) return;
        const std::string folder = state_folder();
        if (folder.empty()) return;
        std::error_code gone_ec;
        // Only a definite not_found counts as gone. A lookup that fails for another reason gives a
        // different type, and the tick goes on instead of declaring the project lost.
        if (fs::status(fs::path(folder), gone_ec).type() == fs::file_type::not_found) {
            _show_project_gone();
            return;
        }
        const double now = monotonic_seconds();
        const bool clip_check_due = now - _last_task_refresh_at >= 1.0;
        if (clip_check_due) {
            // Reconciled on a worker when the list changed; a non-empty result becomes the
            // state's records on a later turn.
            _last_task_refresh_at = now;
            clip_reads().poll(true);
        }
        const fs::path status_path = fs::path(folder) / "status.json";
        std::error_code ec;
        if (!fs::is_regular_file(status_path, ec)) return;
        // Read without the storage lock: a clip list reconciliation on a worker may hold it.
        Json record = project_files::read_unlocked(status_path, Json());
        if (!record.is_object()) return;
        const QString reported_dir = text_of(record, "project_dir");
        // A record that names a different folder, as after copying a project directory, does not
        // describe this project and is ignored.
        if (!reported_dir.isEmpty() && !same_path(reported_dir, QString::fromStdString(folder))) return;
        QString record_state = text_of(record, "state");
        // Showing this record would put the window back into its running look for a job that is
        // over, so the tick waits until the file has caught up.
        if (is_live(record_state) && ended_in_this_process(record)) return;
        if (state.is_object()) state["status_state"] = record_state.toStdString();

        // Turns a live record that was judged dead into cancelled, in the file and in record,
        // record_state and the window's state. It changes nothing when a run holds the lock or the
        // file has moved on since it was judged. If the file is unchanged but could not be
        // rewritten, the cancelled state is kept in memory, so the window still settles.
        const auto convert = [&](const QString& message) {
            if (run_locked(folder)) return false;
            const Json judged = record;
            auto written = status_file::rewrite(fs::path(folder), [&](Json& fresh) {
                // A record that changed since it was judged is left for the next tick.
                if (text_of(fresh, "state") != text_of(judged, "state") ||
                    text_of(fresh, "updated_at") != text_of(judged, "updated_at")) {
                    return false;
                }
                status_file::set_state(fresh, QStringLiteral("cancelled"), message);
                return true;
            });
            if (!written) {
                Json copy = record;
                status_file::set_state(copy, QStringLiteral("cancelled"), message);
                // Re-read: when the file moved on, show what it says now next tick.
                const Json again = project_files::read_unlocked(status_path, Json());
                if (again.is_object() && again != judged) return false;
                record = copy;
            } else {
                record = *written;
            }
            record_state = QStringLiteral("cancelled");
            if (state.is_object()) state["status_state"] = "cancelled";
            return true;
        };
        const double age = _status_updated_age(record);
        // A live record is given up for one of three reasons: a stop gone stale, a queued or
        // running record without an update for longer than STALE_RUNNING_SECONDS, or a stop past
        // this window's deadline. After a successful convert, record_state is cancelled, so the
        // terminal branch below runs in the same tick.
        if (_is_stale_stopping(record)) {
            convert(QStringLiteral("任务已停止（安全停止超时，检查点已保留），可继续生成"));
        } else if ((record_state == QLatin1String("queued") || record_state == QLatin1String("running")) &&
                   age > STALE_RUNNING_SECONDS) {
            convert(QStringLiteral("任务已中断（长时间无进展，进程可能已退出），检查点已保留，可重新生成"));
        } else if (record_state == QLatin1String("stopping") && _stop_deadline_expired()) {
            _force_release_after_stop();
            return;
        }

        if (is_terminal(record_state)) {
            _sync_terminal_status(record);
            // Steps whose files the run made can be opened.
            _update_step_visual(viewing_step.value_or(state_step()), state_runtime_step());
            _refresh_live_assets();
            // The result page in front follows what the ended run left (films archived by it).
            if (const auto shown = _shown_review_step()) _refresh_step_review_if_viewing(*shown);
            // Nothing is left to follow: the clip list as the run left it, and the ticks end; the
            // status watch sees the next run.
            if (job_timer && job_timer->isActive()) {
                // If the check was due, the list was already asked for at the start of this tick.
                // Otherwise it has to be asked for now, because no further tick will do it.
                if (!clip_check_due) {
                    _last_task_refresh_at = now;
                    clip_reads().poll(true);
                }
                job_timer->stop();
            }
            return;
        }
        // A state that is neither terminal nor live, such as an empty one, changes nothing more in
        // the window.
        if (!is_live(record_state)) return;

        const QString stage = text_of(record, "stage");
        const double progress = number_or_zero(record.value("progress", Json()));
        Json raw = record.value("step_progress", Json());
        // Only a missing value is worked out from stage and progress; a reported 0 stays 0 here.
        if (raw.is_null()) {
            try {
                raw = pipeline::step_progress_for(stage.toStdString(), progress).within;
            } catch (const std::exception&) {
                raw = 0;
            }
        }
        const int display = _shown_percent(raw);
        const int step = _stage_step(stage);
        if (state.is_object()) {
            state["runtime_step"] = _reported_step(record.value("step", Json()), stage, step);
            state["stage"] = stage.toStdString();
            state["message"] = text_of(record, "message").toStdString();
            state["progress"] = static_cast<int>(progress);
            take_run_failures(state, record);
        }
        _show_failure_counts();
        _sync_live_center(record_state, step);
        _update_step_visual(viewing_step.value_or(step), step);
        if (state.is_object() && state_step() != step) state["step"] = step;
        // A run that went live after the window opened, or after the run it followed ended, holds
        // the controls as a run live at open does.
        if (record_state != QLatin1String("stopping") && !_running_percent) _set_running_controls(progress);
        if (!_project_switch_locked) _set_project_switch_locked(true);
        _refresh_step_actions();

        if (run_progress) run_progress->setValue(display);
        if (auto* bar = qobject_cast<TaskProgressBar*>(center_progress.data())) bar->setValue(display);
        if (run_button || center_run_button) _set_primary_progress(stage, display);
        if (center_eyebrow) center_eyebrow->setText(eyebrow(step, stage));
        if (run_status_label) run_status_label->setText(stage.isEmpty() ? record_state : stage);
        if (center_title) center_title->setText(stage.isEmpty() ? QStringLiteral("正在生成") : stage);
        QString note;
        const QString stamp = text_of(record, "updated_at");
        // A hint for the reader, which does not end the run. A stamp 725 seconds old gives 725 /
        // 60 = 12.08, shown as 12 minutes. A stamp whose age cannot be told adds no note.
        if (auto stamp_age = status_file::age_of_stamp(stamp.toStdString()); stamp_age && *stamp_age > 300) {
            note = QStringLiteral("（已 ") + QString::number(static_cast<long long>(*stamp_age / 60)) +
                   QStringLiteral(" 分钟无进展，任务可能已中断，请重新生成）");
        }
        if (center_description) {
            const QString message = text_of(record, "message");
            center_description->setText((message.isEmpty() ? QStringLiteral("正在自动推进，无需操作") : message) + note);
        }
        _refresh_cost_label();
        _refresh_live_boxes(step, false);
        _refresh_step_review_if_viewing(_shown_review_step().value_or(step));
        // The stop button is of use also for a run known only from disk, since stop_current_task
        // reaches it through the flag. A run that is already stopping leaves the button as it is.
        if (stop_button && record_state != QLatin1String("stopping")) stop_button->setEnabled(true);
        sync_run_buttons(*this);
    });
}

void MainWindow::_watch_project_status() {
    // Looks for a run nobody in this window follows yet. The file's size and time are compared
    // first, and the record is read only when they changed, the file exists, and neither an own
    // job nor an active timer is already following.
    guarded("status watch", [&] {
        const std::string folder = state_folder();
        if (folder.empty()) return;
        const fs::path status_path = fs::path(folder) / "status.json";
        const auto stamp = file_stamp(status_path);
        // Another project folder counts as a change, even with an equal stamp. So does a young
        // stamp, because two writes close together can leave the same size and time.
        const bool changed = !_watched_status || _watched_status->first != folder || _watched_status->second != stamp ||
                             _stamp_young(stamp);
        // Stored before the returns below, so changes made while a run is being followed count as
        // seen afterwards.
        _watched_status.emplace(folder, stamp);
        // A run the window follows is shown by its own poll or by the disk follower.
        if (!changed || stamp[0] < 0 || !active_job_id.isEmpty() || (job_timer && job_timer->isActive())) return;
        // Read without the storage lock, as the follower reads it.
        const Json record = project_files::read_unlocked(status_path, Json());
        if (!record.is_object()) return;
        const QString reported_dir = text_of(record, "project_dir");
        if (!reported_dir.isEmpty() && !same_path(reported_dir, QString::fromStdString(folder))) return;
        const QString record_state = text_of(record, "state");
        if (is_live(record_state)) {
            // A run went live: followed from here on as a run live at open.
            _poll_disk_status();
            // The follower may have settled the record as stale or passed over it, and the window
            // may have closed meanwhile. The timer is started only if the state it left is still
            // live.
            if (!closed() && is_live(state_text("status_state"))) _ensure_disk_polling();
            return;
        }
        if (!is_terminal(record_state)) return;
        if (record_state != state_text("status_state") || text_of(record, "message") != state_text("message")) {
            // A run ended that the window did not see live.
            _poll_disk_status();
            return;
        }
        // The end shown is the one on disk: what a short run may have changed beside it.
        _refresh_cost_label();
        clip_reads().poll(true);
        _update_step_visual(viewing_step.value_or(state_step()), state_runtime_step());
    });
}

void MainWindow::_show_project_gone() {
    // Without stopping the timer, each tick would find the folder missing and show the notice
    // again.
    if (job_timer && job_timer->isActive()) job_timer->stop();
    const QString folder = QString::fromStdString(state_folder());
    const QString title = QStringLiteral("工程目录不存在");
    const QString text = QStringLiteral("找不到项目目录：\n") + folder;
    _release_run_controls(_generation_button_text());
    if (wait_chip) wait_chip->hide();
    if (center_title) center_title->setText(title);
    if (center_description) center_description->setText(text);
    if (run_status_label) {
        run_status_label->setText(title);
        run_status_label->setToolTip(text);
        restyle(run_status_label, "bad");
    }
    _flash_saved(centralWidget(), text);
}

// ---- the live project lookup ---------------------------------------------------------------

std::optional<std::pair<QString, Json>> MainWindow::_find_live_project_status() {
    // Goes through the directories under projects and returns the folder and record of the live
    // run that was updated last, or nothing when none is live. Entries without a readable record
    // object are passed over.
    const fs::path projects = storage::root() / "projects";
    std::error_code ec;
    if (!fs::is_directory(projects, ec)) return std::nullopt;
    std::optional<std::pair<std::string, double>> best_key;
    std::optional<std::pair<QString, Json>> best;
    // An error while stepping on ends the loop instead of throwing, and the best entry found so
    // far is returned.
    for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        const fs::path file = entry / "status.json";
        std::error_code entry_ec;
        if (!fs::is_regular_file(file, entry_ec)) continue;
        const Json record = project_files::read(file, Json());
        if (!record.is_object()) continue;
        const QString record_state = text_of(record, "state");
        if (!is_live(record_state)) continue;
        // A stop that has been pending too long is not offered as a live run.
        if (record_state == QLatin1String("stopping") && _status_updated_age(record) > STOPPING_STALE_SECONDS) continue;
        const QString reported = text_of(record, "project_dir");
        fs::path target = entry;
        // The record may name a project folder other than the entry it was found in. That folder
        // is used only if it exists, and it must hold a status.json of its own to be returned.
        if (!reported.isEmpty() && fs::is_directory(fs::path(reported.toStdString()), entry_ec)) {
            target = fs::path(reported.toStdString());
        }
        if (!fs::is_regular_file(target / "status.json", entry_ec)) continue;
        const auto time = fs::last_write_time(file, entry_ec);
        if (entry_ec) continue;  // the file went away after it was read
        const double modified = std::chrono::duration<double>(time.time_since_epoch()).count();
        // Pairs compare by updated_at first and by the file's modification time when the stamps
        // are equal. The stamps are compared as text, so they have to share a format in which text
        // order is time order.
        std::pair<std::string, double> key{text_of(record, "updated_at").toStdString(), modified};
        if (!best_key || key > *best_key) {
            best_key = key;
            best = std::make_pair(QString::fromStdString(target.string()), record);
        }
    }
    return best;
}

int MainWindow::_shown_percent(const Json& percent) const {
    return shown_percent(percent, state_text("status_state"));
}

// The polls hand over a percentage that has already been through _shown_percent, and it goes
// through once more here. A change to shown_percent therefore has to give the same number when
// applied to its own result.
void MainWindow::_set_primary_progress(const QString& stage, const Json& percent) {
    const QString name = stage.isEmpty() ? QStringLiteral("生成中") : stage;
    const QString tail = QStringLiteral(" · ") + QString::number(_shown_percent(percent)) + QStringLiteral("%");
    if (run_button) show_progress_text(run_button, name, tail);
    if (auto* button = qobject_cast<QAbstractButton*>(center_run_button.data())) show_progress_text(button, name, tail);
}

// The chip belongs to a running job; queued and stopping hide it. In the job poll
// _tell_awaited_answers comes after this call and can show the chip again for a stopping run that
// awaits answers, so the order of the two matters.
void MainWindow::_update_wait_chip(const Json& job, bool waiting, int waiting_seconds) {
    if (!wait_chip) return;
    const bool running = job.is_object() && values::text_or_empty(job.value("state", Json())) == "running";
    wait_chip->setVisible(running);
    if (!running) return;
    const WaitChipTexts texts = wait_chip_texts(job, waiting, waiting_seconds, live_views().task_facts());
    if (wait_label) wait_label->setText(texts.label);
    if (wait_seconds) wait_seconds->setText(texts.seconds);
    if (wait_dot) wait_dot->setText(_activity_tick % 2 == 0 ? QStringLiteral("●") : QStringLiteral("○"));
}

}  // namespace vantoro::main_window
