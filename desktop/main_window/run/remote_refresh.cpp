/*
 * Asks AutoDL for the state of submitted clip tasks and carries the answers back into the clip
 * list and the window. A manual refresh queries one clip and downloads it once finished, while the
 * timed refresh only queries a batch of clips. Both run on worker threads and report through
 * ClipReportRelay, which emits the window's signal on the GUI thread. _apply_clip_status_refresh
 * turns a result into a queued ClipEdit, and _remote_status_landed then updates buttons, overview
 * and messages. AutoRefreshKeys marks the clips whose result came from the timed refresh, so that
 * those stay quiet.
 */
#include "desktop/main_window/run/remote_refresh.h"
#include "desktop/program_end.h"
#include "app/redaction.h"

#include "app/autodl_api/settings.h"
#include "app/autodl_api/window.h"
#include "app/media/task_record.h"
#include "app/pipeline/reconcile_video_jobs.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"
#include "desktop/credential_store.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/video_catalog.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStackedWidget>
#include <QScrollArea>

#include <algorithm>
#include <thread>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

const char* const CLIPS_FOLDER = "06_video_clips";
const char* const JOBS_FILE = "06_video_jobs.json";

// A record that isn't an object and a missing key both read as an empty string, so callers need
// only one emptiness test.
std::string field_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

QString qtext(const Json& record, const char* key) { return QString::fromStdString(field_text(record, key)); }

// The id becomes part of file names, so clip_sidecars and clip_download_target build a name only
// after this check. "E3_C12" passes; "E3_C12/x" and "C12" don't.
bool is_clip_id(const std::string& clip_id) {
    static const text::Regex pattern(R"(^E\d+_C\d+$)");
    return pattern.search(clip_id).has_value();
}

// Pads to three digits for file names: 7 gives "007" and 1234 stays "1234". A negative number is
// left unpadded, since zeros would land in front of its minus sign.
std::string episode_digits(std::int64_t episode) {
    std::string digits = std::to_string(episode);
    if (digits.size() < 3 && episode >= 0) digits.insert(0, 3 - digits.size(), '0');
    return digits;
}

// Uses the error_code form, so a path that can't be examined counts as no file and doesn't throw.
bool regular_file(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// The window's signal carries a QJsonObject, so results cross the thread boundary in Qt's type and
// from_qjson turns them back. A value that isn't an object arrives as an empty one.
QJsonObject to_qjson(const Json& value) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(value.dump())).object();
}

Json from_qjson(const QJsonObject& value) {
    try {
        return Json::parse(QJsonDocument(value).toJson(QJsonDocument::Compact).toStdString());
    } catch (...) {
        return Json::object();
    }
}

// Fills in only what a status query or download is given from the saved settings; all other
// members keep their defaults.
models::VideoConfig video_config(const AutoDLStatusConfig& cfg) {
    models::VideoConfig config;
    config.provider = "autodl_api";
    config.api_key = cfg.api_key;
    config.base_url = cfg.base_url;
    return config;
}

// A status request that failed outside the client's own error family reads as a failed query.
std::string query_failure(const std::exception& error) {
    if (dynamic_cast<const autodl_api::AutoDLAPIError*>(&error) != nullptr) return error.what();
    return "查询 AutoDL 任务失败：" + text::cp_left(error.what(), 300);
}

// The first object of `records` whose episode and clip id read as the given texts.
Json* matching_record(Json& records, const QString& episode, const QString& clip_id) {
    // The returned pointer leads into `records`, so it is valid only while that Json lives and
    // isn't restructured. Episodes are compared as text, which means "3" and "003" don't match.
    if (!records.is_array()) return nullptr;
    for (Json& record : records) {
        if (!record.is_object()) continue;
        if (qtext(record, "episode") == episode && qtext(record, "clip_id") == clip_id) return &record;
    }
    return nullptr;
}

}  // namespace

// The key is masked as "***" so the text can be logged, while an unset key stays visibly empty.
std::string AutoDLStatusConfig::to_string() const {
    return "AutoDLStatusConfig(base_url=" + base_url + ", api_key=" + (api_key.empty() ? "" : "***") + ")";
}

