/*
 * Fills the live page's boxes from the files a run leaves in the project folder. `build_boxes`
 * creates the widgets and resets what the refreshers remember; a refresher then compares the files
 * with that memory and rebuilds its box only on a difference. The outline and the picture indexes
 * are read through caches keyed by path, modification time and size. Missing film covers go to a
 * background worker that shares just a locked queue and an anchor with the views and reports back
 * on the GUI thread. The window's methods at the end lead into these functions.
 */
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/widgets/image_viewer.h"
#include "app/video_jobs/assembly.h"
#include "desktop/program_end.h"
#include "app/json.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/media/covers.h"
#include "app/text.h"
#include "app/values.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/card_grid.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/frame/project_browser.h"
#include "desktop/story_graph.h"
#include "desktop/video_catalog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <sys/stat.h>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The lock and the slot are function-local statics, so they are constructed on first use, whatever
// the order in which other statics are set up.
std::mutex& maker_lock() {
    static std::mutex lock;
    return lock;
}
CoverMaker& maker_slot() {
    static CoverMaker maker;
    return maker;
}
// Hands out a copy made under the lock, so the worker can call it without holding the lock. An
// empty slot falls back to `media::ensure_video_thumbnail`.
CoverMaker current_maker() {
    std::lock_guard<std::mutex> hold(maker_lock());
    if (maker_slot()) return maker_slot();
    return [](const fs::path& video, const fs::path& cover) { return media::ensure_video_thumbnail(video, cover); };
}

// (mtime ns, size) of a regular file, or nothing when it cannot be examined; one system
// call. With `no_link` a link counts as no file.
std::optional<std::pair<std::int64_t, std::int64_t>> stamp(const fs::path& path, bool no_link = false) {
    struct stat info {};
    // `stat` follows a link to its target, while `lstat` describes the link itself, which then
    // fails the regular-file test below.
    const int rc = no_link ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
    if (rc != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    // Seconds and nanoseconds are joined into one number: 5 s and 20 ns give 5000000020. Two
    // writes within the same second can thus still be told apart.
    return std::make_pair(static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                          static_cast<std::int64_t>(info.st_size));
}

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    // The link itself is examined, not its target, so a link to a regular file is not a plain file
    // here.
    const auto status = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(status);
}

// The whole file as UTF-8 JSON; nothing when unreadable, not UTF-8 or not JSON (a
// byte-order mark is not JSON).
std::optional<Json> read_strict_json(const fs::path& path) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad() || !text::is_valid_utf8(bytes)) return std::nullopt;
        return json::parse(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

// The card list inside an outline file's content, or none.
const Json* card_list_of(const Json& content) {
    const Json* candidate = nullptr;
    if (content.is_array()) {
        candidate = &content;
    } else if (content.is_object()) {
        // The first key with a non-empty value decides: an empty "episode_cards" lets "episodes"
        // have its turn.
        for (const char* key : {"episode_cards", "episodes"}) {
            auto it = content.find(key);
            if (it != content.end() && !values::is_empty(*it)) {
                candidate = &*it;
                break;
            }
        }
    }
    // A chosen value that is not an array gives none, so callers can iterate over the result
    // without a check of their own.
    return candidate != nullptr && candidate->is_array() ? candidate : nullptr;
}

std::vector<Json> cards_of(const Json& content) {
    std::vector<Json> out;
    const Json* candidate = card_list_of(content);
    if (candidate == nullptr) return out;
    for (const Json& card : *candidate)
        if (card.is_object()) out.push_back(card);
    return out;
}

// Counts exactly the objects that `cards_of` would copy. The two filters must stay alike, because
// `refresh_outline_graph` compares this count with the size of a list made by `cards_of`.
int card_count_of(const Json& content) {
    const Json* candidate = card_list_of(content);
    if (candidate == nullptr) return 0;
    return static_cast<int>(std::count_if(candidate->begin(), candidate->end(), [](const Json& c) { return c.is_object(); }));
}

// A present value's text ("" when empty), text values unchanged.
QString present_text(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || values::is_empty(*it)) return {};
    return qs(it->is_string() ? it->get<std::string>() : values::to_text(*it));
}

// At most `last` names; a longer list keeps its first and its latest, with "…" where the
// others are left out.
QString episode_list(const std::vector<std::int64_t>& numbers, size_t last) {
    QStringList parts;
    const bool cut = numbers.size() > last;
    const bool first = cut && last >= 2;
    // The first name takes one of the `last` places. With 15 numbers and `last` 12, `from` is 15 -
    // 11 = 4, so the text has the first number, "…" and the 11 latest. With `last` below 2 there
    // is no room for the first, and only the latest stay.
    const size_t from = cut ? numbers.size() - (first ? last - 1 : last) : 0;
    if (first) parts << QStringLiteral("第%1集").arg(numbers.front()) << QStringLiteral("…");
    for (size_t i = from; i < numbers.size(); ++i) parts << QStringLiteral("第%1集").arg(numbers[i]);
    return parts.join(QStringLiteral("、"));
}

QLabel* section(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("section"));
    return label;
}

QScrollArea* scroll_area(QWidget* inner, int min_height) {
    auto* area = new QScrollArea();
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setMinimumHeight(min_height);
    // The area takes ownership of `inner`; the area itself has no parent until the caller puts it
    // into a layout.
    area->setWidget(inner);
    return area;
}

}  // namespace

// A cover worker that is already running keeps the maker it copied at its start; the new one
// serves the next worker.
void set_cover_maker(CoverMaker maker) {
    std::lock_guard<std::mutex> hold(maker_lock());
    maker_slot() = std::move(maker);
}

