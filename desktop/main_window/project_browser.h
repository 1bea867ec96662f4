// The project browser: one line per project of the projects folder (title, progress, job
// state, text cost, last change, folder); the chosen folder is handed to the calling window
// to open here or in a new window, or shown in the file manager.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QTableWidget;

namespace vantoro::main_window {

// One project of the list.
struct ProjectListRow {
    std::string folder;
    std::string title;
    int step = 1;
    std::string status;
    double cost = 0.0;
    int calls = 0;
    std::string updated;  // "%m-%d %H:%M" of the folder's last change, "" when unknown
    int progress = 0;
    bool operator==(const ProjectListRow&) const = default;
};

// Opens a local folder in the system file manager; false on failure.
using FolderOpener = std::function<bool(const QString& folder)>;
// Installs `opener` for every later folder view; an empty function restores the desktop's
// default handler (a local-file URL, never a shell line).
void set_folder_opener(FolderOpener opener);
bool open_folder(const QString& folder);

class ProjectManagerDialog : public QDialog {
    Q_OBJECT
public:
    explicit ProjectManagerDialog(QWidget* parent = nullptr, const QString& current_folder = {});

    // The projects of the projects folder, most recently changed first (by the text of
    // `updated`). Reads only; never fails on a damaged project.
    static std::vector<ProjectListRow> scan_projects();

    QString current_folder;
    QTableWidget* table = nullptr;
    std::vector<ProjectListRow> _rows;

    // The folder of the current row, or "" after telling the user to choose one.
    QString _selected();
    void _accept_here();
    void _accept_new();
    void _browse();

signals:
    void openHere(const QString& folder);
    void openNew(const QString& folder);
};

}  // namespace vantoro::main_window
