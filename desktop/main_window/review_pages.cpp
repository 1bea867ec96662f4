// The result pages of the steps. Until a step's own result page is part of the program,
// its page names the step and says so.
#include "app/storage.h"
#include "desktop/main_window/buttons.h"
#include "desktop/main_window/live_views.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/tables.h"
#include "desktop/story_comparison_view.h"
#include "desktop/story_graph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vantoro::main_window {

namespace {

// A project file's JSON, or `fallback` when it is missing or unreadable.
Json read_project_json(const std::filesystem::path& path, const Json& fallback) {
    try {
        // The error_code overload reports a failed lookup as false instead of throwing, so a
        // missing file takes the fallback before read_json runs. The catch is left for what the
        // read itself may throw.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return fallback;
        return storage::read_json(path, fallback);
    } catch (...) {
        return fallback;
    }
}

// Builds the common frame of a result page: step label, optional back button, title, then the
// content or a muted notice. The page is returned without a parent, so the caller has to place it.
// The layout makes content a child of the page, which deletes it along with itself.
QWidget* workspace_page(MainWindow* window, int step, bool show_back, QWidget* content = nullptr) {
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
        // The window is the context object of the connection, so the lambda and its captured
        // pointer are dropped when the window is destroyed.
        QObject::connect(back, &QPushButton::clicked, window, [window] { window->show_live_progress(); });
        header->addWidget(back);
    }
    layout->addLayout(header);
    const auto& names = STEP_NAMES();
    auto found = names.find(step);
    auto* title = new QLabel(found == names.end() ? QStringLiteral("第 %1 步").arg(step) : found->second);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    if (content != nullptr) {
        layout->addWidget(content, 1);
        return page;
    }
    auto* text = new QLabel(QStringLiteral("本步骤的结果页尚未接入本程序"));
    text->setObjectName(QStringLiteral("muted"));
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch();
    return page;
}

}  // namespace

QWidget* MainWindow::_review_center(int step, bool show_back) { return workspace_page(this, step, show_back); }

QWidget* MainWindow::_plot_development_center() {
    const std::string folder = state_folder();
    if (folder.empty()) return workspace_page(this, 2, true);
    const std::filesystem::path base(folder);
    const Json bible = read_project_json(base / "01_story_bible.json", Json::object());
    const Json comparison = read_project_json(base / "01_story_comparison.json", Json::object());
    std::error_code ec;
    // The flag needs a non-empty story bible object and both text files. A missing or unreadable
    // bible has come back as an empty object, which turns the flag off.
    const bool can_generate = bible.is_object() && !bible.empty() &&
                              std::filesystem::is_regular_file(base / "original_source.txt", ec) &&
                              std::filesystem::is_regular_file(base / "00_adapted_novel.txt", ec);
    auto* tabs = new QTabWidget();
    // A project file may hold JSON of another type, so value() is called on an object only;
    // otherwise the view gets a null logline.
    tabs->addTab(story_comparison_view::comparison_view(
                     comparison, bible.is_object() ? bible.value("logline", Json()) : Json(), can_generate),
                 QStringLiteral("原著与改编对比"));
    tabs->addTab(new story_graph::PlotDevelopmentView(bible), QStringLiteral("人物与事件图谱"));
    return workspace_page(this, 2, true, tabs);
}

QWidget* MainWindow::_story_graph_center() {
    const std::string folder = state_folder();
    if (folder.empty()) return workspace_page(this, 3, false);
    const std::filesystem::path path = std::filesystem::path(folder) / "02_series_outline.json";
    Json cards = Json::array();
    // Cards are moved into one array rather than copied. An outline without cards leaves it empty,
    // and the graph view is built all the same.
    for (Json& card : LiveViews::read_outline_cards(path)) cards.push_back(std::move(card));
    auto* graph = new story_graph::StoryGraphView(cards);
    // The path names the file this graph was built from, so the two have to be replaced together.
    live_views()._outline_graph = graph;
    live_views()._outline_path = path;
    return workspace_page(this, 3, false, graph);
}

}  // namespace vantoro::main_window
