// The one-second heartbeat of remote waits: the generic tick for clips that still run
// remotely after the local job stopped, the step-7 tick that also re-reads the clip queue,
// starts the automatic status sweep and keeps the result page's wait banner alive, and the
// banner itself.
#include "app/values.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/frame/project_state.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QTimer>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

QString dot_glyph(int tick) { return tick % 2 == 0 ? QStringLiteral("●") : QStringLiteral("○"); }

// The clip id of the first record as text ("" when it has none); none for an empty list.
std::optional<QString> first_clip_id(const std::vector<Json>& jobs) {
    if (jobs.empty()) return std::nullopt;
    const Json& first = jobs.front();
    if (!first.is_object()) return QString();
    return QString::fromStdString(values::text_or_empty(first.value("clip_id", Json())));
}

// Size and modification time (ns) of the clip queue and modification time of the clip
// folder; -1 for what cannot be read.
}  // namespace

std::array<std::int64_t, 3> MainWindow::_video_wait_stamp_of(const fs::path& folder) {
    std::array<std::int64_t, 3> stamp{-1, -1, -1};
    std::error_code ec;
    const fs::path jobs = folder / "06_video_jobs.json";
    const auto size = fs::file_size(jobs, ec);
    if (!ec) stamp[0] = static_cast<std::int64_t>(size);
    const auto jobs_time = fs::last_write_time(jobs, ec);
    if (!ec) stamp[1] = jobs_time.time_since_epoch().count();
    const auto clips_time = fs::last_write_time(folder / "06_video_clips", ec);
    if (!ec) stamp[2] = clips_time.time_since_epoch().count();
    return stamp;
}

namespace {

// Writes the wait chip: progress line, the time used and the heartbeat dot.
void update_chip(MainWindow& w, const std::vector<Json>& jobs, const std::optional<QString>& active) {
    if (w.wait_label) w.wait_label->setText(video_progress_text(w.live_views().task_facts(), active));
    // `jobs` is the facts' list of records running remotely, or empty while a job runs here;
    // the longest time any of them has used was taken when the facts were gathered.
    const std::int64_t base = jobs.empty() ? 0 : w.live_views().task_facts().remote_running_elapsed;
    std::int64_t page = 0;
    if (w._remote_wait_started) {
        const double since = monotonic_seconds() - *w._remote_wait_started;
        page = since > 0 ? static_cast<std::int64_t>(std::floor(since)) : 0;
    }
    const std::int64_t elapsed = base + page;
    const std::int64_t minutes = elapsed / 60, seconds = elapsed % 60;
    if (w.wait_seconds) {
        w.wait_seconds->setText(minutes > 0 ? QStringLiteral("本段已用 %1分%2秒").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'))
                                            : QStringLiteral("本段已用 %1 秒").arg(seconds));
    }
    if (w.wait_dot) w.wait_dot->setText(dot_glyph(w._activity_tick));
    w._activity_tick = (w._activity_tick + 1) % 4;
}

}  // namespace

void MainWindow::_tick_remote_wait() {
    try {
        if (state_step() == 7) {
            _tick_video_wait();
            return;
        }
        const std::vector<Json>& jobs = _detached_remote_running();
        if (jobs.empty()) {
            if (remote_timer) remote_timer->stop();
            return;
        }
        if (!wait_chip || wait_chip->isHidden()) return;
        update_chip(*this, jobs, first_clip_id(jobs).value_or(QString()));
    } catch (...) {
        // The next tick starts afresh.
    }
}

void MainWindow::_tick_video_wait() {
    try {
        const std::string folder = state_folder();
        std::error_code ec;
        if (!folder.empty() && fs::is_directory(folder, ec)) {
            // The queue is re-read only when the clip queue or the clip folder changed since
            // the last reading; every write of a list, sidecar, marker or clip does one of them.
            const auto stamp = _video_wait_stamp_of(folder);
            // The reconciliation runs on a worker; its records, when there are any, replace the
            // state's on a later turn, and the next tick shows them.
            if (!_video_wait_stamp || *_video_wait_stamp != stamp || _stamp_young(stamp)) {
                _video_wait_stamp = stamp;
                clip_reads().wait_tick_read();
            }
        }
        const std::vector<Json>& jobs = _detached_remote_running();
        if (!jobs.empty()) _maybe_auto_refresh_detached(jobs);
        if (remote_wait_hint) {
            remote_wait_hint->setVisible(!jobs.empty());
            if (!jobs.empty()) remote_wait_hint->setText(QStringLiteral("当前已有任务提交服务器，等待完成后可继续"));
        }
        _tick_review_wait_banner(jobs);
        const QString status = state_text("status_state");
        if (jobs.empty() && status != QLatin1String("queued") && status != QLatin1String("running")) {
            if (remote_timer) remote_timer->stop();
            return;
        }
        if (!wait_chip || wait_chip->isHidden()) return;
        update_chip(*this, jobs, first_clip_id(jobs));
    } catch (...) {
        // The next tick starts afresh.
    }
}

void MainWindow::_add_review_wait_banner(QLayout* content, const std::vector<Json>& jobs) {
    auto* banner = new QFrame();
    banner->setObjectName(QStringLiteral("waitChip"));
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto* dot = new QLabel(QStringLiteral("●"));
    dot->setObjectName(QStringLiteral("waitDot"));
    row->addWidget(dot);
    auto* progress = new QLabel(video_progress_text(live_views().task_facts(), first_clip_id(jobs)));
    progress->setObjectName(QStringLiteral("waitLabel"));
    progress->setWordWrap(true);
    row->addWidget(progress, 1);
    auto* note = new QLabel(QStringLiteral("当前已有任务提交服务器，等待完成后可继续"));
    note->setObjectName(QStringLiteral("waitSeconds"));
    note->setWordWrap(true);
    row->addWidget(note);
    if (content != nullptr) content->addWidget(banner);
    _review_wait_dot = dot;
    _review_wait_progress = progress;
}

void MainWindow::_tick_review_wait_banner(const std::vector<Json>& jobs) {
    if (!_review_wait_dot || !_review_wait_progress) {
        // A destroyed label (its page was rebuilt or closed) ends the banner's ticks.
        _review_wait_dot.clear();
        _review_wait_progress.clear();
        return;
    }
    _review_wait_dot->setText(dot_glyph(_activity_tick));
    _review_wait_progress->setText(video_progress_text(live_views().task_facts(), first_clip_id(jobs)));
}

}  // namespace vantoro::main_window
