#include "desktop/main_window/review/storyboard_autosave.h"
#include "app/json.h"
#include "app/storage.h"

#include "app/file_lock.h"

#include "app/storyboard_text/board_index.h"
#include "app/storyboard_text/storyboard_text.h"
#include "app/text.h"
#include "desktop/main_window/clips/clip_list_writes.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/review/review_files.h"
#include "desktop/main_window/ends/write_queue.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

std::string lower_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The whole file as UTF-8 text; an unreadable file or bytes that are not UTF-8 raise with
// a message for the viewer.
std::string read_utf8(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("无法读取文件：" + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::runtime_error("读取文件失败：" + path.string());
    std::string bytes = buffer.str();
    if (!text::is_valid_utf8(bytes)) throw std::runtime_error("文件不是有效的 UTF-8 文本：" + path.string());
    return bytes;
}

// The windows told about their project's storyboard index (GUI thread only).
std::vector<QPointer<MainWindow>>& index_news_windows() {
    static std::vector<QPointer<MainWindow>> windows;
    return windows;
}

// The saves of storyboards left while another program held their lock: one writer thread of
// the process takes them in the order they were left.
WriteQueue& board_writer() {
    static WriteQueue* queue = new WriteQueue("storyboard-write", "分镜");  // never destroyed
    return *queue;
}

// Per board, the edit the last of its waiting saves puts in place and how many of them wait
// (GUI thread only): a board shown again meanwhile shows that edit, and its next save goes
// after them.
struct WaitingBoard {
    Json board;
    std::string bytes;
    int saves = 0;
};
std::map<fs::path, WaitingBoard>& waiting_boards() {
    static std::map<fs::path, WaitingBoard> boards;
    return boards;
}

// Runs `deliver` on the GUI thread with the window, when it is still open (a window that waits
// to close included); a window that has gone hears nothing.
void to_window(const QPointer<MainWindow>& window, std::function<void(MainWindow&)> deliver) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [window, deliver = std::move(deliver)] {
            if (!window || window->closed()) return;
            try {
                deliver(*window);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

}  // namespace

std::size_t board_saves_waiting(const fs::path& project) { return board_writer().waiting(project); }

std::size_t board_saves_failed(const fs::path& project) { return board_writer().failures(project); }

bool finish_board_saves(std::chrono::milliseconds limit) { return board_writer().finish(limit); }

void MainWindow::_listen_to_board_index() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Called on the index writer's thread: the news travels to the GUI thread, where only
        // windows still open hear it.
        storyboard_text::listen_to_board_index(
            [](const fs::path& project_root, const std::optional<std::string>& failure) {
                QCoreApplication* app = QCoreApplication::instance();
                if (app == nullptr) return;
                QMetaObject::invokeMethod(
                    app,
                    [project_root, failure] {
                        for (const QPointer<MainWindow>& window : index_news_windows()) {
                            if (!window || window->closed()) continue;
                            const std::string folder = window->state_folder();
                            std::error_code ec;
                            if (folder.empty() || fs::weakly_canonical(fs::absolute(folder), ec) != project_root)
                                continue;
                            window->_board_index_news(failure);
                        }
                    },
                    Qt::QueuedConnection);
            });
    });
    auto& windows = index_news_windows();
    windows.erase(std::remove_if(windows.begin(), windows.end(), [](const QPointer<MainWindow>& w) { return !w; }),
                  windows.end());
    windows.emplace_back(this);
}

void MainWindow::_board_index_news(const std::optional<std::string>& failure) {
    if (!failure) {
        _flash_saved(centralWidget(), QStringLiteral("分镜索引已更新"));
        return;
    }
    notice(this, QStringLiteral("分镜索引未更新"),
           QStringLiteral("分镜已保存在各集的分镜文件中，但分镜索引（05_storyboards_index.json）没有更新") +
               (failure->empty() ? QString() : QStringLiteral("：") + QString::fromStdString(*failure)) +
               QStringLiteral("\n下次保存分镜或下次运行开始时会再写入索引。"));
}

StoryboardAutosave::StoryboardAutosave(MainWindow* window, QWidget* page, QComboBox* selector, QTextEdit* viewer,
                                       int step, fs::path project_root, Json board_assets)
    : QObject(page),
      _window(window),
      _page(page),
      _selector(selector),
      _viewer(viewer),
      _timer(new QTimer(viewer)),
      _step(step),
      _root(std::move(project_root)),
      _assets(std::move(board_assets)) {
    setObjectName(QStringLiteral("storyboardAutosave"));
    _timer->setSingleShot(true);
    _timer->setObjectName(QStringLiteral("storyboardSaveTimer"));
    connect(_timer, &QTimer::timeout, this, [this] { flush(true); });
    connect(_viewer, &QTextEdit::textChanged, this, [this] { on_text_changed(); });
    // The index writer reads a long series' index in the background before the first save.
    if (_step == 6 && !_root.empty()) storyboard_text::prepare_board_index(_root);
}

