// The step-7 centre page (status header, wait bar, joined episodes as cards) and the page
// of clips that still run remotely after the local job stopped.
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/video_catalog.h"
#include "desktop/video_player.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>

#include <filesystem>

namespace vantoro::main_window {

void MainWindow::play_video(const QString& path, const QString& title) {
    video_player::play_video(path, title, this);
}

// Takes the page from _running_center and rewrites its labels for step 7, then starts or stops the
// wait display.
QWidget* MainWindow::_video_step_center(QWidget* parent) {
    QWidget* page = _running_center(parent);
    if (center_eyebrow) center_eyebrow->setText(QStringLiteral("第 7 步  /  视频成片"));
    if (QWidget* box = live_views()._live_files_box) {
        box->show();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            // The heading is found by its exact text, so a change of that wording where the box is
            // built must be repeated here.
            if (label->text() == QStringLiteral("已完成结果（实时落盘）")) {
                label->setText(QStringLiteral("已拼接成片"));
                break;
            }
        }
    }
    _apply_video_step_status();
    const QString status = state_text("status_state");
    // Clips still running remotely count as waiting even when the local status is neither queued
    // nor running.
    const bool waiting = !_detached_remote_running().empty() || status == QLatin1String("queued") ||
                         status == QLatin1String("running");
    if (waiting) {
        // The start time and the visible chip come before the tick: the tick adds the time since
        // this moment and leaves a hidden chip unwritten.
        _remote_wait_started = monotonic_seconds();
        if (wait_chip) wait_chip->show();
        _tick_video_wait();
        // Starting a running QTimer would restart its interval, so an active one is left alone.
        if (remote_timer && !remote_timer->isActive()) remote_timer->start();
    } else {
        if (remote_timer) remote_timer->stop();
        if (wait_chip) wait_chip->hide();
    }
    _refresh_live_files(7);
    return page;
}

// Picks the title and description by the first matching case, so the order matters: the gate comes
// before active jobs, and both before any finished state.
void MainWindow::_apply_video_step_status() {
    if (!center_title) return;
    const TaskFacts& facts = live_views().task_facts();
    const int total = facts.objects, done = facts.completed;
    const bool active = _video_step_jobs_active();
    int finished = 0;
    const std::string folder = state_folder();
    std::error_code ec;
    // The overload with an error code returns false for an unreadable folder instead of throwing,
    // which leaves `finished` at 0.
    if (!folder.empty() && std::filesystem::is_directory(folder, ec))
        finished = static_cast<int>(video_catalog::episode_videos(folder, config_read()).size());
    QString title, description;
    if (_at_video_gate()) {
        title = QStringLiteral("待确认生成视频");
        description = QStringLiteral("前 %1 集剧本、图片与分镜已就绪；请调整角色图片与语音，确认后生成视频。").arg(_pilot_episode_count());
    } else if (active) {
        title = QStringLiteral("视频片段生成中");
        description = QStringLiteral("已完成 %1/%2 个片段；全部完成后自动拼接成集，可直接播放。").arg(done).arg(total);
    } else if (total > 0 && done == total && finished > 0) {
        title = QStringLiteral("成片已就绪");
        description = QStringLiteral("%1 个片段已生成完毕，%2 集成片已拼接完成，可在下方播放。").arg(done).arg(finished);
    } else if (const auto previews = local_previews_note(done, facts.real, active); previews && done == total) {
        title = QStringLiteral("本地预览已就绪");
        description = *previews;
    } else if (total > 0 && done == total) {
        title = QStringLiteral("片段已全部生成");
        description = QStringLiteral("%1 个片段已生成完毕，尚未拼接成集（原因见运行状态）；再次生成视频会拼接成集，已完成的片段直接复用。").arg(done);
    } else {
        title = QStringLiteral("视频成片");
        const QString message = state_text("message");
        // The state's own message takes precedence over the stock hint.
        description = message.isEmpty() ? QStringLiteral("点击下方成片卡片即可播放。") : message;
    }
    center_title->setText(title);
    if (center_description) center_description->setText(description);
}

QWidget* MainWindow::_remote_running_center(QWidget* parent) {
    const size_t count = _detached_remote_running().size();
    QWidget* page = _running_center(parent);
    if (center_eyebrow) center_eyebrow->setText(QStringLiteral("第 7 步  /  片段生成中"));
    if (center_title) center_title->setText(QStringLiteral("远端片段仍在生成"));
    if (center_description) {
        center_description->setText(QString::number(count) +
                                    QStringLiteral(" 个远端片段仍在执行；点「刷新」查询真实状态。"));
    }
    // Same order as in _video_step_center: start time, visible chip, then a first tick, so the
    // chip has its text before the timer first fires. The timer needs no check here, since a later
    // tick stops it once no remote clip is left.
    _remote_wait_started = monotonic_seconds();
    if (wait_chip) wait_chip->show();
    _tick_remote_wait();
    if (remote_timer) remote_timer->start();
    return page;
}

}  // namespace vantoro::main_window
