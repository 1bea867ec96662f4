// The result pages of steps 2 and 3: the comparison of source and adaptation beside the
// story bible graph (with the button that makes a missing comparison), and the outline
// graph that the live outline refresh keeps feeding.
#include "app/storage.h"
#include "app/story_comparison.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/review/review_files.h"
#include "desktop/story_comparison_view.h"
#include "desktop/story_graph.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// A project file's JSON value, or `fallback` when it cannot be read or parsed.
Json read_value(const fs::path& path, const Json& fallback) {
    // Any failure ends in the fallback: a missing file, an error while looking for it (the ec
    // overload reports false instead of throwing) and an exception from the read. A damaged file
    // thus looks the same as an absent one to the page, which still opens.
    try {
        std::error_code ec;
        if (!fs::exists(path, ec)) return fallback;
        return storage::read_json(path, fallback);
    } catch (const std::exception&) {
        return fallback;
    }
}

// Valid JSON of another kind, such as a list or null, is turned into an empty object. The callers
// rely on this, because value() throws on anything but an object and empty() is their test for a
// missing result.
Json read_result(const fs::path& path) {
    Json value = read_value(path, Json::object());
    return value.is_object() ? value : Json::object();
}

// Hands back two things: the page as the return value and its layout through the reference, which
// overwrites whatever the caller had there. The page has no parent yet; show_review_page gives it
// one by adding it to the stack.
QWidget* workspace(QVBoxLayout*& layout) {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("workspace"));
    layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 12);
    return page;
}

}  // namespace

QWidget* MainWindow::_plot_development_center() {
    const fs::path base(state_folder());
    const Json bible = read_result(base / "01_story_bible.json");
    const Json comparison = read_result(base / story_comparison::ARTIFACT);
    std::error_code ec;
    // A comparison needs both texts on disk as well as a bible with content. The flag also goes to
    // the comparison view below, so the button and the view agree on whether one can be made.
    const bool can_generate = !bible.empty() && fs::is_regular_file(base / "original_source.txt", ec) &&
                              fs::is_regular_file(base / "00_adapted_novel.txt", ec);

    QVBoxLayout* layout = nullptr;
    QWidget* page = workspace(layout);
    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("剧情发展"));
    title->setObjectName(QStringLiteral("title"));
    header->addWidget(title);
    header->addStretch();
    if (comparison.empty() && can_generate) {
        const bool pending = _comparison_job_id.has_value();
        auto* make = new PushButton(pending ? QStringLiteral("生成中") : QStringLiteral("补做对比"), nullptr,
                                    {QStringLiteral("layers")});
        make->setObjectName(QStringLiteral("comparisonButton"));
        make->setToolTip(QStringLiteral("只调用剧本模型比较现有原著和改编稿"));
        // The button is off during its own job and during any other active job. If only another
        // job runs, it still reads 补做对比 but cannot be pressed.
        make->setEnabled(!pending && active_job_id.isEmpty());
        connect(make, &QPushButton::clicked, this, [this] { _generate_story_comparison(); });
        header->addWidget(make);
    }
    auto* back = new PushButton(QStringLiteral("返回进度"), nullptr, {QStringLiteral("back")});
    connect(back, &QPushButton::clicked, this, [this] { show_live_progress(); });
    header->addWidget(back);
    layout->addLayout(header);

    // A run that failed at this step: its reason stands on the page, whole, above what is left.
    if (state_text("status_state") == QLatin1String("failed") && (bible.empty() || state_step() <= 2)) {
        QFrame* panel = run_failure_panel(
            QStringLiteral("剧情发展未生成 · 本轮运行失败"), state_text("message"),
            QStringLiteral("原因修复后（如在「配置」中核对剧本大模型的地址、模型与密钥）可点右上「重试生成」，已完成的步骤直接复用。"));
        layout->addWidget(panel);
    }

    auto* tabs = new QTabWidget();
    tabs->addTab(story_comparison_view::comparison_view(comparison, bible.value("logline", Json()), can_generate),
                 QStringLiteral("原著与改编对比"));
    tabs->addTab(new story_graph::PlotDevelopmentView(bible), QStringLiteral("人物与事件图谱"));
    // Index 1 is the graph tab, so this line depends on the order of the two addTab calls.
    tabs->setTabToolTip(1, QStringLiteral("拖动画布浏览，按住 Ctrl 滚轮缩放"));
    layout->addWidget(tabs, 1);
    return page;
}

QWidget* MainWindow::_story_graph_center() {
    const fs::path path = fs::path(state_folder()) / "02_series_outline.json";
    // Unlike read_result, this does not check the kind of value: whatever parses is passed to the
    // graph view, and only a failed read gives the empty list.
    const Json outline = read_value(path, Json::array());
    QVBoxLayout* layout = nullptr;
    QWidget* page = workspace(layout);
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    auto* title = new QLabel(QStringLiteral("故事主线脉络"));
    title->setObjectName(QStringLiteral("title"));
    auto* hint = new QLabel(QStringLiteral("拖动画布浏览全剧因果；按住 Ctrl 滚轮缩放。命名与剧情重构由程序自动完成。"));
    hint->setObjectName(QStringLiteral("muted"));
    titles->addWidget(title);
    titles->addWidget(hint);
    header->addLayout(titles);
    header->addStretch();
    layout->addLayout(header);
    auto* graph = new story_graph::StoryGraphView(outline);
    // _review_signature has no case for step 3 and _refresh_step_review_if_viewing ignores it, so
    // this page is not rebuilt while a run writes. Registering the graph and its file here is what
    // lets the live views update it in place; both must be set together.
    live_views()._outline_graph = graph;
    live_views()._outline_path = path;
    layout->addWidget(graph, 1);
    return page;
}

}  // namespace vantoro::main_window