StoryboardAutosave* StoryboardAutosave::of(QWidget* page) {
    if (page == nullptr) return nullptr;
    return page->findChild<StoryboardAutosave*>(QStringLiteral("storyboardAutosave"), Qt::FindDirectChildrenOnly);
}

void StoryboardAutosave::flush_page(QWidget* page) {
    if (auto* autosave = of(page)) {
        autosave->flush(false);
        // The page is on its way out: nothing of it is saved again.
        autosave->_path.reset();
        autosave->_board.reset();
    }
}

std::optional<StoryboardAutosave::Stamp> StoryboardAutosave::stamp_of(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    return Stamp{static_cast<std::int64_t>(ns), static_cast<std::int64_t>(size)};
}

QString StoryboardAutosave::episode_name() const {
    if (!_path) return {};
    QString label = QString::fromStdString(_path->stem().string());
    label.replace(QStringLiteral("episode_"), QStringLiteral("第"));
    return label + QStringLiteral("集分镜");
}

void StoryboardAutosave::show_text(const QString& text) { _viewer->setPlainText(text); }

namespace {

// Lays a long document out for its view in short steps. The view's own layout lays out what is
// seen at once and the rest in the background, a step of up to 200,000 characters per turn
// (well over 100 ms for Chinese text); here each of those turns lays out a few tens of thousands
// instead, the view's scroll range growing as it does, until the whole document is laid out.
// A width change starts it over, as the view's layout does. Lives as a child of the document.
class SteppedLayout : public QObject {
public:
    static constexpr int STEP_CHARS = 32 * 1024;

    SteppedLayout(QTextDocument* document, QTextEdit* viewer) : QObject(document), _document(document) {
        document->documentLayout()->installEventFilter(this);
        viewer->viewport()->installEventFilter(this);
        viewer->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        QAbstractTextDocumentLayout* layout = _document->documentLayout();
        if (watched != layout) {
            const QEvent::Type type = event->type();
            if (type == QEvent::Resize || type == QEvent::FontChange || type == QEvent::StyleChange) _next = 0;
            return false;
        }
        // The layout's timers: its background step and its size report. While the document is
        // not laid out to its end, both become one short step here.
        if (event->type() != QEvent::Timer) return false;
        const int length = _document->characterCount();
        if (_next >= length) return false;
        _next = std::min(length, _next + STEP_CHARS);
        const QRectF reached = layout->blockBoundingRect(_document->findBlock(std::max(0, _next - 1)));
        // The view sets its scroll range from what is laid out so far.
        emit layout->documentSizeChanged(QSizeF(_document->textWidth(), reached.bottom()));
        return true;
    }

private:
    QTextDocument* _document;
    int _next = 0;
};

// A document made on a worker for the view: deleted on the GUI thread unless the view took it.
struct MadeDocument {
    QTextDocument* document = nullptr;
    ~MadeDocument() {
        if (document != nullptr) document->deleteLater();
    }
};

}  // namespace