// The window the worker reports to; cleared on the GUI thread when the views go.
struct LiveViews::Anchor {
    // Calls posted by the worker can run after the views are gone, so they test this for null
    // first. It is read and cleared on the GUI thread alone and needs no lock.
    LiveViews* views = nullptr;
};

// Films whose covers the background worker still has to make.
struct LiveViews::CoverQueue {
    // Guards `jobs`, `known` and `running`, which the GUI thread and the worker both change.
    std::mutex lock;
    // Pairs of film and cover path; the front pair is made next.
    std::deque<std::pair<fs::path, fs::path>> jobs;
    // Covers queued, being made, or tried in vain (each tried once per views object). A cover
    // made leaves the set: when its file goes later, the next card shown asks for it again.
    std::set<std::string> known;
    // True from the moment a worker is started until it finds `jobs` empty. Both changes happen
    // under the lock, so a new job is either seen by the running worker or starts another one.
    bool running = false;
};

LiveViews::LiveViews(MainWindow& owner)
    : window(owner), _covers(std::make_shared<CoverQueue>()), _anchor(std::make_shared<Anchor>()) {
    // The anchor is held by shared pointer, so it outlives the views for as long as a worker or a
    // posted call still refers to it.
    _anchor->views = this;
}

LiveViews::~LiveViews() { _anchor->views = nullptr; }

// ---- page -------------------------------------------------------------------------------

void LiveViews::build_boxes(QVBoxLayout* root, int step) {
    const std::string folder = window.state_folder();

    // Without a project folder the path stays unset, which reads as an outline with no cards.
    _live_outline_path = folder.empty() ? std::nullopt : std::optional<fs::path>(fs::path(folder) / "02_series_outline.json");
    const std::vector<Json> initial = read_outline_cards(_live_outline_path);
    // The graph below is fed these same cards, so remembering their number keeps the first refresh
    // from feeding it again.
    _live_graph_count = static_cast<int>(initial.size());
    _live_graph_box = new QWidget();
    auto* graph_layout = new QVBoxLayout(_live_graph_box);
    graph_layout->setContentsMargins(0, 0, 0, 0);
    graph_layout->setSpacing(8);
    graph_layout->addWidget(section(QStringLiteral("故事主线脉络（实时生成）")));
    Json cards = Json::array();
    for (const Json& card : initial) cards.push_back(card);
    _live_graph = new story_graph::StoryGraphView(cards);
    _live_graph->setMinimumHeight(240);
    graph_layout->addWidget(_live_graph, 1);
    root->addWidget(_live_graph_box, 1);

    _live_scripts_box = new QWidget();
    auto* scripts_layout = new QVBoxLayout(_live_scripts_box);
    scripts_layout->setContentsMargins(0, 0, 0, 0);
    scripts_layout->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(section(QStringLiteral("逐集剧本（实时落盘 · 每集一个 TXT）")), 1);
    _live_script_combo = new IconComboBox(QStringLiteral("file"));
    _live_script_combo->setMinimumWidth(180);
    row->addWidget(_live_script_combo);
    auto* open = new PushButton(QStringLiteral("外部打开"), nullptr, {QStringLiteral("external")});
    open->setObjectName(QStringLiteral("assetAction"));
    open->setToolTip(QStringLiteral("用系统默认编辑器打开当前选中的一集"));
    connect(open, &QPushButton::clicked, this, [this] { open_script(); });
    row->addWidget(open);
    scripts_layout->addLayout(row);
    _live_script_view = new QTextEdit();
    _live_script_view->setReadOnly(true);
    _live_script_view->setLineWrapMode(QTextEdit::WidgetWidth);
    _live_script_view->setMinimumHeight(240);
    scripts_layout->addWidget(_live_script_view, 1);
    auto* hint = new QLabel(QStringLiteral("下拉选择任意一集即可在此直接阅读 · 每写完一集即时出现，无需等全部完成"));
    hint->setObjectName(QStringLiteral("muted"));
    hint->setStyleSheet(QStringLiteral("font-size:11px;color:#859089"));
    scripts_layout->addWidget(hint);
    _live_scripts_dir = folder.empty() ? std::nullopt : std::optional<fs::path>(fs::path(folder) / "03_scripts_txt");
    // No file count equals -1, so the first `refresh_scripts` on this page fills the list even if
    // an earlier page showed as many files.
    _live_script_count = -1;
    // Serves the user's choice; `refresh_scripts` blocks this signal while it refills the list and
    // calls `show_script` itself.
    connect(_live_script_combo.data(), &QComboBox::currentIndexChanged, this, [this](int) { show_script(); });
    root->addWidget(_live_scripts_box, 1);

    _live_assets_box = new QWidget();
    auto* assets_layout = new QVBoxLayout(_live_assets_box);
    assets_layout->setContentsMargins(0, 0, 0, 0);
    assets_layout->setSpacing(8);
    assets_layout->addWidget(section(QStringLiteral("资产参考图（实时落盘 · 生成一张显示一张）")));
    _live_assets_host = new QWidget();
    (new QVBoxLayout(_live_assets_host))->setContentsMargins(0, 0, 0, 0);
    assets_layout->addWidget(scroll_area(_live_assets_host, 280), 1);
    auto* note = new QLabel(QStringLiteral("试产阶段先出前几集所需资产图，确认后续跑会自动补全其余图片"));
    note->setObjectName(QStringLiteral("muted"));
    assets_layout->addWidget(note);
    // The host is new and empty. A signature kept from an earlier page could match the unchanged
    // pictures, and the refresh would then leave this box blank. The films' signature is reset
    // below for the same reason.
    _live_asset_signature.reset();
    root->addWidget(_live_assets_box, 1);

    _live_files_box = new QWidget();
    auto* files_layout = new QVBoxLayout(_live_files_box);
    files_layout->setContentsMargins(0, 0, 0, 0);
    files_layout->setSpacing(8);
    files_layout->addWidget(section(QStringLiteral("已完成结果（实时落盘）")));
    _live_files_label = new QLabel(QStringLiteral("等待生成"));
    _live_files_label->setObjectName(QStringLiteral("muted"));
    _live_files_label->setWordWrap(true);
    files_layout->addWidget(_live_files_label);
    _live_video_host = new QWidget();
    // The films take as many columns as the box shows.
    auto* films = new CardGrid(FILM_CARD_WIDTH, 14);
    _live_video_host->setLayout(films);
    _live_video_grid = films;
    _live_video_grid->setAlignment(Qt::AlignTop);
    _live_video_scroll = scroll_area(_live_video_host, 220);
    films->follow_visible_width(_live_video_host);
    files_layout->addWidget(_live_video_scroll, 1);
    _live_video_signature.reset();
    root->addWidget(_live_files_box, 1);

    // Comes last, because it can only show or hide boxes that already exist.
    set_visible_box(step);
}

