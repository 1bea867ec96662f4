// The project overview: plan figures, video progress ring, episode grid and the latest clip
// tasks, rebuilt from disk each time it is shown.
#include "app/project_paths.h"
#include "app/values.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/gauges.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "app/video_jobs/assembly.h"
#include "desktop/main_window/frame/task_facts.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/frame/title_bar.h"
#include "desktop/worker_pool.h"
#include "desktop/project_config_members.h"
#include "desktop/video_catalog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// "2 / 48"; while the finished clips are all local previews, where those previews are.
QString playable_episodes_text(MainWindow& window, int playable, int episodes) {
    // The plain form: 3 playable of 48 planned gives "3 / 48". The preview hint is added just when
    // `playable` is 0 and local_previews_note returns a note for the current facts. The note's own
    // wording is not used here, its presence alone decides.
    const QString shown = QStringLiteral("%1 / %2").arg(playable).arg(episodes);
    const TaskFacts& facts = window.live_views().task_facts();
    if (playable > 0 || !local_previews_note(facts.completed, facts.real, window._video_step_jobs_active())) return shown;
    return shown + QStringLiteral("（本地预览在 %1/）").arg(QString::fromLatin1(video_jobs::MOTION_PREVIEWS_FOLDER));
}

// The width of 2 is a minimum: 7 gives "07", 48 gives "48", and 123 stays "123". Used for the
// grid's button texts and the film titles.
QString two_digits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// `record` has to be an object, so the queue card swaps any other entry for an empty object before
// it calls this. A missing key and a value without text both give "-", which later code compares
// against to learn that there is no value.
QString field_or_dash(const Json& record, const char* key) {
    const std::string text = values::text_or_empty(record.value(key, Json()));
    return text.empty() ? QStringLiteral("-") : QString::fromStdString(text);
}

// Made without a parent; the page's layout takes ownership when the button is added to it. The
// radius of 22 is half of the fixed 44, which draws the button as a circle. It carries an icon and
// no text, hence the accessible name for screen readers.
QPushButton* close_button(MainWindow* window) {
    auto* close = new PushButton(icons::icon(QStringLiteral("close"), QStringLiteral("#cdd8cf"), 22), QString());
    close->setObjectName(QStringLiteral("overviewClose"));
    close->setFixedSize(44, 44);
    close->setIconSize(QSize(22, 22));
    close->setCursor(Qt::PointingHandCursor);
    close->setAccessibleName(QStringLiteral("关闭项目总览"));
    close->setToolTip(QStringLiteral("收起项目总览，返回当前运行步骤"));
    close->setStyleSheet(QStringLiteral(
        "QPushButton#overviewClose { background:#1b221d; border:1px solid #33402f; border-radius:22px; padding:0; "
        "text-align:center; }"
        "QPushButton#overviewClose:hover, QPushButton#overviewClose:focus { background:#283522; border-color:#c8ff24; }"
        "QPushButton#overviewClose:pressed { background:#20291d; border-color:#a6d81c; }"));
    // The window is the context object, so the connection ends with whichever goes first, the
    // button or the window.
    QObject::connect(close, &QPushButton::clicked, window, [window] { window->show_live_progress(); });
    return close;
}

// Returns a layout that has no parent yet. The two labels get their parent widget when the
// finished heading is added to the page's root layout, so the result must be put in a layout and
// not dropped.
QVBoxLayout* figure(const QString& value, const QString& caption) {
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    column->setAlignment(Qt::AlignTop);
    auto* number = new QLabel(value);
    number->setObjectName(QStringLiteral("metric"));
    number->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel(caption);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(number);
    column->addWidget(label);
    return column;
}

// What the video progress of a project is computed from: the clip list and the clip folder
// by modification time and size, each pilot folder and its clips folder likewise, the pilot's
// approval (config.json) and the episode numbers of the films shown. Entries whose time slot
// is -1 carry a value, not a stamp. Equal keys give equal figures.
std::vector<std::int64_t> progress_key(const fs::path& project,
                                       const std::vector<video_catalog::EpisodeVideoRow>& films, bool approved) {
    // The key is a flat list of pairs, and key_settled steps through it two at a time, so each
    // addition must be a pair. A project without pilots, approved, with films for episodes 1 and 3
    // gives ten numbers: four for the two stamps, then -1,1 for the approval, then -1,1 and -1,3
    // for the films.
    std::vector<std::int64_t> key;
    const auto stamp = [&key](const fs::path& path) {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (ec || !fs::exists(status)) {
            // A missing or unreadable path still takes its pair, so the entries after it keep
            // their places, and the key changes once the path appears.
            key.insert(key.end(), {-1, -1});
            return;
        }
        const auto time = fs::last_write_time(path, ec);
        // Raw ticks of the file clock, the unit key_settled compares in. A time that cannot be
        // read becomes -1 and is then skipped there.
        key.push_back(ec ? -1 : static_cast<std::int64_t>(time.time_since_epoch().count()));
        // A folder gets 0 as its size: for folders the time stamp alone has to show that an entry
        // was added or removed.
        key.push_back(fs::is_regular_file(status) ? static_cast<std::int64_t>(fs::file_size(path, ec)) : 0);
    };
    stamp(project / "06_video_jobs.json");
    stamp(project / "06_video_clips");
    std::vector<fs::path> pilots;
    std::error_code ec;
    // The error code form keeps a missing or unreadable project folder from throwing; the loop
    // then ends with the pilots found so far, possibly none.
    for (fs::directory_iterator it(project, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().filename().string().rfind("pilot_", 0) == 0) pilots.push_back(it->path());
    }
    // A directory is listed in no fixed order. Without the sort, two readings of an unchanged
    // project could give different keys and miss the cache.
    std::sort(pilots.begin(), pilots.end());
    for (const auto& pilot : pilots) {
        stamp(pilot);
        stamp(pilot / "clips");
    }
    // Neither the approval nor the episode numbers are times, so both are marked with -1 in the
    // time slot; otherwise the age test would read them as ancient stamps. Taking the approval
    // into the key makes the figures be computed again when it changes, even if no clip file did.
    key.insert(key.end(), {-1, approved ? 1 : 0});
    for (const auto& row : films) key.insert(key.end(), {-1, row.episode});
    return key;
}

