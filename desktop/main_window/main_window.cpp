#include "desktop/main_window/main_window.h"

#include "app/brand.h"
#include "app/storage.h"
#include "app/values.h"
#include "desktop/icons.h"
#include "desktop/main_window/buttons.h"
#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/rounded_surface.h"
#include "desktop/main_window/style_sheet.h"
#include "desktop/main_window/title_bar.h"
#include "desktop/platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsBlurEffect>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

bool safe_render_requested() {
    const char* value = std::getenv("VD_SAFE_RENDER");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

std::vector<QPointer<MainWindow>>& window_list() {
    static std::vector<QPointer<MainWindow>> list;
    return list;
}

std::function<void()>& quitter_slot() {
    static std::function<void()> slot;
    return slot;
}

}  // namespace

MainWindow::MainWindow(const QString& project_dir, bool fresh) : QMainWindow(nullptr) {
    _safe_render = safe_render_requested();
    _bound_project = platform::resolved_path(project_dir);
    setWindowIcon(icons::app_icon());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, !_safe_render);
    resize(1536, 960);
    setMinimumSize(1200, 760);
    setStyleSheet(QString::fromUtf8(QSS));
    _center_on_screen();

    state = fresh ? _empty_state() : _load_project_state(_bound_project);
    const std::string title = state.is_object() ? values::text_or_empty(state.value("title", Json())) : std::string();
    setWindowTitle(QString::fromStdString(brand::window_title(brand::APP_NAME, title, "")));

    auto* root = new QWidget();
    root->setObjectName(QStringLiteral("windowRoot"));
    setCentralWidget(root);
    auto* root_layout = new QVBoxLayout(root);
    const auto margins = _outer_margins(_safe_render);
    root_layout->setContentsMargins(margins[0], margins[1], margins[2], margins[3]);
    root_layout->setSpacing(0);

    _surface = new RoundedSurface(_safe_render ? 0 : 18);
    _surface->setObjectName(QStringLiteral("windowSurface"));
    if (_safe_render) {
        root->setStyleSheet(QStringLiteral("QWidget#windowRoot { background: #0d100f; }"));
        _surface->setStyleSheet(QStringLiteral("QFrame#windowSurface { border-radius: 0; background: #0d100f; }"));
    } else {
        auto* shadow = new QGraphicsDropShadowEffect(_surface);
        shadow->setBlurRadius(26);
        shadow->setColor(QColor(0, 0, 0, 150));
        shadow->setOffset(0, 4);
        _surface->setGraphicsEffect(shadow);
    }
    title_bar = new TitleBar(this);

    auto* surface_layout = new QVBoxLayout(_surface);
    surface_layout->setContentsMargins(0, 0, 0, 0);
    surface_layout->setSpacing(0);
    surface_layout->addWidget(title_bar);
    auto* body = new QWidget();
    _body = new QHBoxLayout(body);
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(0);
    _pages = new QStackedWidget();
    _pages->addWidget(new QWidget());
    _body->addWidget(_pages, 1);
    surface_layout->addWidget(body, 1);
    root_layout->addWidget(_surface, 1);

    _connect_worker_signals();
}

MainWindow::~MainWindow() { _stop_reports(); }

void MainWindow::_connect_worker_signals() {
    connect(this, &MainWindow::characterImageFinished, this, &MainWindow::_character_image_done);
    connect(this, &MainWindow::assetImageFinished, this, &MainWindow::_asset_image_done);
    connect(this, &MainWindow::assetImageBatchFinished, this, &MainWindow::_asset_image_batch_done);
    connect(this, &MainWindow::regenTaskState, this, &MainWindow::_regen_task_state);
    connect(this, &MainWindow::regenQueueFinished, this, &MainWindow::_regen_queue_finished);
    connect(this, &MainWindow::clipStatusRefreshed, this, &MainWindow::_apply_clip_status_refresh);
}

void MainWindow::_stop_reports() {
    _reports_open->store(false);
    disconnect(this, &MainWindow::characterImageFinished, nullptr, nullptr);
    disconnect(this, &MainWindow::assetImageFinished, nullptr, nullptr);
    disconnect(this, &MainWindow::assetImageBatchFinished, nullptr, nullptr);
    disconnect(this, &MainWindow::regenTaskState, nullptr, nullptr);
    disconnect(this, &MainWindow::regenQueueFinished, nullptr, nullptr);
    disconnect(this, &MainWindow::clipStatusRefreshed, nullptr, nullptr);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted()) return;
    for (QTimer* timer : findChildren<QTimer*>()) timer->stop();
    _stop_reports();
}

std::array<int, 4> MainWindow::_outer_margins(bool safe_render) {
    const int edge = safe_render ? 0 : 24;
    return {edge, edge, edge, edge};
}

QRect MainWindow::_placement_for(const QRect& area, QSize size, QSize minimum, int gap) {
    const int max_w = std::max(480, area.width() - 2 * gap);
    const int max_h = std::max(360, area.height() - 2 * gap);
    if (size.width() > max_w || size.height() > max_h) {
        size = QSize(std::min(size.width(), max_w), std::min(size.height(), max_h)).expandedTo(minimum);
    }
    QRect placed(QPoint(0, 0), size);
    placed.moveTopLeft(area.center() - placed.center());
    return placed;
}

void MainWindow::_center_on_screen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const int gap = _outer_margins(_safe_render)[0];
    const QRect placed = _placement_for(area, size(), minimumSize(), gap);
    if (placed.size() != size()) resize(placed.size());
    move(area.center() - rect().center());
}

