// Which result page a step gets, its place in the centre stack, the cached step-5 page,
// and the refresh of the viewed page while a run writes files: a cheap signature of what
// the page shows decides whether it is rebuilt, and a rebuilt page keeps its scroll
// position.
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/values.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/review/review_files.h"
#include "desktop/main_window/review/storyboard_autosave.h"
#include "desktop/video_catalog.h"

#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>

#include <stdexcept>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

bool is_cached(const MainWindow& window, const QWidget* page) {
    if (page == nullptr) return false;
    for (const auto& [step, cached] : window._review_pages)
        if (cached == page) return true;
    return false;
}

void schedule_delete(QWidget* page) {
    if (page == nullptr) return;
    page->hide();
    page->deleteLater();
}

// Shows the result page of `step`. A page builder that fails leaves the previous page in
// place; `quiet` keeps that silent (the refresh), otherwise a notice names the cause.
void show_review_page(MainWindow& window, int step, bool quiet) {
    QStackedWidget* stack = window.center_stack;
    if (stack == nullptr) return;
    QPointer<QWidget> old = window.review_center;

    auto cached = window._review_pages.find(5);
    const bool has_cache = step == 5 && cached != window._review_pages.end() && cached->second;
    if (has_cache) {
        const std::optional<Json> now = window._review_signature(5);
        const auto stored = window._review_page_signatures.find(5);
        if (now && stored != window._review_page_signatures.end() && stored->second == now) {
            QWidget* page = cached->second;
            if (old && old != page) {
                StoryboardAutosave::flush_page(old);
                stack->removeWidget(old);
                if (!is_cached(window, old)) schedule_delete(old);
            }
            window.review_center = page;
            window._review_step = 5;
            if (stack->indexOf(page) < 0) stack->addWidget(page);
            stack->setCurrentWidget(page);
            return;
        }
    }

    // The edit of the page that goes away is saved first, so the new page shows it.
    StoryboardAutosave::flush_page(old);
    QWidget* page = nullptr;
    try {
        page = step == 2 ? window._plot_development_center()
                         : step == 3 ? window._story_graph_center() : window._review_center(step);
    } catch (const std::exception& e) {
        if (!quiet) notice(&window, QStringLiteral("无法打开结果页"), QString::fromStdString(storage::failure_message(e)));
        return;
    }
    if (old) stack->removeWidget(old);
    if (step == 5 && cached != window._review_pages.end()) {
        QPointer<QWidget> previous = cached->second;
        window._review_pages.erase(5);
        window._review_page_signatures.erase(5);
        if (previous && previous != old) schedule_delete(previous);
    }
    if (old && !is_cached(window, old)) schedule_delete(old);

    window.review_center = page;
    window._review_step = step;
    stack->addWidget(page);
    stack->setCurrentWidget(page);
    if (step == 7 && !window._detached_remote_running().empty() && window.remote_timer &&
        !window.remote_timer->isActive()) {
        window._remote_wait_started = monotonic_seconds();
        window.remote_timer->start();
    }
    const std::optional<Json> signature = window._review_signature(step);
    if (step == 5) {
        window._review_pages[5] = page;
        window._review_page_signatures[5] = signature;
    }
    if (signature) window._review_signatures[step] = *signature;
}

// (name, size) or (name, mtime ns) of the given files; a file that cannot be examined
// raises, so the whole signature is none.
Json file_entries(const std::vector<fs::path>& files, bool by_time) {
    Json entries = Json::array();
    for (const fs::path& file : files) {
        std::error_code ec;
        if (by_time) {
            if (!fs::is_regular_file(file, ec)) continue;
            const auto time = fs::last_write_time(file, ec);
            if (ec) throw fs::filesystem_error("stat", file, ec);
            entries.push_back(Json::array(
                {file.filename().string(),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count()}));
        } else {
            const auto size = fs::file_size(file, ec);
            if (ec) throw fs::filesystem_error("stat", file, ec);
            entries.push_back(Json::array({file.filename().string(), static_cast<std::int64_t>(size)}));
        }
    }
    return entries;
}

std::string present(const Json& record, const char* key) { return values::text_or_empty(record.value(key, Json())); }

