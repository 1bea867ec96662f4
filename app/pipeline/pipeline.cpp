/*
 * Holds the state one run shares between its steps: the project folder, the configuration, the
 * model client, the usage ledger and the job's status. The constructor settles the folder and the
 * episode count first, because what it builds afterwards depends on them. Steps then report
 * through status, which is also a stop point, and keep their results in files under the folder.
 * Status, soft issues and the step trail each have their own mutex. The outline counters at the
 * end judge from stored files how many episodes a resumed run has.
 */
#include "app/pipeline/pipeline.h"

#include "app/redaction.h"
#include "app/clock.h"
#include "app/pipeline/clip_jobs.h"
#include "app/pipeline/outline_helpers.h"
#include "app/pipeline/step_progress.h"
#include "app/pipeline/stop_signals.h"
#include "app/storyboard/record.h"
#include "app/file_lock.h"
#include "app/settings_members.h"
#include "app/storage.h"
#include "app/project_folders.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <chrono>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

// The count is part of the type, so a new name needs the number raised here and in the class. A
// count above the number of names would leave empty entries at the end.
const std::array<std::string_view, 18> Pipeline::LONG_OUTPUT_PROMPTS = {
    "assets.txt",           "character_rename.txt", "continuity_audit.txt",      "continuity_repair.txt",
    "episode_script.txt",   "h3_english.txt",       "novel_recreate.txt",        "novel_rewrite.txt",
    "novel_tidy.txt",       "novel_title.txt",      "recreation_review.txt",     "recreation_seed.txt",
    "series_outline.txt",   "series_outline_batch.txt", "setting_rewrite.txt",   "story_bible.txt",
    "story_comparison.txt", "storyboard.txt"};

namespace {

// A new project folder for a title: one sanitised folder name directly
// inside the projects folder, whatever the title holds.
fs::path new_project_folder(const std::string& title, const std::string& job_id) {
    fs::path folder = storage::project_dir(title, job_id);
    // weakly_canonical resolves links and dot segments even when the folder does not exist yet.
    // The result must sit directly under the data folder and keep its name, or a title could lead
    // to a folder elsewhere.
    fs::path data = fs::weakly_canonical(storage::data_dir());
    fs::path made = fs::weakly_canonical(folder);
    if (made.parent_path() != data || made.filename() != folder.filename())
        throw std::runtime_error("无法为该标题创建工程目录：" + storage::safe_name(title));
    return folder;
}

// The modes in which a resumed run adopts the episode count of the outline already in its folder.
bool mode_takes_outline_count(std::string_view mode) {
    return mode == Pipeline::MODE_FULL || mode == Pipeline::MODE_SAMPLE_ONLY || mode == Pipeline::MODE_SAMPLE_REBUILD ||
           mode == Pipeline::MODE_STORYBOARD_ONLY || mode == Pipeline::MODE_SCRIPT_ONLY;
}

}  // namespace

