// The step-7 live page, the page of clips that still run remotely after the local job
// stopped, and the one-second heartbeat of those waits.
#include "desktop/main_window/live_views.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/project_state.h"
#include "desktop/video_player.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>

#include <cmath>

namespace vantoro::main_window {

namespace {

// Fractions are cut off and a negative wait counts as 0. 125.9 seconds become 2 minutes and a
// padded "05"; 59.9 stay below a minute and show 59.
QString waited_text(double seconds) {
    const int whole = static_cast<int>(std::max(0.0, seconds));
    const int minutes = whole / 60;
    const int rest = whole % 60;
    if (minutes > 0) return QStringLiteral("本段已用 %1分%2秒").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("本段已用 %1 秒").arg(rest);
}

}  // namespace

void MainWindow::play_video(const QString& path, const QString& title) {
    video_player::play_video(path, title, this);
}

// Takes the general running page and relabels it for step 7, so _running_center must come first:
// the widgets changed below are looked up after it.
QWidget* MainWindow::_video_step_center() {
    QWidget* page = _running_center();
    if (center_eyebrow) center_eyebrow->setText(QStringLiteral("第 7 步  /  视频成片"));
    if (QWidget* box = live_views()._live_files_box) {
        box->show();
        // Found by its present text, so a label already renamed is left alone.
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text() == QStringLiteral("已完成结果（实时落盘）")) label->setText(QStringLiteral("已拼接成片"));
    }
    const QString status = state_text("status_state");
    const bool waiting = !_detached_remote_running().empty() || status == QLatin1String("queued") ||
                         status == QLatin1String("running");
    if (waiting) {
        if (wait_chip) wait_chip->show();
        // A timer already running keeps its start moment; otherwise building the page again would
        // set the shown wait back to zero.
        if (remote_timer && !remote_timer->isActive()) {
            _remote_wait_started = monotonic_seconds();
            remote_timer->start();
        }
    } else {
        if (remote_timer) remote_timer->stop();
        if (wait_chip) wait_chip->hide();
    }
    _refresh_live_files(7);
    return page;
}

// Same base page as _video_step_center, but the heartbeat starts without a check, since this page
// stands for clips that still run.
QWidget* MainWindow::_remote_running_center() {
    const size_t count = _detached_remote_running().size();
    QWidget* page = _running_center();
    if (center_eyebrow) center_eyebrow->setText(QStringLiteral("第 7 步  /  片段生成中"));
    if (center_title) center_title->setText(QStringLiteral("远端片段仍在生成"));
    if (center_description) {
        center_description->setText(QString::number(count) +
                                    QStringLiteral(" 个远端片段仍在执行；点「刷新」查询真实状态。"));
    }
    if (wait_chip) wait_chip->show();
    // Counts the wait from this call, even when the timer was already active.
    _remote_wait_started = monotonic_seconds();
    if (remote_timer) remote_timer->start();
    return page;
}

// One heartbeat. At step 7 the wait ends only when neither the step's jobs nor detached remote
// clips are active; at other steps the remote clips alone decide. Ending stops the timer and
// leaves the chip as it is.
void MainWindow::_tick_remote_wait() {
    const bool nothing_waits =
        state_step() == 7 ? !_video_step_jobs_active() && _detached_remote_running().empty()
                          : _detached_remote_running().empty();
    if (nothing_waits) {
        if (remote_timer) remote_timer->stop();
        return;
    }
    // Without a recorded start the difference is zero, so the text begins at 0 seconds.
    if (wait_seconds) wait_seconds->setText(waited_text(monotonic_seconds() - _remote_wait_started.value_or(monotonic_seconds())));
    // The counter runs 0, 1, 2, 3 and back to 0, so the dot is filled on even ticks and hollow on
    // odd ones.
    if (wait_dot) wait_dot->setText(_activity_tick % 2 == 0 ? QStringLiteral("●") : QStringLiteral("○"));
    _activity_tick = (_activity_tick + 1) % 4;
}

}  // namespace vantoro::main_window