// The worker thread of the timed refresh adds keys while the GUI thread looks them up and removes
// them, so each access takes the mutex.
void AutoRefreshKeys::add(const QString& episode, const QString& clip_id) {
    std::lock_guard lock(mutex_);
    keys_.emplace(episode, clip_id);
}

bool AutoRefreshKeys::contains(const QString& episode, const QString& clip_id) const {
    std::lock_guard lock(mutex_);
    return keys_.count({episode, clip_id}) > 0;
}

void AutoRefreshKeys::remove(const QString& episode, const QString& clip_id) {
    std::lock_guard lock(mutex_);
    keys_.erase({episode, clip_id});
}

// Meant to be called from a worker thread. The first look at `open` only saves work; the one
// inside the queued call decides, because the window can close between the two.
void ClipReportRelay::report(const QString& episode, const QString& clip_id, const Json& result) const {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !open || !open->load()) return;
    // The relay's window pointer is read on the GUI thread only, inside the queued call.
    auto self = shared_from_this();
    const QJsonObject payload = to_qjson(result);
    QMetaObject::invokeMethod(
        app,
        [self, episode, clip_id, payload] {
            MainWindow* window = self->window.data();
            if (window == nullptr || !self->open->load()) return;
            emit window->clipStatusRefreshed(episode, clip_id, payload);
        },
        Qt::QueuedConnection);
}