// Shows at most one box. Steps 6 and 7 share the files box, whose film area appears for step 7
// alone; a step outside 3 to 7 hides them all. Null pointers are skipped, so the call also works
// without a live page.
void LiveViews::set_visible_box(int step) {
    if (_live_graph_box) _live_graph_box->setVisible(step == 3);
    if (_live_scripts_box) _live_scripts_box->setVisible(step == 4);
    if (_live_assets_box) _live_assets_box->setVisible(step == 5);
    if (_live_files_box) _live_files_box->setVisible(step == 6 || step == 7);
    if (_live_video_scroll) _live_video_scroll->setVisible(step == 7);
}

// ---- outline ----------------------------------------------------------------------------

std::vector<Json> LiveViews::read_outline_cards(const std::optional<fs::path>& path) {
    // An unset path, a missing file and unusable content all come back as an empty list. This
    // reads the file itself, past the cache, and so needs no views object.
    if (!path || path->empty()) return {};
    std::error_code ec;
    if (!fs::exists(*path, ec)) return {};
    const auto content = read_strict_json(*path);
    return content ? cards_of(*content) : std::vector<Json>{};
}

// Returns the parsed outline without reading the file again while its path, time and size stay the
// same. The reference points at the cache or at a shared null value; the cached content is
// replaced by the next call that reads a new version, so callers must not keep it.
const Json& LiveViews::cached_outline(const fs::path& path) {
    static const Json none;
    // The stamp is taken before the read. If the file is rewritten in between, the cache holds the
    // older stamp and the next call reads again; the other order could keep old content under a
    // new stamp.
    const auto now = stamp(path);
    if (!now) {
        _outline_cache.valid = false;
        return none;
    }
    if (_outline_cache.valid && _outline_cache.path == path && _outline_cache.mtime == now->first &&
        _outline_cache.size == now->second)
        return _outline_cache.value;
    // Counts attempts to read, including those that fail. `refresh_outline_graph` uses the number
    // to notice new content, since the cached value always sits at the same address.
    ++outline_reads;
    auto content = read_strict_json(path);
    if (!content) {
        // A half-written file may fail to parse. The cache is dropped, so the next call tries
        // again even if the stamp has not moved.
        _outline_cache.valid = false;
        return none;
    }
    _outline_cache = {path, now->first, now->second, std::move(*content), true};
    return _outline_cache.value;
}

void LiveViews::refresh_outline_graph() {
    try {
        // The live page's graph comes first; when it or its path is missing, the graph held in
        // `_outline_graph` is refreshed with its own path instead.
        QPointer<story_graph::StoryGraphView> graph = _live_graph;
        std::optional<fs::path> path = _live_outline_path;
        bool live = true;
        if (!graph || !path || path->empty()) {
            graph = _outline_graph;
            path = _outline_path;
            live = false;
        }
        if (!graph || !path || path->empty()) return;
        const Json& outline = cached_outline(*path);
        // The count is counted once per version of the file; the cards are copied only to re-feed.
        if (_outline_count_reads != outline_reads || !_outline_count_valid || &outline != _outline_counted) {
            // The read counter tells two versions at one address apart, and the address tells the
            // cached outline from the shared null that stands for a missing or unreadable file,
            // whose count is 0.
            _outline_count = card_count_of(outline);
            _outline_count_reads = outline_reads;
            _outline_counted = &outline;
            _outline_count_valid = true;
        }
        const int count = _outline_count;
        // The remembered count belongs to the live graph it fed; another graph decides itself.
        const int remembered = live ? _live_graph_count : -1;
        // For the live graph the number of cards decides: with 5 remembered and 6 found, all 6 are
        // handed over. The -1 of another graph matches no count, so that graph is fed on each
        // call.
        if (count == remembered) return;
        _live_graph_count = count;
        std::vector<Json> cards = cards_of(outline);
        Json list = Json::array();
        for (Json& card : cards) list.push_back(std::move(card));
        graph->set_episodes(list);
    } catch (...) {
    }
}

// ---- scripts ----------------------------------------------------------------------------

std::vector<fs::path> LiveViews::script_files(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Lengths are in UTF-8 bytes: 第 takes 3 and 集.txt takes 7, so 10 is the shortest name that
        // holds both ends.
        if (!text::starts_with(name, "第") || !text::ends_with(name, "集.txt") || name.size() < 10) continue;
        // Links are left out here as they are in `script_entry`, so the list offers nothing that
        // could not be shown.
        if (!is_plain_file(it->path())) continue;
        files.push_back(it->path());
    }
    // A directory listing has no set order. Sorting by name puts 第02集 before 第10集, and
    // `refresh_scripts` relies on it when it picks the last file.
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

