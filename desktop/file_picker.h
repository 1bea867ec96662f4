// The client's only way to ask the user for files or a folder. Each kind of dialog is
// named by a purpose word ("novel", "referenceImages", "voiceRefs", "imageWorkflow",
// "videoWorkflow", "credentials"); the folder of the last confirmed choice of a purpose is
// kept in the per-user settings store (organisation "VantoroDesk", application "Desktop",
// key "fileDialogs/<purpose>") and the next dialog of that purpose opens there.
//
// The dialog itself runs through one replaceable runner, so flows can be driven in tests
// without a person. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QSettings;
class QWidget;

namespace vantoro::file_picker {

enum class DialogKind {
    OpenFile,   // one existing file
    OpenFiles,  // several existing files
    Directory,  // one existing folder
};

// What a dialog is asked to show.
struct DialogRequest {
    DialogKind kind = DialogKind::OpenFile;
    QWidget* parent = nullptr;
    QString title;
    QString start_dir;
    QString filters;  // name filters separated by ";;" (empty for folder dialogs)
};

// Shows a dialog and returns the chosen paths (one at most for OpenFile and Directory);
// an empty list means the user cancelled.
using DialogRunner = std::function<QStringList(const DialogRequest&)>;

// The runner in use: the toolkit's standard dialogs unless replaced.
DialogRunner dialog_runner();
// Replaces the runner; an empty function restores the toolkit's dialogs.
void set_dialog_runner(DialogRunner runner);

// Installs a runner for its lifetime and puts the previous one back afterwards.
class ScopedDialogRunner {
public:
    explicit ScopedDialogRunner(DialogRunner runner);
    ~ScopedDialogRunner();
    ScopedDialogRunner(const ScopedDialogRunner&) = delete;
    ScopedDialogRunner& operator=(const ScopedDialogRunner&) = delete;

private:
    DialogRunner previous_;
};

// Chosen file paths in dialog order; empty when cancelled. Remembers the folder of the
// first path. `fallback` (folder or file, may be empty) is where a purpose with no usable
// remembered folder opens; the home folder is the last resort.
QStringList open_files(QWidget* parent, const QString& purpose, const QString& title, const QString& fallback,
                       const QString& filters, bool multiple = true);
// One chosen file, or "" when cancelled.
QString open_file(QWidget* parent, const QString& purpose, const QString& title, const QString& fallback,
                  const QString& filters);
// The chosen folder, or "" when cancelled; the folder itself is remembered.
QString open_directory(QWidget* parent, const QString& purpose, const QString& title, const QString& fallback);

// The settings store, opened afresh.
std::unique_ptr<QSettings> settings();
// The settings key of a purpose: "fileDialogs/<purpose>".
QString settings_key(const QString& purpose);
// The folder a dialog opens in: the stored folder, else `fallback` (a file stands for its
// folder), else the home folder. Missing or unusable candidates are passed over silently.
QString start_directory(QSettings& store, const QString& key, const QString& fallback);

}  // namespace vantoro::file_picker
