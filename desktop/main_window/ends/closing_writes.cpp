// Closing a window while changes it accepted still wait for another program's hold of the
// project's files (a clip stop or status, an upload or a still-index update, the edit of a
// storyboard the user left): the writers
// try each change without waiting for a moment first, so the window gives them that moment
// and closes as soon as they are through. When they still wait, the window says so and lets
// the user wait (the window stays open and closes by itself once they are written) or leave
// (it closes now; the program's end waits a bounded time for them, and what is still left
// then is settled later: a stop from its marker at the next read of the clip list, a remote
// status by the next query, an upload by uploading again). A window that is not the last one
// open closes at once: the writers go on while the program runs.
#include "app/storage.h"
#include "desktop/program_end.h"
#include "desktop/main_window/assets/asset_uploads.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/main_window/review/storyboard_autosave.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Longer than the writers' own tries without waiting (a third of a second).
constexpr int CLOSE_GRACE_MS = 600;
constexpr int CLOSE_WATCH_MS = 100;

// Another main window of the process is open: the program goes on after this one closes.
bool another_window_open(const MainWindow* self) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto* window = qobject_cast<const MainWindow*>(widget);
        if (window != nullptr && window != self && window->isVisible() && !window->closed()) return true;
    }
    return false;
}

}  // namespace

MainWindow::WaitingWrites MainWindow::_writes_waiting() const {
    WaitingWrites waiting;
    // A setting of the program's own file waits whatever the window shows.
    waiting.program_settings = setting_writes_waiting(CONFIG());
    waiting.failed = setting_writes_failed(CONFIG());
    const std::string folder = state_folder();
    if (folder.empty()) return waiting;
    const fs::path project(folder);
    // A change written whose outcome is still on its way to the window counts as waiting: the
    // window closes only once it has heard it.
    waiting.clip_list = clip_edits_waiting(project) + clip_edits_undelivered(project);
    waiting.assets = asset_writes_waiting(project) + asset_writes_undelivered(project);
    waiting.boards = board_saves_waiting(project);
    waiting.settings = setting_writes_waiting(project / "config.json");
    // An edit typed while the window waits is waited for too.
    if (const auto* autosave = StoryboardAutosave::of(review_center); autosave && autosave->edit_waiting())
        ++waiting.boards;
    waiting.failed += clip_edits_failed(project) + asset_writes_failed(project) + board_saves_failed(project) +
                      setting_writes_failed(project / "config.json");
    return waiting;
}

void MainWindow::_stop_waiting_to_close() {
    if (!_close_requested || closed()) return;
    _close_requested = false;
    _close_wait_chosen = false;
    if (_close_watch) _close_watch->stop();
    _flash_saved(centralWidget(), QStringLiteral("有修改未能写入，窗口保持打开"));
}

bool MainWindow::_close_waits_for_writes() {
    // A logout or shutdown asks nothing: the program's end writes what waits within its bound.
    if (_leaving || desktop::session_ending()) return false;
    const WaitingWrites waiting = _writes_waiting();
    if (waiting.total() == 0 || another_window_open(this)) {
        if (_close_watch) _close_watch->stop();
        return false;
    }
    // From here on the window confirms none of its own writes; a write that fails ends the wait.
    if (!_close_requested) _close_failures = waiting.failed;
    _close_requested = true;
    if (_close_wait_chosen) {
        // Closed again while the window waits: asked again, at once.
        if (!_ask_to_leave(waiting)) return true;
        _leaving = true;
        return false;
    }
    if (!_close_watch) {
        _close_watch = new QTimer(this);
        _close_watch->setInterval(CLOSE_WATCH_MS);
        connect(_close_watch, &QTimer::timeout, this, &MainWindow::_close_watch_tick);
    }
    if (!_close_watch->isActive()) {
        _close_started = monotonic_seconds();
        _close_watch->start();
    }
    return true;
}

MainWindow::Telling::Telling(MainWindow* window) : _window(window) {
    if (_window) ++_window->_telling;
}

MainWindow::Telling::~Telling() {
    if (_window) --_window->_telling;
}

