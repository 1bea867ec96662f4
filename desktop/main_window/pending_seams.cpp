// Stand-ins for the parts of the window that other modules provide: the regeneration
// actions, the job monitor's stop and poll slots, and the video player. Each module that lands replaces its lines here.
#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/project_state.h"

#include "app/pipeline/job_registry.h"

#include <QFrame>

namespace vantoro::main_window {

namespace {

void not_connected(QWidget* parent) {
    notice(parent, QStringLiteral("提示"), QStringLiteral("该功能尚未接入本程序"));
}

}  // namespace


void MainWindow::_regen_bible(bool) { not_connected(this); }

void MainWindow::_regen_outline(bool) { not_connected(this); }

void MainWindow::_regen_scripts(bool) { not_connected(this); }

void MainWindow::_generate_story_comparison(bool) { not_connected(this); }

// Stop: with nothing running the controls are put back at once.
void MainWindow::stop_current_task(bool) {
    if (active_job_id.isEmpty()) {
        _release_run_controls(_generation_button_text());
        flash_saved(this, QStringLiteral("当前没有正在运行的任务，按钮已复位"));
        return;
    }
    pipeline::REGISTRY.cancel(active_job_id.toStdString());
}

void MainWindow::_poll_active_job() {}

void MainWindow::_poll_disk_status() {}

void MainWindow::play_video(const QString&, const QString&) { not_connected(this); }

void MainWindow::_refresh_clip_status(const QString&, const QString&, QWidget*) { not_connected(this); }

}  // namespace vantoro::main_window
