// Closing a window while its workers make pictures that are paid for (a batch of step 5, the
// regeneration queue): the window asks first (a logout or shutdown asks nothing and leaves),
// and once the user leaves it, no new paid request of those workers starts (the batches and
// the queue start no further picture that buys, and a picture in hand sends no second
// creating request); a request already sent runs to its end, and a task it made stays
// recorded for the next generation to fetch without paying again. A close while such requests
// wait for their answers says so and waits for them (within http::AWAITED_ANSWER_BOUND); the
// user may stop waiting.
#include "app/http/awaited_answers.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/assets/workbench.h"
#include "desktop/program_end.h"

#include <QStringList>

#include <chrono>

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
                           "仍然关闭：不再提交新的付费图片请求；已发出的请求无法撤回，程序最多再等 30 秒接收其回复并记录；"
                           "已记录的图片任务下次生成时继续获取，不会重复扣费；仍未回复的请求保留提交记录，"
                           "需到服务平台核对任务是否已创建。")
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

bool MainWindow::_close_awaits_answers() {
    // A logout or shutdown asks nothing: the program's end waits for the answers itself.
    if (desktop::session_ending()) return true;
    const int awaited = http::awaited_answers();
    if (awaited == 0) return true;
    const auto until = std::chrono::steady_clock::now() + http::AWAITED_ANSWER_BOUND;
    const QString message =
        QStringLiteral("正在等待 %1 个已发出的付费请求的回复…\n\n"
                       "这些请求已送达服务，回复说明买到的任务；收到回复后记录下来，窗口自动关闭（最多再等 30 秒）。\n\n"
                       "取消：窗口保持打开。\n"
                       "停止等待：立即关闭；未收到回复的请求保留提交记录（结果未确认），"
                       "请到服务平台核对任务是否已创建。")
            .arg(awaited);
    // Once every answer came, or the bound passed, the question closes by itself.
    const bool leave = confirm_until_moot(this, QStringLiteral("等待付费请求的回复"), message, QStringLiteral("停止等待"),
                                          [until] {
                                              return http::awaited_answers() == 0 ||
                                                     std::chrono::steady_clock::now() >= until;
                                          });
    if (!leave) return false;
    if (http::awaited_answers() > 0) http::stop_awaiting();
    return true;
}

void MainWindow::_end_purchases() {
    if (_workbench) _workbench->purchases_ended.store(true);
}

void MainWindow::_resume_purchases() {
    if (_workbench && !closed()) _workbench->purchases_ended.store(false);
}

}  // namespace vantoro::main_window
