// The viewer of a file-list result page and the storyboard autosave of step 6: shows the
// selected file (JSON in its readable form, a storyboard as its editable text, text files
// as they are) and saves an edited storyboard 700 ms after the last change, before another
// file is shown and before the page goes away. A long text file (a whole novel) is read and
// made into the view's document on a worker, so the page shows at once. GUI thread only.
#pragma once

#include "app/json_type.h"

#include <QObject>
#include <QPointer>
#include <QTextEdit>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

class QComboBox;
class QLabel;
class QTextDocument;
class QTextEdit;
class QTimer;
class QWidget;

namespace vantoro::main_window {

class MainWindow;

// Saves of storyboards of `project` that were left (another episode shown, the page gone) while
// another program held the board's lock: queued or in hand with the storyboard writer thread.
std::size_t board_saves_waiting(const std::filesystem::path& project);
// Waiting saves of `project` that could not be made so far.
std::size_t board_saves_failed(const std::filesystem::path& project);

// The program's end: waits up to `limit` for every waiting storyboard save. False when some
// were still waiting (counted on standard error).
bool finish_board_saves(std::chrono::milliseconds limit);

class StoryboardAutosave : public QObject {
    Q_OBJECT
public:
    // The pause after the last change before an edit is saved.
    static constexpr int SAVE_DELAY_MS = 700;
    // A text file longer than this is read on a worker and its text arrives on a later turn.
    static constexpr std::uintmax_t SHOWN_AT_ONCE_BYTES = 256 * 1024;

    // Lives as a child of `page`; the save timer is a child of `viewer`.
    StoryboardAutosave(MainWindow* window, QWidget* page, QComboBox* selector, QTextEdit* viewer, int step,
                       std::filesystem::path project_root, Json board_assets);

    // Shows the selector's current file (saving the shown storyboard's edit first).
    void display();
    // Saves the shown storyboard when its text differs from the saved record; the toast
    // "已保存" only with `notify`.
    void flush(bool notify = false);
    void on_text_changed();
    // An edit of the shown storyboard waits for its save: typed and not yet tried, or tried
    // while another program held the board (tried again at the next tick; "正在等待另一个程序
    // 释放文件…" stands on the page meanwhile).
    bool edit_waiting() const;

    // A long text file shown is still being read.
    bool text_arriving() const { return _text_reading; }

    QTimer* save_timer() const { return _timer; }
    QTextEdit* viewer() const { return _viewer; }
    const std::optional<std::filesystem::path>& pending_path() const { return _path; }
    const std::optional<Json>& pending_board() const { return _board; }

    // The autosave of a result page (none for pages without a file viewer), and the save of
    // its pending edit without the toast, done before the page is removed or replaced.
    static StoryboardAutosave* of(QWidget* page);
    static void flush_page(QWidget* page);

private:
    using Stamp = std::pair<std::int64_t, std::int64_t>;
    static std::optional<Stamp> stamp_of(const std::filesystem::path& path);
    QString episode_name() const;
    void show_text(const QString& text);
    // Reads the text file `path` and lays it into a document on a worker; the view takes the
    // document on a later turn.
    void show_text_later(const std::filesystem::path& path);
    void take_document(std::uint64_t generation, QTextDocument* document);
    // The save of a board that is leaving while another program holds its lock, handed to the
    // storyboard writer thread: written once the lock is free, only while the board still holds
    // the bytes the editor showed; the window is told when it waits and when it fails.
    void queue_save(Json edited);
    void show_waiting_note();
    void end_waiting_note();

    MainWindow* _window;
    QWidget* _page;
    QComboBox* _selector;
    QPointer<QTextEdit> _viewer;
    QTimer* _timer;
    int _step;
    std::filesystem::path _root;
    Json _assets;
    // The pending edit: the storyboard shown and its record as last read or saved.
    std::optional<std::filesystem::path> _path;
    std::optional<Json> _board;
    bool _loading = false;
    // Counted per file shown: the read of a long text that is no longer shown is dropped.
    std::uint64_t _text_generation = 0;
    bool _text_reading = false;
    // The file's (mtime ns, size) when it was shown or last saved; a file found otherwise
    // before a save was written elsewhere, and no save is tried until it is shown again.
    std::optional<Stamp> _seen;
    // The file's bytes then: the save puts the edit in place only while the file still holds
    // them (compared under the board's lock, so a rewrite its time and size hide is found).
    std::optional<std::string> _seen_bytes;
    // The board shown is as a save still waiting (or just landed) leaves it: its time and size
    // are not known, and only the content comparison guards the next save.
    bool _after_waiting_save = false;
    bool _blocked = false;
    QPointer<QLabel> _waiting_note;
};

}  // namespace vantoro::main_window