namespace {

std::pair<std::intmax_t, std::int64_t> file_stamp(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return {-1, 0};
    const auto time = fs::last_write_time(file, ec);
    if (ec) return {-1, 0};
    return {static_cast<std::intmax_t>(size), static_cast<std::int64_t>(time.time_since_epoch().count())};
}

}  // namespace

bool MainWindow::_first_telling_of(const fs::path& file, const std::string& failure) {
    if (failure.empty()) return true;
    ToldFailures& told = _told_failures[file];
    const auto stamp = file_stamp(file);
    if (stamp != told.stamp) {
        told.stamp = stamp;
        told.failures.clear();
    }
    return told.failures.insert(failure).second;
}

void MainWindow::_close_watch_tick() {
    try {
        // A message for the user is on its way or open: the window closes only after it.
        if (_telling > 0) return;
        const WaitingWrites waiting = _writes_waiting();
        if (waiting.failed > _close_failures) {
            // A write it waited for failed (told by its writer): the window does not close over it.
            _stop_waiting_to_close();
            return;
        }
        if (waiting.total() == 0) {
            _close_watch->stop();
            close();
            return;
        }
        if (_close_wait_chosen || (monotonic_seconds() - _close_started) * 1000 < CLOSE_GRACE_MS) return;
        _close_watch->stop();  // no tick while the question is open
        if (_ask_to_leave(waiting)) {
            _leaving = true;
            close();
            return;
        }
        if (!_close_requested) return;  // something was told while the question was open: the window stays
        _close_wait_chosen = true;
        _flash_saved(centralWidget(), QStringLiteral("正在等待另一个程序释放文件…，写入后窗口自动关闭"));
        _close_watch->start();
    } catch (const std::exception& e) {
        notice(this, QStringLiteral("关闭窗口失败"), QString::fromStdString(storage::failure_message(e)));
    }
}

bool MainWindow::_ask_to_leave(const WaitingWrites& waiting) {
    QStringList parts;
    if (waiting.clip_list > 0) parts << QStringLiteral("片段列表 %1 项").arg(waiting.clip_list);
    if (waiting.assets > 0) parts << QStringLiteral("素材图片与索引 %1 项").arg(waiting.assets);
    if (waiting.boards > 0) parts << QStringLiteral("分镜 %1 项").arg(waiting.boards);
    if (waiting.settings + waiting.program_settings > 0)
        parts << QStringLiteral("设置 %1 项").arg(waiting.settings + waiting.program_settings);
    QString project = state_text("title");
    if (project.isEmpty()) project = folder_name(QString::fromStdString(state_folder()));
    // Whose file is held: the project's, the program's settings file, or both.
    const bool project_files = waiting.total() > waiting.program_settings;
    QString held;
    if (project_files) held = QStringLiteral("项目「%1」的文件").arg(project);
    if (waiting.program_settings > 0)
        held += (project_files ? QStringLiteral("或") : QString()) + QStringLiteral("配置文件 desktop_config.json");
    QString lost;
    if (waiting.boards > 0) lost += QStringLiteral("届时仍未写入的分镜修改不会保存。");
    if (waiting.settings + waiting.program_settings > 0) lost += QStringLiteral("届时仍未写入的设置不会保存，需重新设置。");
    const QString message =
        QStringLiteral("另一个程序正占用%1，本窗口还有修改等待写入（%2）。\n\n"
                       "取消：窗口保持打开，修改写入后自动关闭。\n"
                       "仍然关闭：程序最多再等 30 秒写入；仍未写入的片段停止在下次读取片段列表时按停止标记生效，"
                       "片段状态会重新查询，未写入的上传不会改动原有图片，可重新上传。%3")
            .arg(held, parts.join(QStringLiteral("、")), lost);
    // Once everything is written while the question is open, it no longer matters: it closes
    // by itself and so does the window.
    return confirm_until_moot(this, QStringLiteral("修改尚未写入"), message, QStringLiteral("仍然关闭"),
                              [this] {
                                  const WaitingWrites now = _writes_waiting();
                                  return now.total() == 0 && now.failed <= _close_failures;
                              });
}

}  // namespace vantoro::main_window
