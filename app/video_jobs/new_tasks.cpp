/*
 * Works out which clips a run would have to buy, finds a reason for each and words the result for
 * a confirmation. The preview plans the step from the files on disk, merges that plan with the
 * stored list and hands it to new_paid_tasks, which puts each unfinished active record to the
 * mode's client and compares the ones to buy with their earlier records. Indices, reasons and
 * records are filled in step, so one position means the same clip in all three. The sentence
 * builders only read a finished NewPaidTasks, so the estimates and the number of episodes without
 * a storyboard must be set before they are called.
 */
#include "app/video_jobs/new_tasks.h"

#include "app/dialogue/timing.h"
#include "app/h3_reference/english.h"
#include "app/generation/video.h"
#include "app/media/task_record.h"
#include "app/pipeline/h3_english.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/storyboard/record.h"
#include "app/values.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/job_planning.h"
#include "app/video_jobs/planning_rules.h"
#include "app/video_jobs/preparation.h"
#include "app/video_jobs/prompt_composition.h"
#include "app/video_jobs/run_gates.h"

#include <algorithm>
#include <tuple>
#include <map>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

namespace {

// The object test comes first because value() throws on any other kind of Json.
std::string text_field(const Json& record, const char* name) {
    return record.is_object() ? values::text_or_empty(record.value(name, Json())) : std::string();
}

// The error_code form turns a missing or unreadable file into nullopt instead of an exception, so
// callers can treat "no time" as "no file".
std::optional<fs::file_time_type> write_time(const fs::path& file) {
    std::error_code ec;
    const auto time = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return time;
}

// The paths of a record's reference pictures, or of its voice samples ([slot, path] pairs).
std::vector<std::string> stored_paths(const Json& record, const char* field, bool pairs) {
    std::vector<std::string> out;
    const Json list = record.is_object() ? record.value(field, Json()) : Json();
    if (!list.is_array()) return out;
    for (const Json& entry : list) {
        const Json* path = &entry;
        if (pairs) {
            // An entry too short to hold a path is skipped: ["s1", "a.wav"] gives "a.wav", ["s1"]
            // gives nothing.
            if (!entry.is_array() || entry.size() < 2) continue;
            path = &entry[1];
        }
        if (path->is_string()) out.push_back(path->get<std::string>());
    }
    return out;
}

// Explains a purchase already decided on, so it has to end in some reason: each test rules out one
// cause, and Settings is what remains when no compared input differs.
NewTaskReason reason_of(const storage::ProjectPaths& paths, const Json& record, const Json* old) {
    if (old == nullptr || text_field(*old, "status") != "completed") return NewTaskReason::NotMade;
    const auto clip = paths.resolve(text_field(*old, "path"));
    const auto clip_time = clip ? write_time(*clip) : std::nullopt;
    // This return also guards the comparison of file times further down, which reads *clip_time
    // without another test.
    if (!clip_time) return NewTaskReason::Missing;
    // With equal hashes the digests are not compared at all. Two records that both lack the hash
    // compare as null with null and end here too.
    if (old->value("prompt_hash", Json()) == record.value("prompt_hash", Json())) return NewTaskReason::Settings;
    // A picture or sample changed when its content did: the digests the
    // planner stored beside the clip's inputs (a list written before it stored
    // them: a file newer than the clip).
    const Json& before = old->value(INPUT_DIGESTS, Json());
    // value() returns a copy; binding it to a const reference keeps it alive to the end of the
    // function, so the lambda may hold it by reference.
    const Json& now_digests = record.value(INPUT_DIGESTS, Json());
    const auto changed = [&](const char* field, bool pairs) {
        const std::vector<std::string> now = stored_paths(record, field, pairs);
        // The comparison respects order, so the same files in another order count as a change. For
        // voice samples only the paths are compared, not the slots they sit in.
        if (now != stored_paths(*old, field, pairs)) return true;
        for (const std::string& stored : now) {
            if (before.is_object()) {
                // A digest present on one side only compares as text against null and counts as a
                // change; one absent from both sides does not.
                if (before.value(stored, Json()) != (now_digests.is_object() ? now_digests.value(stored, Json()) : Json()))
                    return true;
                continue;
            }
            const auto file = paths.resolve(stored);
            const auto time = file ? write_time(*file) : std::nullopt;
            // The file must be strictly newer than the clip. A file whose time cannot be read is
            // no evidence of a change.
            if (time && *time > *clip_time) return true;
        }
        return false;
    };
    if (changed("audio_slots", true)) return NewTaskReason::Voices;
    if (changed("reference_images", false)) return NewTaskReason::Pictures;
    if (old->value("prompt", Json()) != record.value("prompt", Json())) return NewTaskReason::Prompt;
    return NewTaskReason::Settings;
}

// What a run that buys says of a failed task: the clip is tried again, each try a new task.
std::string retried_tasks_sentence(const NewPaidTasks& tasks) {
    // Empty text lets callers append the result without a test of their own.
    if (!tasks.buys || tasks.retries <= 0) return "";
    return "任务失败的片段会在本次运行中重试，每个片段最多再新建 " + std::to_string(tasks.retries) + " 个付费视频任务。";
}

// "约 12-18 个" (or "约 4 个" when both ends agree).
std::string about_clips(const NewPaidTasks& tasks) {
    const std::string low = std::to_string(tasks.estimated_low);
    const std::string high = std::to_string(tasks.estimated_high);
    return "约 " + (low == high ? low : low + "-" + high) + " 个";
}

// The key of a record in a list: its episode and clip id exactly as stored.
std::string key_of(const Json& record) {
    // A missing field enters the key as null, so a record without an episode still gets a key.
    return previous_key(record.value("episode", Json(nullptr)), record.value("clip_id", Json(nullptr)));
}

}  // namespace