void LiveViews::refresh_scripts() {
    try {
        QPointer<IconComboBox> combo = _live_script_combo;
        if (!combo || !_live_scripts_dir || _live_scripts_dir->empty()) return;
        std::error_code ec;
        if (!fs::exists(*_live_scripts_dir, ec)) return;
        const std::vector<fs::path> files = script_files(*_live_scripts_dir);
        const int count = static_cast<int>(files.size());
        // The second test catches a refill that broke off: the remembered count is stored before
        // the filling, so a list with fewer entries than files is filled again on the next tick.
        if (count == _live_script_count && combo->count() == count) return;
        // Must be read before `clear()`, which would lose the user's choice.
        const QString current = combo->count() > 0 ? combo->itemData(combo->currentIndex()).toString() : QString();
        _live_script_count = count;
        // Without the block, clearing the list and adding its first entry would each change the
        // index and make `show_script` read a file for nothing.
        combo->blockSignals(true);
        bool complete = true;
        try {
            combo->clear();
            for (const fs::path& file : files) {
                const auto size = fs::file_size(file, ec);
                if (ec) {
                    // A file that vanished since the listing ends the refill. The viewer keeps its
                    // text, and the shorter list leads to a new attempt at the next refresh.
                    complete = false;
                    break;
                }
                // The visible text carries the name and the size, while the item data holds the
                // full path that `show_script` and `open_script` work from.
                combo->addItem(QStringLiteral("  ") + qs(file.stem().string()) + QStringLiteral("  ·  ") +
                                   QString::number(static_cast<qulonglong>(size)) + QStringLiteral(" 字节"),
                               qs(file.string()));
            }
            if (complete) {
                QString target;
                // The episode being read stays selected if it is still there; otherwise the last
                // file in name order is chosen.
                for (const fs::path& file : files)
                    if (!current.isEmpty() && qs(file.string()) == current) target = current;
                if (target.isEmpty() && !files.empty()) target = qs(files.back().string());
                if (!target.isEmpty()) {
                    const int index = combo->findData(target);
                    if (index >= 0) combo->setCurrentIndex(index);
                }
            }
        } catch (...) {
            // Signals come back on before the exception moves on; otherwise the list would stay
            // mute and later choices would show nothing.
            combo->blockSignals(false);
            throw;
        }
        combo->blockSignals(false);
        // The selection was made with signals blocked, so the text has to be loaded by hand.
        if (complete) show_script();
    } catch (...) {
    }
}

namespace {

// The entry's file when it is a regular file, not a link, directly inside `folder`.
std::optional<fs::path> script_entry(const QString& data, const std::optional<fs::path>& folder) {
    if (data.isEmpty() || !folder) return std::nullopt;
    const fs::path path = fs::path(data.toStdString());
    // Both folders are compared as normalised text, without asking the disk: /p/./s equals /p/s.
    // An entry that was listed for a different folder fails here, as does one in a subfolder.
    if (path.parent_path().lexically_normal() != folder->lexically_normal()) return std::nullopt;
    // Checked anew at each use, because the file can have been removed or replaced since the list
    // was filled.
    if (!is_plain_file(path)) return std::nullopt;
    return path;
}

}  // namespace

void LiveViews::show_script() {
    try {
        QPointer<IconComboBox> combo = _live_script_combo;
        QPointer<QTextEdit> viewer = _live_script_view;
        if (!combo || !viewer || combo->count() == 0) return;
        const auto path = script_entry(combo->itemData(combo->currentIndex()).toString(), _live_scripts_dir);
        // The viewer is emptied, so the text of an earlier episode does not stay under the name of
        // another.
        if (!path) {
            viewer->setPlainText(QString());
            return;
        }
        std::ifstream in(*path, std::ios::binary);
        std::string bytes;
        bool failed = !in.is_open();
        if (!failed) {
            try {
                // Bytes are read in binary and repaired later, so a file with broken encoding is
                // still shown.
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } catch (...) {
                failed = true;
            }
            failed = failed || in.bad();
        }
        if (failed) {
            const std::error_code ec(errno, std::generic_category());
            viewer->setPlainText(qs(storage::file_failure_text(storage::FileAction::read, *path, ec)));
        } else {
            std::string text = text::to_valid_utf8(bytes);
            // The pairs must go first: "a\r\nb" becomes "a\nb". Replacing single "\r" first would
            // turn the pair into two line breaks and double the spacing.
            text = text::replace_all(text::replace_all(text, "\r\n", "\n"), "\r", "\n");
            viewer->setPlainText(qs(text));
        }
        // Runs for the error text too, so whatever was loaded is shown from its top.
        viewer->moveCursor(QTextCursor::Start);
    } catch (...) {
    }
}

void LiveViews::open_script() {
    try {
        QPointer<IconComboBox> combo = _live_script_combo;
        if (!combo || combo->count() == 0) return;
        const QString listed = combo->itemData(combo->currentIndex()).toString();
        const auto path = script_entry(listed, _live_scripts_dir);
        if (!path) return;
        // The path is made absolute, since a relative one means something only within this
        // process's working directory. A failure is reported with the path as it was listed.
        if (!open_folder(qs(fs::absolute(*path).string()))) {
            notice(&window, QStringLiteral("打开失败"), QStringLiteral("无法打开文件：\n") + listed);
        }
    } catch (...) {
    }
}

// ---- pictures ---------------------------------------------------------------------------

