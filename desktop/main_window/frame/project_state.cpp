/*
 * Builds the JSON state object the main window shows for a project, from the files in that
 * project's folder. The folder is settled first (the preferred one, else the newest project). The
 * files then give step, title, episode and clip counts, settings and clip list, while a window
 * without a project gets a state made of defaults and the settings file. A load leaves its clip
 * list stamp and write-back flag in window members. They are taken up in a second step that
 * compares them with the window's state, so the loaded state must be in place before that step
 * runs.
 */
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/clips/clip_list_reads.h"
#include "desktop/main_window/frame/task_facts.h"
#include "desktop/novel_import.h"

#include "app/adaptation.h"
#include "app/clock.h"
#include "app/file_lock.h"
#include "app/models.h"
#include "app/pipeline/pipeline.h"
#include "app/project_folders.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/text.h"
#include "app/values.h"
#include "app/visual_style.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/project_config_members.h"

#include <QDir>
#include <QThreadPool>

#include <algorithm>
#include <memory>
#include <chrono>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace project_files {

namespace {

// A missing path, a directory, a damaged file and any exception all come back as `default_value`.
// A caller that must tell failure from content has to pass a default no real file holds, as
// note_damaged does.
Json read_regular_file(const fs::path& path, const Json& default_value, bool locked) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return default_value;
        return locked ? storage::read_json(path, default_value) : storage::read_json_unlocked(path, default_value);
    } catch (...) {
        return default_value;
    }
}

}  // namespace

Json read(const fs::path& path, const Json& default_value) { return read_regular_file(path, default_value, true); }

Json read_unlocked(const fs::path& path, const Json& default_value) {
    return read_regular_file(path, default_value, false);
}

// JSON that parses but is an array, a number or null is replaced too, so callers can use find()
// and value() without a type check; value() throws on anything but an object.
Json read_object(const fs::path& path) {
    Json value = read(path, Json::object());
    return value.is_object() ? value : Json::object();
}

// Freeing a large tree takes time in proportion to its nodes, so containers are destroyed on a
// pool thread. Strings, numbers and null return early and are not moved from: the caller's value
// stays as it was.
void dispose(Json&& value) {
    if (value.is_null() || (!value.is_object() && !value.is_array())) return;
    dispose_held(std::make_shared<Json>(std::move(value)));
}

// Drops one reference on a pool thread. The object is destroyed there only if this was the last
// one; otherwise it dies with its remaining owner. shared_ptr<void> keeps the deleter of the
// original type, so an object of any type can be passed.
void dispose_held(std::shared_ptr<void> held) {
    if (!held) return;
    // Moved into the task: no reference stays behind on this thread.
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable {
        try {
            held.reset();
        } catch (...) {
        }
    });
}

}  // namespace project_files

namespace {

// Works on the text of the path and does not follow symbolic links: "/a/x/../b/" becomes "/a/b",
// and a relative path is taken from the working directory. The size check in the loop keeps the
// root "/" from becoming empty.
QString normalised(const QString& path) {
    if (path.isEmpty()) return {};
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path.toStdString()), ec);
    if (ec) p = fs::path(path.toStdString());
    p = p.lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return QString::fromStdString(text);
}

}  // namespace

// Two empty paths count as the same and an empty one never matches a set one, so "no folder" is
// not confused with the working directory.
bool same_path(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
    return normalised(a) == normalised(b);
}