// Lists the sidecar files in the clip folder whose names begin with the clip's prefix, such as
// "episode_003_E3_C1" for episode 3. An id of the wrong form or a folder that can't be opened
// gives an empty list.
std::vector<fs::path> clip_sidecars(const fs::path& project, std::int64_t episode, const std::string& clip_id) {
    std::vector<fs::path> found;
    if (!is_clip_id(clip_id)) return found;
    const std::string prefix = "episode_" + episode_digits(episode) + "_" + clip_id;
    const std::string suffix(pipeline::AUTODL_SIDECAR_SUFFIX);
    std::error_code ec;
    for (fs::directory_iterator it(project / CLIPS_FOLDER, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length test keeps prefix and suffix from matching on overlapping characters of a
        // short name.
        if (name.size() >= prefix.size() + suffix.size() && text::starts_with(name, prefix) &&
            text::ends_with(name, suffix) && regular_file(it->path()))
            found.push_back(it->path());
    }
    // Directory order is unspecified. Sorting by name makes the choice repeatable for callers,
    // which use the first element.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return found;
}

// Picks where a finished clip is stored, in this order: the recorded file if it exists, the target
// named by the first sidecar, then the recorded path even though no file is there yet. Without any
// of these the result is empty and nothing is downloaded.
std::optional<fs::path> clip_download_target(const fs::path& project, std::int64_t episode, const std::string& clip_id,
                                             const std::string& record_path, const std::vector<fs::path>& sidecars) {
    std::optional<fs::path> local;
    if (!record_path.empty() && is_clip_id(clip_id)) {
        fs::path path(record_path);
        // A relative path is taken from the project folder; otherwise it would be resolved against
        // the process's working directory.
        if (path.is_relative()) path = project / path;
        const std::string own = "episode_" + episode_digits(episode) + "_" + clip_id;
        const std::string name = path.filename().string();
        // A stored path outside the clip folder (a moved or copied project) is read as
        // the clip's own name inside this project's clip folder; never followed outside.
        if (name == own + ".mp4" || name == own + "_16x9.mp4")
            local = storage::lies_inside(path, project / CLIPS_FOLDER) ? path : project / CLIPS_FOLDER / name;
    }
    if (local && regular_file(*local)) return local;
    if (!sidecars.empty()) return autodl_api::target_from_sidecar(sidecars.front());
    return local;
}

// Only asks for the status and downloads nothing. Failures become an "error" field in place of an
// exception, so one failing task doesn't end the loop of the timed refresh.
Json query_status_result(const AutoDLStatusConfig& cfg, const std::string& task_id) {
    try {
        const autodl_api::AutoDLTaskStatus status = autodl_api::query_status(video_config(cfg), Json(task_id));
        return Json{{"status", status.status}, {"message", redaction::redact(status.message)}, {"raw", status.raw}};
    } catch (const std::exception& error) {
        return Json{{"error", redaction::redact(query_failure(error))}};
    } catch (...) {
        return Json{{"error", "查询 AutoDL 任务失败"}};
    }
}

// Queries the task, notes the answer in the clip's sidecar and, on SUCCESS, downloads the video.
// It blocks on the network and reports failures by throwing, so the worker in _refresh_clip_status
// catches around it.
Json query_clip_remote(const fs::path& project, const QString& episode, const QString& clip_id, const QString& task_id,
                       const Json& job, const AutoDLStatusConfig& cfg) {
    const models::VideoConfig config = video_config(cfg);
    autodl_api::AutoDLTaskStatus status;
    try {
        status = autodl_api::query_status(config, Json(task_id.toStdString()));
    } catch (const std::exception& error) {
        throw autodl_api::AutoDLAPIError(query_failure(error));
    }
    Json result{{"status", status.status}, {"message", status.message}, {"raw", status.raw}};
    const std::string remote = text::ascii_upper(redaction::redact(status.status));
    // The file names need the episode as a number, so text that doesn't parse ends the call here,
    // before any sidecar or video is touched.
    const auto number = values::parse_int(text::trim(episode.toStdString()));
    if (!number) throw autodl_api::AutoDLAPIError("片段集数不是整数：" + episode.toStdString());
    const std::string clip = clip_id.toStdString();
    const std::vector<fs::path> sidecars = clip_sidecars(project, *number, clip);
    if (!sidecars.empty() && !remote.empty()) autodl_api::record_queried_status(sidecars.front(), remote);
    if (remote != "SUCCESS") return result;
    const auto target = clip_download_target(project, *number, clip, field_text(job, "path"), sidecars);
    // A finished task without a target still returns SUCCESS, only without "downloaded_path".
    // apply_remote_status then checks the recorded path and otherwise marks the clip "ready".
    if (!target) return result;
    // Keeps two cases apart for download_finished: an answer without a "data" object leaves this
    // unset, while a "data" object without "results" gives a null Json.
    std::optional<Json> results;
    if (status.raw.is_object() && status.raw.contains("data") && status.raw["data"].is_object()) {
        const Json& data = status.raw["data"];
        results = data.contains("results") ? data["results"] : Json();
    }
    const Json downloaded = autodl_api::download_finished(config, Json(task_id.toStdString()), *target, results);
    result["downloaded_path"] = field_text(downloaded, "path");
    return result;
}

// Folds a query result into one clip record. The remote state is always stored, but the local
// status changes only for states known here.
void apply_remote_status(Json& record, const Json& result) {
    // Scrubbed before the case changes: an upper-cased key no longer reads as the key.
    const std::string remote = text::ascii_upper(redaction::redact(field_text(result, "status")));
    record["remote_status"] = remote;
    if (remote == "SUCCESS") {
        const std::string downloaded = field_text(result, "downloaded_path");
        // The timed refresh never downloads, so its SUCCESS results have no "downloaded_path" and
        // the record's own path is examined. If that file came from this task the clip becomes
        // "completed", otherwise "ready".
        const std::string local = downloaded.empty() ? field_text(record, "path") : downloaded;
        // A file counts only when its bytes are a video: a web page or an error text at
        // the result address leaves the clip to be fetched again from its task.
        const bool downloaded_file = !downloaded.empty() && regular_file(downloaded);
        if (downloaded_file && media::is_video_file(downloaded)) {
            record["status"] = "completed";
            record["message"] = "远端视频已下载到本地";
            record["path"] = downloaded;
        } else if (!local.empty() && autodl_api::task_clip_downloaded(local, field_text(record, "task_id"))) {
            // Only the file this task downloaded, not an earlier clip at the same path.
            record["status"] = "completed";
        } else {
            record["status"] = "ready";
            record["message"] = downloaded_file ? autodl_api::not_video_message("AutoDL")
                                                : std::string("AutoDL 远端已完成，点「刷新」重新下载，不会重复提交");
        }
    } else if (remote == "FAILED") {
        record["status"] = "failed";
        const std::string message = field_text(result, "message");
        record["error"] = message.empty() ? std::string("AutoDL 任务失败") : redaction::redact(message);
    } else if (remote == "QUEUED" || remote == "PENDING" || remote == "RUNNING" || remote == "SUBMITTED") {
        const std::string local = field_text(record, "status");
        // A clip already in progress locally keeps its own state, so "running" isn't set back to
        // "waiting". One marked "failed" or "ready" does become "waiting", since its task is still
        // active remotely.
        if (local != "running" && local != "waiting" && local != "pending") record["status"] = "waiting";
        record["message"] = "AutoDL 远端状态：" + remote + "；任务已提交服务器并正在执行";
    } else {
        // An unfamiliar or empty state changes only the message, so the clip's local status
        // survives an answer that can't be interpreted.
        record["message"] = "AutoDL 远端状态：" + (remote.empty() ? std::string("未知") : remote);
    }
}

AutoDLStatusConfig MainWindow::_autodl_status_config() {
    // The one-second wait tick asks for this on the GUI thread: read without the storage lock
    // (the settings file is only replaced whole), so the tick never waits for a worker that
    // holds the lock over a large clip list.
    const Json data = project_files::read_unlocked(CONFIG(), Json::object());
    // The is_object() test on value() also proves that the key exists. That matters because
    // operator[] on a const Json must not be used with a missing key.
    const Json video = data.is_object() && data.value("video", Json()).is_object() ? data["video"] : Json::object();
    const Json script = data.is_object() && data.value("script", Json()).is_object() ? data["script"] : Json::object();
    // The video section's credential folder comes first and the script section's is the fallback.
    std::string folder = field_text(video, "credential_dir");
    if (folder.empty()) folder = field_text(script, "credential_dir");
    AutoDLStatusConfig cfg;
    // Without a stored key this is an empty string, which _maybe_auto_refresh_detached takes as a
    // reason not to query.
    cfg.api_key = credential_store::resolve_key("autodl_api", folder).value_or("");
    cfg.base_url = field_text(video, "base_url");
    if (cfg.base_url.empty()) cfg.base_url = autodl_api::DEFAULT_BASE();
    return cfg;
}

// Created on first use and then shared by all workers of this window. Callers fetch it in the
// lambda's capture list, so it is created on the calling thread and not inside the worker.
std::shared_ptr<ClipReportRelay> MainWindow::_clip_report_relay() {
    if (!_relay) {
        _relay = std::make_shared<ClipReportRelay>();
        _relay->window = this;
        _relay->open = report_token();
    }
    return _relay;
}

Json MainWindow::_query_clip_remote(const QString& episode, const QString& clip_id, const QString& task_id,
                                    const Json& job) {
    return query_clip_remote(fs::path(state_folder()), episode, clip_id, task_id, job, _autodl_status_config());
}

// Handles a manual refresh of one clip: it finds the task id in the saved list, disables the
// button and leaves query and download to a worker. The button stays disabled until
// _remote_status_landed restores it or the overview is rebuilt.
void MainWindow::_refresh_clip_status(const QString& episode, const QString& clip_id, QWidget* button) {
    const std::string folder = state_folder();
    if (folder.empty()) return;
    const fs::path jobs_file = fs::path(folder) / JOBS_FILE;
    if (!regular_file(jobs_file)) return;
    Json records = project_files::read(jobs_file, Json());
    if (records.is_null()) return;
    Json* record = matching_record(records, episode, clip_id);
    // A missing record and a record without a task id end the same way. Past the check below,
    // `record` is therefore known not to be null.
    const QString task_id = record != nullptr ? qtext(*record, "task_id") : QString();
    if (task_id.isEmpty()) {
        _flash_saved(centralWidget(), QStringLiteral("该片段没有任务编号，无法查询远端状态"));
        return;
    }
    if (auto* pressed = qobject_cast<QAbstractButton*>(button)) {
        pressed->setText(QStringLiteral("查询中"));
        pressed->setEnabled(false);
        // QPointer turns null when the button is destroyed, for instance by a rebuilt overview, so
        // the later lookup never touches a deleted widget.
        _refresh_buttons.emplace(std::make_pair(episode, clip_id), QPointer<QWidget>(button));
    }
    // The worker gets copies and the relay, not the window. The record must be copied because
    // `record` points into the local `records`, which is gone once this method returns.
    desktop::start_worker_thread([relay = _clip_report_relay(), project = fs::path(folder), episode, clip_id, task_id,
                 job = *record] {
        Json result;
        try {
            // The settings are read here, on the worker thread. Each failure is turned into an
            // "error" result so that report() still runs and the disabled button can come back.
            result = query_clip_remote(project, episode, clip_id, task_id, job, _autodl_status_config());
        } catch (const std::exception& error) {
            result = Json{{"error", redaction::redact(error.what())}};
        } catch (...) {
            result = Json{{"error", "查询 AutoDL 任务失败"}};
        }
        relay->report(episode, clip_id, result);
    });
}

void MainWindow::_maybe_auto_refresh_detached(const std::vector<Json>& jobs) {
    // Only one batch runs at a time; the flag is shared with the worker, which clears it at its
    // end.
    if (jobs.empty() || _auto_refresh_running->load()) return;
    // The spacing is checked before the settings are read: a tick that is not due reads no file.
    const double now = monotonic_seconds();
    if (now - _last_auto_remote_refresh < AUTO_REMOTE_REFRESH_SECONDS) return;
    const AutoDLStatusConfig cfg = _autodl_status_config();
    if (cfg.api_key.empty()) return;
    std::vector<std::tuple<QString, QString, std::string>> targets;
    for (const Json& record : jobs) {
        // Clips of other providers and clips without a task id can't be queried here and are
        // passed over.
        if (!record.is_object() || field_text(record, "provider") != "autodl_api") continue;
        const std::string task_id = field_text(record, "task_id");
        if (task_id.empty()) continue;
        targets.emplace_back(qtext(record, "episode"), qtext(record, "clip_id"), task_id);
    }
    if (targets.empty()) return;
    // The time is noted only when a batch really starts. A tick that found no key or no target
    // leaves the old time, so a later tick may try again at once.
    _last_auto_remote_refresh = now;
    // Set before the thread starts; if the worker set it itself, another tick could start a second
    // batch in between.
    _auto_refresh_running->store(true);
    if (!_auto_refresh_keys) _auto_refresh_keys = std::make_shared<AutoRefreshKeys>();
    desktop::start_worker_thread([relay = _clip_report_relay(), running = _auto_refresh_running, keys = _auto_refresh_keys,
                 targets = std::move(targets), cfg] {
        try {
            for (const auto& [episode, clip_id, task_id] : targets) {
                // The key has to be added before the report. The GUI thread may handle the result
                // immediately, and without the mark it would take it for a manual query and show
                // messages.
                keys->add(episode, clip_id);
                relay->report(episode, clip_id, query_status_result(cfg, task_id));
            }
        } catch (...) {
        }
        // Placed after the catch so that it runs after a failure too. A flag left set would stop
        // every later timed refresh.
        running->store(false);
    });
}

// Takes a worker's result on the GUI thread and prepares the edit for the clip-list writer. Each
// path that skips the writer calls _remote_status_landed directly, so a waiting button is handled
// there as well.
void MainWindow::_apply_clip_status_refresh(const QString& episode, const QString& clip_id, const QJsonObject& payload) {
    const std::string folder = state_folder();
    const fs::path jobs_file = fs::path(folder) / JOBS_FILE;
    ClipEdit edit;
    edit.kind = ClipEdit::Kind::remote_status;
    edit.project = fs::path(folder);
    edit.episode = episode.toStdString();
    edit.clip_id = clip_id.toStdString();
    edit.result = from_qjson(payload);
    if (folder.empty() || !regular_file(jobs_file)) {
        _remote_status_landed(edit, ClipEditOutcome{});
        return;
    }
    // The mark is read first and then removed, so it covers this result only. A later manual
    // refresh of the same clip is announced again.
    edit.quiet = _auto_refresh_keys && _auto_refresh_keys->contains(episode, clip_id);
    if (_auto_refresh_keys) _auto_refresh_keys->remove(episode, clip_id);
    const std::string error = field_text(edit.result, "error");
    // A failed query writes nothing to the clip list; its text travels as the refusal and is shown
    // only for a manual refresh.
    if (!error.empty()) {
        _remote_status_landed(edit, ClipEditOutcome{std::nullopt, nullptr, error});
        return;
    }
    // Written by the clip-list writer thread: the window hears how it ended (and, first, when
    // it waits for another program's hold of the list).
    queue_clip_edit(edit, _clip_edit_relay());
}

// Last step for every result, whether written, refused or skipped. The overview must be rebuilt
// before restore_buttons runs, because the lambda reads `rebuilt` by reference at the moment of
// the call.
void MainWindow::_remote_status_landed(const ClipEdit& edit, const ClipEditOutcome& outcome) {
    const QString episode = QString::fromStdString(values::text_or_empty(edit.episode));
    const QString clip_id = QString::fromStdString(edit.clip_id);
    const auto key = std::make_pair(episode, clip_id);
    bool rebuilt = false;
    // A manual query's button comes back unless the overview was rebuilt with fresh ones; an
    // automatic result leaves the buttons of manual queries of the same clip alone.
    const auto restore_buttons = [&] {
        if (edit.quiet) return;
        // Several buttons can wait under one clip, so the whole range is restored and then erased.
        // After a rebuild the entries are only dropped, since fresh buttons have replaced the old
        // ones.
        auto [first, last] = _refresh_buttons.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (rebuilt) continue;
            // A button destroyed in the meantime gives a null pointer, and qobject_cast passes
            // null through, so it is skipped.
            if (auto* button = qobject_cast<QAbstractButton*>(it->second.data())) {
                button->setText(QStringLiteral("刷新"));
                button->setEnabled(true);
            }
        }
        _refresh_buttons.erase(first, last);
    };
    if (!outcome.refusal.empty()) {
        if (!edit.quiet)
            _flash_saved(centralWidget(),
                         QStringLiteral("刷新失败：") + QString::fromStdString(text::cp_left(outcome.refusal, 60)));
        restore_buttons();
        return;
    }
    // A list written for a project the window no longer shows changes nothing here.
    if (!outcome.records || edit.project != fs::path(state_folder())) {
        restore_buttons();
        return;
    }
    // The overview is rebuilt only while it is the page on screen; a result that arrives on
    // another page doesn't switch the user away from it.
    if (center_stack != nullptr && overview_center && center_stack->currentWidget() == overview_center.data()) {
        show_overview();
        rebuilt = true;
    }
    restore_buttons();
    if (!edit.quiet) {
        const std::string remote = text::ascii_upper(redaction::redact(field_text(edit.result, "status")));
        _flash_saved(centralWidget(), clip_id + QStringLiteral(" 远端状态：") +
                                          (remote.empty() ? QStringLiteral("未知") : QString::fromStdString(remote)));
    }
}

// Counterpart of _clip_report_relay for the clip-list writer. Both relays take their `open` flag
// from report_token().
std::shared_ptr<ClipEditRelay> MainWindow::_clip_edit_relay() {
    if (!_edit_relay) {
        _edit_relay = std::make_shared<ClipEditRelay>();
        _edit_relay->window = this;
        _edit_relay->open = report_token();
    }
    return _edit_relay;
}

}  // namespace vantoro::main_window