const Json& LiveViews::cached_index(CachedFile& cache, const fs::path& path) {
    // An empty array, so that `picture_rows` simply finds no records when an index is missing or
    // unreadable.
    static const Json none = Json::array();
    const auto now = stamp(path);
    if (!now) {
        cache.valid = false;
        return none;
    }
    if (!(cache.valid && cache.path == path && cache.mtime == now->first && cache.size == now->second)) {
        ++index_reads;
        // The discarded value is the fallback for a failed read. It cannot come out of a valid
        // file, so failure stays distinct from an index that is merely empty or null.
        Json data = asset_images::_read_json(path, Json(Json::value_t::discarded));
        if (data.is_discarded()) {
            // Nothing is stored for a failed read, so an index caught halfway through being
            // written is read again on the next call.
            cache.valid = false;
            return none;
        }
        cache = {path, now->first, now->second, std::move(data), true};
    }
    return cache.value;
}

namespace {

// The picture rows of two index record lists for the project `folder`, with the stamp of
// each picture file. A picture counts only as a regular file (not a link) that lies
// inside the project as its folder is written (storage::lies_inside).
std::vector<PictureRow> picture_rows(const fs::path& folder, const Json& characters, const Json& stills,
                                     PictureSignature* signature = nullptr) {
    std::vector<PictureRow> rows;
    std::error_code ec;
    // Remembers the answer per folder. Pictures that get this far are regular files and not links,
    // so what was found for one file is used for its neighbours, and an index with many pictures
    // in one folder asks once.
    std::unordered_map<std::string, bool> folder_inside;
    const storage::ProjectPaths paths(folder);
    // Decides whether a record has a picture to show, and fills `path` and `facts` for the caller
    // as it goes. `path` may come back different from the recorded text when the file was found
    // under the project's own folder, so callers must use the value returned here.
    auto usable = [&](const Json& record, std::string& path, std::pair<std::int64_t, std::int64_t>& facts) {
        if (!record.is_object()) return false;
        auto status = record.find("status");
        // Records in another state, or without one, are passed over, even if a file already lies
        // at their path.
        if (status == record.end() || !status->is_string() || status->get<std::string>() != "completed") return false;
        path = present_text(record, "path").toStdString();
        if (path.empty()) return false;
        auto found = stamp(path, true);
        if (!found) {
            // A moved or copied project: the picture is looked for under its own folder.
            path = paths.resolve_text(path);
            if (path.empty()) return false;
            found = stamp(path, true);
        }
        if (!found) return false;
        facts = *found;
        const fs::path parent = fs::absolute(fs::path(path), ec).parent_path();
        auto known = folder_inside.find(parent.string());
        // Inside the project as its folder is written: a picture folder the
        // user linked to another disk holds its pictures all the same.
        if (known == folder_inside.end())
            known = folder_inside.emplace(parent.string(), storage::lies_inside(fs::path(path), folder)).first;
        return known->second;
    };
    // Signature and rows grow together, one entry each, so equal signatures mean the same pictures
    // in the same order with unchanged files.
    auto add = [&](PictureRow row, const std::pair<std::int64_t, std::int64_t>& facts) {
        if (signature != nullptr) signature->emplace_back(row.label, row.name, row.path, facts.first, facts.second);
        rows.push_back(std::move(row));
    };
    try {
        std::pair<std::int64_t, std::int64_t> facts;
        if (characters.is_array()) {
            for (const Json& record : characters) {
                std::string path;
                if (!usable(record, path, facts)) continue;
                QString name = present_text(record, "name");
                // A record without a name is shown by its id; below, a missing label falls back to
                // the kind and then to a general word.
                if (name.isEmpty()) name = present_text(record, "id");
                add({QStringLiteral("角色"), name, path, uploaded_picture_name(record)}, facts);
            }
        }
        if (stills.is_array()) {
            for (const Json& record : stills) {
                std::string path;
                if (!usable(record, path, facts)) continue;
                QString label = present_text(record, "label");
                if (label.isEmpty()) label = present_text(record, "kind");
                if (label.isEmpty()) label = QStringLiteral("资产");
                QString name = present_text(record, "name");
                if (name.isEmpty()) name = present_text(record, "id");
                add({label, name, path, uploaded_picture_name(record)}, facts);
            }
        }
    } catch (const std::exception&) {
        // A path the file system refuses ends the scan with the rows found so far.
    }
    return rows;
}

Json as_array(std::vector<Json> records) {
    Json out = Json::array();
    for (Json& r : records) out.push_back(std::move(r));
    return out;
}

// An empty folder text stands for the current directory.
fs::path project_base(const fs::path& folder) { return folder.empty() ? fs::path(".") : folder; }

}  // namespace

std::vector<PictureRow> LiveViews::asset_pictures(const fs::path& folder) {
    const fs::path base = project_base(folder);
    std::error_code ec;
    if (!fs::is_directory(base, ec)) return {};
    // Each index has a cache of its own, so the two references stay valid side by side while
    // `picture_rows` walks both lists.
    return picture_rows(base, cached_index(_character_index, base / "04_character_images.json"),
                        cached_index(_asset_index, base / std::string(asset_images::INDEX_FILE)));
}

std::vector<PictureRow> LiveViews::asset_pictures(const fs::path& folder, PictureSignature& signature) {
    const fs::path base = project_base(folder);
    std::error_code ec;
    if (!fs::is_directory(base, ec)) return {};
    // The same scan as above, with the time and size of each picture collected along the way, so
    // no file is examined a second time for the signature.
    return picture_rows(base, cached_index(_character_index, base / "04_character_images.json"),
                        cached_index(_asset_index, base / std::string(asset_images::INDEX_FILE)), &signature);
}

std::vector<PictureRow> LiveViews::asset_pictures_fresh(const fs::path& folder) {
    const fs::path base = project_base(folder);
    std::error_code ec;
    if (!fs::is_directory(base, ec)) return {};
    // Takes the records from the `asset_images` loaders and not from the caches of a views object,
    // so it can be called without one.
    return picture_rows(base, as_array(asset_images::load_character_records(base)),
                        as_array(asset_images::load_records(base)));
}

