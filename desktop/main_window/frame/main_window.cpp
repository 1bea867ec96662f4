#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/assets/asset_uploads.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/review/storyboard_autosave.h"
#include "desktop/main_window/assets/workbench.h"
#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/main_window/settings/model_config.h"

#include "app/brand.h"
#include "app/clock.h"
#include "app/file_lock.h"
#include "app/storage.h"
#include "app/storyboard_text/board_index.h"
#include "app/text.h"
#include "app/values.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/widgets/focus_ring.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/widgets/rounded_surface.h"
#include "desktop/main_window/frame/style_sheet.h"
#include "desktop/main_window/frame/title_bar.h"
#include "desktop/platform.h"
#include "desktop/worker_pool.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <QStackedWidget>
#include <QLabel>
#include <QThreadPool>
#include <QImageReader>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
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

// Runs an action once: after the first paint of `watched` has been handed to the screen (the
// event loop's next turn), or when fire() is called first. With `own_turn` the action runs
// from a timer, so on a turn of its own after the event loop has waited (a posted call would
// run before it waits, in the same turn as the paint).
class FirstPaintStarter : public QObject {
public:
    // `owner` (the watched widget when none) ends the starter with it.
    FirstPaintStarter(QWidget* watched, std::function<void()> action, bool own_turn = false, QObject* owner = nullptr)
        : QObject(owner != nullptr ? owner : watched), _action(std::move(action)), _own_turn(own_turn) {
        watched->installEventFilter(this);
        _turn.setSingleShot(true);
        connect(&_turn, &QTimer::timeout, this, [this] { fire(); });
    }
    void fire() {
        if (!_action) return;
        auto action = std::move(_action);
        _action = nullptr;
        deleteLater();
        try {
            action();
        } catch (...) {
        }
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && _action) {
            if (_own_turn) {
                if (!_turn.isActive()) _turn.start(0);
            } else {
                QTimer::singleShot(0, this, [this] { fire(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> _action;
    bool _own_turn = false;
    QTimer _turn;
};

}  // namespace

// The threads that read project folders and clip lists for windows: one at a time per window
// is enough, two let a second window open while a large project is read.
QThreadPool& project_read_pool() {
    // What the reads use is made first, so at exit the pool goes first and waits for them.
    return desktop::worker_pool("project-reads", 2, [] {
        storage::lock();
        storage::root();
    });
}

MainWindow::MainWindow(const QString& project_dir, bool fresh) : QMainWindow(nullptr) {
    // 1. Safe rendering and the bound folder come first: everything below reads them.
    _safe_render = safe_render_requested();
    _bound_project = platform::resolved_path(project_dir);
    // 3. Run fields.
    _last_work_at = monotonic_seconds();
    // 4. The global settings are completed from the local credentials folder; a failure (a
    // read-only program folder) is written to standard error and the window opens all the same.
    run_automatic_model_config();
    // 5. Window chrome.
    setWindowIcon(icons::app_icon());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, !_safe_render);
    resize(1536, 960);
    setMinimumSize(WINDOW_MINIMUM);
    setStyleSheet(QString::fromUtf8(QSS));
    show_keyboard_focus();
    _center_on_screen();

    // 6-7. State and title. A project is read on a worker once the frame is shown: until its
    // state arrives the window holds the empty state with the folder and its name.
    std::string reading;
    if (!fresh && background_project_reads()) reading = _project_folder_for(_bound_project);
    if (!reading.empty()) {
        state = _empty_state();
        state["folder"] = reading;
        state["title"] = folder_name(QString::fromStdString(reading)).toStdString();
        _project_loading = true;
    } else {
        state = fresh ? _empty_state() : _load_project_state(_bound_project);
        _adopt_loaded_wait_stamp();
    }
    // Storyboard edits saved by a window or run that ended before the index took them in
    // reach the index now, on the index writer's thread.
    _listen_to_board_index();
    if (const std::string folder = state_folder(); !fresh && !folder.empty()) {
        storyboard_text::repair_board_index(folder);
        settle_asset_placings(folder);  // an upload a kill cut short: its picture and record agree
    }
    _update_window_title();

    // 9-12. Root and surface.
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
    }
    auto* surface_layout = new QVBoxLayout(_surface);
    surface_layout->setContentsMargins(0, 0, 0, 0);
    surface_layout->setSpacing(0);

    // 13. The remote-wait heartbeat exists before any page can start it.
    remote_timer = new QTimer(this);
    remote_timer->setInterval(1000);
    connect(remote_timer, &QTimer::timeout, this, &MainWindow::_tick_remote_wait);

    // 14. Title bar.
    title_bar = new TitleBar(this);
    surface_layout->addWidget(title_bar);

    // 15-17. Body: sidebar, centre stack with the live page, right bar.
    auto* body = new QWidget();
    _body = new QHBoxLayout(body);
    _body->setSpacing(0);
    _sidebar_frame = _sidebar();
    _body->addWidget(_sidebar_frame);
    center_stack = new QStackedWidget();
    _body->addWidget(center_stack, 1);
    surface_layout->addWidget(body, 1);
    root_layout->addWidget(_surface, 1);
    // The surface's drop shadow (blur radius 26, black at alpha 150, 4 px down) is painted by a
    // content-free widget behind it from a blur made once per size: an effect on the surface
    // itself would render the whole window off-screen and blur it again on every small repaint.
    if (!_safe_render) _shadow = new SurfaceShadow(_surface, 26, QColor(0, 0, 0, 150), QPointF(0, 4));

    // 18. The job poll: the active job first, then the project's status file.
    job_timer = new QTimer(this);
    job_timer->setInterval(800);
    connect(job_timer, &QTimer::timeout, this, &MainWindow::_poll_active_job);
    connect(job_timer, &QTimer::timeout, this, &MainWindow::_poll_disk_status);
    // The watch for a run of the project that starts while the window follows none.
    status_watch_timer = new QTimer(this);
    status_watch_timer->setInterval(800);
    connect(status_watch_timer, &QTimer::timeout, this, &MainWindow::_watch_project_status);

    // 19. Worker reports.
    _connect_worker_signals();

    if (!_project_loading && !background_project_reads()) {
        _finish_pages();
        return;
    }
    // The frame first: a page that says what is read and an empty right bar, then the project
    // from a worker; its pages are built on the event-loop turn its state arrives. A window
    // without a project builds its pages on the turn after its first frame.
    const bool reads = _project_loading;
    _project_loading = true;
    live_center = reads ? _loading_center(reading) : new QWidget();
    live_center->setObjectName(QStringLiteral("workspace"));
    center_stack->addWidget(live_center);
    auto* waiting_bar = new QFrame();
    waiting_bar->setObjectName(QStringLiteral("rightbar"));
    waiting_bar->setFixedWidth(330);
    _rightbar_frame = waiting_bar;
    _body->addWidget(waiting_bar);
    _sidebar_frame->setEnabled(false);
    // The read starts once the frame has been painted (or after 250 ms when the window is not
    // shown), so the first frame does not share the processor with it.
    auto* starter = new FirstPaintStarter(root, [this, reads] {
        if (reads) {
            _start_project_read();
            return;
        }
        LoadedProject same;
        same.state = state;
        _apply_loaded_project(std::move(same));
    });
    QTimer::singleShot(250, starter, [starter] { starter->fire(); });
}

void MainWindow::_start_project_read() {
    QPointer<MainWindow> self(this);
    auto token = _reports_open;
    const QString preferred = _bound_project;
    project_read_pool().start([self, token, preferred] {
        // A window closed while its read waited for a thread (a quick switch onwards) needs none.
        if (!token->load()) return;
        auto loaded = std::make_shared<LoadedProject>();
        try {
            // Qt loads its picture format plugins on the first picture it opens; here that
            // is done off the GUI thread, before the pages look at their covers.
            QImageReader::supportedImageFormats();
            {
                // The window's pages wait for this read: a clip list another program holds is
                // reconciled for the window without waiting, and written back once it is free.
                const storage::NoWaitScope no_wait;
                *loaded = read_project_state(preferred, Json::object(), true);
            }
            // The cost row sums the ledger here, not on the turn that builds the right bar.
            if (loaded->state.is_object())
                cost_label_text_of(QString::fromStdString(values::text_or_empty(loaded->state.value("folder", Json()))));
            prime_overview_figures(loaded->state);
        } catch (...) {
            loaded->state = Json();
        }
        if (!token->load()) return;
        try {
            QMetaObject::invokeMethod(
                qApp,
                [self, token, loaded] {
                    if (!self || !token->load()) {
                        project_files::dispose(std::move(loaded->state));
                        return;
                    }
                    try {
                        self->_apply_loaded_project(std::move(*loaded));
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    });
}

void MainWindow::_apply_loaded_project(LoadedProject loaded) {
    if (!_project_loading) return;
    const QString shown_folder = state_text("folder");
    if (loaded.state.is_object()) {
        std::swap(state, loaded.state);
        project_files::dispose(std::move(loaded.state));
        if (loaded.wait_stamp) _loaded_wait_stamp = std::move(loaded.wait_stamp);
        _clip_list_write_back_due = loaded.clip_list_write_back_deferred;
        _adopt_loaded_wait_stamp();
        // The records were moved, not copied: the facts the worker gathered are theirs.
        if (loaded.task_facts)
            live_views().task_facts_cache.seed(state_tasks(), _task_file_signature, std::move(*loaded.task_facts));
    } else {
        state = _empty_state();
    }
    _update_window_title();
    _update_step_visual(state_step(), state_runtime_step());
    QPointer<QWidget> placeholder = live_center;
    const bool placeholder_in_front = center_stack->currentWidget() == placeholder.data();
    // The centre page on this turn; the right bar, the controls of a live run and the notice
    // on a turn of their own once that page has been painted (or 250 ms later when the window
    // is not shown), so no one turn styles, lays out and paints both. The project counts as
    // loading, and the sidebar stays locked, until the right bar stands.
    _finish_center_page();
    if (placeholder && placeholder != live_center) {
        center_stack->removeWidget(placeholder);
        placeholder->hide();
        placeholder->deleteLater();
    }
    if (placeholder_in_front) center_stack->setCurrentWidget(live_center);
    auto* starter = new FirstPaintStarter(
        live_center,
        [this, damaged = std::move(loaded.damaged), shown_folder] { _finish_loaded_project(damaged, shown_folder); },
        true, this);
    QTimer::singleShot(250, starter, [starter] { starter->fire(); });
}

void MainWindow::_finish_loaded_project(const std::vector<std::string>& damaged, const QString& shown_folder) {
    if (!_project_loading) return;
    if (_rightbar_frame) {
        _rightbar_frame->hide();
        _rightbar_frame->deleteLater();
    }
    _finish_right_bar();
    _project_loading = false;
    if (_sidebar_frame) _sidebar_frame->setEnabled(true);
    if (!damaged.empty()) {
        QStringList names;
        for (const std::string& name : damaged) names << QString::fromStdString(name);
        notice(this, QStringLiteral("项目文件无法读取"),
               QStringLiteral("项目「%1」中以下文件不是有效的 JSON，本次按空内容显示：\n%2\n\n这些文件未被改动。"
                              "请先修复或从备份恢复它们，再继续生成。")
                   .arg(shown_folder.isEmpty() ? state_text("title") : folder_name(shown_folder), names.join(QStringLiteral("\n"))));
    }
    auto waiting = std::exchange(_after_project_read, {});
    for (auto& action : waiting) {
        if (closed()) break;
        try {
            action();
        } catch (...) {
        }
    }
}

void MainWindow::when_project_read(std::function<void()> action) {
    if (!action) return;
    if (_project_loading) {
        _after_project_read.push_back(std::move(action));
        return;
    }
    action();
}

void MainWindow::_finish_pages() {
    _finish_center_page();
    _finish_right_bar();
}

void MainWindow::_finish_center_page() {
    live_center = _center();
    center_stack->addWidget(live_center);
    if (center_stack->currentWidget() == nullptr) center_stack->setCurrentWidget(live_center);
    _live_center_signature = _live_signature(state_text("status_state"), state_step());
}

void MainWindow::_finish_right_bar() {
    _rightbar_frame = _rightbar();
    _body->addWidget(_rightbar_frame);

    // 20. A run that is still live when the window opens.
    const QString status = state_text("status_state");
    if (status == QLatin1String("queued") || status == QLatin1String("running")) {
        const auto progress = values::to_float(state.value("progress", Json()));
        _set_running_controls(progress ? static_cast<double>(static_cast<int>(*progress)) : 0.0);
    }
    if (status == QLatin1String("queued") || status == QLatin1String("running") || status == QLatin1String("stopping")) {
        job_timer->start();
        _set_project_switch_locked(true);
    }
    // A run that starts later, whoever starts it, is followed from then on.
    status_watch_timer->start();
    // 21. The resume check, once, a second later, of a run the project's record showed running
    // at open: a run the window follows since (started after it opened) was not interrupted.
    if (status == QLatin1String("running")) {
        QTimer::singleShot(1000, this, [this] {
            if (!closed()) _resume_if_interrupted();
        });
    }
}

QWidget* MainWindow::_loading_center(const std::string& folder) {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("workspace"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(28, 26, 28, 26);
    layout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("正在读取项目…"));
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    // The largest file the read parses, named when it is big enough to take a while.
    std::uintmax_t largest = 0;
    std::string largest_name;
    for (const char* name : {"06_video_jobs.json", "00_adapted_novel.json", "02_series_outline.json", "config.json",
                             "status.json", "manifest.json"}) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(fs::path(folder) / name, ec);
        if (!ec && size > largest) {
            largest = size;
            largest_name = name;
        }
    }
    QString text = QStringLiteral("正在后台读取「%1」的项目文件，读完后这里显示项目页面；窗口可以照常移动和操作。")
                       .arg(folder_name(QString::fromStdString(folder)));
    if (largest >= (16u << 20)) {
        text += QStringLiteral("\n项目文件较大（%1，约 %2 MB），可能需要几秒。")
                    .arg(QString::fromStdString(largest_name))
                    .arg(static_cast<qulonglong>((largest + (1u << 19)) >> 20));
    }
    auto* description = new QLabel(text);
    description->setObjectName(QStringLiteral("muted"));
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addStretch(1);
    return page;
}

namespace {
bool& background_reads_flag() {
    static bool enabled = true;
    return enabled;
}
}  // namespace

void MainWindow::set_background_project_reads(bool enabled) { background_reads_flag() = enabled; }

bool MainWindow::background_project_reads() { return background_reads_flag(); }

QString MainWindow::state_text(const char* key) const {
    if (!state.is_object()) return {};
    return QString::fromStdString(values::text_or_empty(state.value(key, Json())));
}

int MainWindow::state_step() const {
    if (!state.is_object()) return 1;
    const auto step = values::to_int(state.value("step", Json()));
    return step && *step != 0 ? static_cast<int>(*step) : 1;
}

std::optional<int> MainWindow::state_runtime_step() const {
    if (!state.is_object()) return std::nullopt;
    const auto step = values::to_int(state.value("runtime_step", Json()));
    if (!step || *step == 0) return std::nullopt;
    return static_cast<int>(*step);
}

const Json& MainWindow::state_tasks() const {
    static const Json none = Json::array();
    if (!state.is_object()) return none;
    auto it = state.find("tasks");
    return it != state.end() && it->is_array() ? *it : none;
}

void MainWindow::_update_window_title() {
    std::string project = text::trim(state_text("title").toStdString());
    if (project.empty()) project = "未创建项目";
    const QString folder = state_text("folder");
    std::string suffix;
    if (!folder.isEmpty()) suffix = "  \u00b7  " + folder_name(folder).toStdString();
    setWindowTitle(QString::fromStdString(brand::window_title(brand::APP_NAME, project, suffix)));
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
    if (_workbench) _workbench->close();
    if (_thumb_loader) _thumb_loader->close();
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
    if (!_close_ends_purchases()) {
        event->ignore();
        return;
    }
    // The shown storyboard's edit is saved, or handed to the writer while its board is held; the
    // editor stays as it is while the close waits, and what is typed then is waited for too.
    if (auto* autosave = StoryboardAutosave::of(review_center)) autosave->flush(false);
    if (_close_waits_for_writes()) {
        event->ignore();
        return;
    }
    if (!_close_awaits_answers()) {
        _resume_purchases();
        event->ignore();
        return;
    }
    _end_purchases();
    StoryboardAutosave::flush_page(review_center);
    for (QTimer* timer : findChildren<QTimer*>()) timer->stop();
    _stop_reports();
}

std::array<int, 4> MainWindow::_outer_margins(bool safe_render) {
    const int edge = safe_render ? 0 : 24;
    return {edge, edge, edge, edge};
}

QSize MainWindow::_minimum_for(const QRect& area) { return WINDOW_MINIMUM.boundedTo(area.size()); }

QRect MainWindow::_placement_for(const QRect& area, QSize size, QSize minimum, int gap) {
    const int max_w = std::max(480, area.width() - 2 * gap);
    const int max_h = std::max(360, area.height() - 2 * gap);
    if (size.width() > max_w || size.height() > max_h) size = QSize(std::min(size.width(), max_w), std::min(size.height(), max_h));
    // The minimum holds as far as the screen has room; the screen's area bounds everything.
    size = size.expandedTo(minimum.boundedTo(area.size())).boundedTo(area.size());
    QRect placed(QPoint(0, 0), size);
    placed.moveTopLeft(area.center() - placed.center());
    placed.moveLeft(std::clamp(placed.left(), area.left(), area.left() + area.width() - size.width()));
    placed.moveTop(std::clamp(placed.top(), area.top(), area.top() + area.height() - size.height()));
    return placed;
}

void MainWindow::_center_on_screen() {
    QScreen* on = screen();
    if (on == nullptr) on = QGuiApplication::primaryScreen();
    if (on == nullptr) return;
    const QRect area = on->availableGeometry();
    const QSize minimum = _minimum_for(area);
    if (minimumSize() != minimum) setMinimumSize(minimum);
    const int gap = _outer_margins(_safe_render)[0];
    const QRect placed = _placement_for(area, size(), minimum, gap);
    if (placed.size() != size()) resize(placed.size());
    move(placed.topLeft());
}

void MainWindow::_fit_to_screen(QScreen* on) {
    if (on == nullptr) return;
    const QRect area = on->availableGeometry();
    const QSize minimum = _minimum_for(area);
    if (minimumSize() != minimum) setMinimumSize(minimum);
    if (isMaximized() || isFullScreen()) return;
    const QSize bounded = size().boundedTo(area.size());
    if (bounded != size()) resize(bounded);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_follows_screen || windowHandle() == nullptr) return;
    _follows_screen = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* on) { _fit_to_screen(on); });
    // A window shown on another screen than the one it was placed for fits that one.
    _fit_to_screen(windowHandle()->screen());
}

void MainWindow::set_blurred(bool enabled) {
    if (safe_render_requested()) return;
    if (QWidget* root = centralWidget()) {
        // The blurred picture of the window is made once; a blur effect on the root would render
        // and blur the whole window again at every repaint while the dialog is open.
        // Blurring a blurred window keeps its one blur (a second picture would blur the blur).
        if (enabled) {
            if (!_blur_overlay) _blur_overlay = new BlurOverlay(root, 4);
        } else if (_blur_overlay) {
            delete _blur_overlay.data();
        }
    }
    QCoreApplication::processEvents();
}

std::string MainWindow::state_folder() const {
    if (!state.is_object()) return {};
    return values::text_or_empty(state.value("folder", Json()));
}

bool MainWindow::is_blurred() const { return _blur_overlay != nullptr; }

BlurOverlay* MainWindow::blur_overlay() const { return _blur_overlay.data(); }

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

QLabel* MainWindow::_flash_saved(QWidget* host, const QString& message) {
    QLabel* toast = flash_saved(host, message);
    // The overview's round close button sits at the bottom centre too: the toast goes above it.
    const auto* window = host != nullptr ? qobject_cast<const MainWindow*>(host->window()) : nullptr;
    if (toast != nullptr && window != nullptr && window->_overview_close && window->_overview_close->isVisible()) {
        QWidget* button = window->_overview_close;
        const QRect under(button->mapTo(host, QPoint(0, 0)), button->size());
        if (under.intersects(toast->geometry())) toast->move(toast->x(), std::max(0, under.top() - toast->height() - 10));
    }
    return toast;
}

QFrame* MainWindow::_panel() { return make_panel(); }


const std::vector<QPointer<MainWindow>>& _windows() { return window_list(); }

void _append_window(MainWindow* window) { window_list().emplace_back(window); }

bool any_window_has_live_run() {
    return std::any_of(window_list().begin(), window_list().end(),
                       [](const QPointer<MainWindow>& w) { return w && !w->active_job_id.isEmpty(); });
}

void set_application_quitter(std::function<void()> quitter) { quitter_slot() = std::move(quitter); }

}  // namespace vantoro::main_window