void StoryboardAutosave::show_text_later(const fs::path& path) {
    _viewer->clear();
    const std::uint64_t generation = ++_text_generation;
    _text_reading = true;
    QPointer<StoryboardAutosave> self(this);
    QThread* gui = thread();
    project_read_pool().start([self, generation, path, gui] {
        QString text;
        try {
            text = QString::fromStdString(read_utf8(path));
        } catch (const std::exception& e) {
            text = QString::fromStdString(storage::failure_message(e));
        } catch (...) {
        }
        auto made = std::make_shared<MadeDocument>();
        try {
            // The document's blocks are made here; the view lays them out (in short steps).
            auto* document = new QTextDocument();
            made->document = document;
            document->setUndoRedoEnabled(false);
            document->setPlainText(text);
            text.clear();
            document->moveToThread(gui);
        } catch (...) {
            delete std::exchange(made->document, nullptr);
            return;
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        try {
            QMetaObject::invokeMethod(
                app,
                [self, generation, made] {
                    if (!self) return;
                    try {
                        self->take_document(generation, std::exchange(made->document, nullptr));
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    });
}

void StoryboardAutosave::take_document(std::uint64_t generation, QTextDocument* document) {
    if (generation != _text_generation || !_viewer) {
        document->deleteLater();
        return;
    }
    _text_reading = false;
    document->setParent(_viewer);
    document->setUndoRedoEnabled(true);
    // As the view's own document: its font, before any layout.
    document->setDefaultFont(_viewer->document()->defaultFont());
    document->setDocumentMargin(_viewer->document()->documentMargin());
    // The view's first document is deleted by the view itself; one taken earlier goes here.
    QTextDocument* before = _viewer->document();
    const bool taken_earlier = before != nullptr && before->parent() == _viewer;
    _viewer->setDocument(document);
    new SteppedLayout(document, _viewer);
    if (taken_earlier) before->deleteLater();
}

void StoryboardAutosave::on_text_changed() {
    if (_loading || !_path) return;
    _timer->start(SAVE_DELAY_MS);
}

bool StoryboardAutosave::edit_waiting() const { return _viewer && _timer->isActive() && _path && _board && !_blocked; }

void StoryboardAutosave::show_waiting_note() {
    if (_waiting_note) return;
    _waiting_note = hold_note(_page, QString::fromUtf8(WAITING_FOR_FILE_TEXT));
}

void StoryboardAutosave::end_waiting_note() {
    if (_waiting_note) _waiting_note->deleteLater();
    _waiting_note.clear();
}

void StoryboardAutosave::flush(bool notify) {
    // Tried now: a try that must wait sets the timer again.
    if (_viewer) _timer->stop();
    if (!_path || !_board || _blocked || !_viewer) {
        end_waiting_note();
        return;
    }
    const std::string text = _viewer->toPlainText().toStdString();
    Json edited;
    try {
        if (text == storyboard_text::render(*_board, _assets)) {
            end_waiting_note();
            return;
        }
        edited = storyboard_text::apply_edits(*_board, text, _assets);
    } catch (const std::exception& e) {
        end_waiting_note();
        notice(_page, QStringLiteral("分镜未保存"),
               episode_name() + QStringLiteral("没有保存：") + QString::fromStdString(e.what()) +
                   QStringLiteral("\n修改仍保留在编辑框中。"));
        return;
    }
    // A board rewritten since it was shown (another window, a running job) is not
    // overwritten with the older record merged with this text: told by its time and size
    // here, and by its content under the board's lock as it is saved.
    const auto rewritten = [&] {
        end_waiting_note();
        _blocked = true;
        notice(_page, QStringLiteral("分镜未保存"),
               episode_name() + QStringLiteral("已在别处被改写，本次修改没有写入，以免覆盖较新的分镜。"
                                               "\n修改仍保留在编辑框中；重新打开该分镜后再修改。"));
    };
    // A save of this board that still waits for its lock goes first: this one follows it.
    const bool behind = waiting_boards().count(*_path) != 0;
    if (behind && notify) {
        _timer->start(SAVE_DELAY_MS);
        show_waiting_note();
        return;
    }
    if (!behind && !_after_waiting_save && stamp_of(*_path) != _seen) {
        rewritten();
        return;
    }
    if (!behind) {
        bool written = false;
        try {
            // The GUI thread does not wait for the board's lock.
            const storage::NoWaitScope no_wait;
            written = storyboard_text::save_board(_root, *_path, edited, &_seen_bytes);
        } catch (const storage::LockBusy&) {
            // A run (of this window or another program) is putting a board in place this
            // moment: the save is tried again at the next tick, and the edit stays in the box.
            if (notify) {
                _timer->start(SAVE_DELAY_MS);
                show_waiting_note();
                return;
            }
            // The page or the episode is leaving, and the edit with it: the writer thread
            // saves it once the lock is free.
            end_waiting_note();
            queue_save(std::move(edited));
            return;
        } catch (const std::exception& e) {
            end_waiting_note();
            notice(_page, QStringLiteral("分镜未保存"),
                   episode_name() + QStringLiteral("没有保存：") +
                       QString::fromStdString(storage::failure_message(e)) + QStringLiteral("\n修改仍保留在编辑框中。"));
            return;
        }
        if (!written) {
            rewritten();
            return;
        }
        _seen_bytes = json::dump(edited);
        _board = std::move(edited);
        _seen = stamp_of(*_path);
        _after_waiting_save = false;
        end_waiting_note();
        if (notify) MainWindow::_flash_saved(_page);
        return;
    }
    end_waiting_note();
    queue_save(std::move(edited));
}

void StoryboardAutosave::queue_save(Json edited) {
    // The editor goes on from the board as this save leaves it; its time and size are known
    // only once it is written, so the next save of the board relies on the content comparison.
    std::string bytes = json::dump(edited);
    WaitingBoard& waiting = waiting_boards()[*_path];
    waiting.board = edited;
    waiting.bytes = bytes;
    ++waiting.saves;
    const std::optional<std::string> expected = std::move(_seen_bytes);
    _seen_bytes = std::move(bytes);
    _board = edited;
    _seen.reset();
    _after_waiting_save = true;
    const QPointer<MainWindow> window(_window);
    board_writer().queue(_root, [root = _root, path = *_path, edited = std::move(edited), expected, window,
                                 name = episode_name()] {
        bool written = false;
        std::optional<std::string> failure;
        try {
            write_patiently([&] { written = storyboard_text::save_board(root, path, edited, &expected); },
                            [&] {
                                to_window(window, [](MainWindow& w) {
                                    MainWindow::_flash_saved(w.centralWidget(), QString::fromUtf8(WAITING_FOR_FILE_TEXT));
                                });
                            });
        } catch (const std::exception& e) {
            failure = storage::failure_message(e);
        } catch (...) {
            failure = "分镜未写入";
        }
        if (failure) std::fprintf(stderr, "%s没有保存：%s\n", name.toStdString().c_str(), failure->c_str());
        if (!written && !failure)
            std::fprintf(stderr, "%s已在别处被改写，离开时的修改没有写入\n", name.toStdString().c_str());
        // Counted before the save counts as done: a window waiting to close does not close over it.
        if (failure || !written) board_writer().failed(root);
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(
            app,
            [path, written, failure, window, name] {
                auto& boards = waiting_boards();
                if (auto it = boards.find(path); it != boards.end() && --it->second.saves <= 0) boards.erase(it);
                if (!window || window->closed()) return;
                if (failure) {
                    notice(window, QStringLiteral("分镜未保存"),
                           name + QStringLiteral("没有保存：") + QString::fromStdString(*failure) +
                               QStringLiteral("\n离开该分镜时的修改没有写入。"));
                } else if (!written) {
                    notice(window, QStringLiteral("分镜未保存"),
                           name + QStringLiteral("已在别处被改写，离开该分镜时的修改没有写入，以免覆盖较新的分镜。"));
                } else {
                    MainWindow::_flash_saved(window->centralWidget());
                }
            },
            Qt::QueuedConnection);
    });
}

void StoryboardAutosave::display() {
    flush(false);
    ++_text_generation;
    _text_reading = false;
    const QString chosen = _selector->currentIndex() >= 0 ? _selector->currentData().toString() : QString();
    const fs::path path(chosen.toStdString());
    std::error_code ec;
    _path.reset();
    _board.reset();
    _seen.reset();
    _seen_bytes.reset();
    _blocked = false;
    _after_waiting_save = false;
    if (chosen.isEmpty() || !fs::exists(path, ec)) {
        _viewer->setReadOnly(true);
        show_text(QStringLiteral("文件尚未生成"));
        return;
    }
    const std::string ext = lower_extension(path);
    const bool editable = _step == 6 && ext == ".json" && path.parent_path().filename() == "05_storyboards";
    _viewer->setReadOnly(!editable);
    if (ext == ".json") {
        try {
            const auto seen = stamp_of(path);
            std::string bytes = read_utf8(path);
            const Json value = json::parse(bytes);
            if (editable && value.is_object()) {
                // A board whose save still waits for its lock is shown as that save leaves it.
                const auto waiting = waiting_boards().find(path);
                const bool after_save = waiting != waiting_boards().end();
                const Json& board = after_save ? waiting->second.board : value;
                const QString shown = QString::fromStdString(storyboard_text::render(board, _assets));
                _loading = true;
                show_text(shown);
                _loading = false;
                _path = path;
                _board = board;
                _seen = seen;
                _seen_bytes = after_save ? waiting->second.bytes : std::move(bytes);
                _after_waiting_save = after_save;
            } else {
                show_text(readable(value));
            }
        } catch (const std::exception& e) {
            _loading = false;
            show_text(QString::fromStdString(storage::failure_message(e)));
        }
        return;
    }
    // A long text (a whole novel) is read and made into its document on a worker.
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > SHOWN_AT_ONCE_BYTES) {
        show_text_later(path);
        return;
    }
    try {
        show_text(QString::fromStdString(read_utf8(path)));
    } catch (const std::exception& e) {
        show_text(QString::fromStdString(storage::failure_message(e)));
    }
}

}  // namespace vantoro::main_window
