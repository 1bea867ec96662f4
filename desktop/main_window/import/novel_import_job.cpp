/*
 * Runs a novel import on a worker thread and brings its reports back to the GUI thread.
 * `start_novel_import` copies the current reader, then the worker reads, checks that the window is
 * still open, writes the project and hands the outcome to the relay. The relay posts both reports
 * through the application object and looks at the window pointer only inside the posted call.
 */
#include "desktop/main_window/import/novel_import_job.h"

#include "app/storage.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/program_end.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>
#include <utility>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Guards the slot below, which may be set on one thread while another starts an import.
std::mutex reader_mutex;
NovelReader& reader_slot() {
    static NovelReader reader;
    return reader;
}

std::atomic<int> running{0};

// Counts one import from its start on the GUI thread to the end of its worker.
class Running {
public:
    Running() { running.fetch_add(1); }
    ~Running() {
        if (_counted) running.fetch_sub(1);
    }
    // The moved-from object gives up its share, so however often the closure is moved, one import
    // is subtracted once.
    Running(Running&& other) noexcept : _counted(std::exchange(other._counted, false)) {}
    Running& operator=(Running&&) = delete;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    bool _counted = true;
};

}  // namespace

void set_novel_reader(NovelReader reader) {
    std::lock_guard lock(reader_mutex);
    reader_slot() = std::move(reader);
}

int novel_imports_running() { return running.load(); }

void NovelImportRelay::writing() const {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !window_open()) return;
    // The call is posted to the application and not to the window, because the window may be
    // destroyed at any moment as seen from the worker. The checks are repeated inside, since the
    // window can close while the call waits in the queue.
    QMetaObject::invokeMethod(
        app,
        [self = shared_from_this()] {
            MainWindow* target = self->window.data();
            if (target == nullptr || !self->window_open()) return;
            target->_novel_import_writing(self.get());
        },
        Qt::QueuedConnection);
}

void NovelImportRelay::finished(NovelImportOutcome outcome) const {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !window_open()) return;
    QMetaObject::invokeMethod(
        app,
        [self = shared_from_this(), outcome = std::move(outcome)] {
            MainWindow* target = self->window.data();
            if (target == nullptr || !self->window_open()) return;
            target->_novel_import_finished(self.get(), outcome);
        },
        Qt::QueuedConnection);
}

void start_novel_import(NovelImportRequest request, std::shared_ptr<NovelImportRelay> relay) {
    NovelReader reader;
    {
        std::lock_guard lock(reader_mutex);
        // Copied under the lock and called without it, so a long read does not block
        // `set_novel_reader`, and a later change leaves this import alone.
        reader = reader_slot();
    }
    if (!reader) reader = [](const std::vector<fs::path>& files) { return novel_import::read_novels(files); };
    // `Running()` is built here, before the worker starts, so the import already counts when this
    // function returns. The count falls when the closure is destroyed, whichever way the worker
    // ends.
    desktop::start_worker_thread([count = Running(), request = std::move(request), relay = std::move(relay),
                                  reader = std::move(reader)] {
        NovelImportOutcome outcome;
        try {
            const novel_import::ImportedNovel novel = reader(request.files);
            // A window closed while the files were read gets no project: nothing is written.
            if (!relay->window_open()) return;
            relay->writing();
            outcome.folder = novel_import::write_project(novel, request.settings, request.projects_dir, request.stamp);
            outcome.success = novel_import::success_message(novel, request.settings.run_button);
        } catch (const std::exception& e) {
            // A refused file and a failed write both end here, and the message travels to the
            // window as the outcome.
            outcome.failure = storage::failure_message(e);
        } catch (...) {
            outcome.failure = "导入时发生未知错误";
        }
        try {
            relay->finished(std::move(outcome));
        } catch (...) {
            // The window hears nothing; the project, if written, is in the project list.
        }
    });
}

}  // namespace vantoro::main_window
