/*
 * Lists the projects under the storage root in a modal table and reports which one to open, in
 * this window or a new one. The constructor builds the widgets and starts a scan on a pool thread;
 * its rows come back through a queued call to _show_rows, and _fill_from puts them into the table
 * in batches before emitting rowsListed. The _open flag, cleared by the destructor, tells the
 * worker and the queued call that the dialog is gone. Table row numbers are indices into _rows, so
 * both must keep the same order.
 */
#include "desktop/main_window/frame/project_browser.h"
#include "desktop/project_config_members.h"

#include "app/clock.h"
#include "app/storage.h"
#include "app/values.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/project_state.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Rows put into the table per turn: a folder of thousands of projects fills over several turns.
constexpr int ROWS_PER_TURN = 400;

// A function-local static is built on first use, so set_folder_opener can be called at any point
// of startup. It returns a reference because the setter assigns through it.
FolderOpener& opener_slot() {
    static FolderOpener slot;
    return slot;
}

// Keys are the state strings of status.json. A state missing here isn't an error: scan_projects
// then shows the raw string.
const std::map<std::string, std::string>& STATE_LABELS() {
    static const std::map<std::string, std::string> labels = {
        {"idle", "未开始"},         {"ready", "就绪"},     {"queued", "排队"},
        {"running", "生成中"},      {"stopping", "停止中"}, {"cancelled", "已停止"},
        {"failed", "失败"},         {"awaiting_approval", "待确认"},
        {"awaiting_video", "待生成视频"}, {"completed", "完成"},
    };
    return labels;
}

// The sum of the ledger's costs and its number of entries.
std::pair<double, int> ledger_totals(const fs::path& folder) {
    // The ledger may be a bare array, or an object holding the array under "calls" or "entries".
    // An array [{"cost_cny": 1.5}, {"cost_cny": "0.25"}, {}] gives {1.75, 3}: the last entry has
    // no cost but still counts as a call.
    Json ledger = project_files::read(folder / "cost_ledger.json", Json::array());
    if (ledger.is_object()) {
        // "calls" wins when both keys hold something; "entries" is looked at only when "calls" is
        // missing or empty.
        if (!values::is_empty(ledger.value("calls", Json()))) {
            ledger = ledger["calls"];
        } else if (!values::is_empty(ledger.value("entries", Json()))) {
            ledger = ledger["entries"];
        } else {
            ledger = Json::array();
        }
    }
    // Reached with a non-array when the file, or the member chosen above, holds something else,
    // such as a string.
    if (!ledger.is_array()) return {0.0, 0};
    const int calls = static_cast<int>(ledger.size());
    double cost = 0.0;
    for (const Json& entry : ledger) {
        if (!entry.is_object()) continue;
        const Json value = entry.value("cost_cny", Json());
        if (values::is_empty(value)) continue;
        std::optional<double> number;
        if (value.is_number()) {
            number = value.get<double>();
        } else if (value.is_string()) {
            // Only a finite decimal number counts.
            number = values::parse_float(value.get<std::string>());
            if (number && !std::isfinite(*number)) number.reset();
        }
        // One cost that can't be read drops the whole sum, not just that entry, so a partial total
        // isn't shown as the full one. The call count stays.
        if (!number) return {0.0, calls};
        cost += *number;
    }
    return {cost, calls};
}

// Uses the modification time of the folder itself, which moves when entries are added, removed or
// renamed in it, not when a file is rewritten in place. An unreadable time gives an empty string,
// which the descending sort in scan_projects puts last.
std::string updated_text(const fs::path& folder) {
    std::error_code ec;
    const auto time = fs::last_write_time(folder, ec);
    if (ec) return {};
    // The file clock may have another epoch and tick than the system clock, hence the conversion
    // and then the cast.
    const auto wall = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(time));
    return timestamps::local_format(wall, "%m-%d %H:%M");
}

}  // namespace

// Passing an empty opener brings back the desktop's own file manager.
void set_folder_opener(FolderOpener opener) { opener_slot() = std::move(opener); }

