/*
 * Builds a dialog request, runs it through the current runner and remembers where the user chose.
 * The opening folder comes from start_directory, which reads the same settings key that a
 * confirmed choice writes afterwards. The runner is one process-wide function object, and while it
 * is empty, requests go to the standard Qt dialogs. A cancelled dialog leaves the stored folder as
 * it was.
 */
#include "desktop/file_picker.h"

#include "desktop/platform.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

#include <utility>

namespace vantoro::file_picker {

namespace {

QStringList run_toolkit_dialog(const DialogRequest& request) {
    switch (request.kind) {
    case DialogKind::OpenFiles:
        return QFileDialog::getOpenFileNames(request.parent, request.title, request.start_dir, request.filters);
    case DialogKind::OpenFile: {
        const QString path =
            QFileDialog::getOpenFileName(request.parent, request.title, request.start_dir, request.filters);
        // Qt reports a cancelled dialog as an empty string. Wrapping that would give a list of one
        // empty path, which callers would not see as cancelled.
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    case DialogKind::Directory: {
        const QString path = QFileDialog::getExistingDirectory(request.parent, request.title, request.start_dir);
        return path.isEmpty() ? QStringList() : QStringList{path};
    }
    }
    return {};
}

// An empty function is the normal state and means the Qt dialogs.
DialogRunner& current_runner() {
    static DialogRunner runner;
    return runner;
}

QStringList run_dialog(const DialogRequest& request) {
    const DialogRunner& runner = current_runner();
    return runner ? runner(request) : run_toolkit_dialog(request);
}

// A usable start folder from one candidate path, or "" when it names nothing usable.
QString folder_of_candidate(const QString& candidate) {
    // No file name can hold a NUL character, so a damaged setting is dropped before it reaches the
    // file system.
    if (candidate.isEmpty() || candidate.contains(QChar(u'\0'))) return {};
    const QFileInfo info(candidate);
    if (info.isDir()) return QDir::toNativeSeparators(info.filePath());
    // A file stands for its folder: "/a/b.txt" gives "/a".
    if (info.isFile()) return QDir::toNativeSeparators(info.path());
    return {};
}

}  // namespace

// Falls back to the Qt function so that the result can always be called, which the raw value of
// current_runner() does not promise.
DialogRunner dialog_runner() {
    const DialogRunner& runner = current_runner();
    if (runner) return runner;
    return run_toolkit_dialog;
}

void set_dialog_runner(DialogRunner runner) { current_runner() = std::move(runner); }

// Saves the raw runner, empty or not, so that the default state is restored as such. Nested scopes
// must end in reverse order, or an outer runner is put back too early.
ScopedDialogRunner::ScopedDialogRunner(DialogRunner runner) : previous_(current_runner()) {
    current_runner() = std::move(runner);
}

ScopedDialogRunner::~ScopedDialogRunner() { current_runner() = std::move(previous_); }

std::unique_ptr<QSettings> settings() { return platform::settings_store(); }

QString settings_key(const QString& purpose) { return QStringLiteral("fileDialogs/") + purpose; }

QString start_directory(QSettings& store, const QString& key, const QString& fallback) {
    const QString stored = store.value(key, QString()).toString();
    // The stored folder may have been deleted or lie on an unmounted drive, so each candidate is
    // checked against the disk at every call.
    for (const QString& candidate : {stored, fallback}) {
        const QString folder = folder_of_candidate(candidate);
        if (!folder.isEmpty()) return folder;
    }
    return QDir::homePath();
}

QStringList open_files(QWidget* parent, const QString& purpose, const QString& title, const QString& fallback,
                       const QString& filters, bool multiple) {
    auto store = settings();
    const QString key = settings_key(purpose);
    DialogRequest request;
    request.kind = multiple ? DialogKind::OpenFiles : DialogKind::OpenFile;
    request.parent = parent;
    request.title = title;
    request.start_dir = start_directory(*store, key, fallback);
    request.filters = filters;
    QStringList chosen = run_dialog(request);
    // A replaced runner may return more than was asked for; a single-file request keeps the first
    // path only.
    if (!multiple && chosen.size() > 1) chosen = chosen.mid(0, 1);
    if (!chosen.isEmpty() && !chosen.front().isEmpty()) {
        // Stores the folder of the first path, not the file, and sync() writes it out before the
        // paths are returned.
        store->setValue(key, QDir::toNativeSeparators(QFileInfo(chosen.front()).path()));
        store->sync();
    }
    return chosen;
}

QString open_file(QWidget* parent, const QString& purpose, const QString& title, const QString& fallback,
                  const QString& filters) {
    const QStringList chosen = open_files(parent, purpose, title, fallback, filters, false);
    return chosen.isEmpty() ? QString() : chosen.front();
}

QString open_directory(QWidget* parent, const QString& purpose, const QString& title, const QString& fallback) {
    auto store = settings();
    const QString key = settings_key(purpose);
    DialogRequest request;
    request.kind = DialogKind::Directory;
    request.parent = parent;
    request.title = title;
    request.start_dir = start_directory(*store, key, fallback);
    const QStringList chosen = run_dialog(request);
    const QString folder = chosen.isEmpty() ? QString() : chosen.front();
    if (!folder.isEmpty()) {
        // Stores the chosen folder itself, so the next dialog opens inside it and not in its
        // parent.
        store->setValue(key, folder);
        store->sync();
    }
    return folder;
}

}  // namespace vantoro::file_picker