std::string_view reason_label(NewTaskReason reason) {
    switch (reason) {
        case NewTaskReason::NotMade: return "尚未生成";
        case NewTaskReason::Missing: return "片段文件缺失";
        case NewTaskReason::Voices: return "角色语音有变";
        case NewTaskReason::Pictures: return "参考图有变";
        case NewTaskReason::Prompt: return "提示词有变";
        case NewTaskReason::Settings: return "视频设置有变";
    }
    // Reached only by a value outside the enumerators. Leaving out a default label lets a compiler
    // warn when a new reason has no text.
    return "视频设置有变";
}

// One reason is stored per counted clip, so these numbers, added up over the six reasons, equal
// count() without an argument.
std::size_t NewPaidTasks::count(NewTaskReason reason) const noexcept {
    return static_cast<std::size_t>(std::count(reasons.begin(), reasons.end(), reason));
}

bool needs_new_task(const Json& record, const models::VideoConfig& video, const fs::path& video_folder,
                    const std::optional<fs::path>& previous_clip) {
    if (!record.is_object()) return true;
    const auto episode = values::to_int(record.value("episode", Json()));
    const std::string clip_id = text_field(record, "clip_id");
    // Without a usable episode and clip id no target name can be built to ask the client about, so
    // the clip counts as one to buy.
    if (!episode || !valid_clip_id(clip_id)) return true;
    const fs::path target = video_folder / (clip_stem(*episode, clip_id, frame_suffix(video.aspect_ratio)) + ".mp4");
    // The mode's own client decides between resuming a recorded task and buying one.
    return generation::would_submit(clip_call(record, video, video_folder.parent_path(), target, previous_clip));
}

