// The frame of a step's result page ("已完成结果") and its file-selector body: the page is
// built anew from the project folder on every call; steps 5 and 7 get bodies of their own.
#include "app/storyboard_text/storyboard_text.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/review/review_files.h"
#include "desktop/main_window/review/storyboard_autosave.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QQueue>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vantoro::main_window {

namespace {

// The run failed at this step (the step its status names), or step 7 holds failed clip tasks.
bool run_failed_at(MainWindow* window, int step) {
    // The runtime step takes precedence; `state_step` is used only when no runtime step is set.
    return window->state_text("status_state") == QLatin1String("failed") &&
           window->state_runtime_step().value_or(window->state_step()) == step;
}

// Wider than `run_failed_at`: it colours the header, while the failure panel depends on the run
// itself. Step 7 with failed clip tasks but no failed run therefore shows the failed eyebrow
// without the panel.
bool step_failed(MainWindow* window, int step) {
    return run_failed_at(window, step) || (step == 7 && window->live_views().task_facts().failed > 0);
}

// `text` with a break opportunity (U+200B) after every 24 characters of a run that holds no
// space, so a long address or key-free token in a reason wraps instead of running off the panel.
QString breakable(const QString& text) {
    constexpr int RUN = 24;
    QString out;
    // Room for the text and one break per 24 characters, the most that can be inserted, so the
    // string need not grow in the loop.
    out.reserve(text.size() + text.size() / RUN);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        // The run counts characters since the last space, wide character or inserted break; a
        // 50-letter token gets breaks after letters 24 and 48. Surrogates lie above 0x2E80 and
        // reset the count, so a break never splits a pair.
        run = c.isSpace() || c.unicode() >= 0x2E80 ? 0 : run + 1;  // CJK text wraps by itself
        if (run == RUN) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

}  // namespace

// The page is created without a parent, so whoever receives the frame must place it in a parent or
// delete it. `root` belongs to the page; callers append their body below the header and the
// optional failure panel.
ReviewFrame review_frame(MainWindow* window, int step, bool show_back) {
    ReviewFrame frame;
    frame.page = new QWidget();
    frame.page->setObjectName(QStringLiteral("workspace"));
    frame.root = new QVBoxLayout(frame.page);
    frame.root->setContentsMargins(28, 22, 28, 12);
    frame.root->setSpacing(12);
    const bool failed = step_failed(window, step);
    auto* eyebrow = new QLabel(QStringLiteral("第 %1 步  /  %2").arg(step).arg(failed ? QStringLiteral("生成失败")
                                                                                     : QStringLiteral("已完成结果")));
    eyebrow->setObjectName(failed ? QStringLiteral("bad") : QStringLiteral("good"));
    auto* title = new QLabel(review_step_title(step));
    title->setObjectName(QStringLiteral("title"));
    auto* stack = new QVBoxLayout();
    stack->addWidget(eyebrow);
    stack->addWidget(title);
    auto* header = new QHBoxLayout();
    header->addLayout(stack);
    header->addStretch();
    if (show_back) {
        auto* back = new PushButton(QStringLiteral("返回进度"), nullptr, {QStringLiteral("back")});
        // With `window` as context object, the connection ends when either the button or the
        // window is destroyed, so the captured pointer is not used after that.
        QObject::connect(back, &QPushButton::clicked, window, [window] { window->show_live_progress(); });
        header->addWidget(back);
    }
    // Adding the header to the page's layout also gives the labels and button, created without a
    // parent, the page as their parent.
    frame.root->addLayout(header);
    if (run_failed_at(window, step))
        frame.root->addWidget(run_failure_panel(
            QStringLiteral("本轮运行在这一步失败"), window->state_text("message"),
            QStringLiteral("原因修复后（如在「配置」中核对所用模型的地址、模型与密钥）可点右上「重试生成」，已完成的步骤直接复用。")));
    return frame;
}

// `reason` is taken by value because an empty one is replaced below. The panel has no parent until
// the caller adds it to a layout.
QFrame* run_failure_panel(const QString& headline_text, QString reason, const QString& guide_text) {
    auto* panel = new QFrame();
    panel->setObjectName(QStringLiteral("errorPanel"));
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(12, 10, 12, 10);
    inner->setSpacing(4);
    auto* headline = new QLabel(headline_text);
    headline->setObjectName(QStringLiteral("bad"));
    headline->setStyleSheet(QStringLiteral("font-weight:750;font-size:14px"));
    if (reason.isEmpty()) reason = QStringLiteral("未知原因（详见项目文件夹中的 error.log）");
    auto* detail = new QLabel(QStringLiteral("原因：") + breakable(reason));
    detail->setObjectName(QStringLiteral("bad"));
    // Without this, QLabel guesses the format, and a message containing tags could be rendered as
    // rich text instead of shown literally.
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    auto* guide = new QLabel(guide_text);
    guide->setObjectName(QStringLiteral("muted"));
    guide->setWordWrap(true);
    inner->addWidget(headline);
    inner->addWidget(detail);
    inner->addWidget(guide);
    return panel;
}

// The area stays without a parent until `finish_scroll_body` adds it to the root, so the two calls
// belong together, with the content filled in between.
ScrollBody make_scroll_body(int spacing) {
    ScrollBody body;
    body.area = new QScrollArea();
    // The inner widget follows the width of the area; this matters because the horizontal bar is
    // off and wider content could not be scrolled to.
    body.area->setWidgetResizable(true);
    body.area->setFrameShape(QFrame::NoFrame);
    body.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* widget = new QWidget();
    body.content = new QVBoxLayout(widget);
    body.content->setSpacing(spacing);
    // Comes after the layout is installed, as QScrollArea requires for the widget to show
    // properly, and hands the widget to the area.
    body.area->setWidget(widget);
    return body;
}

// Call it once, after the last content widget: the stretch takes the spare height and keeps
// content at the top, and anything added later would land below it.
void finish_scroll_body(const ReviewFrame& frame, const ScrollBody& body) {
    body.content->addStretch();
    frame.root->addWidget(body.area, 1);
}

// The page itself is tested first, then its children level by level, so an outer area wins over
// one nested inside it. QTextEdit is not a QScrollArea, so a text viewer does not match. A null
// page gives null.
QScrollArea* first_scroll_area(QWidget* page) {
    if (page == nullptr) return nullptr;
    QQueue<QObject*> queue;
    queue.enqueue(page);
    while (!queue.isEmpty()) {
        QObject* node = queue.dequeue();
        if (auto* area = qobject_cast<QScrollArea*>(node)) return area;
        for (QObject* child : node->children()) queue.enqueue(child);
    }
    return nullptr;
}

QWidget* MainWindow::_review_center(int step, bool show_back) {
    const ReviewFrame frame = review_frame(this, step, show_back);
    // Steps 5 and 7 leave here with the shared frame and build their own body; the selector,
    // viewer and autosave below serve the other steps.
    if (step == 5) return _step5_body(frame.page, frame.root);
    if (step == 7) return _step7_body(frame.page, frame.root);

    auto* selector = new IconComboBox(QStringLiteral("file"));
    selector->setObjectName(QStringLiteral("reviewFileSelector"));
    // Filled before the signal is connected, because the first item added changes the current
    // index from -1 to 0 and would otherwise trigger a display early.
    for (const auto& [label, path] : _review_files(step)) selector->addItem(label, path);
    frame.root->addWidget(selector);
    auto* viewer = new QTextEdit();
    viewer->setObjectName(QStringLiteral("reviewViewer"));
    viewer->setLineWrapMode(QTextEdit::WidgetWidth);
    viewer->setAcceptRichText(false);
    viewer->setReadOnly(true);
    frame.root->addWidget(viewer, 1);

    const std::filesystem::path project_root(state_folder());
    // Only step 6 reads the assets from the project folder; other steps pass an empty object.
    Json board_assets = step == 6 ? storyboard_text::load_assets(project_root) : Json::object();
    auto* autosave = new StoryboardAutosave(this, frame.page, selector, viewer, step, project_root,
                                            std::move(board_assets));
    // `autosave` is also the context object, so the connection goes away with it.
    QObject::connect(selector, &QComboBox::currentIndexChanged, autosave, [autosave](int) { autosave->display(); });
    // The selection made while filling the list reached no handler, so the first file has to be
    // displayed explicitly.
    autosave->display();
    return frame.page;
}

}  // namespace vantoro::main_window