Pipeline::Pipeline(ProjectConfig config, const JobStatus& job_record, const fs::path& resume_dir,
                   std::string_view requested_mode, PipelineServices services)
    : cfg(std::move(config)), job(job_record) {
    // An unknown mode falls back to the full run instead of failing.
    mode = std::find(VALID_MODES.begin(), VALID_MODES.end(), requested_mode) != VALID_MODES.end()
               ? std::string(requested_mode)
               : std::string(MODE_FULL);
    const bool resuming = !resume_dir.empty();
    dir = resuming ? resume_dir : new_project_folder(cfg.title, job.id);
    // A run resumed on a project folder that was deleted meanwhile does not bring it back.
    if (resuming && !fs::is_directory(dir)) throw storage::ProjectFolderGone(dir);
    storage::note_project_folder(dir);
    // Kept before the count may be replaced below. If the settings ask for 30 and the folder holds
    // a finished outline of 24, the run works with 24 while _save_project_config still writes 30.
    _requested_episode_count = cfg.episode_count;
    if (resuming && mode_takes_outline_count(mode)) {
        int existing = completed_outline_count(dir);
        // Without a finished outline the planned count decides, so an interrupted outline
        // continues at the length it was started with.
        if (existing == 0) existing = outline_plan_count(dir);
        if (existing != 0 && existing != cfg.episode_count) cfg.episode_count = existing;
    }
    ledger = std::make_shared<cost::UsageLedger>(dir / cost::LEDGER_FILE_NAME, std::nullopt, cfg.api.model);
    // The run's keys are scrubbed from every text built from a reply, by whatever part wrote it.
    for (const std::string& key : secrets()) redaction::remember_key(key);
    ledger->set_secrets(secrets());
    // The hook holds its own reference to the ledger and does not capture this, so the ledger
    // stays alive for as long as the client keeps the hook.
    std::shared_ptr<cost::UsageLedger> meter = ledger;
    UsageHook hook = [meter](const Json& reply) { meter->on_response(reply); };
    client = services.make_client ? services.make_client(cfg.api, hook) : make_model_client(cfg.api, hook);
    clips_per_episode = storyboard::CLIPS_PER_EPISODE;
    steps = services.steps ? services.steps : make_builtin_steps();
    REGISTRY.update(job.id, {{"project_dir", dir.string()}});
}

std::vector<std::string> Pipeline::secrets() const {
    std::vector<std::string> keys;
    for (const std::string* k : {&cfg.api.api_key, &cfg.image.api_key, &cfg.video.api_key})
        if (!k->empty()) keys.push_back(*k);
    return keys;
}

void Pipeline::_save_project_config() {
    // The run's own settings, whole; every other member (the novel's sources, a member of a
    // later version) stays as it stands in the file.
    Json stored = cfg.to_stored_json();
    // Replaces the count from cfg, which may have been adopted from the outline, with the one
    // asked for.
    stored["episode_count"] = _requested_episode_count;
    storage::set_members(dir / "config.json", stored, storage::whole_file_rule());
}

void Pipeline::_save_project_title() {
    const Json members{{"title", cfg.title}, {"original_title", cfg.original_title}};
    // A file that is missing, unreadable or no object gets the whole configuration.
    if (storage::set_members(dir / "config.json", members) == storage::MembersWrite::Skipped) _save_project_config();
}

// ---- stop points ----------------------------------------------------------

bool Pipeline::stop_pending() const { return REGISTRY.is_cancelled(job.id) || is_stop_requested(dir); }

void Pipeline::ensure_running() const {
    if (stop_pending()) throw PipelineCancelled();
}

void Pipeline::_wait_or_cancel(double seconds) const {
    const Clock& c = clock();
    auto deadline = c.wall_now() + std::chrono::duration_cast<Clock::WallTime::duration>(
                                       std::chrono::duration<double>(seconds));
    // Waits in slices of at most 0.1 seconds and checks for a stop before each, so a long wait can
    // be cut short. Zero or negative seconds return at once without a check.
    while (clock().wall_now() < deadline) {
        ensure_running();
        std::chrono::duration<double> left = deadline - clock().wall_now();
        // The deadline may pass between the loop test and this reading; max keeps the sleep from
        // going negative.
        clock().sleep_for(std::chrono::duration<double>(std::min(0.1, std::max(0.0, left.count()))));
    }
}

// ---- status -----------------------------------------------------------------

void Pipeline::status(const std::string& stage, double progress, const std::string& message) {
    status_with_notes(stage, progress, message, progress >= 100);
}

// Adds the end notes whatever the progress, for a run that closes below 100.
void Pipeline::closing_status(const std::string& stage, double progress, const std::string& message) {
    status_with_notes(stage, progress, message, true);
}

