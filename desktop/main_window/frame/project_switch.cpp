// Opening another project in this window or in a new one, and starting a new project.
// Nothing of the old project is changed: the new window reads its folder itself.
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_browser.h"

#include <QPointer>

namespace vantoro::main_window {

void MainWindow::_new_project(bool) {
    if (!active_job_id.isEmpty()) {
        notice(this, QStringLiteral("请先停止生成"), QStringLiteral("当前还有任务在生成，请先点停止按钮，再新建项目。"));
        return;
    }
    const QString folder = state_text("folder");
    QString message = QStringLiteral("【新建项目】清空当前工作区，回到小说上传界面。");
    if (!folder.isEmpty()) {
        message += QStringLiteral("\n保留：旧项目全部文件（含视频、剧本、分镜）原样留在项目目录 ") + folder +
                   QStringLiteral("，可从「打开工程」找回。");
    }
    message += QStringLiteral("\n费用：不调用任何模型。");
    if (!confirm(this, QStringLiteral("新建项目"), message, QStringLiteral("新建项目"))) return;
    _replacement = new MainWindow(QString(), true);
    _replacement->show();
    close();
}

void MainWindow::_open_project(bool) {
    if (!active_job_id.isEmpty()) {
        // Only a new window can take another project while this one runs; the browser
        // still offers that.
        notice(this, QStringLiteral("请先停止生成"),
               QStringLiteral("当前窗口还有任务在生成，请先停止再切换工程；也可以在列表中选「在新窗口打开」。"));
    }
    ProjectManagerDialog dialog(this, state_text("folder"));
    connect(&dialog, &ProjectManagerDialog::openHere, this, &MainWindow::_open_project_here, Qt::DirectConnection);
    connect(&dialog, &ProjectManagerDialog::openNew, this, &MainWindow::_open_project_new, Qt::DirectConnection);
    run_dialog(dialog);
}

void MainWindow::_open_project_here(const QString& folder) {
    if (!active_job_id.isEmpty()) {
        notice(this, QStringLiteral("请先停止生成"), QStringLiteral("当前窗口还有任务在生成，请先停止再切换工程。"));
        return;
    }
    auto* replacement = new MainWindow(folder);
    replacement->show();
    _append_window(replacement);
    _replacement = replacement;
    close();
    // The notice names the project as read: a window that reads its folder on a worker holds
    // only the folder's name until the state arrives.
    QPointer<MainWindow> opened(replacement);
    replacement->when_project_read([opened] {
        if (!opened) return;
        const QString stage = opened->state_text("stage");
        const QString message = opened->state_text("title") + QStringLiteral("\n第 ") + QString::number(opened->state_step()) +
                                QStringLiteral(" 步 · ") + (stage.isEmpty() ? QStringLiteral("就绪") : stage) +
                                QStringLiteral("\n\n检查点全部保留，可直接点「") + opened->_generation_button_text() +
                                QStringLiteral("」。");
        notice(opened, QStringLiteral("工程已打开"), message);
    });
}

void MainWindow::_open_project_new(const QString& folder) {
    auto* window = new MainWindow(folder);
    window->show();
    _append_window(window);
}

}  // namespace vantoro::main_window