// Builds the key from the same three ingredients as overview_figures, so an entry stored by either
// path is found by the other. A change to what goes into the key belongs in progress_key, where
// both get it.
std::vector<std::int64_t> progress_stamp(const fs::path& project) {
    // The GUI thread's poll: config.json (the novel) is never parsed here.
    return progress_key(project, video_catalog::episode_videos(project, config_read()),
                        project_config::pilot_approved(config_members(project)));
}

// The progress last computed per project folder, with the key and plan it was computed for.
// Any thread.
struct FigureEntry {
    std::vector<std::int64_t> key;
    // The planned counts stand beside the key because they come from the project state and not
    // from the stamped files. A changed plan makes the entry unusable even when all the stamps are
    // equal.
    int episodes = 0;
    int clips = 0;
    video_catalog::VideoProgress progress;
};

// One entry per folder: a newer result replaces the older one. `lock` guards `entries`, since the
// window's thread and the overview worker both read and write it.
struct ProgressCache {
    std::mutex lock;
    std::map<std::string, FigureEntry> entries;
};

ProgressCache& progress_cache() {
    // A function-local static is constructed at the first call, once, even when two threads arrive
    // together.
    static ProgressCache cache;
    return cache;
}

// A key whose newest time stamp is younger than 2 s may hide a second write within the file
// system's time grain: it is not trusted.
bool key_settled(const std::vector<std::int64_t>& key) {
    // Both values are counts in the file clock's own ticks, so the 2 s limit is converted to that
    // unit before the comparison.
    const auto now = fs::file_time_type::clock::now().time_since_epoch().count();
    const auto limit = std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::seconds(2)).count();
    for (std::size_t i = 0; i < key.size(); i += 2) {
        // A stamp 5 s old passes and one 0.5 s old fails the whole key. A stamp in the future
        // gives a negative age and fails as well.
        if (key[i] != -1 && now - key[i] < limit) return false;
    }
    return true;
}

// Gives the stored figures when the key is old enough and the key and both planned counts match,
// and nothing otherwise. The caller then computes the figures itself and hands them to
// remember_progress.
std::optional<video_catalog::VideoProgress> cached_progress(const std::string& folder, const std::vector<std::int64_t>& key,
                                                            int episodes, int clips) {
    // Tested before the lock is taken, as it reads the caller's key alone. While a clip file has
    // just been written this answers nothing, so each request in that time computes anew.
    if (!key_settled(key)) return std::nullopt;
    ProgressCache& cache = progress_cache();
    std::lock_guard<std::mutex> hold(cache.lock);
    auto it = cache.entries.find(folder);
    if (it == cache.entries.end()) return std::nullopt;
    const FigureEntry& entry = it->second;
    if (entry.key != key || entry.episodes != episodes || entry.clips != clips) return std::nullopt;
    // A copy, made while the lock is still held; a reference could be overwritten by another
    // thread's remember_progress.
    return entry.progress;
}

// Stores without asking key_settled; the age is judged at lookup. A result stored under a fresh
// key therefore becomes usable once its stamps are 2 s old, provided the key is still the same
// then.
void remember_progress(const std::string& folder, std::vector<std::int64_t> key, int episodes, int clips,
                       const video_catalog::VideoProgress& progress) {
    ProgressCache& cache = progress_cache();
    std::lock_guard<std::mutex> hold(cache.lock);
    cache.entries[folder] = FigureEntry{std::move(key), episodes, clips, progress};
}

// Atomic because overview_figures runs on the window's thread as well as on the worker.
std::atomic<int> figure_computations{0};

// The thread that computes the overview's figures and reads its state: one at a time.
QThreadPool& overview_pool() {
    // The callable constructs the cache's static object. Statics are destroyed in the reverse
    // order of their construction, so one constructed earlier outlives those that came after it,
    // and the tasks of this pool use the cache until they end.
    return desktop::worker_pool("overview", 1, [] { progress_cache(); });
}

// The episode buttons of the pipeline grid are made in batches: the first rows at once, the
// rest on the following event-loop turns, so a series of 2,000 episodes does not hold the
// window for all of its buttons in one turn. A page made ahead of its showing (`staged`) gets
// even its first rows in small batches, each button styled in the turn that makes it, and is
// shown (`on_first_rows`) on the turn after its first rows are there.
struct GridFill {
    // Guards the whole struct: `grid` lies inside this card, so once `host` is null the raw `grid`
    // pointer must not be used. Each timer step checks it before it goes on.
    QPointer<QWidget> host;
    QGridLayout* grid = nullptr;
    MainWindow* window = nullptr;
    // Episode number to the film's file and the tooltip text. An episode that is absent here gets
    // a disabled button.
    std::map<int, std::pair<QString, QString>> playable;
    QIcon play_glyph;
    QIcon pending_glyph;
    int columns = 10;
    // Episode numbers from 1, both ends included. `next` is the first one without a button, and
    // the fill is done when it passes `last`; with `last` at 0 it is done before any button is
    // made.
    int next = 1;
    int last = 0;
    // True until the first rows are there. It selects the small batches and the styling of each
    // button at its making.
    bool staged = false;
    std::function<void()> on_first_rows;
};

constexpr int FIRST_GRID_BATCH = 80;  // the rows a 1536 x 960 window shows below the figures
constexpr int LATER_GRID_BATCH = 60;
constexpr int STAGED_GRID_BATCH = 40;
// The pause between two batches: the event loop waits for input and paints in between.
constexpr int GRID_PAUSE_MS = 10;

