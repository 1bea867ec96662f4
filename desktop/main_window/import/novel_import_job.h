// The import of novel files on a worker thread: the chosen files are read whole, then the new
// project is written; nothing is written when a file is refused or when the window that started
// the import has closed meanwhile. The worker tells its window through a relay that drops every
// report once the window has closed; the window's slots are the only place where an import
// changes the window.
#pragma once

#include "desktop/novel_import.h"

#include <QPointer>
#include <QWidget>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantoro::main_window {

class MainWindow;

// What one import reads and where it writes, gathered on the GUI thread before it starts.
struct NovelImportRequest {
    std::vector<std::filesystem::path> files;
    novel_import::NewProjectSettings settings;
    std::filesystem::path projects_dir;
    std::string stamp;  // "%Y%m%d_%H%M%S" of the import's start
};

// How an import ended: `failure` is the message for the user (empty on success).
struct NovelImportOutcome {
    std::string failure;
    std::filesystem::path folder;  // the new project
    std::string success;           // the text of the success notice
};

// Carries the worker's reports to its window on the GUI thread. Held through a shared pointer by
// the window and the worker; the window pointer is read on the GUI thread only.
struct NovelImportRelay : std::enable_shared_from_this<NovelImportRelay> {
    QPointer<MainWindow> window;
    std::shared_ptr<const std::atomic<bool>> open;
    bool window_open() const { return open && open->load(); }
    // GUI thread only: what the window shows of the import, and the controls it locked.
    QString stage;
    QPointer<QWidget> locked_drop;
    std::vector<QPointer<QWidget>> locked;
    // Callable from any thread; nothing reaches a window that has closed.
    void writing() const;
    void finished(NovelImportOutcome outcome) const;
};

// The reading of the files; tests put a reader of their own in its place (an empty function
// restores `novel_import::read_novels`).
using NovelReader = std::function<novel_import::ImportedNovel(const std::vector<std::filesystem::path>&)>;
void set_novel_reader(NovelReader reader);

// Starts the import on a worker thread. GUI thread.
void start_novel_import(NovelImportRequest request, std::shared_ptr<NovelImportRelay> relay);

// Imports started whose worker has not ended yet.
int novel_imports_running();

}  // namespace vantoro::main_window