void Pipeline::status_with_notes(const std::string& stage, double progress, const std::string& message, bool notes) {
    // Reporting doubles as a stop point, so this throws PipelineCancelled before anything is
    // recorded.
    ensure_running();
    // Worked out from the value the stage reported, before it is raised below. If the run has
    // reached 22 and a stage reports 8, the bar stays at 22 while the step's own progress is based
    // on 8.
    StepProgress sp = step_progress_for(stage, progress);
    // Held through the registry update and the file write, so that reports from several threads
    // cannot leave an older status.json behind a newer registry entry.
    std::lock_guard<std::mutex> lock(status_lock_);
    // Stages report their own ranges; whatever one of them says, the run's bar only moves on.
    progress_reached_ = std::max(progress_reached_, progress);
    progress = progress_reached_;
    std::string said = message;
    if (notes)
        for (const std::string& note : end_notes_) said += "；" + note;
    REGISTRY.update(job.id, {{"stage", stage},
                             {"progress", values::round_half_even(progress, 1)},
                             {"step_progress", sp.within},
                             {"step", sp.step},
                             {"message", said}});
    storage::write_json(dir / "status.json", REGISTRY.get(job.id).to_json());
}

void Pipeline::note_for_end(const std::string& note) {
    std::lock_guard<std::mutex> lock(status_lock_);
    // The same note is kept once, in the order of first arrival.
    if (std::find(end_notes_.begin(), end_notes_.end(), note) == end_notes_.end()) end_notes_.push_back(note);
}

// Has no stop check, unlike status, so a state can still be recorded after a stop was requested.
void Pipeline::set_job_state(const JobFields& fields) {
    std::lock_guard<std::mutex> lock(status_lock_);
    REGISTRY.update(job.id, fields);
    storage::write_json(dir / "status.json", REGISTRY.get(job.id).to_json());
}

void Pipeline::write_status_snapshot() {
    std::lock_guard<std::mutex> lock(status_lock_);
    storage::write_json(dir / "status.json", REGISTRY.get(job.id).to_json());
}

// ---- checkpoints, soft issues, metrics, manifest ------------------------------

Json Pipeline::checkpoint(const std::string& name, const std::function<Json()>& producer) {
    ensure_running();
    Json stored = storage::read_json(dir / name, nullptr);
    // A stored result wins and the producer is not called. Null means nothing is stored, so a
    // producer that returns null runs again next time; one that throws leaves no file.
    if (!stored.is_null()) return stored;
    Json value = producer();
    storage::write_json(dir / name, value);
    return value;
}

void Pipeline::_soft_issue(const Json& stage, const Json& location, const Json& problem) {
    static constexpr std::size_t MAX_PROBLEM_CHARS = 400;
    // Shortened before queueing, because _write_soft_issues finds repeats by comparing this text
    // with the stored one.
    std::string cut = redaction::excerpt(values::to_text(problem), MAX_PROBLEM_CHARS);
    {
        // This block must end before the call below, which locks the same non-recursive mutex
        // again.
        std::lock_guard<std::mutex> guard(unsaved_soft_issues_lock_);
        unsaved_soft_issues_.push_back({stage, location, Json(cut)});
    }
    _write_soft_issues();
}

