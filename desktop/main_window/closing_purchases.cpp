// Closing a window while its workers make pictures that are paid for (a batch of step 5, the
// regeneration queue): the window asks first (a logout or shutdown asks nothing and leaves),
// and once the user leaves it, no new paid request of those workers starts (the batches and
// the queue start no further picture that buys, and a picture in hand sends no second
// creating request); a request already sent runs to its end, and a task it made stays
// recorded for the next generation to fetch without paying again.
#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/project_state.h"
#include "desktop/main_window/workbench.h"
#include "desktop/program_end.h"

#include <QStringList>

namespace vantoro::main_window {

namespace {

QString batch_label(const QString& pending) {
    const QString kind = pending.mid(QStringLiteral("batch:").size());
    if (kind == QStringLiteral("characters")) return QStringLiteral("角色定妆图批量生成");
    if (kind == QStringLiteral("locations")) return QStringLiteral("场景图批量生成");
    if (kind == QStringLiteral("props")) return QStringLiteral("道具图批量生成");
    return QStringLiteral("图片批量生成");
}

}  // namespace

bool MainWindow::_close_ends_purchases() {
    if (!_workbench) return true;
    const std::shared_ptr<WorkbenchShared> shared = _workbench;
    if (shared->purchases_ended.load()) return true;
    // A logout or shutdown asks nothing (nobody is there to answer): the window leaves as after
    // 仍然关闭, and its close goes on to write what waits.
    if (desktop::session_ending()) {
        shared->purchases_ended.store(true);
        return true;
    }
    if (shared->buying()) {
        QStringList parts;
        if (shared->paid_batches.load() > 0 && _asset_image_pending &&
            _asset_image_pending->startsWith(QStringLiteral("batch:")))
            parts << batch_label(*_asset_image_pending);
        if (const int queued = shared->queued_purchases(); queued > 0)
            parts << QStringLiteral("重生队列 %1 张").arg(queued);
        if (parts.isEmpty()) parts << QStringLiteral("图片生成");
        QString project = state_text("title");
        if (project.isEmpty()) project = folder_name(QString::fromStdString(state_folder()));
        const QString message =
            QStringLiteral("项目「%1」还有付费图片正在生成（%2）。\n\n"
                           "取消：窗口保持打开，图片继续生成。\n"
                           "仍然关闭：不再提交新的付费图片请求；已发出的请求无法撤回，"
                           "已记录的图片任务下次生成时继续获取，不会重复扣费。")
                .arg(project, parts.join(QStringLiteral("、")));
        // Once nothing paid runs any more while the question is open, it no longer matters: it
        // closes by itself and so does the window.
        const bool leave = confirm_until_moot(this, QStringLiteral("图片仍在生成"), message, QStringLiteral("仍然关闭"),
                                              [shared] { return !shared->buying(); });
        if (!leave) return false;
        shared->purchases_ended.store(true);
    }
    return true;
}

void MainWindow::_end_purchases() {
    if (_workbench) _workbench->purchases_ended.store(true);
}

void MainWindow::_resume_purchases() {
    if (_workbench && !closed()) _workbench->purchases_ended.store(false);
}

}  // namespace vantoro::main_window