void MainWindow::set_blurred(bool enabled) {
    if (safe_render_requested()) return;
    if (QWidget* root = centralWidget()) {
        if (enabled) {
            auto* blur = new QGraphicsBlurEffect(root);
            blur->setBlurRadius(4);
            root->setGraphicsEffect(blur);
        } else {
            root->setGraphicsEffect(nullptr);
        }
    }
    QCoreApplication::processEvents();
}

std::string MainWindow::state_folder() const {
    if (!state.is_object()) return {};
    return values::text_or_empty(state.value("folder", Json()));
}

bool MainWindow::is_blurred() const {
    QWidget* root = centralWidget();
    return root != nullptr && qobject_cast<QGraphicsBlurEffect*>(root->graphicsEffect()) != nullptr;
}

QStringList MainWindow::_restart_argv(const QString& folder) {
    QStringList argv{platform::executable_path()};
    if (!folder.isEmpty()) argv << folder;
    return argv;
}

void MainWindow::_restart_app(bool) {
    const QString folder = QString::fromStdString(state_folder());
    // This window's own run, or a run followed by any other window of the process, would be
    // cut off by the quit that ends the restart.
    if (!active_job_id.isEmpty() || any_window_has_live_run()) {
        notice(this, QStringLiteral("请先停止生成"), QStringLiteral("当前还有任务在生成，请先点停止按钮，再重启软件。"));
        return;
    }
    if (!confirm(this, QStringLiteral("重启软件"),
                 QStringLiteral("将关闭软件并重新打开，自动加载当前项目。\n现有生成进度已保存，不会丢失。"),
                 QStringLiteral("重启软件"))) {
        return;
    }
    QStringList command = _restart_argv(folder);
    const QString program = command.takeFirst();
    const QString workdir = QString::fromStdString(brand::root().string());
    QString error;
    if (!platform::start_detached(program, command, workdir, &error)) {
        notice(this, QStringLiteral("重启失败"), QStringLiteral("无法重新启动软件：") + error);
        return;
    }
    if (quitter_slot()) {
        quitter_slot()();
    } else {
        QCoreApplication::quit();
    }
}

Json MainWindow::_empty_state() {
    Json state = Json::object();
    state["folder"] = "";
    state["title"] = "未创建项目";
    return state;
}

Json MainWindow::_load_project_state(const QString& preferred) {
    fs::path folder;
    std::error_code ec;
    if (!preferred.isEmpty() && fs::is_directory(preferred.toStdString(), ec)) {
        folder = preferred.toStdString();
    } else {
        // The most recently modified project: folders not starting with "_" that hold config.json.
        std::vector<std::pair<fs::file_time_type, fs::path>> candidates;
        try {
            const fs::path projects = storage::root() / "projects";
            for (const auto& entry : fs::directory_iterator(projects, ec)) {
                const std::string name = entry.path().filename().string();
                std::error_code entry_ec;
                if (name.empty() || name.front() == '_' || !entry.is_directory(entry_ec)) continue;
                if (!fs::is_regular_file(entry.path() / "config.json", entry_ec)) continue;
                const auto mtime = fs::last_write_time(entry.path(), entry_ec);
                if (!entry_ec) candidates.emplace_back(mtime, entry.path());
            }
        } catch (const std::exception&) {
            candidates.clear();
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        if (candidates.empty()) return _empty_state();
        folder = candidates.front().second;
    }
    Json state = Json::object();
    state["folder"] = folder.string();
    std::string title = folder.filename().string();
    try {
        const Json config = storage::read_json(folder / "config.json", Json::object());
        if (config.is_object() && config.contains("title") && config["title"].is_string() &&
            !config["title"].get<std::string>().empty()) {
            title = config["title"].get<std::string>();
        }
    } catch (const std::exception&) {
        // An unreadable config keeps the folder name as the title.
    }
    state["title"] = title;
    return state;
}

void MainWindow::show_overview() {
    if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(true);
}

void MainWindow::show_step(int) {
    if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(false);
}

void MainWindow::show_live_progress() {
    if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(false);
}

void MainWindow::_clear_layout(QLayout* layout) {
    if (layout == nullptr) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            _clear_layout(child);
        }
        delete item;
    }
}

void MainWindow::_set_running_controls(double) {
    if (title_bar && title_bar->config_button) title_bar->config_button->setEnabled(false);
}

void MainWindow::_release_run_controls(const std::optional<QString>&, const std::optional<QString>&) {
    if (title_bar && title_bar->config_button) title_bar->config_button->setEnabled(true);
}

QLabel* MainWindow::_flash_saved(QWidget* host, const QString& message) { return flash_saved(host, message); }

QFrame* MainWindow::_panel() { return make_panel(); }

void MainWindow::_character_image_done(bool, const QString&, const QString&) {}
void MainWindow::_asset_image_done(bool, const QString&, const QString&) {}
void MainWindow::_asset_image_batch_done(const QString&, bool, const QString&) {}
void MainWindow::_regen_task_state(const QString&, const QString&) {}
void MainWindow::_regen_queue_finished(int, int) {}
void MainWindow::_apply_clip_status_refresh(const QString&, const QString&, const QJsonObject&) {}

const std::vector<QPointer<MainWindow>>& _windows() { return window_list(); }

void _append_window(MainWindow* window) { window_list().emplace_back(window); }

bool any_window_has_live_run() {
    return std::any_of(window_list().begin(), window_list().end(),
                       [](const QPointer<MainWindow>& w) { return w && !w->active_job_id.isEmpty(); });
}

void set_application_quitter(std::function<void()> quitter) { quitter_slot() = std::move(quitter); }

}  // namespace vantoro::main_window