void Pipeline::_write_soft_issues() {
    static constexpr std::size_t MAX_RECORDS = 500;
    const fs::path file = dir / "quality_soft_issues.json";
    std::vector<std::array<Json, 3>> batch;
    // Puts a failed batch back at the front, ahead of issues queued meanwhile, so the order is
    // kept for the next attempt.
    auto keep_unsaved = [&] {
        std::lock_guard<std::mutex> guard(unsaved_soft_issues_lock_);
        unsaved_soft_issues_.insert(unsaved_soft_issues_.begin(), batch.begin(), batch.end());
        batch.clear();
    };
    try {
        // Another process (a second window's run) may note issues at once: its file lock keeps
        // each one's count. The file lock comes before the storage lock.
        const storage::FileLock file_lock = storage::lock_for_update(file);
        std::lock_guard<std::recursive_mutex> lock(storage::lock());
        {
            std::lock_guard<std::mutex> guard(unsaved_soft_issues_lock_);
            // Takes the whole queue in one short lock; other threads can go on queueing while the
            // file is read and written.
            batch.swap(unsaved_soft_issues_);
        }
        if (batch.empty()) return;  // another thread wrote them meanwhile
        try {
            Json records = storage::read_json(file, Json::array());
            if (!records.is_array()) records = Json::array();
            for (const auto& [s_want, l_want, p_want] : batch) {
                bool matched = false;
                for (auto& record : records) {
                    if (!record.is_object()) continue;
                    auto s = record.find("stage"), l = record.find("location"), p = record.find("problem");
                    if (s == record.end() || l == record.end() || p == record.end()) continue;
                    // Stage, location and problem must all be equal for a record to count as the
                    // same issue.
                    if (*s != s_want || *l != l_want || *p != p_want) continue;
                    std::int64_t count = 1;
                    auto c = record.find("count");
                    if (c != record.end() && !c->is_null()) {
                        auto n = values::to_int(*c);
                        if (!n) throw std::invalid_argument("软问题记录的次数不是整数：" + values::to_text(*c));
                        // A missing, null or zero count stands for one occurrence, so the record
                        // becomes 2; a stored 3 becomes 4.
                        count = *n == 0 ? 1 : *n;
                    }
                    record["count"] = count + 1;
                    matched = true;
                    break;
                }
                if (!matched)
                    records.push_back({{"stage", s_want}, {"location", l_want}, {"problem", p_want}, {"count", 1}});
            }
            if (records.size() > MAX_RECORDS) {
                Json kept = Json::array();
                // New records are appended, so dropping from the front removes the oldest: with
                // 503 records the copy starts at index 3. A repeated issue keeps its old place.
                for (std::size_t i = records.size() - MAX_RECORDS; i < records.size(); ++i) kept.push_back(records[i]);
                records = std::move(kept);
            }
            storage::write_json(file, records);
        } catch (...) {
            // Runs before the exception leaves, so the batch is never lost with it. Lock and
            // system errors end in the handlers below as a message, and other errors reach the
            // caller.
            keep_unsaved();
            throw;
        }
    } catch (const storage::LockUnavailable& e) {
        // When the file lock is not obtained the swap has not happened yet, so the issues are
        // still in the queue.
        std::fprintf(stderr, "软问题暂未写入，下次记录时补上：%s\n", e.what());
    } catch (const std::system_error& e) {  // the file could not be read or written
        std::fprintf(stderr, "软问题暂未写入，下次记录时补上：%s\n", e.what());
    }
}

Json Pipeline::_metrics(const Json& boards) const {
    // Returns a pointer into owner, valid only while the boards live. Null means there is nothing
    // to count, whereas a value of the wrong type raises.
    auto items = [](const Json& owner, const char* key, const char* what) -> const Json* {
        if (!owner.is_object()) throw std::invalid_argument(std::string(what) + "不是 JSON 对象");
        auto it = owner.find(key);
        if (it == owner.end() || values::is_empty(*it)) return nullptr;  // missing or empty: none
        if (!it->is_array()) throw std::invalid_argument(std::string(what) + "的 " + key + " 不是列表");
        return &*it;
    };
    std::int64_t episodes = 0, clips = 0, shots = 0;
    if (boards.is_array()) {
        for (const auto& board : boards) {
            ++episodes;
            const Json* clip_list = items(board, "clips", "分镜记录");
            if (!clip_list) continue;
            for (const auto& clip : *clip_list) {
                ++clips;
                const Json* shot_list = items(clip, "shots", "分镜片段");
                if (shot_list) shots += static_cast<std::int64_t>(shot_list->size());
            }
        }
    }
    // target_seconds is the planned length, not a sum of clip durations: 3 boards at 60 seconds
    // give 180. Boards that are not an array give zeros throughout.
    return {{"episodes", episodes},
            {"clips", clips},
            {"shots", shots},
            {"target_seconds", episodes * static_cast<std::int64_t>(cfg.episode_seconds)}};
}