PictureSignature LiveViews::asset_picture_signature() {
    PictureSignature out;
    // The rows are dropped; the signature comes from the same scan that `refresh_assets` uses, so
    // the two can be compared.
    asset_pictures(fs::path(window.state_folder()), out);
    return out;
}

int LiveViews::asset_grid_columns() {
    int width = _live_assets_host ? _live_assets_host->width() : 0;
    // A host this narrow has not been laid out yet, so the width is estimated from the window's
    // central widget.
    if (width < 100 && window.centralWidget() != nullptr) width = window.centralWidget()->width() - 450;
    // Divides rounding down for negative widths too: -50 gives -((50 + 129) / 130) = -1, which the
    // last line lifts to 1. A width of 650 gives 5 columns, and one from 0 to 129 gives 0, which
    // is replaced by 4.
    int q = width >= 0 ? width / 130 : -((-width + 129) / 130);
    if (q == 0) q = 4;
    return std::max(1, std::min(5, q));
}

void LiveViews::refresh_assets() {
    try {
        QPointer<QWidget> host = _live_assets_host;
        if (!host) return;
        const fs::path folder(window.state_folder());
        PictureSignature signature;
        const std::vector<PictureRow> pictures = asset_pictures(folder, signature);
        const int columns = asset_grid_columns();
        // The column count belongs to the signature, so a resize that changes it rebuilds the grid
        // although the pictures are the same.
        auto layout_signature = std::make_pair(std::move(signature), columns);
        if (_live_asset_signature && *_live_asset_signature == layout_signature) return;
        QLayout* layout = host->layout();
        if (layout == nullptr) return;
        MainWindow::_clear_layout(layout);
        if (pictures.empty()) {
            auto* waiting = new QLabel(QStringLiteral("等待第一张资产图落盘…"));
            waiting->setObjectName(QStringLiteral("muted"));
            layout->addWidget(waiting);
            // Stored for the empty case too, so the waiting text is not rebuilt at each tick.
            _live_asset_signature = std::move(layout_signature);
            return;
        }
        auto* grid = new QGridLayout();
        grid->setSpacing(10);
        // A host of 560 in 4 columns gives (560 - 60) / 4 - 10 = 115, cut to 104, and the picture
        // side is then 104 - 12 = 92. The column count is at least 1, so the division holds.
        const int card_w = std::max(76, std::min(104, (host->width() - 60) / columns - 10));
        const int side = std::min(96, card_w - 12);
        for (size_t i = 0; i < pictures.size(); ++i) {
            const PictureRow& row = pictures[i];
            QFrame* card = MainWindow::_panel();
            card->setFixedWidth(card_w);
            auto* card_layout = new QVBoxLayout(card);
            card_layout->setContentsMargins(6, 6, 6, 6);
            card_layout->setSpacing(4);
            const QString caption = row.name.isEmpty() ? row.label : row.label + QStringLiteral(" · ") + row.name;
            auto* picture = new ClickableImageLabel();
            picture->setAlignment(Qt::AlignCenter);
            picture->setFixedSize(side, side);
            // The card's thumbnail at once when it is in memory, else a placeholder until the
            // window's loader has decoded it off this thread.
            picture->set_image(qs(row.path), caption);
            // A picture that cannot be drawn is named as the user knows it, here and in the viewer.
            picture->setProperty(PICTURE_NAME_PROPERTY, row.known_name);
            window._show_picture(picture, qs(row.path), side);
            // The name is captured by value, because `pictures` ends with this call while the card
            // lives on. With the window as the context object, the connection ends when the window
            // goes.
            connect(picture, &ClickableImageLabel::imageClicked, &window,
                    [w = &window, known = row.known_name](const QString& path, const QString& text) {
                        w->_show_image_viewer(path, text, known);
                    });
            card_layout->addWidget(picture);
            auto* label = new QLabel(caption);
            label->setAlignment(Qt::AlignCenter);
            label->setObjectName(QStringLiteral("muted"));
            card_layout->addWidget(label);
            // Cards fill row by row: with 4 columns, card 5 (counted from 0) lands in row 1,
            // column 1.
            grid->addWidget(card, static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        }
        // The cast relies on `build_boxes` having given the host a QVBoxLayout; another kind of
        // layout there would make it invalid.
        static_cast<QBoxLayout*>(layout)->addLayout(grid);
        // Stored only once the whole grid stands, so a failed rebuild is tried again.
        _live_asset_signature = std::move(layout_signature);
        window._process_pending_thumbs();
    } catch (...) {
    }
}

// ---- results and films ------------------------------------------------------------------

void LiveViews::queue_covers(const std::vector<FilmRow>& rows) {
    // One listing per cover folder in place of a look-up of every cover.
    std::map<fs::path, std::set<std::string>> present;
    // Pairs of film and cover whose cover was not found, in the order of the rows.
    std::vector<std::pair<fs::path, fs::path>> missing;
    for (const FilmRow& row : rows) {
        const fs::path folder = row.cover.parent_path();
        auto listed = present.find(folder);
        if (listed == present.end()) {
            listed = present.emplace(folder, std::set<std::string>()).first;
            std::error_code ec;
            // A cover folder that does not exist gives an empty listing, so all its covers count
            // as missing.
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
                std::error_code entry_ec;
                if (it->is_regular_file(entry_ec)) listed->second.insert(it->path().filename().string());
            }
        }
        if (!listed->second.count(row.cover.filename().string())) missing.emplace_back(row.video, row.cover);
    }
    if (missing.empty()) return;
    bool start = false;
    {
        std::lock_guard<std::mutex> hold(_covers->lock);
        // The cards asking now are the ones on screen: their covers go before those still
        // waiting from an earlier ask, in the order the cards stand.
        std::set<std::string> asked;
        std::deque<std::pair<fs::path, fs::path>> first;
        for (auto& job : missing) {
            const std::string cover = job.second.string();
            // True when the cover was known before: queued, in the making, or tried in vain. Such
            // a cover gets no second job, but it is still noted in `asked`, so that a job already
            // waiting for it can move forward.
            const bool waiting = !_covers->known.insert(cover).second;
            if (!asked.insert(cover).second) continue;
            if (!waiting) first.push_back(std::move(job));
        }
        std::deque<std::pair<fs::path, fs::path>> later;
        // With a, b, c waiting and d, c asked for, `first` starts as d; c joins it from the queue,
        // and a and b follow, which gives d, c, a, b.
        for (auto& job : _covers->jobs) {
            if (asked.count(job.second.string()))
                first.push_back(std::move(job));
            else
                later.push_back(std::move(job));
        }
        for (auto& job : later) first.push_back(std::move(job));
        _covers->jobs = std::move(first);
        // One worker at a time empties the queue. If one is running, it will reach the new jobs by
        // itself.
        if (!_covers->jobs.empty() && !_covers->running) {
            _covers->running = true;
            start = true;
        }
    }
    if (!start) return;
    // The closure holds the queue and the anchor but not `this`, so the worker can go on after the
    // views are destroyed.
    desktop::start_worker_thread([queue = _covers, anchor = _anchor, maker = current_maker()] {
        for (;;) {
            std::pair<fs::path, fs::path> job;
            {
                std::lock_guard<std::mutex> hold(queue->lock);
                // Tested under the lock that `queue_covers` holds while adding, so no job can slip
                // in between the test and the clearing of `running`.
                if (queue->jobs.empty()) {
                    queue->running = false;
                    return;
                }
                job = std::move(queue->jobs.front());
                queue->jobs.pop_front();
            }
            bool made = false;
            try {
                // Called without the lock; otherwise the GUI thread would wait in `queue_covers`
                // for as long as a cover takes to make.
                made = maker(job.first, job.second);
            } catch (...) {
                made = false;
            }
            // The failed cover stays in `known`, which is what keeps these views from asking for
            // it again at each refresh.
            if (!made) continue;
            {
                std::lock_guard<std::mutex> hold(queue->lock);
                queue->known.erase(job.second.string());
            }
            // With the application gone there is nobody to tell, but the remaining covers are
            // still made.
            if (QCoreApplication::instance() == nullptr) continue;
            // The cards already shown take the new cover now, on whatever page they stand; a
            // live grid is rebuilt with it on its next tick.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [anchor, cover = QString::fromStdString(job.second.string())] {
                    try {
                        video_cover_made(cover);
                    } catch (...) {
                    }
                    // Without a signature the next `refresh_files` for step 7 sees a difference
                    // and rebuilds the grid. The anchor is tested here, on the thread that clears
                    // it.
                    if (anchor->views != nullptr) anchor->views->_live_video_signature.reset();
                },
                Qt::QueuedConnection);
        }
    });
}