bool resolution_changes_requests(const models::VideoConfig& video) {
    if (is_h3_mode(video.mode)) return true;
    std::string first;
    for (std::string_view tier : models::VIDEO_RESOLUTIONS) {
        // Everything but the resolution is the same in each round, so a difference between two
        // identities can only come from that setting.
        generation::ClipCall call;
        call.config = video;
        call.config.resolution = std::string(tier);
        call.prompt = "clip";
        call.duration = 5;
        call.target = "episode_001_E01_C01.mp4";
        const std::string identity = generation::request_identity(call);
        if (identity.empty()) return true;
        // The first tier sets the yardstick for the later ones: identities a, a, b answer true at
        // the third, while a, a, a reach the final false. It cannot stay empty, because an empty
        // identity has already returned.
        if (first.empty()) first = identity;
        if (identity != first) return true;
    }
    return false;
}

NewPaidTasks paid_mode(const models::VideoConfig& video) {
    NewPaidTasks tasks;
    tasks.configured = video_mode_configured(video);
    tasks.buys = tasks.configured && video.mode != "motion_comic";
    // The first attempt is the task counted for the clip itself, so three attempts leave two
    // retries.
    if (tasks.buys) tasks.retries = generation::video_attempts(video.mode) - 1;
    return tasks;
}

NewPaidTasks new_paid_tasks(const fs::path& project_dir, const Json& jobs, const Json& previous,
                            const std::vector<std::size_t>& active, const models::VideoConfig& video) {
    NewPaidTasks tasks = paid_mode(video);
    if (!tasks.buys) return tasks;
    // Holds pointers into `previous`, which must stay unchanged while the map is in use. If two
    // records share a key, the later one wins.
    std::map<std::string, const Json*> previous_by_clip;
    if (previous.is_array())
        for (const Json& record : previous)
            if (record.is_object()) previous_by_clip[key_of(record)] = &record;
    const storage::ProjectPaths paths(project_dir);
    const fs::path video_folder = project_dir / "06_video_clips";
    // The clip the run hands each clip that continues from the one before (as
    // the render pass's chains do): the one before when it is finished.
    std::optional<fs::path> previous_path;
    // previous_path carries over from one entry to the next, so the order of `active` decides
    // which clip counts as the one before.
    for (std::size_t i : active) {
        if (i >= jobs.size()) continue;
        const Json& record = jobs[i];
        const std::optional<fs::path> anchor =
            record.is_object() && record.value("use_previous_tail", Json(false)) == Json(true) ? previous_path
                                                                                                : std::nullopt;
        // Cleared only after the anchor has been taken from it, so an unfinished clip leaves
        // nothing to its successor. With C01 completed and C02 and C03 pending, both continuing,
        // C02 is asked about with C01's file and C03 with none.
        previous_path.reset();
        if (text_field(record, "status") == "completed") {
            previous_path = paths.resolve(text_field(record, "path"));
            continue;
        }
        if (!needs_new_task(record, video, video_folder, anchor)) continue;
        const auto old = previous_by_clip.find(key_of(record));
        const Json* before = old == previous_by_clip.end() ? nullptr : old->second;
        // The index stored is the position in `jobs`, not the position in `active`.
        tasks.indices.push_back(i);
        tasks.reasons.push_back(reason_of(paths, record, before));
        tasks.records.push_back(record);
    }
    return tasks;
}

// Works on the copied records, so the planned list is no longer needed: clips of 5 and 8 seconds
// give 67 + 103 = 170. A record without a readable duration makes it throw.
std::int64_t new_task_credits(const NewPaidTasks& tasks) {
    return h3_credit_estimate(tasks.records);
}

PrepareEnglish cached_h3_english(const fs::path& project_dir) {
    // project_dir is captured by value, so the returned function may outlive the argument it was
    // made from.
    return [project_dir](const std::string& prompt, const std::string& hash, std::int64_t,
                                                  const std::string&) {
        // The cache the run's translation reads (pipeline::_prepare_h3_english).
        const Json cache = pipeline::read_h3_fragment_cache(project_dir, pipeline::h3_translation_key(prompt), hash);
        // The cache is read before this block, so an exception from that read still reaches the
        // caller; only a failure to compose the English prompt falls back.
        try {
            return h3_reference::english_h3_prompt(prompt, [&cache](const Json& requested) {
                Json answer = Json::object();
                for (auto it = requested.begin(); it != requested.end(); ++it) {
                    if (!it.value().is_string()) continue;
                    // The lookup goes by the fragment's text, while the answer is filed under the
                    // key it was requested by. A fragment without a hit is left out of the answer.
                    if (auto hit = cache.find(it.value().get<std::string>()); hit != cache.end()) answer[it.key()] = *hit;
                }
                return answer;
            });
        } catch (const std::exception&) {
            return prompt;  // translated by the run; the untranslated prompt counts meanwhile
        }
    };
}

