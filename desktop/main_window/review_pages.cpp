// The result pages of the steps. Until a step's own result page is part of the program,
// its page names the step and says so.
#include "desktop/main_window/buttons.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/tables.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vantoro::main_window {

namespace {

QWidget* workspace_page(MainWindow* window, int step, bool show_back) {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("workspace"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 24, 24, 18);
    layout->setSpacing(12);
    auto* header = new QHBoxLayout();
    auto* eyebrow = new QLabel(QStringLiteral("第 %1 步").arg(step));
    eyebrow->setObjectName(QStringLiteral("good"));
    header->addWidget(eyebrow);
    header->addStretch();
    if (show_back) {
        auto* back = new PushButton(QStringLiteral("返回进度"), nullptr, {QStringLiteral("back")});
        QObject::connect(back, &QPushButton::clicked, window, [window] { window->show_live_progress(); });
        header->addWidget(back);
    }
    layout->addLayout(header);
    const auto& names = STEP_NAMES();
    auto found = names.find(step);
    auto* title = new QLabel(found == names.end() ? QStringLiteral("第 %1 步").arg(step) : found->second);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    auto* text = new QLabel(QStringLiteral("本步骤的结果页尚未接入本程序"));
    text->setObjectName(QStringLiteral("muted"));
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch();
    return page;
}

}  // namespace

QWidget* MainWindow::_review_center(int step, bool show_back) { return workspace_page(this, step, show_back); }

QWidget* MainWindow::_plot_development_center() { return workspace_page(this, 2, true); }

QWidget* MainWindow::_story_graph_center() { return workspace_page(this, 3, false); }

}  // namespace vantoro::main_window