Json step7_signature(const fs::path& folder, const TaskFacts& facts) {
    Json episodes = Json::array();
    const fs::path file = folder / "07_final_episodes.json";
    std::error_code ec;
    if (fs::exists(file, ec)) {
        // Without the storage lock (the engine replaces the file whole): a refresh does not
        // wait for a worker that holds the lock while it reconciles a long clip list.
        const Json data = storage::read_json_unlocked(file, Json::array());
        if (data.is_object()) {
            const Json list = data.value("episodes", Json());
            episodes = values::is_empty(list) ? Json::array() : list;
        } else {
            episodes = data;
        }
    }
    if (!episodes.is_array()) throw std::invalid_argument("episode list is not a list");
    Json finished = Json::array();
    for (const Json& element : episodes) {
        if (!element.is_object()) continue;
        const Json number = element.value("episode", Json());
        std::int64_t episode = 0;
        if (!values::is_empty(number)) {
            auto whole = values::to_int(number);
            if (!whole) throw std::invalid_argument("episode is not a whole number");
            episode = *whole;
        }
        finished.push_back(Json::array({episode, present(element, "status")}));
    }
    Json failed = Json::array();
    for (const auto& [clip_id, error] : facts.failed_marks) failed.push_back(Json::array({clip_id, error}));
    // The films the page shows, each by its path, size and modification time: one listing of
    // the films folder and a look at each film, so a film added, replaced, renamed or gone
    // changes it, and nothing else in the folder (the covers' folder made beside the films)
    // does. A film gone between the listing and its look counts as -1.
    Json films = Json::array();
    for (const video_catalog::EpisodeVideoRow& row : video_catalog::episode_videos(folder, config_read())) {
        const auto size = fs::file_size(row.video, ec);
        const std::int64_t bytes = ec ? -1 : static_cast<std::int64_t>(size);
        const auto time = fs::last_write_time(row.video, ec);
        const std::int64_t stamp =
            ec ? -1 : std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
        films.push_back(Json::array({row.video.string(), bytes, stamp}));
    }
    return Json::array({7, finished, failed, films});
}

}  // namespace

std::optional<Json> MainWindow::_review_signature(int step) {
    const fs::path folder(state_folder());
    try {
        switch (step) {
            case 2:
                return Json::array({2, file_entries({folder / "01_story_bible.json",
                                                     folder / "01_story_comparison.json"},
                                                    true)});
            case 4:
                return Json::array({4, file_entries(matching_files(folder / "03_scripts_txt", "第", "集.txt"), false)});
            case 5:
                return Json::array({5, _asset_picture_signature()});
            case 6:
                return Json::array(
                    {6, file_entries(matching_files(folder / "05_storyboards", "episode_", ".json"), false)});
            case 7:
                return step7_signature(folder, live_views().task_facts());
            default:
                return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MainWindow::_rebuild_review_center(int step) { show_review_page(*this, step, false); }

std::optional<int> MainWindow::_shown_review_step() const {
    if (viewing_step) return viewing_step;
    // A run started from a result page leaves that page in front, with no step viewed.
    if (review_center && center_stack != nullptr && center_stack->currentWidget() == review_center) return _review_step;
    return std::nullopt;
}

void MainWindow::_refresh_step_review_if_viewing(std::optional<int> requested) {
    const int step = requested.value_or(0);
    if (step != 2 && step != 4 && step != 5 && step != 6 && step != 7) return;
    if (_shown_review_step() != step) return;
    // Rebuilding would destroy the cards that pending image jobs update.
    if (_image_pending || _asset_image_pending) return;
    if (!review_center || center_stack == nullptr || center_stack->currentWidget() != review_center) return;
    const std::optional<Json> signature = _review_signature(step);
    if (!signature) return;
    auto stored = _review_signatures.find(step);
    if (stored != _review_signatures.end() && stored->second == *signature) return;
    const QScrollArea* area = first_scroll_area(review_center);
    const int position = area != nullptr ? area->verticalScrollBar()->value() : 0;
    _review_signatures[step] = *signature;
    show_review_page(*this, step, true);
    QScrollArea* fresh = first_scroll_area(review_center);
    if (fresh == nullptr) return;
    if (QWidget* content = fresh->widget()) content->adjustSize();
    fresh->verticalScrollBar()->setValue(position);
    if (fresh->verticalScrollBar()->value() != position) {
        // The new page is laid out once control is back in the event loop.
        QPointer<QScrollArea> later = fresh;
        QTimer::singleShot(0, this, [later, position] {
            if (later) later->verticalScrollBar()->setValue(position);
        });
    }
}

}  // namespace vantoro::main_window