// Makes up to `count` buttons, then books its own next call through a timer until all episodes
// have one. The shared pointer travels in the timer's lambda and keeps the fill alive between the
// turns. Must run on the window's thread.
void fill_grid(const std::shared_ptr<GridFill>& fill, int count) {
    // The last episode of this batch. With 100 episodes and `next` at 81, a count of 60 is cut to
    // end at 100; with no episodes the loop does not run, and the code below still gets to show
    // the page.
    const int end = std::min(fill->last, fill->next + count - 1);
    for (int n = fill->next; n <= end; ++n) {
        auto found = fill->playable.find(n);
        const bool can_play = found != fill->playable.end();
        auto* button = new PushButton(can_play ? fill->play_glyph : fill->pending_glyph, two_digits(n));
        button->setEnabled(can_play);
        button->setToolTip(can_play ? found->second.second : QStringLiteral("尚未生成"));
        if (can_play) {
            // The click handler takes copies of the file and the title, so it does not depend on
            // the fill, which is released after the last batch.
            const QString file = found->second.first;
            const QString film_title = QStringLiteral("第 ") + two_digits(n) + QStringLiteral(" 集成片");
            MainWindow* window = fill->window;
            QObject::connect(button, &QPushButton::clicked, window,
                             [window, file, film_title] { window->play_video(file, film_title); });
        }
        // Episodes count from 1, cells from 0: with 10 columns episode 23 goes to row 2, column 2.
        fill->grid->addWidget(button, (n - 1) / fill->columns, (n - 1) % fill->columns);
        // Spreads the cost of the style sheet over the batches; without it the styling would fall
        // on the turn that shows the page.
        if (fill->staged) button->ensurePolished();
    }
    fill->next = end + 1;
    // Enough rows to show: either all the episodes are done or the first 80 are. In batches of 40
    // a series of 200 gets here after the second batch, with `next` at 81; one of 30 gets here
    // after the first, with `next` at 31.
    if (fill->on_first_rows && (fill->next > fill->last || fill->next > FIRST_GRID_BATCH)) {
        // Shown on a turn of its own.
        auto shown = std::move(fill->on_first_rows);
        // A moved-from std::function is in an unspecified state, so it is emptied by hand. That
        // keeps the page from being announced again by a later batch.
        fill->on_first_rows = nullptr;
        // From here on the batches are the larger ones, and the buttons are no longer styled one
        // by one.
        fill->staged = false;
        // `host` is the timer's context object: if the card is destroyed first, the timer does not
        // fire.
        QTimer::singleShot(GRID_PAUSE_MS, fill->host.data(), [fill, shown] {
            if (!fill->host) return;
            shown();
            // The rest is booked after `shown` has run, so the page is in front before more
            // buttons are made. If `shown` discarded the page instead, its deletion takes the card
            // along and the booked batch with it.
            if (fill->next <= fill->last) {
                QTimer::singleShot(GRID_PAUSE_MS, fill->host.data(), [fill] {
                    if (fill->host) fill_grid(fill, LATER_GRID_BATCH);
                });
            }
        });
        // The timer above carries the fill on. Falling through would start a second chain of
        // batches beside it.
        return;
    }
    if (fill->next > fill->last) return;
    QTimer::singleShot(GRID_PAUSE_MS, fill->host.data(), [fill] {
        // `staged` is read when the timer fires, so the batch size follows the state the fill is
        // in by then.
        if (fill->host) fill_grid(fill, fill->staged ? STAGED_GRID_BATCH : LATER_GRID_BATCH);
    });
}

}  // namespace

// Builds the page in one go on the calling thread, from the state the window holds. With no
// project folder it passes no figures, and the page then offers the choice of a novel. The caller
// gets a page without a parent and has to place it.
QScrollArea* MainWindow::_overview_center() {
    const fs::path folder(state_folder());
    std::optional<OverviewFigures> figures;
    if (!folder.empty()) {
        const int episodes = static_cast<int>(values::to_int(state.value("episodes", Json())).value_or(0));
        const int clips = static_cast<int>(values::to_int(state.value("clips", Json())).value_or(0));
        figures = overview_figures(folder, episodes, clips, &state_tasks());
    }
    // The pointer to the local figures is enough, as _overview_page uses them during the call and
    // copies what the grid needs later.
    return _overview_page(figures ? &*figures : nullptr);
}

// Uses no window, so the overview worker can call it as well as the window's thread. The film list
// is read at each call and serves both as a result and as part of the key; the progress comes from
// the cache when the key still fits. A null `tasks` selects the overload that is given no clip
// records.
MainWindow::OverviewFigures MainWindow::overview_figures(const fs::path& folder, int episodes, int clips,
                                                         const Json* tasks) {
    OverviewFigures figures;
    figures.films = video_catalog::episode_videos(folder);
    // The key is taken before the figures are computed. If a clip is finished during the
    // computation, the result is stored under the older key, the next lookup misses, and the
    // figures are computed again.
    auto key = progress_key(folder, figures.films, project_config::pilot_approved(project_config::read(folder)));
    if (auto known = cached_progress(folder.string(), key, episodes, clips)) {
        figures.progress = *known;
        return figures;
    }
    ++figure_computations;
    figures.progress = tasks != nullptr ? video_catalog::video_progress(folder, episodes, clips, *tasks)
                                        : video_catalog::video_progress(folder, episodes, clips);
    remember_progress(folder.string(), std::move(key), episodes, clips, figures.progress);
    return figures;
}

// Fills the cache ahead of the first opening: the returned figures are dropped, and what counts is
// the entry remember_progress leaves behind. A later opening uses it if the stamps, the approval,
// the films and the plan are the same.
void MainWindow::prime_overview_figures(const Json& loaded_state) {
    if (!loaded_state.is_object()) return;
    const std::string folder = values::text_or_empty(loaded_state.value("folder", Json()));
    const auto tasks = loaded_state.find("tasks");
    // Without a folder there is nothing to stamp, and without clip records the computation is left
    // to the opening of the page.
    if (folder.empty() || tasks == loaded_state.end() || !tasks->is_array() || tasks->empty()) return;
    const int episodes = static_cast<int>(values::to_int(loaded_state.value("episodes", Json())).value_or(0));
    const int clips = static_cast<int>(values::to_int(loaded_state.value("clips", Json())).value_or(0));
    overview_figures(folder, episodes, clips, &*tasks);
}

int MainWindow::overview_figure_computations() { return figure_computations.load(); }