// Accepts both separators on every platform: "C:\novels\one\" gives "one". A text without a
// separator is returned whole, and "/" alone gives "".
QString folder_name(const QString& folder) {
    QString text = folder;
    while (text.size() > 1 && (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\')))) text.chop(1);
    const qsizetype cut = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? text : text.mid(cut + 1);
}

// Orders by the modification time of the folder itself, which moves when entries are added,
// removed or renamed in it, not when a file is rewritten in place. A projects folder that cannot
// be opened gives an empty list.
std::vector<fs::path> newest_projects(const fs::path& projects_dir) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    fs::directory_iterator it(projects_dir, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        // Kept apart from `ec`, so one entry that cannot be examined is skipped without ending the
        // whole listing.
        std::error_code entry_ec;
        // Folders whose name starts with an underscore are never offered as projects, even if they
        // hold a config.json.
        if (name.empty() || name.front() == '_' || !fs::is_directory(path, entry_ec)) continue;
        if (!fs::exists(path / "config.json", entry_ec)) continue;
        const auto mtime = fs::last_write_time(path, entry_ec);
        if (entry_ec) continue;  // vanished while listed
        found.emplace_back(mtime, path);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> result;
    result.reserve(found.size());
    for (auto& [time, path] : found) result.push_back(std::move(path));
    return result;
}

// The two lengths are taken as a pair: if either does not convert, both defaults apply, so a
// recorded minimum is never combined with a default maximum. A reversed pair is swapped, not
// rejected.
EpisodeShape coerce_episode_shape(const Json& count, const Json& low, const Json& high) {
    EpisodeShape shape;
    const auto c = values::to_int(count);
    const auto l = values::to_int(low);
    const auto h = values::to_int(high);
    std::int64_t n = c ? *c : models::DEFAULT_EPISODE_COUNT;
    std::int64_t lo = models::DEFAULT_EPISODE_SECONDS_MIN;
    std::int64_t hi = models::DEFAULT_EPISODE_SECONDS_MAX;
    if (l && h) {
        lo = *l;
        hi = *h;
    }
    if (lo > hi) std::swap(lo, hi);
    // Clamped while still 64 bits wide, so a huge recorded number cannot wrap in the cast: 500
    // episodes become 200, and 0 becomes 1. Clamping both lengths to the same bounds after the
    // swap keeps low <= high.
    shape.count = static_cast<int>(std::clamp<std::int64_t>(n, 1, 200));
    shape.low = static_cast<int>(std::clamp<std::int64_t>(lo, models::EPISODE_SECONDS_FLOOR, models::EPISODE_SECONDS_CEIL));
    shape.high = static_cast<int>(std::clamp<std::int64_t>(hi, models::EPISODE_SECONDS_FLOOR, models::EPISODE_SECONDS_CEIL));
    return shape;
}

namespace {

// A key that is missing or no array gives an empty list; blank entries are dropped, and order and
// duplicates are kept.
std::vector<std::string> trimmed_names(const Json& config, const char* key) {
    std::vector<std::string> names;
    auto it = config.find(key);
    if (it == config.end() || !it->is_array()) return names;
    for (const Json& entry : *it) {
        std::string name = text::trim(values::text_or_empty(entry));
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace

bool natural_less(const QString& a, const QString& b) {
    return novel_import::natural_less(a.toStdString(), b.toStdString());
}

// The names recorded in the config win; the originals folder is listed only when none are
// recorded. The merge order can rank recorded names but not add any.
std::vector<std::string> source_file_names(const fs::path& folder, const Json& config_value) {
    const Json config = config_value.is_object() ? config_value : Json::object();
    std::vector<std::string> names = trimmed_names(config, "source_files");
    if (!names.empty()) {
        const std::vector<std::string> order = trimmed_names(config, "merge_order");
        if (order.empty()) return names;
        std::vector<std::string> ranked;
        // With source_files a, b, c and merge_order c, x, a, c the result is c, a, b: x is not
        // recorded, the second c is a repeat, and b, which has no rank, follows in its recorded
        // order.
        for (const auto& name : order) {
            if (std::find(names.begin(), names.end(), name) != names.end() &&
                std::find(ranked.begin(), ranked.end(), name) == ranked.end()) {
                ranked.push_back(name);
            }
        }
        for (const auto& name : names) {
            if (std::find(ranked.begin(), ranked.end(), name) == ranked.end()) ranked.push_back(name);
        }
        return ranked;
    }
    std::vector<QString> files;
    std::error_code ec;
    const fs::path originals = folder / "originals";
    if (!fs::is_directory(originals, ec)) return {};
    fs::directory_iterator it(originals, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return {};
        std::error_code entry_ec;
        if (fs::is_regular_file(it->path(), entry_ec)) files.push_back(QString::fromStdString(it->path().filename().string()));
        // An entry whose type cannot be read empties the result, because a list lacking one source
        // would look complete.
        if (entry_ec) return {};
    }
    // Directory order is unspecified, so the names are sorted to give the same order on each load.
    std::stable_sort(files.begin(), files.end(), natural_less);
    std::vector<std::string> result;
    for (const auto& f : files) result.push_back(f.toStdString());
    return result;
}

// The starting point of a monotonic clock is arbitrary: use the difference of two results, and do
// not show or store one as a time of day.
double monotonic_seconds() {
    return std::chrono::duration<double>(vantoro::clock().mono_now().time_since_epoch()).count();
}

// The checks run from early to late and later ones overwrite, so the furthest file decides even
// when earlier ones are missing: a folder holding only 05_storyboards_index.json is at step 6. The
// result lies between 1 and 7.
int files_step(const fs::path& folder) {
    std::error_code ec;
    auto exists = [&](const char* name) { return fs::exists(folder / name, ec); };
    int step = 1;
    if (exists("00_adapted_novel.json")) step = 2;
    if (exists("01_story_bible.json")) step = 2;
    if (exists("02_series_outline.json")) step = 3;
    const fs::path scripts = folder / "03_scripts";
    if (fs::is_directory(scripts, ec)) {
        fs::directory_iterator it(scripts, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // "episode_" has 8 characters and ".json" has 5, so 13 is the shortest name in which
            // they do not overlap. Testing the size first also keeps the substr offset from
            // wrapping on short names. One script is enough for step 4, with or without the index.
            if (name.size() >= 13 && name.rfind("episode_", 0) == 0 && name.substr(name.size() - 5) == ".json") {
                step = 4;
                break;
            }
        }
    }
    if (exists("03_scripts_index.json")) step = 4;
    if (exists("04_assets.json")) step = 5;
    if (exists("05_storyboards_index.json")) step = 6;
    if (exists("06_video_jobs.json")) step = 7;
    return step;
}

// ---- the window's readers --------------------------------------------------------------

namespace {

// A recorded text field: its text when present (an empty value gives ""), else `absent`.
std::string recorded_text(const Json& record, const char* key, const char* absent) {
    auto it = record.find(key);
    if (it == record.end()) return absent;
    return values::text_or_empty(*it);
}

// The match is exact; a mode that is empty or not in GENERATION_MODES() becomes "sample", so the
// state holds a listed mode or that fallback.
std::string generation_mode_of(const Json& value) {
    const std::string mode = values::text_or_empty(value);
    for (const QString& known : GENERATION_MODES()) {
        if (known.toStdString() == mode) return mode;
    }
    return "sample";
}

// A window state object with room for every key the window puts into it. Its members live in
// one vector of (const key, value) pairs, which a growth copies member by member: without the
// room, every key added after "tasks" would deep-copy the whole clip list.
Json state_object() {
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(64);
    return object;
}

// Writes the four shape keys together so they cannot disagree. The single length is the middle in
// whole seconds, rounded down: 60 and 95 give 77.
void put_shape(Json& state, const EpisodeShape& shape) {
    state["episode_count"] = shape.count;
    state["episode_seconds_min"] = shape.low;
    state["episode_seconds_max"] = shape.high;
    state["episode_seconds"] = (shape.low + shape.high) / 2;
}

}  // namespace

// Starts from the built-in defaults and lets the settings file override them. Each setting passes
// its normaliser, so a missing or odd entry does not reach the window raw.
Json MainWindow::_empty_state() {
    std::string resolution(models::DEFAULT_VIDEO_RESOLUTION);
    std::string aspect(models::DEFAULT_VIDEO_ASPECT_RATIO);
    int concurrency = models::DEFAULT_VIDEO_CONCURRENCY;
    int strength = adaptation::STRENGTH_DEFAULT;
    std::string mode = "sample";
    std::string style(visual_style::DEFAULT_NAME);
    Json count = models::DEFAULT_EPISODE_COUNT;
    Json low = models::DEFAULT_EPISODE_SECONDS_MIN;
    Json high = models::DEFAULT_EPISODE_SECONDS_MAX;

    // Read without the storage lock: the settings file is only ever replaced whole (atomic
    // writer, a damaged file moved aside), and this runs on the GUI thread while a worker may
    // hold the lock for as long as a large clip list takes to reconcile.
    const Json settings = project_files::read_unlocked(CONFIG(), Json::object());
    if (settings.is_object()) {
        const auto value = [&](const char* key) { return settings.value(key, Json()); };
        resolution = models::normalize_video_resolution(value("video_resolution"));
        aspect = models::normalize_video_aspect_ratio(value("video_aspect_ratio"));
        concurrency = models::normalize_video_concurrency(value("video_concurrency"));
        strength = adaptation::normalize_strength(value("adaptation_strength"));
        const std::string stored_mode = values::text_or_empty(value("generation_mode"));
        mode = stored_mode.empty() ? "sample" : stored_mode;
        style = visual_style::normalize(value("visual_style"));
        // The shape: taken in order until a value does not convert.
        Json* targets[] = {&count, &low, &high};
        const char* keys[] = {"episode_count", "episode_seconds_min", "episode_seconds_max"};
        for (int i = 0; i < 3; ++i) {
            const Json v = value(keys[i]);
            // An empty value keeps its default and the loop goes on, while one that is no number
            // ends it. With count 12, minimum "x" and maximum 90, the count is 12 and both lengths
            // stay at their defaults.
            if (values::is_empty(v)) continue;
            const auto whole = values::to_int(v);
            if (!whole) break;
            *targets[i] = *whole;
        }
    }
    const EpisodeShape shape = coerce_episode_shape(count, low, high);

    Json state = state_object();
    state["title"] = "未创建项目";
    state["folder"] = "";
    state["source_names"] = Json::array();
    state["source"] = "";
    state["step"] = 1;
    state["episodes"] = 0;
    state["clips"] = 0;
    state["progress"] = 0;
    state["stage"] = "等待上传小说";
    state["status_state"] = "idle";
    state["message"] = "上传小说后由大模型整理生成剧本";
    state["tasks"] = Json::array();
    state["adaptation_strength"] = strength;
    state["generation_mode"] = generation_mode_of(mode);
    state["visual_style"] = style;
    state["video_resolution"] = resolution;
    state["video_aspect_ratio"] = aspect;
    state["video_concurrency"] = concurrency;
    put_shape(state, shape);
    return state;
}

// A preferred folder only has to exist as a directory; it needs no config.json. If it is gone, the
// newest project is taken silently, so the result can differ from what was asked for. "" means
// there is no project at all.
std::string MainWindow::_project_folder_for(const QString& preferred) {
    std::error_code ec;
    std::string folder;
    if (!preferred.isEmpty() && fs::is_directory(preferred.toStdString(), ec)) {
        folder = preferred.toStdString();
    } else {
        const std::vector<fs::path> candidates = newest_projects(storage::root() / "projects");
        if (!candidates.empty()) folder = candidates.front().string();
    }
    // Writers of this process never bring the folder back once it is deleted.
    if (!folder.empty()) storage::note_project_folder(folder);
    return folder;
}

namespace {

// The files a load parses whose text is there but is no JSON (or no UTF-8): the load counts
// them as absent, and the window says so once (a damaged file is never written over here).
void note_damaged(const fs::path& path, std::vector<std::string>& damaged) {
    std::error_code ec;
    // An absent or empty file is not damage; only a file with content goes on to the parse.
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) == 0 || ec) return;
    // The read gives this object back when it fails. Its key begins with a control character so
    // that no real project file is mistaken for it.
    const Json sentinel = Json::object({{"\x01unreadable", true}});
    if (project_files::read(path, sentinel) == sentinel) damaged.push_back(path.filename().string());
}

}  // namespace

video_catalog::ConfigRead config_read() {
    return MainWindow::background_project_reads() ? video_catalog::ConfigRead::LastRead : video_catalog::ConfigRead::Now;
}

// Follows config_read(), so config members and video catalog reads switch between the last read
// and a fresh one together.
project_config::Members config_members(const fs::path& project) {
    return config_read() == video_catalog::ConfigRead::LastRead ? project_config::last_read(project)
                                                                : project_config::read(project);
}

// Stores what the read learned about the clip list but does not act on it:
// _adopt_loaded_wait_stamp does that once the returned state has become the window's.
Json MainWindow::_load_project_state(const QString& preferred) {
    LoadedProject loaded;
    {
        // Held for the read alone; the block ends it before the members are changed.
        const storage::NoWaitScope no_wait;
        loaded = read_project_state(preferred, state.is_object() ? state : Json::object());
    }
    if (loaded.wait_stamp) _loaded_wait_stamp = std::move(loaded.wait_stamp);
    _clip_list_write_back_due = loaded.clip_list_write_back_deferred;
    return std::move(loaded.state);
}

void MainWindow::_write_back_deferred_reconcile() {
    // The flag is cleared before the call, so one load leads to at most one write-back, even if
    // this is entered again meanwhile.
    if (!std::exchange(_clip_list_write_back_due, false)) return;
    clip_reads().write_back_reconciled();
}

// Hands back state, stamp, task facts and damaged file names together in LoadedProject instead of
// storing them in the window. `previous_state` must be an object, because value() is called on it
// below. Without a project folder the result carries only the empty state, with no stamp and no
// facts.
MainWindow::LoadedProject MainWindow::read_project_state(
    const QString& preferred, const Json& previous_state, bool note_damaged_files,
    const std::optional<std::pair<std::string, std::array<std::int64_t, 3>>>& keep_tasks_at) {
    LoadedProject result;
    std::error_code ec;
    const std::string folder_text = _project_folder_for(preferred);
    if (folder_text.empty()) {
        result.state = _empty_state();
        return result;
    }
    const fs::path folder(folder_text);

    // Each file is read and parsed once; one that is there but does not parse counts as absent.
    const Json unreadable = Json::object({{"\x01unreadable", true}});
    const auto read_noting = [&](const char* name, const Json& fallback) {
        Json value = project_files::read(folder / name, unreadable);
        if (value != unreadable) return value;
        std::error_code size_ec;
        // The size tells damage from absence: an empty file gives 0, and a missing one sets the
        // error. Both tests are needed, since file_size returns the largest integer when it fails,
        // which is also > 0.
        if (note_damaged_files && fs::file_size(folder / name, size_ec) > 0 && !size_ec) result.damaged.push_back(name);
        return fallback;
    };
    // A file that parses but holds no object is treated as empty and is not listed as damaged.
    const auto object_of = [](Json value) { return value.is_object() ? std::move(value) : Json::object(); };
    const Json manifest = object_of(read_noting("manifest.json", Json::object()));
    const Json status = object_of(read_noting("status.json", Json::object()));
    // config.json through the members cache: the window's polls then find its small members
    // read (the file holds the novel, which they never parse again).
    const Json config = object_of([&] {
        try {
            return project_config::read_whole(folder, Json::object());
        } catch (...) {
            std::error_code size_ec;
            if (note_damaged_files && fs::file_size(folder / "config.json", size_ec) > 0 && !size_ec)
                result.damaged.push_back("config.json");
            return Json::object();
        }
    }());
    // Not forced to be an object, so the title lookup below has to check the type itself.
    const Json adapted = read_noting("00_adapted_novel.json", Json::object());
    const bool has_clip_list = fs::exists(folder / "06_video_jobs.json", ec);
    Json tasks = Json::array();
    // The caller names a folder and the stamp at which it already holds the clip list. If the
    // stamp still matches and is not young, the list is not read: "tasks" stays an empty array and
    // `tasks_kept` tells the caller to go on with its own list.
    if (has_clip_list && keep_tasks_at && keep_tasks_at->first == folder_text) {
        const auto now = _video_wait_stamp_of(folder);
        if (now == keep_tasks_at->second && !_stamp_young(now)) {
            result.tasks_kept = true;
            result.wait_stamp.emplace(folder_text, now);
        }
    }
    if (!result.tasks_kept) {
        // The same read as the pollers' clip list reads: reconciled when the list exists, and
        // clip stops that were asked for and never written are settled from their markers.
        ClipListRead read = read_clip_list(folder, has_clip_list, true);
        tasks = std::move(read.records);
        // The facts are accepted only together with the records they describe. If the records are
        // no array, both are dropped and the facts are gathered anew from the empty list below.
        if (tasks.is_array()) result.task_facts = std::move(read.facts);
        else tasks = Json::array();
        // Uses the stamp that came with the read. A fresh one could already cover a later change
        // that these records lack, and that change would then go unnoticed.
        result.wait_stamp.emplace(folder_text, read.wait_stamp);
        result.clip_list_write_back_deferred = read.write_back_deferred;
        // Only an empty result is suspicious, so the extra read that looks for damage is not spent
        // on a list that delivered records.
        if (note_damaged_files && has_clip_list && tasks.empty()) note_damaged(folder / "06_video_jobs.json", result.damaged);
    }

    // Step: the highest step whose files exist, adjusted by the recorded job state.
    int step = files_step(folder);
    const std::string job_state = values::text_or_empty(status.value("state", Json()));
    const QString recorded_stage = QString::fromStdString(values::text_or_empty(status.value("stage", Json())));
    // A job at work can be ahead of its files, so its stage may raise the step; std::max keeps it
    // from lowering what the files prove.
    if (job_state == "queued" || job_state == "running") {
        step = std::max(step, _stage_step(recorded_stage));
    } else if (job_state == "cancelled" || job_state == "failed" || job_state == "stopping") {
        const Json recorded = status.value("progress", Json());
        const double progress = values::is_empty(recorded) ? 0.0 : values::to_float(recorded).value_or(0.0);
        // A job that failed at progress 30 with files up to the outline (step 3) is shown at step
        // 4; at progress 20 it stays at 3.
        if (progress >= 24) step = std::max(step, 4);
    }

    Json metrics = manifest.value("metrics", Json::object());
    // value() falls back only when the key is missing, so an entry of another type has to be
    // replaced here before it is queried.
    if (!metrics.is_object()) metrics = Json::object();

    const auto config_or = [&](const char* key, const Json& absent) {
        auto it = config.find(key);
        return it == config.end() ? absent : *it;
    };
    const EpisodeShape shape =
        coerce_episode_shape(config_or("episode_count", models::DEFAULT_EPISODE_COUNT),
                             config_or("episode_seconds_min", models::DEFAULT_EPISODE_SECONDS_MIN),
                             config_or("episode_seconds_max", models::DEFAULT_EPISODE_SECONDS_MAX));
    // The episode count comes from the completed outline, then the planned outline, then the
    // config. With 0 completed, 12 planned and 20 configured, the window shows 12.
    const int outline_episodes = pipeline::Pipeline::completed_outline_count(folder);
    const int outline_plan = outline_episodes != 0 ? outline_episodes : pipeline::Pipeline::outline_plan_count(folder);
    const int episodes = outline_plan != 0 ? outline_plan : shape.count;
    int clips = 0;
    // The recorded clip count holds only for the number of episodes it was recorded with. If the
    // manifest says 10 episodes and the outline now has 12, the clips show as 0 and not as a stale
    // number.
    if (values::to_int(metrics.value("episodes", Json())) == std::optional<std::int64_t>(episodes)) {
        const Json recorded = metrics.value("clips", Json());
        clips = values::is_empty(recorded) ? 0 : static_cast<int>(values::to_int(recorded).value_or(0));
    }
    const int runtime_step = _reported_step(status.value("step", Json()), recorded_stage, step);

    // Earlier values of this window stand in for settings the project does not hold.
    const Json& previous = previous_state;
    // A key present in the config wins even when its value is null; the window's earlier value is
    // used only if the key is absent.
    const auto setting = [&](const char* key, const Json& fallback) -> Json {
        if (auto it = config.find(key); it != config.end()) return *it;
        if (auto it = previous.find(key); it != previous.end()) return *it;
        return fallback;
    };

    std::string title = folder.filename().string();
    // A path ending in a separator has an empty filename(): for "/projects/one/" folder_name still
    // gives "one".
    if (title.empty()) title = folder_name(QString::fromStdString(folder_text)).toStdString();
    if (adapted.is_object() && !values::is_empty(adapted.value("title", Json()))) {
        title = values::to_text(adapted["title"]);
    } else if (config.contains("title")) {
        title = values::text_or_empty(config["title"]);
    }

    std::string style_source_key = "visual_style";
    Json style_value = config.value(style_source_key, Json());
    // Unlike `setting`, this also passes over a style that is recorded but empty, so the earlier
    // style is kept in that case too.
    if (values::is_empty(style_value)) style_value = previous.value(style_source_key, Json());

    Json loaded = state_object();
    loaded["title"] = title;
    loaded["folder"] = folder_text;
    loaded["source_names"] = source_file_names(folder, config);
    loaded["source"] = fs::exists(folder / "source.txt", ec) ? (folder / "source.txt").string() : std::string();
    loaded["step"] = step;
    loaded["runtime_step"] = runtime_step;
    loaded["episodes"] = episodes;
    loaded["outline_episodes"] = outline_episodes;
    loaded["outline_plan"] = outline_plan;
    loaded["clips"] = clips;
    const Json recorded_progress = status.value("progress", Json());
    loaded["progress"] = values::is_empty(recorded_progress) ? 0 : values::to_int(recorded_progress).value_or(0);
    loaded["stage"] = recorded_text(status, "stage", "等待");
    loaded["status_state"] = recorded_text(status, "state", "idle");
    loaded["message"] = recorded_text(status, "message", "");
    take_run_failures(loaded, status);
    // Must come before `tasks` is moved into the state. When the caller keeps its own list, these
    // are the facts of an empty array and do not describe that list.
    if (!result.task_facts) result.task_facts = std::make_shared<TaskFacts>(gather_task_facts(tasks));
    loaded["tasks"] = std::move(tasks);
    // Strength and generation mode are read from the project alone: the values of the project
    // shown before are not carried over, as they are for style and video settings.
    loaded["adaptation_strength"] = adaptation::normalize_strength(config.value("adaptation_strength", Json()));
    loaded["generation_mode"] = generation_mode_of(config.value("generation_mode", Json()));
    loaded["visual_style"] = visual_style::normalize(style_value);
    loaded["video_resolution"] = models::normalize_video_resolution(setting("video_resolution", Json()));
    loaded["video_aspect_ratio"] = models::normalize_video_aspect_ratio(setting("video_aspect_ratio", Json()));
    loaded["video_concurrency"] = models::normalize_video_concurrency(setting("video_concurrency", Json()));
    put_shape(loaded, shape);
    result.state = std::move(loaded);
    return result;
}

// Call this after the loaded state has been assigned to `state`, since both the folder comparison
// and the list identity are taken from it. A stamp that belongs to another folder is not adopted,
// and the record of the last read is cleared instead.
void MainWindow::_adopt_loaded_wait_stamp() {
    if (_loaded_wait_stamp && _loaded_wait_stamp->first == state_folder()) {
        _video_wait_stamp = _loaded_wait_stamp->second;
        _tasks_read_stamp = _loaded_wait_stamp;
        _tasks_read_identity = _tasks_identity();
        // The job monitor's check of the clip list starts from what the read saw, so its first
        // tick does not read and reconcile the list again on this thread; a young stamp is
        // distrusted and read again.
        const auto& stamp = _loaded_wait_stamp->second;
        // {-1, 0} stands for any stamp with a negative first part or no first time. {-2, 0} equals
        // neither that nor a signature from the last branch, whose first part is at least 0, so it
        // cannot pass for an unchanged list.
        if (_stamp_young(stamp)) _task_file_signature = {-2, 0};
        else if (stamp[0] < 0 || stamp[1] == -1) _task_file_signature = {-1, 0};
        else _task_file_signature = {static_cast<std::intmax_t>(stamp[0]), stamp[1]};
    } else {
        // With no stamp and no identity, the list in the state cannot be taken for one already
        // read at a known stamp.
        _tasks_read_stamp.reset();
        _tasks_read_identity = nullptr;
    }
    // A stamp serves one adoption; left in place, it could be applied to a later state that it was
    // not read with.
    _loaded_wait_stamp.reset();
    // The window took another project state: a clip list read still out is of the old one.
    clip_reads().forget();
    // Left until last, when stamps and reads belong to the new state.
    _write_back_deferred_reconcile();
}

// The address of the array inside "tasks", for comparison only. Moving the JSON value keeps it and
// assigning another array changes it, but an edit of the records in place does not show. Null
// means there is no task array.
const void* MainWindow::_tasks_identity() const {
    if (!state.is_object()) return nullptr;
    const auto it = state.find("tasks");
    return it == state.end() ? nullptr : static_cast<const void*>(it->get_ptr<const Json::array_t*>());
}

// File times can be coarse, so two writes close together may leave the same stamp. A stamp with a
// time under 2 seconds old therefore does not prove the file unchanged: 1.5 seconds counts as
// young, exactly 2 does not.
bool MainWindow::_stamp_young(const std::array<std::int64_t, 3>& stamp) {
    // Taken from the file clock, because its epoch can differ from the system clock's and the
    // stamps hold raw ticks.
    const auto now = fs::file_time_type::clock::now().time_since_epoch();
    const auto limit = std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::seconds(2)).count();
    // Entry 0 is not a time and is left out; -1 marks an entry without one. A time in the future
    // gives a negative age and so counts as young, which leads to another read.
    for (std::size_t i = 1; i < stamp.size(); ++i)
        if (stamp[i] != -1 && now.count() - stamp[i] < limit) return true;
    return false;
}

}  // namespace vantoro::main_window
