// The project browser: one line per project of the projects folder (title, progress, job
// state, text cost, last change, folder); the chosen folder is handed to the calling window
// to open here or in a new window, or shown in the file manager. The dialog shows at once; the
// projects are read on a worker (their config.json may hold a whole novel) and their rows
// arrive on a later turn.
#pragma once

#include <QDialog>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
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
    ~ProjectManagerDialog() override;

    // The projects of the projects folder, most recently changed first (by the text of
    // `updated`). Reads only; never fails on a damaged project. Any thread.
    static std::vector<ProjectListRow> scan_projects();

    // Whether the rows of the read have all been put into the table.
    bool listed() const { return _listed; }

    QString current_folder;
    QTableWidget* table = nullptr;
    std::vector<ProjectListRow> _rows;

    // GUI thread: puts `rows` into the table, a share of them per turn.
    void _show_rows(std::vector<ProjectListRow> rows);

    // The folder of the current row, or "" after telling the user to choose one.
    QString _selected();
    void _accept_here();
    void _accept_new();
    void _browse();

signals:
    void openHere(const QString& folder);
    void openNew(const QString& folder);
    // Every row of the read is in the table.
    void rowsListed();

private:
    void _fill_from(int first);

    QLabel* _empty = nullptr;
    bool _listed = false;
    // True while the dialog lives: a read that ends after it closed delivers nothing.
    std::shared_ptr<std::atomic<bool>> _open = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace vantoro::main_window