// Builds the page and its cards. Without `on_first_rows` the page is complete on return, apart
// from grid rows past the first 80. With it, the queue card and the grid rows come on later turns
// and the callback reports when the page can be shown. `_overview_close`, `overview_donut` and
// `overview_video_labels` are set to the new page's widgets while it is being built, so they
// already refer to it before it is in front.
QScrollArea* MainWindow::_overview_page(const OverviewFigures* known, std::function<void()> on_first_rows) {
    const OverviewFigures* given = known;
    // A page made ahead of its showing is made inside the centre stack (unseen until added
    // and made current), so its widgets are not styled once more when they join the window.
    auto* scroll = new QScrollArea(on_first_rows ? center_stack : nullptr);
    // Keeps the page out of sight in the visible stack until setCurrentWidget shows it.
    if (on_first_rows) scroll->hide();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("workspace"));
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(20, 18, 18, 10);
    root->setSpacing(14);
    // The page has its layout by now, which QScrollArea::setWidget requires for the content to be
    // visible. The scroll area owns the page from here on.
    scroll->setWidget(page);

    const QString folder = state_text("folder");
    const bool has_project = !folder.isEmpty();
    const int episodes = static_cast<int>(values::to_int(state.value("episodes", Json())).value_or(0));
    const int clips = static_cast<int>(values::to_int(state.value("clips", Json())).value_or(0));
    const int outline_episodes =
        static_cast<int>(values::to_int(state.value("outline_episodes", Json())).value_or(0));

    // Heading: title and project on the left, the two plan figures on the right.
    auto* heading = new QGridLayout();
    // Columns 0 and 2 stretch equally and column 1 stays empty, so names and figures each keep to
    // their own side.
    heading->setColumnStretch(0, 1);
    heading->setColumnStretch(2, 1);
    auto* names = new QVBoxLayout();
    names->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("项目总览"));
    title->setObjectName(QStringLiteral("title"));
    auto* project = new QLabel(has_project ? state_text("title") : QStringLiteral("尚未导入小说"));
    project->setObjectName(QStringLiteral("muted"));
    project->setWordWrap(true);
    names->addWidget(title);
    names->addWidget(project);
    heading->addLayout(names, 0, 0);
    auto* figures = new QHBoxLayout();
    figures->addStretch();
    // `outline_episodes` chooses the caption alone; the number shown is `episodes` in both cases.
    // With 48 episodes and no outline the caption is the one for a plan.
    figures->addLayout(figure(QString::number(episodes), outline_episodes != 0 ? QStringLiteral("现有大纲")
                                                                                : QStringLiteral("规划剧集")));
    figures->addSpacing(26);
    // A plan without clips shows a dash, whereas an episode count of 0 is shown as "0".
    figures->addLayout(figure(clips != 0 ? QString::number(clips) : QStringLiteral("—"), QStringLiteral("规划片段")));
    figures->addSpacing(26);
    heading->addLayout(figures, 0, 2);
    root->addLayout(heading);

    QPushButton* close = close_button(this);
    _overview_close = close;
    // Without a project there are no figures, grid or queue to build, so the page ends here with
    // the button to choose a novel.
    if (!has_project) {
        auto* choose = new PushButton(QStringLiteral("选择小说"), nullptr, {QStringLiteral("file"), true});
        choose->setObjectName(QStringLiteral("primary"));
        connect(choose, &QPushButton::clicked, this, [this] { _select_novel(); });
        root->addWidget(choose, 0, Qt::AlignLeft);
        root->addStretch();
        root->addWidget(close, 0, Qt::AlignHCenter);
        // A staged page must report even though it has no grid, or it would stay hidden. The timer
        // also puts the callback after the return, when the caller knows the page's pointer.
        if (on_first_rows) QTimer::singleShot(GRID_PAUSE_MS, scroll, std::move(on_first_rows));
        return scroll;
    }

    const fs::path project_dir(folder.toStdString());
    // Declared outside the branch because `films` and `progress` below are references into it when
    // the caller gave no figures.
    OverviewFigures read_now;
    if (given == nullptr) {
        read_now = overview_figures(project_dir, episodes, clips, &state_tasks());
        given = &read_now;
    }
    const auto& films = given->films;
    const auto& progress = given->progress;

    // Video progress card.
    QFrame* progress_card = _panel();
    auto* progress_row = new QHBoxLayout(progress_card);
    progress_row->setContentsMargins(18, 16, 18, 16);
    progress_row->setSpacing(18);
    overview_donut = new Donut(progress.percent);
    progress_row->addWidget(overview_donut, 0, Qt::AlignTop);
    auto* rows = new QVBoxLayout();
    rows->setSpacing(12);
    auto* section = new QLabel(QStringLiteral("视频生成进度"));
    section->setObjectName(QStringLiteral("section"));
    rows->addWidget(section);
    // Drops the labels of the page before this one; the loop below enters the new ones under their
    // captions.
    overview_video_labels.clear();
    const QString stage = state_text("stage");
    const QString message = state_text("message");
    // The captions double as keys: _refresh_overview_video_progress finds the labels by these same
    // texts, so a caption changed here has to be changed there too.
    const std::pair<QString, QString> lines[] = {
        {QStringLiteral("当前阶段"), stage.isEmpty() ? QStringLiteral("等待生成") : stage},
        {QStringLiteral("项目状态"), message.isEmpty() ? QStringLiteral("暂无运行任务") : message},
        {QStringLiteral("可播放剧集"), playable_episodes_text(*this, progress.episodes, episodes)},
        {QStringLiteral("已生成片段"), QString::number(progress.clips)},
    };
    for (const auto& [caption, value] : lines) {
        auto* line = new QHBoxLayout();
        line->setSpacing(12);
        auto* name = new QLabel(caption);
        name->setMinimumWidth(86);
        auto* shown = new QLabel(value);
        shown->setWordWrap(true);
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        shown->setStyleSheet(QStringLiteral("font-weight:700"));
        line->addWidget(name);
        line->addWidget(shown, 1);
        rows->addLayout(line);
        overview_video_labels[caption] = shown;
    }
    progress_row->addLayout(rows, 1);
    root->addWidget(progress_card);

    // Episode pipeline card.
    QFrame* grid_card = _panel();
    auto* grid_column = new QVBoxLayout(grid_card);
    grid_column->setContentsMargins(8, 10, 8, 10);
    grid_column->setSpacing(8);
    auto* grid_head = new QHBoxLayout();
    grid_head->addWidget(new QLabel(QStringLiteral("剧集管线（%1 集）").arg(episodes)));
    grid_head->addStretch();
    // Offered when there is a film to watch and step 7 can be opened, as the click leads to that
    // step.
    if (!films.empty() && _step_available(7)) {
        auto* watch = new PushButton(QStringLiteral("查看视频"), nullptr, {QStringLiteral("play")});
        connect(watch, &QPushButton::clicked, this, [this] { show_step(7); });
        grid_head->addWidget(watch);
    }
    grid_column->addLayout(grid_head);
    auto fill = std::make_shared<GridFill>();
    for (const auto& row : films) {
        // Copies of the path and the label, since the figures may be gone when a later batch needs
        // them. Two rows for one episode leave the last one.
        fill->playable[row.episode] = {QString::fromStdString(row.video.string()), QString::fromStdString(row.label)};
    }
    // Chosen from the window's width while the page is built: 1500 gives 10 columns, 1350 gives 8
    // and 1200 gives 7. The grid keeps that number until the page is built again.
    fill->columns = width() >= 1400 ? 10 : width() >= 1300 ? 8 : 7;
    auto* grid = new QGridLayout();
    grid->setSpacing(6);
    // One painted glyph of each kind serves the whole grid.
    fill->play_glyph = icons::icon(QStringLiteral("play"), QStringLiteral("#c8ff24"), 15);
    fill->pending_glyph = icons::icon(QStringLiteral("pending"), QStringLiteral("#8f9993"), 15);
    fill->grid = grid;
    fill->host = grid_card;
    fill->window = this;
    // The planned count sets the number of buttons, and the films merely decide which of them can
    // be clicked.
    fill->last = episodes;
    // Noted before the callback is moved into the fill, as the moved-from function can no longer
    // be asked.
    const bool staged = static_cast<bool>(on_first_rows);
    if (staged) {
        // The rows come on later turns (below), then the page is shown.
        fill->staged = true;
        fill->on_first_rows = std::move(on_first_rows);
    } else {
        // The first 80 buttons are made during this call and the rest on timers. They get their
        // parent when the grid joins the card's layout just below.
        fill_grid(fill, FIRST_GRID_BATCH);
    }
    grid_column->addLayout(grid);
    root->addWidget(grid_card);

    // Task queue card: the last 20 clip records in stored order.
    const auto add_queue_card = [this, root, project_dir](int at) {
        // Read when the lambda runs, which for a staged page is a later turn, so the card shows
        // the records the window holds then. `project_dir` is captured as a copy for the same
        // reason.
        const Json& tasks = state_tasks();
        if (tasks.is_array() && !tasks.empty()) {
            const QString status = state_text("status_state");
            // Words the title as real time while a job waits, runs or stops, or while the window
            // has an active job id even if the state text does not say so yet.
            const bool live = status == QLatin1String("queued") || status == QLatin1String("running") ||
                              status == QLatin1String("stopping") || !active_job_id.isEmpty();
            QFrame* queue_card = _panel();
            auto* queue_column = new QVBoxLayout(queue_card);
            auto* queue_title = new QLabel(live ? QStringLiteral("任务队列（实时）") : QStringLiteral("任务队列"));
            queue_title->setObjectName(QStringLiteral("section"));
            queue_column->addWidget(queue_title);

            // With 57 records `first` is 37 and the table has 20 rows; with 12 it is 0 and all are
            // shown. Row r belongs to record first + r.
            const size_t first = tasks.size() > 20 ? tasks.size() - 20 : 0;
            const int count = static_cast<int>(tasks.size() - first);
            auto* table = new QTableWidget(count, 6);
            table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            table->setHorizontalHeaderLabels({QStringLiteral("剧集 / 片段"), QStringLiteral("状态"), QStringLiteral("时长"),
                                              QStringLiteral("任务编号"), QStringLiteral("播放"), QStringLiteral("操作")});
            table->horizontalHeader()->setMinimumSectionSize(84);
            table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
            table->verticalHeader()->hide();
            table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            table->setSelectionBehavior(QAbstractItemView::SelectRows);
            // The looks of the cell buttons, given once for the table: one style sheet to read,
            // not one per button.
            table->setStyleSheet(QStringLiteral(
                "QWidget#clipCell{background:transparent;}"
                "QPushButton#clipPlay{background:#1b221d;border:1px solid #33402f;border-radius:14px;padding:0;"
                "text-align:center;}QPushButton#clipPlay:hover{background:#283522;border-color:#c8ff24;}"
                "QPushButton#clipPlay:pressed{background:#20291d;border-color:#a6d81c;}"
                "QPushButton#clipRefresh{background:#263039;color:#bcd7e8;border:1px solid #3b505e;border-radius:6px;"
                "padding:3px 8px;font-size:11px;}QPushButton#clipRefresh:hover{background:#334654;}"
                "QPushButton#clipStop{background:#3a1f24;color:#ff8a94;border:1px solid #6b323b;border-radius:6px;"
                "padding:3px 8px;font-size:11px;}QPushButton#clipStop:hover{background:#5a2a33;}"));
            const storage::ProjectPaths clip_paths(project_dir);
            for (int r = 0; r < count; ++r) {
                const Json& raw = tasks[first + static_cast<size_t>(r)];
                // A damaged record still gets its row, filled with dashes, so the rows keep
                // matching the records.
                const Json record = raw.is_object() ? raw : Json::object();
                const QString task_id = field_or_dash(record, "task_id");
                const QString local = QString::fromStdString(values::text_or_empty(record.value("status", Json())));
                const QString shown = clip_status_text(record);
                const QString remote = QString::fromStdString(values::text_or_empty(record.value("remote_status", Json())));
                const Json episode = record.value("episode", Json());
                const Json clip = record.value("clip_id", Json());
                const QString clip_text = field_or_dash(record, "clip_id");

                table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("第 ") + field_or_dash(record, "episode") +
                                                          QStringLiteral(" 集 / ") + clip_text));
                auto* status_item = new QTableWidgetItem(shown);
                // The remote state is added when the record has one; otherwise the tooltip repeats
                // the shown status, which the narrow column may cut.
                status_item->setToolTip(remote.isEmpty() ? QStringLiteral("状态：") + shown
                                                         : QStringLiteral("本地状态：") + clip_local_status_text(local.toStdString()) +
                                                               QStringLiteral("\n远端状态：") + clip_remote_status_text(remote.toStdString()));
                table->setItem(r, 1, status_item);
                const QString duration = field_or_dash(record, "duration_seconds");
                // A missing duration stays "-" and gets no unit; a value of 5 reads "5 秒".
                table->setItem(r, 2, new QTableWidgetItem(duration == QLatin1String("-") ? duration
                                                                                         : duration + QStringLiteral(" 秒")));
                // Ids of more than 8 characters are cut: "abcdefghij" shows as "abcdefgh…", and
                // the tooltip holds it whole.
                auto* id_item = new QTableWidgetItem(task_id.size() > 8 ? task_id.left(8) + QStringLiteral("…") : task_id);
                id_item->setToolTip(task_id);
                table->setItem(r, 3, id_item);

                // The clip's file inside the project (found there after a move too).
                const std::string path = local == QLatin1String("completed")
                                             ? clip_paths.resolve_text(values::text_or_empty(record.value("path", Json())))
                                             : std::string();
                std::error_code ec;
                // The record alone is not enough: the play button appears when the file is on disk
                // at the time the table is built. The error code form turns an unreadable path
                // into "no file" instead of an exception.
                if (!path.empty() && fs::is_regular_file(path, ec)) {
                    auto* cell = new QWidget();
                    cell->setObjectName(QStringLiteral("clipCell"));
                    auto* cell_layout = new QHBoxLayout(cell);
                    cell_layout->setContentsMargins(0, 0, 0, 0);
                    cell_layout->setAlignment(Qt::AlignCenter);
                    auto* play = new PushButton(icons::icon(QStringLiteral("play"), QStringLiteral("#c8ff24"), 15), QString());
                    play->setObjectName(QStringLiteral("clipPlay"));
                    play->setCursor(Qt::PointingHandCursor);
                    play->setFixedSize(28, 28);
                    play->setIconSize(QSize(15, 15));
                    play->setToolTip(QStringLiteral("播放 ") + clip_text);
                    const QString file = QString::fromStdString(path);
                    const QString clip_title = QStringLiteral("第 ") + field_or_dash(record, "episode") +
                                               QStringLiteral(" 集 / ") + clip_text + QStringLiteral(" 片段");
                    connect(play, &QPushButton::clicked, this, [this, file, clip_title] { play_video(file, clip_title); });
                    cell_layout->addWidget(play);
                    // The table takes ownership of the cell widget, and with it of the button
                    // inside.
                    table->setCellWidget(r, 4, cell);
                }

                // Made for each row before it is known whether a button will go in; a row without
                // buttons deletes it again below.
                auto* actions = new QWidget();
                actions->setObjectName(QStringLiteral("clipCell"));
                auto* actions_layout = new QHBoxLayout(actions);
                actions_layout->setContentsMargins(4, 2, 4, 2);
                actions_layout->setSpacing(5);
                actions_layout->setAlignment(Qt::AlignCenter);
                int buttons = 0;
                // Taken without the dash, unlike `clip_text`: the handlers get an empty text for a
                // missing value and not the "-" meant for display.
                const QString episode_text = QString::fromStdString(values::text_or_empty(episode));
                const QString clip_id = QString::fromStdString(values::text_or_empty(clip));
                // The refresh button needs both this provider and a task id; "-" is what
                // field_or_dash gave for a record without one.
                if (record.value("provider", Json()) == "autodl_api" && task_id != QLatin1String("-")) {
                    auto* refresh = new PushButton(QStringLiteral("刷新"));
                    refresh->setObjectName(QStringLiteral("clipRefresh"));
                    refresh->setCursor(Qt::PointingHandCursor);
                    refresh->setToolTip(QStringLiteral("向 AutoDL 查询该任务当前状态，只会查询，不会重复提交"));
                    connect(refresh, &QPushButton::clicked, this, [this, episode_text, clip_id, refresh] {
                        _refresh_clip_status(episode_text, clip_id, refresh);
                    });
                    actions_layout->addWidget(refresh);
                    ++buttons;
                }
                // Compares the stored status and not the translated text of the column, so a
                // change in wording does not affect the button.
                if (local == QLatin1String("running") || local == QLatin1String("waiting") || local == QLatin1String("pending")) {
                    auto* stop = new PushButton(QStringLiteral("停止"));
                    stop->setObjectName(QStringLiteral("clipStop"));
                    stop->setCursor(Qt::PointingHandCursor);
                    stop->setToolTip(QStringLiteral("仅停止该片段，其它片段继续生成"));
                    // The handler gets the table as a guarded pointer, which turns null if the
                    // page is rebuilt and the table deleted. `r` is the row in this table, not the
                    // index in the clip records.
                    QPointer<QTableWidget> owner(table);
                    connect(stop, &QPushButton::clicked, this, [this, episode, clip_id, stop, owner, r] {
                        _stop_one_clip(episode, clip_id, stop, owner, r);
                    });
                    actions_layout->addWidget(stop);
                    ++buttons;
                }
                if (buttons > 0) {
                    table->setCellWidget(r, 5, actions);
                } else {
                    delete actions;
                }
            }
            // A header of 36 and 34 per row, at most 300: three rows give 138 and seven give 274,
            // while eight would need 308 and make the table scroll.
            table->setFixedHeight(std::min(300, 36 + 34 * count));
            queue_column->addWidget(table);
            // `at` is a place in the root layout, so the card can be put before widgets that were
            // added earlier.
            root->insertWidget(at, queue_card);
            return queue_card;
        }
        // The cast gives both returns the type QFrame*, which a lambda without a declared return
        // type needs. Null tells the caller that no card was made.
        return static_cast<QFrame*>(nullptr);
    };

    if (!staged) add_queue_card(root->count());
    root->addStretch();
    root->addWidget(close, 0, Qt::AlignHCenter);
    if (staged) {
        // Made ahead of its showing: the frame and cards are styled on the next turn, the
        // task queue made and styled on the one after, then come the grid's first rows, in
        // turns of their own, and the page is shown (the page already belongs to the window,
        // so each widget is styled once, with the window's style sheet).
        QPointer<QWidget> host = grid_card;
        // The root layout now holds the heading, the progress card, the grid card, the stretch and
        // the close button, five items. So `at` is 3, and the queue card lands right after the
        // grid card.
        const int at = root->count() - 2;  // before the stretch and the close button
        // The grid card is the context: if the page is discarded, its pending steps are dropped
        // with it. The raw `scroll` pointer relies on this, since the scroll area contains the
        // card.
        QTimer::singleShot(GRID_PAUSE_MS, grid_card, [fill, scroll, host, add_queue_card, at] {
            scroll->ensurePolished();
            QTimer::singleShot(GRID_PAUSE_MS, host.data(), [fill, host, add_queue_card, at] {
                if (!host) return;
                if (QFrame* card = add_queue_card(at)) card->ensurePolished();
                QTimer::singleShot(GRID_PAUSE_MS, host.data(), [fill] {
                    // Starts the chain of small batches that ends in the callback. This comes
                    // after the queue card, so the page is shown with all its cards in place.
                    if (fill->host) fill_grid(fill, STAGED_GRID_BATCH);
                });
            });
        });
    }
    return scroll;
}