// An installed opener replaces both the directory check and the desktop call, and its result is
// returned as is.
bool open_folder(const QString& folder) {
    if (opener_slot()) return opener_slot()(folder);
    if (!QFileInfo(folder).isDir()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// Runs on a pool thread, so it must not touch widgets or members of a dialog. A missing or
// unreadable projects folder gives an empty list.
std::vector<ProjectListRow> ProjectManagerDialog::scan_projects() {
    std::vector<ProjectListRow> rows;
    const fs::path projects = storage::root() / "projects";
    std::error_code ec;
    fs::directory_iterator it(projects, ec);
    if (ec) return rows;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path folder = it->path();
        const std::string name = folder.filename().string();
        // Separate from ec, so an entry that can't be examined is skipped without ending the loop.
        std::error_code entry_ec;
        // A leading underscore keeps a folder out of the list, and a folder without config.json
        // isn't taken for a project.
        if (name.empty() || name.front() == '_' || !fs::is_directory(folder, entry_ec)) continue;
        if (!fs::exists(folder / "config.json", entry_ec)) continue;

        // Its small members, parsed once per change of the file (it holds the novel).
        const Json config = *project_config::read(folder);
        const Json status = project_files::read_object(folder / "status.json");
        const Json adapted = project_files::read(folder / "00_adapted_novel.json", Json::object());

        ProjectListRow row;
        row.folder = (projects / name).string();
        row.title = name;
        // The title comes from the adapted novel first, then from the config; the folder name
        // stays when neither has one.
        if (adapted.is_object() && !values::is_empty(adapted.value("title", Json()))) {
            row.title = values::to_text(adapted["title"]);
        } else if (config.is_object() && config.contains("title")) {
            row.title = values::text_or_empty(config["title"]);
        }
        const Json state = status.value("state", Json());
        // A missing or empty state counts as "idle" and so shows as 未开始.
        const std::string state_text = values::is_empty(state) ? "idle" : values::to_text(state);
        auto label = STATE_LABELS().find(state_text);
        row.status = label == STATE_LABELS().end() ? state_text : label->second;
        static const std::pair<const char*, int> checkpoints[] = {
            {"00_adapted_novel.json", 2}, {"01_story_bible.json", 2},      {"02_series_outline.json", 3},
            {"03_scripts_index.json", 4}, {"04_assets.json", 5},           {"05_storyboards_index.json", 6},
            {"06_video_jobs.json", 7},
        };
        // The steps ascend, so the last file found decides and gaps don't matter: with only
        // 00_adapted_novel.json and 03_scripts_index.json present the step is 4.
        for (const auto& [file, step] : checkpoints) {
            if (fs::exists(folder / file, entry_ec)) row.step = step;
        }
        std::tie(row.cost, row.calls) = ledger_totals(folder);
        row.updated = updated_text(folder);
        const Json progress = status.value("progress", Json());
        row.progress = values::is_empty(progress) ? 0 : static_cast<int>(values::to_int(progress).value_or(0));
        rows.push_back(std::move(row));
    }
    // Stable, so rows with the same minute in their text keep the order of the directory scan.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.updated > b.updated; });
    return rows;
}

ProjectManagerDialog::ProjectManagerDialog(QWidget* parent, const QString& current)
    : QDialog(parent), current_folder(current) {
    setObjectName(QStringLiteral("modalSurface"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setMinimumSize(880, 560);
    // Wide enough on a laptop screen for the cost and the folder to be read whole.
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    // A screen 1100 wide gives 980; one of 1366 would give 1246 and is held to 1160. Without a
    // screen the width is 940.
    resize(screen != nullptr ? std::clamp(screen->availableGeometry().width() - 120, 880, 1160) : 940, 600);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 14);
    root->addWidget(new DialogTitleBar(this, QStringLiteral("打开工程")));
    auto* intro = new QLabel(
        QStringLiteral("每个窗口独立服务一个工程；双击工程可直接在当前窗口加载，也可新开窗口同时处理多个工程。"));
    intro->setObjectName(QStringLiteral("muted"));
    intro->setWordWrap(true);
    root->addWidget(intro);

    table = new QTableWidget(0, 6);
    table->setHorizontalHeaderLabels({QStringLiteral("工程名称"), QStringLiteral("进度"), QStringLiteral("状态"),
                                      QStringLiteral("文本成本"), QStringLiteral("最近更新"), QStringLiteral("项目目录")});
    QHeaderView* header = table->horizontalHeader();
    // The title and the folder share what the short columns leave; a long folder keeps its
    // start and its own name (what tells two projects of one title apart).
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(5, QHeaderView::Stretch);
    // The first entry only fills the place of column 0, which stretches, so that the index equals
    // the column number.
    const int widths[] = {0, 110, 100, 150, 110};
    for (int column = 1; column < 5; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        table->setColumnWidth(column, widths[column]);
    }
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->hide();
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the buttons; the arrows move between the rows.
    table->setTabKeyNavigation(false);
    // The cell arguments aren't needed: the click has already made its row current, and
    // _accept_here reads that.
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { _accept_here(); });
    root->addWidget(table, 1);

    _empty = new QLabel(QStringLiteral("还没有工程。请先导入小说创建项目。"));
    _empty->setObjectName(QStringLiteral("muted"));
    _empty->hide();
    root->addWidget(_empty);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 0, 18, 0);
    auto* hint = new QLabel(QStringLiteral("提示：停止后未做完的工程仍保留全部检查点，打开即可继续。"));
    hint->setObjectName(QStringLiteral("muted"));
    footer->addWidget(hint);
    footer->addStretch();
    auto* browse = new PushButton(QStringLiteral("查看目录"), nullptr, {QStringLiteral("folder")});
    auto* cancel = new PushButton(QStringLiteral("取消"), nullptr, {QStringLiteral("close")});
    auto* open_new = new PushButton(QStringLiteral("新窗打开"), nullptr, {QStringLiteral("external")});
    auto* open_here = new PushButton(QStringLiteral("本窗打开"), nullptr, {QStringLiteral("folder"), true});
    open_here->setObjectName(QStringLiteral("primary"));
    // Enter on a row opens it here, as a double click does; a focused button takes Enter itself.
    open_here->setDefault(true);
    connect(browse, &QPushButton::clicked, this, [this] { _browse(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(open_new, &QPushButton::clicked, this, [this] { _accept_new(); });
    connect(open_here, &QPushButton::clicked, this, [this] { _accept_here(); });
    for (QPushButton* button : {static_cast<QPushButton*>(browse), static_cast<QPushButton*>(cancel),
                                static_cast<QPushButton*>(open_new), static_cast<QPushButton*>(open_here)}) {
        footer->addWidget(button);
    }
    root->addLayout(footer);
    table->setFocus();

    // The projects are read on a worker; their rows arrive on a later turn of the GUI thread,
    // and a dialog closed by then hears nothing.
    QPointer<ProjectManagerDialog> self(this);
    // The lambdas hold their own copy of _open, so the worker can test the flag without going
    // through the dialog, which may be destroyed meanwhile.
    auto open = _open;
    project_read_pool().start([self, open] {
        // Spares the whole scan when the dialog closed while the task was still waiting in the
        // pool.
        if (!open->load()) return;
        auto rows = std::make_shared<std::vector<ProjectListRow>>();
        try {
            *rows = scan_projects();
        } catch (...) {
            // A failed scan still posts an empty list, so the dialog finishes listing and emits
            // rowsListed.
            rows->clear();
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || !open->load()) return;
        try {
            // The application object is the receiver, not the dialog, because the worker can't
            // rely on the dialog still existing. Queued delivery moves the lambda to the GUI
            // thread.
            QMetaObject::invokeMethod(
                app,
                [self, open, rows] {
                    // Tested on the GUI thread, where the dialog is also destroyed, so it can't
                    // vanish between this check and the call.
                    if (!self || !open->load()) return;
                    try {
                        self->_show_rows(std::move(*rows));
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    });
}

// Doesn't wait for the worker: a scan under way runs to its end and its rows are dropped.
ProjectManagerDialog::~ProjectManagerDialog() { _open->store(false); }

void ProjectManagerDialog::_show_rows(std::vector<ProjectListRow> rows) {
    _rows = std::move(rows);
    _listed = false;
    // The full row count is set at once, so later batches only fill cells and the row numbers
    // don't shift.
    table->setRowCount(static_cast<int>(_rows.size()));
    _fill_from(0);
}

// Fills rows from first and schedules itself for the rest: 1000 rows go in as 0–399, 400–799 and
// 800–999. With no rows the loop is skipped and the closing steps still run, which shows the empty
// label.
void ProjectManagerDialog::_fill_from(int first) {
    const int count = static_cast<int>(_rows.size());
    const int end = std::min(count, first + ROWS_PER_TURN);
    for (int r = first; r < end; ++r) {
        const ProjectListRow& row = _rows[static_cast<size_t>(r)];
        const QString cells[] = {
            QString::fromStdString(row.title),
            QStringLiteral("第%1步 · %2%").arg(row.step).arg(row.progress),
            QString::fromStdString(row.status),
            QStringLiteral("¥%1（%2次）").arg(row.cost, 0, 'f', 3).arg(row.calls),
            QString::fromStdString(row.updated),
            QString::fromStdString(row.folder),
        };
        const bool current_row = !current_folder.isEmpty() && same_path(cells[5], current_folder);
        for (int column = 0; column < 6; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            if (current_row) {
                item->setBackground(QBrush(QColor(QStringLiteral("#2a3a1f"))));
                item->setToolTip(QStringLiteral("当前窗口正在打开的工程"));
            }
            // The whole folder, however the column cuts it.
            if (column == 5) item->setToolTip(current_row ? cells[5] + QStringLiteral("\n当前窗口正在打开的工程") : cells[5]);
            // The table takes ownership of the item.
            table->setItem(r, column, item);
        }
    }
    if (end < count) {
        // A zero timer lets pending input and painting run between batches. With this as its
        // context, the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this, end] { _fill_from(end); });
        return;
    }
    // Leaves no current row, so _selected asks for a choice until a row becomes current.
    table->setCurrentCell(-1, -1);
    // The short columns as wide as their longest text (a cost of thousands of calls included).
    for (int column = 1; column < 5; ++column) {
        // The width set earlier is the lower limit: if the cost column needs 120 it goes back to
        // 150, if it needs 190 it stays at 190.
        const int least = table->columnWidth(column);
        table->resizeColumnToContents(column);
        if (table->columnWidth(column) < least) table->setColumnWidth(column, least);
    }
    _empty->setVisible(_rows.empty());
    // Set before the signal, so a slot that reads it finds the listing finished.
    _listed = true;
    emit rowsListed();
}

// Tells the user itself when nothing is selected, so callers only test for an empty string and
// return. The folder is taken from _rows rather than the cell, so a row whose cells aren't filled
// yet works too.
QString ProjectManagerDialog::_selected() {
    const int row = table->currentRow();
    if (row < 0 || row >= static_cast<int>(_rows.size())) {
        notice(this, QStringLiteral("未选择工程"), QStringLiteral("请先在列表中选择一个工程。"));
        return {};
    }
    return QString::fromStdString(_rows[static_cast<size_t>(row)].folder);
}

void ProjectManagerDialog::_accept_here() {
    const QString folder = _selected();
    if (folder.isEmpty()) return;
    // Emitted before accept(), so directly connected slots get the folder before the dialog
    // closes.
    emit openHere(folder);
    accept();
}

void ProjectManagerDialog::_accept_new() {
    const QString folder = _selected();
    if (folder.isEmpty()) return;
    emit openNew(folder);
    accept();
}

// Unlike the two accept methods it leaves the dialog open, so a project can still be chosen after
// looking at its folder.
void ProjectManagerDialog::_browse() {
    const QString folder = _selected();
    if (folder.isEmpty()) return;
    if (!open_folder(folder)) {
        notice(this, QStringLiteral("打开失败"), QStringLiteral("无法在文件管理器中打开：") + folder);
    }
}

}  // namespace vantoro::main_window