NewPaidTasks preview_new_paid_tasks(const fs::path& project_dir, const models::ProjectConfig& cfg) {
    // Returns before any project file is read, with no estimate set.
    if (!paid_mode(cfg.video).buys) return paid_mode(cfg.video);

    // The episodes the run hands to step 7: the outline's (or the planned count), the pilot's before approval.
    std::int64_t episodes = cfg.episode_count;
    const Json outline = storage::read_json(project_dir / "02_series_outline.json", Json());
    if (outline.is_array() && !outline.empty()) episodes = static_cast<std::int64_t>(outline.size());
    // The minimum keeps a shorter outline's own length: with 20 episodes configured and outlined
    // and a pilot of 2 not yet approved, 2 remain; with an outline of 1, 1 remains.
    if (!cfg.pilot_approved && cfg.episode_count > cfg.pilot_episodes)
        episodes = std::min<std::int64_t>(episodes, cfg.pilot_episodes);
    Json boards = Json::array();
    std::size_t without_board = 0;
    for (std::int64_t n = 1; n <= episodes; ++n) {
        Json board = storage::read_json(storyboard::storyboard_path(project_dir, n), Json());
        // A missing file and one without a clips array are treated alike: the episode is counted
        // as having no storyboard and never reaches the planner.
        if (board.is_object() && board.value("clips", Json()).is_array()) {
            boards.push_back(std::move(board));
        } else {
            ++without_board;
        }
    }
    Json assets = storage::read_json(project_dir / "04_assets.json", Json::object());
    if (!assets.is_object()) assets = Json::object();

    const VideoRunPreparation prep = build_lookups(project_dir, resolve_scene_places(project_dir, boards), assets);
    const PrepareEnglish english = cached_h3_english(project_dir);
    const Json planned = build_clip_jobs(prep, assets, cfg, english);
    // Planned records start as pending; the merge brings in what the stored list knows of finished
    // clips. Counting `planned` directly would ask about those clips again.
    const Json merged = merge_previous(planned, prep.previous, cfg.video.mode, project_dir / "06_video_clips",
                                       frame_suffix(cfg.video.aspect_ratio));
    NewPaidTasks tasks = new_paid_tasks(project_dir, merged, prep.previous, render_scope(merged, cfg), cfg.video);
    tasks.episodes_without_storyboard = without_board;
    // With no episode lacking a storyboard both ends become 0, which the sentence builders take as
    // no estimate.
    std::tie(tasks.estimated_low, tasks.estimated_high) = estimated_clips(cfg, without_board);
    return tasks;
}

std::size_t tasks_using_files(const fs::path& project_dir, const NewPaidTasks& tasks, const std::vector<fs::path>& files) {
    const storage::ProjectPaths paths(project_dir);
    std::vector<fs::path> wanted;
    for (const fs::path& file : files)
        if (auto found = paths.resolve(file.string())) wanted.push_back(*found);
    // Paths that do not resolve inside the project were dropped above, so nothing may be left to
    // look for.
    if (wanted.empty()) return 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < tasks.records.size(); ++i) {
        const Json& record = tasks.records[i];
        if (tasks.reasons[i] != NewTaskReason::Pictures && tasks.reasons[i] != NewTaskReason::Voices) continue;
        bool uses = false;
        for (const auto& [field, pairs] : {std::pair{"reference_images", false}, std::pair{"audio_slots", true}}) {
            for (const std::string& stored : stored_paths(record, field, pairs)) {
                const auto found = paths.resolve(stored);
                std::error_code ec;
                if (!found) continue;
                // Equal paths match at once; otherwise the file system is asked, so two spellings
                // of one file match as well. With the error_code form, a file that has vanished is
                // no match instead of an exception.
                for (const fs::path& file : wanted)
                    if (*found == file || fs::equivalent(*found, file, ec)) uses = true;
            }
        }
        // Counted after both fields are searched, so a clip that uses several of the files counts
        // once.
        if (uses) ++count;
    }
    return count;
}

