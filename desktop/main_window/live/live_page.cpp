// The live production page shown while a run works: eyebrow, title, text, the wait chip,
// the remote-wait hint and one live box per step (the boxes and their refreshers are the
// live views').
#include "app/values.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vantoro::main_window {

// Builds a fresh page and points the window's members (title, chip, hint and so on) at its
// widgets, so that later updates reach this page and no longer the one before it. The page is
// filled from the state as it stands at the call. The caller gets the page and places it.
QWidget* MainWindow::_running_center(QWidget* parent) {
    int step = 0;
    if (state.is_object()) step = static_cast<int>(values::to_int(state.value("step", Json())).value_or(0));
    // A missing or unusable step counts as 0, and the step is then worked out from the stage text.
    if (step == 0) step = _stage_step(state_text("stage"));

    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("workspace"));
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(32, 24, 32, 12);
    root->setSpacing(8);

    auto* header = new QWidget();
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(0, 0, 0, 0);
    header_layout->setSpacing(6);
    center_eyebrow = new QLabel(QStringLiteral("第 %1 步  /  自动生产").arg(step));
    center_eyebrow->setObjectName(QStringLiteral("good"));
    // The Maximum height policy, here and on the labels and header below, keeps them from growing
    // past their size hint, which leaves the spare height to the live boxes.
    center_eyebrow->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    header_layout->addWidget(center_eyebrow);
    const QString stage = state_text("stage");
    // Until the run has reported a stage, a general title stands in; the message below has a
    // fallback of its own.
    center_title = new QLabel(stage.isEmpty() ? QStringLiteral("正在生成") : stage);
    center_title->setObjectName(QStringLiteral("title"));
    center_title->setStyleSheet(QStringLiteral("font-size:28px;font-weight:800"));
    center_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    header_layout->addWidget(center_title);
    const QString message = state_text("message");
    center_description = new QLabel(message.isEmpty() ? QStringLiteral("正在自动推进，无需操作") : message);
    center_description->setObjectName(QStringLiteral("muted"));
    center_description->setWordWrap(true);
    center_description->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    header_layout->addWidget(center_description);

    auto* chip = new QFrame();
    chip->setObjectName(QStringLiteral("waitChip"));
    auto* chip_layout = new QHBoxLayout(chip);
    chip_layout->setContentsMargins(12, 7, 12, 7);
    chip_layout->setSpacing(8);
    wait_dot = new QLabel(QStringLiteral("●"));
    wait_dot->setObjectName(QStringLiteral("waitDot"));
    wait_label = new QLabel(QStringLiteral("正在处理当前任务"));
    wait_label->setObjectName(QStringLiteral("waitLabel"));
    wait_seconds = new QLabel(QStringLiteral("就绪"));
    wait_seconds->setObjectName(QStringLiteral("waitSeconds"));
    chip_layout->addWidget(wait_dot);
    chip_layout->addWidget(wait_label, 1);
    chip_layout->addWidget(wait_seconds);
    auto* give_up = new QPushButton(QStringLiteral("停止等待"));
    give_up->setObjectName(QStringLiteral("stopWaiting"));
    give_up->setToolTip(QStringLiteral("不再等待已发出的付费请求的回复；未收到回复的请求保留提交记录（结果未确认），"
                                       "请到服务平台核对任务是否已创建"));
    connect(give_up, &QPushButton::clicked, this, [this](bool checked) { stop_waiting(checked); });
    chip_layout->addWidget(give_up);
    // The button is hidden by itself as well as through the chip: showing the chip alone does not
    // bring it up, so a wait can be displayed without offering to stop it.
    give_up->hide();
    stop_waiting_button = give_up;

    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    root->addWidget(header);
    root->addWidget(chip);
    chip->hide();
    wait_chip = chip;

    remote_wait_hint = new QLabel(QStringLiteral("当前已有任务提交服务器，等待完成后可继续"));
    remote_wait_hint->setObjectName(QStringLiteral("remoteWaitHint"));
    remote_wait_hint->setWordWrap(true);
    root->addWidget(remote_wait_hint);
    // Hidden only after it has joined the layout; a hidden widget takes no room there, so the
    // boxes move up until the hint is needed.
    remote_wait_hint->hide();

    // The progress widgets belong to the page this one replaces.
    center_percent.clear();
    center_progress.clear();

    // Adds the boxes for all steps at once and shows the one that belongs to `step`. The stretch
    // after them takes up the free height when no box is visible, which keeps the header at the
    // top.
    live_views().build_boxes(root, step);
    root->addStretch();
    return page;
}

}  // namespace vantoro::main_window