// Reads the project again and puts the overview in front. With a folder and background reads
// allowed, it collects what the worker needs, lets the worker read and compute, takes the result
// over on the window's thread and hands it to _stage_overview. Otherwise it does the work in this
// call and ends in _place_overview.
void MainWindow::show_overview() {
    QString preferred = state_text("folder");
    if (preferred.isEmpty()) preferred = _bound_project;
    // Each call outdates the ones before it: a result or a staged page carrying an older number is
    // discarded when it arrives.
    const int request = ++_overview_request;
    // A window bound to no folder keeps its blank workspace: loading the newest project here
    // would make a new-project window act on another project.
    if (preferred.isEmpty() || !background_project_reads()) {
        if (!preferred.isEmpty()) {
            Json fresh = _load_project_state(preferred);
            // The swap puts the fresh state in place without a copy and leaves the old one in
            // `fresh`, which is then handed over for disposal.
            std::swap(state, fresh);
            project_files::dispose(std::move(fresh));
            _adopt_loaded_wait_stamp();
        }
        // No figures are passed, so the page gets them itself on this thread, or shows the choice
        // of a novel when no project is loaded.
        _place_overview(nullptr);
        return;
    }
    // The project is read again and the figures computed on a worker; the page is built on the
    // turn they arrive. The button shows the choice at once.
    if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(true);
    // The worker must not touch `state`, which belongs to the window's thread, so the settings it
    // needs are copied out here.
    Json previous = Json::object();
    for (const char* key : {"visual_style", "video_resolution", "video_aspect_ratio", "video_concurrency"}) {
        if (state.is_object() && state.contains(key)) previous[key] = state[key];
    }
    // The clip records the window holds are kept when the clip list has not changed since
    // they were read whole: a long series' list is not parsed again at every open.
    std::optional<std::pair<std::string, std::array<std::int64_t, 3>>> keep_tasks_at;
    // An identity to compare with, not to read through: it tells later whether the window still
    // holds the same records.
    const void* held = _tasks_identity();
    // The records can be kept if their stamp was taken for this folder and they are still the very
    // records that were read with it. In any other case the worker gets no stamp and reads the
    // list.
    if (_tasks_read_stamp && _tasks_read_stamp->first == state_folder() && held != nullptr &&
        held == _tasks_read_identity) {
        keep_tasks_at = _tasks_read_stamp;
    }
    // The worker just carries this guarded pointer along; it is tested and used on the window's
    // thread.
    QPointer<MainWindow> self(this);
    auto token = report_token();
    overview_pool().start([self, token, preferred, previous, request, keep_tasks_at, held] {
        // Shared pointers let the queued lambda be copied and carry the results from the worker to
        // the window's thread without copying them.
        auto loaded = std::make_shared<LoadedProject>();
        auto figures = std::make_shared<OverviewFigures>();
        try {
            *loaded = read_project_state(preferred, previous, false, keep_tasks_at);
            const std::string folder = values::text_or_empty(loaded->state.value("folder", Json()));
            if (!folder.empty()) {
                const int episodes = static_cast<int>(values::to_int(loaded->state.value("episodes", Json())).value_or(0));
                const int clips = static_cast<int>(values::to_int(loaded->state.value("clips", Json())).value_or(0));
                const auto tasks = loaded->state.find("tasks");
                // When the records were kept, the loaded state does not hold them, so the figures
                // are computed without passing any.
                const Json* records = loaded->tasks_kept || tasks == loaded->state.end() ? nullptr : &*tasks;
                *figures = overview_figures(folder, episodes, clips, records);
            }
        } catch (...) {
            // An exception must not leave a pool task, as it would end the program.
            return;
        }
        if (!token->load()) return;
        try {
            QMetaObject::invokeMethod(
                qApp,
                [self, token, loaded, figures, request, held] {
                    // `self` is tested first because the rest reads through it. The result is also
                    // dropped when a newer request was made or the overview button was unchecked
                    // while the worker was reading.
                    if (!self || !token->load() || request != self->_overview_request ||
                        (self->title_bar && self->title_bar->overview_button &&
                         !self->title_bar->overview_button->isChecked())) {
                        project_files::dispose(std::move(loaded->state));
                        return;
                    }
                    try {
                        if (loaded->tasks_kept) {
                            // The window's records were what the list still holds, unless the
                            // window moved to another folder meanwhile: then read again.
                            const std::string kept_folder = loaded->wait_stamp ? loaded->wait_stamp->first : std::string();
                            // Kept records are valid for the folder they were read from and as
                            // long as the window still holds them. If either has changed, the
                            // loaded state has no records that fit it.
                            if (kept_folder != self->state_folder() || !self->state.is_object() ||
                                self->_tasks_identity() != held) {
                                project_files::dispose(std::move(loaded->state));
                                // Asks again under a new request number; the stamp conditions are
                                // then judged afresh against what the window holds now.
                                self->show_overview();
                                return;
                            }
                            // Moves the window's records into the loaded state. This has to come
                            // before the swap of the whole states, which would otherwise send them
                            // off to disposal with the old state.
                            std::swap(loaded->state["tasks"], self->state["tasks"]);
                        }
                        // After this `loaded->state` holds the previous state, so the disposal on
                        // the next line is of the old one.
                        std::swap(self->state, loaded->state);
                        project_files::dispose(std::move(loaded->state));
                        if (loaded->wait_stamp) self->_loaded_wait_stamp = std::move(loaded->wait_stamp);
                        self->_adopt_loaded_wait_stamp();
                        // Records read afresh were moved in: the facts the worker gathered are theirs.
                        if (!loaded->tasks_kept && loaded->task_facts)
                            self->live_views().task_facts_cache.seed(self->state_tasks(), self->_task_file_signature,
                                                                     std::move(*loaded->task_facts));
                        // The new state is in place before the page is built, because
                        // _overview_page takes the folder, counts and texts from `state`. Without
                        // a project null is passed instead of the empty figures.
                        self->_stage_overview(self->state_folder().empty() ? nullptr : figures.get(), request);
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    });
}

// Replaces the overview within this call. The old page is taken out of the stack first, and its
// deletion waits for the event loop, so a handler of one of its own buttons can still be running
// here.
void MainWindow::_place_overview(const OverviewFigures* figures) {
    _set_episode_shape(std::nullopt, std::nullopt, std::nullopt, false);
    if (overview_center) {
        center_stack->removeWidget(overview_center);
        overview_center->hide();
        overview_center->deleteLater();
    }
    overview_center = _overview_page(figures);
    center_stack->addWidget(overview_center);
    center_stack->setCurrentWidget(overview_center);
    if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(true);
}

void MainWindow::_stage_overview(const OverviewFigures* figures, int request) {
    // The page is made on this turn and joins the stack unseen, its first grid rows come on
    // the next turns, and it is put in front on the turn after them: no turn holds the window
    // for the whole page. The page shown until then stays in front.
    _set_episode_shape(std::nullopt, std::nullopt, std::nullopt, false);
    // A page still being staged for an earlier request is discarded. Its timers are tied to its
    // own widgets and end with it.
    if (_overview_staged) {
        center_stack->removeWidget(_overview_staged);
        _overview_staged->deleteLater();
    }
    QPointer<MainWindow> self(this);
    // The callback has to exist before the page it reports on, so it gets a shared holder that is
    // filled in once _overview_page has returned. The callback comes from a timer, hence not
    // before the holder is set.
    auto made = std::make_shared<QPointer<QScrollArea>>();
    QScrollArea* page = _overview_page(figures, [self, request, made] {
        if (!self || !*made) return;
        try {
            self->_show_staged_overview(made->data(), request);
        } catch (...) {
        }
    });
    *made = page;
    // Marks this page as the one awaited; _show_staged_overview ignores a call for any other.
    _overview_staged = page;
    center_stack->addWidget(page);
}

// Last step of staging: brings the finished page to the front or discards it. It takes
// `_overview_staged` back in both cases, so a page is handled once.
void MainWindow::_show_staged_overview(QScrollArea* page, int request) {
    if (page == nullptr || page != _overview_staged.data()) return;
    _overview_staged = nullptr;
    // Asked again here because the batches took several turns, in which the user may have left the
    // overview or opened it anew.
    const bool wanted = request == _overview_request &&
                        !(title_bar && title_bar->overview_button && !title_bar->overview_button->isChecked());
    if (!wanted) {
        // Left (or asked again) meanwhile: this page is not shown.
        center_stack->removeWidget(page);
        page->deleteLater();
        return;
    }
    QPointer<QScrollArea> old = overview_center;
    overview_center = page;
    // The new page is in front before the old one is removed. In the other order the stack would
    // switch to some other page in between.
    center_stack->setCurrentWidget(page);
    if (old) {
        center_stack->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(true);
}

// Updates the ring and the labels of the page in place, without building it again. It does nothing
// unless the overview is in front and a project is loaded. The figures come from the cache, from a
// computation in this call, or later from the worker; the stage and message texts are set in this
// call in each case.
void MainWindow::_refresh_overview_video_progress(const std::optional<QString>& stage,
                                                  const std::optional<QString>& message) {
    if (center_stack == nullptr || !overview_center || center_stack->currentWidget() != overview_center.data()) return;
    const QString folder = state_text("folder");
    if (folder.isEmpty()) return;
    const int episodes = static_cast<int>(values::to_int(state.value("episodes", Json())).value_or(0));
    const int clips = static_cast<int>(values::to_int(state.value("clips", Json())).value_or(0));
    // Finds a value label by its caption. Null means that the page has no such line or that the
    // label has been deleted, so each use tests it.
    auto label = [this](const char* caption) -> QLabel* {
        auto it = overview_video_labels.find(QString::fromUtf8(caption));
        return it == overview_video_labels.end() ? nullptr : it->second.data();
    };
    // Captures by value, as the worker path runs it on a later turn. It goes through `this`, so
    // the caller there has to make sure first that the window still exists.
    auto show_progress = [this, label, episodes](const video_catalog::VideoProgress& progress) {
        if (overview_donut) overview_donut->set_value(progress.percent);
        if (QLabel* l = label("可播放剧集")) l->setText(playable_episodes_text(*this, progress.episodes, episodes));
        if (QLabel* l = label("已生成片段")) l->setText(QString::number(progress.clips));
    };
    const std::string project = folder.toStdString();
    // The figures are computed once per change of what they count; an unchanged poll costs the
    // stamps. A change is computed on a worker and shown when it arrives.
    auto key = progress_stamp(project);
    // The usual case for a poll between two clips: the stamps are equal and old enough, and no
    // clip is counted.
    if (auto known = cached_progress(project, key, episodes, clips)) {
        show_progress(*known);
    } else if (!background_project_reads()) {
        const auto progress = video_catalog::video_progress(fs::path(project), episodes, clips);
        remember_progress(project, std::move(key), episodes, clips, progress);
        show_progress(progress);
    } else {
        QPointer<MainWindow> self(this);
        QPointer<QScrollArea> page = overview_center;
        auto token = report_token();
        // `mutable` lets the task move its copy of the key into the cache.
        overview_pool().start([self, page, token, project, key, episodes, clips, show_progress]() mutable {
            try {
                const auto progress = video_catalog::video_progress(fs::path(project), episodes, clips);
                // Stored before the window is asked for: the cache serves all windows, so the
                // result is of use even if this one has closed.
                remember_progress(project, std::move(key), episodes, clips, progress);
                if (!token->load()) return;
                QMetaObject::invokeMethod(
                    qApp,
                    [self, page, token, progress, show_progress] {
                        // The page must still be the one the request was made for; figures for a
                        // replaced page are not written into its successor.
                        if (!self || !token->load() || !page || self->overview_center != page) return;
                        try {
                            show_progress(progress);
                        } catch (...) {
                        }
                    },
                    Qt::QueuedConnection);
            } catch (...) {
            }
        });
    }
    // An absent or empty stage leaves the shown text as it is, and so does the message below.
    // Neither falls back to the wording a new page uses for an idle project.
    if (stage && !stage->isEmpty()) {
        if (QLabel* l = label("当前阶段")) l->setText(*stage);
    }
    if (message && !message->isEmpty()) {
        if (QLabel* l = label("项目状态")) l->setText(*message);
    }
}

}  // namespace vantoro::main_window