std::pair<std::size_t, std::size_t> estimated_clips(const models::ProjectConfig& cfg, std::size_t episodes) {
    // As many as each episode's storyboard step would take: from its floor up to the ceiling
    // its dialogue split may reach.
    const storyboard::ClipCountRule rule = storyboard::clip_count_rule(cfg);
    // A floor of 4 and a ceiling of 12 over 3 episodes give 12 and 36.
    return {episodes * static_cast<std::size_t>(rule.low), episodes * static_cast<std::size_t>(rule.ceiling)};
}

std::string rebuild_paid_tasks_line(const NewPaidTasks& mode, int episodes) {
    if (!mode.buys) return new_paid_tasks_line(mode);
    // The mode's own count plays no part here, since with the old clips set aside each clip of
    // these episodes is bought again.
    return "付费视频：旧片段归档后，前 " + std::to_string(episodes) + " 集的每个片段都会新建付费视频任务（片段数在分镜重做后确定" +
           (mode.estimated_high > 0 ? "，按分镜的片段数规则估计" + about_clips(mode) : std::string()) + "）。" +
           retried_tasks_sentence(mode);
}

std::string new_paid_tasks_line(const NewPaidTasks& tasks) {
    // Tested before `buys`, which is false for an unconfigured mode too and would give the
    // sentence about local rendering.
    if (!tasks.configured) return "付费视频：未配置视频模型，本次只写出视频提示词，不新建付费视频任务。";
    if (!tasks.buys) return "付费视频：当前视频方式在本机合成片段，不新建付费视频任务。";
    std::string line;
    // While storyboards are missing, the claim that nothing needs buying has to be limited to the
    // clips that have one.
    if (tasks.count() == 0 && tasks.episodes_without_storyboard > 0) {
        line = "付费视频：已有分镜的片段都不需新建付费视频任务。";
    } else if (tasks.count() == 0) {
        line = "付费视频：没有片段需要新建付费视频任务，已完成的片段直接复用。";
    } else {
        std::string why;
        // This is the order of display, not the order in which reasons are decided. All six are
        // listed, so the parts add up to the total: 3 for pictures and 4 not made explain a count
        // of 7.
        for (NewTaskReason reason : {NewTaskReason::Pictures, NewTaskReason::Voices, NewTaskReason::Prompt,
                                     NewTaskReason::Settings, NewTaskReason::Missing, NewTaskReason::NotMade}) {
            const std::size_t n = tasks.count(reason);
            if (n == 0) continue;
            if (!why.empty()) why += "、";
            why += std::string(reason_label(reason)) + " " + std::to_string(n) + " 个";
        }
        line = "付费视频：需新建 " + std::to_string(tasks.count()) + " 个片段的付费视频任务（" + why + "）。";
    }
    if (tasks.episodes_without_storyboard > 0) {
        line += "另有 " + std::to_string(tasks.episodes_without_storyboard) + " 集尚无分镜，其片段待分镜完成后再计入";
        // The text added above ends without a full stop, so both branches must close the sentence.
        line += tasks.estimated_high > 0 ? "；按分镜的片段数规则估计" + about_clips(tasks) + "，都会新建付费视频任务。" : "。";
    }
    // Only a run that buys tries a failed task again.
    if (tasks.count() > 0 || tasks.episodes_without_storyboard > 0) line += retried_tasks_sentence(tasks);
    return line;
}

}  // namespace vantoro::video_jobs
