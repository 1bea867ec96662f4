// The live progress page shown while a run works: eyebrow, title, text and the wait chip.
#include "app/values.h"
#include "desktop/main_window/main_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vantoro::main_window {

QWidget* MainWindow::_running_center() {
    int step = 0;
    if (state.is_object()) step = static_cast<int>(values::to_int(state.value("step", Json())).value_or(0));
    if (step == 0) step = _stage_step(state_text("stage"));

    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("workspace"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 24, 18);
    layout->setSpacing(12);

    center_eyebrow = new QLabel(QStringLiteral("第 %1 步  /  自动生产").arg(step));
    center_eyebrow->setObjectName(QStringLiteral("good"));
    layout->addWidget(center_eyebrow);

    const QString stage = state_text("stage");
    center_title = new QLabel(stage.isEmpty() ? QStringLiteral("正在生成") : stage);
    center_title->setObjectName(QStringLiteral("title"));
    center_title->setStyleSheet(QStringLiteral("font-size:28px;font-weight:800"));
    layout->addWidget(center_title);

    const QString message = state_text("message");
    center_description = new QLabel(message.isEmpty() ? QStringLiteral("正在自动推进，无需操作") : message);
    center_description->setObjectName(QStringLiteral("muted"));
    center_description->setWordWrap(true);
    layout->addWidget(center_description);

    wait_chip = new QFrame();
    wait_chip->setObjectName(QStringLiteral("waitChip"));
    auto* chip = new QHBoxLayout(wait_chip);
    chip->setContentsMargins(12, 7, 12, 7);
    chip->setSpacing(8);
    wait_dot = new QLabel(QStringLiteral("●"));
    wait_dot->setObjectName(QStringLiteral("waitDot"));
    wait_label = new QLabel(QStringLiteral("正在处理当前任务"));
    wait_label->setObjectName(QStringLiteral("waitLabel"));
    wait_seconds = new QLabel(QStringLiteral("就绪"));
    wait_seconds->setObjectName(QStringLiteral("waitSeconds"));
    chip->addWidget(wait_dot);
    chip->addWidget(wait_label, 1);
    chip->addWidget(wait_seconds);
    wait_chip->hide();
    layout->addWidget(wait_chip);

    remote_wait_hint = new QLabel(QStringLiteral("当前已有任务提交服务器，等待完成后可继续"));
    remote_wait_hint->setObjectName(QStringLiteral("remoteWaitHint"));
    remote_wait_hint->setWordWrap(true);
    remote_wait_hint->hide();
    layout->addWidget(remote_wait_hint);
    layout->addStretch();

    center_percent.clear();
    center_progress.clear();
    return page;
}

}  // namespace vantoro::main_window