void LiveViews::refresh_files(int step) {
    // Held as a QPointer, so the error branch at the end can tell whether the label still exists.
    QPointer<QLabel> label = _live_files_label;
    if (!label) return;
    try {
        if (_live_video_scroll) _live_video_scroll->setVisible(step == 7);
        const fs::path folder(window.state_folder());
        if (step == 6) {
            std::vector<fs::path> files;
            std::error_code ec;
            const fs::path boards = (folder.empty() ? fs::path(".") : folder) / "05_storyboards";
            for (fs::directory_iterator it(boards, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (text::starts_with(name, "episode_") && text::ends_with(name, ".json")) files.push_back(it->path());
            }
            std::sort(files.begin(), files.end(),
                      [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
            std::vector<std::int64_t> numbers;
            for (const fs::path& file : files) {
                const std::string stem = file.stem().string();
                // The first run of digits is the episode number: "episode_012" gives 12. A name
                // without digits adds to the total but is not listed.
                const size_t start = stem.find_first_of("0123456789");
                if (start == std::string::npos) continue;
                const size_t stop = stem.find_first_not_of("0123456789", start);
                if (auto n = values::parse_int(stem.substr(start, stop == std::string::npos ? std::string::npos : stop - start)))
                    numbers.push_back(*n);
            }
            label->setText(files.empty() ? QStringLiteral("等待分镜落盘…")
                                         : QStringLiteral("已落盘 %1 集分镜 · ").arg(files.size()) + episode_list(numbers, 12));
            return;
        }
        // Other steps have nothing to report here, so text left from an earlier step is cleared.
        if (step != 7) {
            label->setText(QString());
            return;
        }
        std::vector<FilmRow> catalogue;
        std::error_code ec;
        const fs::path base = folder.empty() ? fs::path(".") : folder;
        if (fs::is_directory(base, ec)) {
            for (const auto& row : video_catalog::episode_videos(base, config_read()))
                catalogue.push_back({row.episode, row.video, row.cover, qs(row.label)});
        }
        queue_covers(catalogue);
        FilmSignature signature = live_video_signature(catalogue, task_facts().unfinished_episodes);
        std::vector<FilmRow> rows = catalogue;
        // Relies on the signature having one entry per film in the catalogue's order; its fifth
        // element is the kind, which the cards and the status line both use.
        for (size_t i = 0; i < rows.size(); ++i) rows[i].kind = std::get<4>(signature[i]);
        QPointer<QGridLayout> grid = _live_video_grid;
        // An unchanged signature leaves the cards alone, so the grid does not flicker or lose its
        // scroll position at each tick.
        if (grid && (!_live_video_signature || *_live_video_signature != signature)) {
            // The first cards go in now, the rest on later turns; their covers are decoded off
            // this thread.
            CardFeeder* feeder = nullptr;
            if (_live_video_host) {
                feeder = &CardFeeder::of(_live_video_host);
                feeder->set_kept(true);
                feeder->set_at_once(6);  // two rows fill the box's view
                feeder->cancel();
            }
            while (grid->count() > 0) {
                QLayoutItem* item = grid->takeAt(0);
                if (QWidget* widget = item->widget()) {
                    // `deleteLater` acts only once control is back in the event loop. Until then
                    // an old card would still be drawn under or over the new ones, so it is hidden
                    // at once.
                    widget->hide();
                    widget->deleteLater();
                }
                // `takeAt` hands the layout item to the caller, and deleting it does not delete
                // the widget it held.
                delete item;
            }
            auto* cards = qobject_cast<CardGrid*>(grid.data());
            for (size_t i = 0; i < rows.size() && cards != nullptr; ++i) {
                const FilmRow& row = rows[i];
                // Everything is captured by value, because the feeder may build the card after
                // this function has returned and `rows` is gone.
                auto make = [episode = row.episode, video = qs(row.video.string()), cover = qs(row.cover.string()),
                             kind = row.kind]() -> QWidget* { return video_episode_card(episode, video, cover, kind); };
                if (feeder != nullptr) {
                    feeder->place(cards, std::move(make), Qt::AlignTop);
                } else {
                    cards->add_card(make(), Qt::AlignTop);
                }
            }
            // Set after the cards have been handed over; an exception before this point leaves the
            // old signature, and the next refresh tries again.
            _live_video_signature = std::move(signature);
        }
        std::vector<std::int64_t> current, older;
        // A film whose kind contains 旧版 is listed apart and does not count among the finished
        // ones.
        for (const FilmRow& row : rows) (row.kind.contains(QStringLiteral("旧版")) ? older : current).push_back(row.episode);
        const TaskFacts& facts = task_facts();
        const auto previews = local_previews_note(facts.completed, facts.real, window._video_step_jobs_active());
        // Finished films come first; the note on local previews appears only when there are none,
        // and the waiting text only when there are no previews either.
        QString text = !current.empty() ? QStringLiteral("已完成 %1 集成片 · ").arg(current.size()) + episode_list(current, 12)
                       : previews       ? QStringLiteral("尚无成片 · 本地预览在项目文件夹的 %1/ 中")
                                               .arg(QString::fromLatin1(video_jobs::MOTION_PREVIEWS_FOLDER))
                                        : QStringLiteral("等待第一集成片…");
        if (!older.empty()) {
            // Older films are being made again only while the run goes on: once it has ended, the
            // line says how.
            const QString run_state = window.active_job_id.isEmpty() ? window.state_text("status_state") : QString();
            const QString run = run_state == QLatin1String("failed")      ? QStringLiteral("本轮生成失败")
                                : run_state == QLatin1String("cancelled") ? QStringLiteral("本轮已停止")
                                                                          : QStringLiteral("本轮仍在生成");
            // The limit equals the length of the list, so older films are all named and none is
            // replaced by "…".
            text += QStringLiteral("；") + episode_list(older, older.size()) + QStringLiteral("为旧版成片，") + run;
        }
        label->setText(text);
    } catch (...) {
        if (label) label->setText(QStringLiteral("等待生成…"));
    }
}

const TaskFacts& LiveViews::task_facts() { return task_facts_cache.of(window.state_tasks(), window._task_file_signature); }

// ---- the window's methods ---------------------------------------------------------------

LiveViews& MainWindow::live_views() {
    // Created on first use and then kept, so the window's calls share one set of caches and one
    // cover queue. The views hold a reference to this window.
    if (!_live_views) _live_views = std::make_shared<LiveViews>(*this);
    return *_live_views;
}

void MainWindow::_refresh_live_outline_graph() { live_views().refresh_outline_graph(); }
void MainWindow::_refresh_live_scripts() { live_views().refresh_scripts(); }
void MainWindow::_refresh_live_assets() { live_views().refresh_assets(); }
void MainWindow::_refresh_live_files(int step) { live_views().refresh_files(step); }
// The argument is ignored; the episode shown is the one selected in the list.
void MainWindow::_show_live_script(std::optional<int>) { live_views().show_script(); }
void MainWindow::_open_live_script() { live_views().open_script(); }

Json MainWindow::_asset_pictures(const QString& folder) {
    Json out = Json::array();
    // Reads the indexes afresh and keeps label, name and path of each row; the name used for
    // pictures that cannot be drawn is left out.
    for (const PictureRow& row : LiveViews::asset_pictures_fresh(fs::path(folder.toStdString())))
        out.push_back(Json::array({row.label.toStdString(), row.name.toStdString(), row.path}));
    return out;
}

Json MainWindow::_read_outline_cards(const QString& path) {
    Json out = Json::array();
    // An empty text is passed on as no path at all, which gives an empty array.
    for (Json& card : LiveViews::read_outline_cards(path.isEmpty() ? std::nullopt
                                                                    : std::optional<fs::path>(path.toStdString())))
        out.push_back(std::move(card));
    return out;
}

}  // namespace vantoro::main_window

namespace vantoro::main_window {

Json MainWindow::_asset_picture_signature() {
    Json rows = Json::array();
    // Each picture becomes an array of label, name, path, modification time in nanoseconds and
    // size, so a file rewritten under the same name changes the result.
    for (const auto& [label, name, path, mtime, size] : live_views().asset_picture_signature())
        rows.push_back(Json::array({label.toStdString(), name.toStdString(), path, mtime, size}));
    return rows;
}

}  // namespace vantoro::main_window