Json Pipeline::_file_manifest() const {
    Json files = Json::array();
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
    // The error_code forms keep file errors from throwing. An error while advancing ends the walk,
    // and the paths gathered so far are returned.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        std::string rel = it->path().lexically_relative(dir).generic_string();
        files.push_back(text::replace_all(rel, "\\", "/"));
    }
    return files;
}

void Pipeline::write_manifest(const Json& metrics, bool with_mode) {
    // Listed before manifest.json is written, so a first manifest does not name itself; a later
    // one finds the earlier file.
    Json files = _file_manifest();
    Json manifest = {{"title", cfg.title}, {"metrics", metrics}, {"files", files}};
    if (with_mode) manifest["mode"] = mode;
    storage::write_json(dir / "manifest.json", manifest);
}

void Pipeline::_mark_unfinished_jobs_cancelled(const std::string& message) {
    mark_unfinished_jobs_cancelled(dir, message);
}

// ---- outline counts ---------------------------------------------------------------

bool Pipeline::_outline_span_matches(const Json& items, long long start, long long count) {
    // The count must match and the numbers must follow one another in order. With start 13 and
    // count 12 only 13 to 24 passes; a gap, a duplicate or swapped cards fail.
    if (!items.is_array() || static_cast<long long>(items.size()) != count) return false;
    long long i = 0;
    for (const auto& item : items) {
        if (!item.is_object()) return false;
        auto ep = item.find("episode");
        if (ep == item.end() || ep->is_boolean()) return false;
        auto n = values::to_int(*ep);
        if (!n || *n != start + i) return false;
        ++i;
    }
    return true;
}

int Pipeline::outline_plan_count(const fs::path& project_dir) {
    try {
        Json plan = storage::read_json(project_dir / "02_outline_plan.json", nullptr);
        if (!plan.is_object() || !plan.contains("episode_count")) return 0;
        auto n = values::to_int(plan["episode_count"]);
        // Zero means no usable plan. Counts outside 1 to 200 and unreadable files give the same
        // answer, so callers have one case to handle.
        if (!n || *n < 1 || *n > 200) return 0;
        return static_cast<int>(*n);
    } catch (const std::exception&) {
        return 0;
    }
}

// Gives the number of episodes of a finished outline, or 0 when it is absent, broken or only
// partly written. _generate_outline saves after every batch, so a well-numbered file alone does
// not prove completion.
int Pipeline::completed_outline_count(const fs::path& project_dir) {
    try {
        Json outline = _normalize_outline(storage::read_json(project_dir / "02_series_outline.json", nullptr));
        long long n = static_cast<long long>(outline.size());
        if (n < 1 || n > 200 || !_outline_span_matches(outline, 1, n)) return 0;
        int planned = outline_plan_count(project_dir);
        // The plan decides when there is one: a plan of 48 with 24 stored cards gives 0, although
        // those cards are numbered correctly.
        if (planned != 0) return planned == n ? static_cast<int>(n) : 0;
        Json status = storage::read_json(project_dir / "status.json", Json::object());
        // Without a plan the last status is the only evidence. A status from another stage does
        // not speak against the outline, and its count is accepted.
        if (status.is_object() && status.value("stage", Json()) == Json("全剧大纲")) {
            // A step-3 report short of its end means the outline is only a beginning.
            const Json progress = status.value("progress", Json());
            // Missing or empty progress stays 0 and so counts as unfinished.
            double value = 0;
            if (!values::is_empty(progress)) {
                auto read = values::to_float(progress);
                if (!read) return 0;
                value = *read;
            }
            // Written as a negated comparison so that a NaN, which fails every comparison, also
            // counts as unfinished.
            if (!(value >= 22)) return 0;
        }
        return static_cast<int>(n);
    } catch (const std::exception&) {
        return 0;
    }
}

void Pipeline::enter(const std::string& step) {
    // The trail has its own lock, so entering a step never waits for a status write.
    std::lock_guard<std::mutex> lock(trail_lock_);
    trail_.push_back(step);
}

}  // namespace vantoro::pipeline
