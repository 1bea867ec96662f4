/*
 * Plans one job record for each clip of the resolved boards and merges the plan into the project's
 * job file. build_clip_jobs composes a clip, hashes its fingerprint, may swap the prompt for an
 * English one, and derives the request fingerprint from the nearly finished record. It writes
 * nothing to the job list; merge_and_write_jobs does that, holding the locks from the read to the
 * write.
 */
#include "app/video_jobs/job_planning.h"

#include "app/file_lock.h"
#include "app/storage.h"
#include "app/values.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/new_tasks.h"
#include "app/video_jobs/planning_rules.h"
#include "app/video_jobs/prompt_composition.h"

#include <mutex>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

namespace {

// The hashes of clip `c` at every resolution but `resolution` (the last of the settings its
// fingerprint holds before the pictures' digests).
Json hashes_at_other_resolutions(const ClipComposition& c, const std::string& resolution) {
    Json hashes = Json::array();
    std::vector<std::string> parts = c.fingerprint_parts;
    // Gives an empty list when the part at this position is not the current resolution, since
    // swapping it would then hash something else.
    if (parts.size() < RESOLUTION_PART + 1 || parts[RESOLUTION_PART] != resolution) return hashes;
    for (std::string_view tier : models::VIDEO_RESOLUTIONS) {
        if (tier == resolution) continue;
        // Only this part changes between rounds, so each hash is the one the same clip would have
        // had at that tier.
        parts[RESOLUTION_PART] = std::string(tier);
        hashes.push_back(prompt_hash(parts));
    }
    return hashes;
}

}  // namespace

// With pilot_episodes at 3 and no approval, episode 3 is in scope and episode 4 is not; approval
// opens all episodes.
bool in_pilot_scope(const models::ProjectConfig& cfg, std::int64_t episode) {
    return cfg.pilot_approved || episode <= cfg.pilot_episodes;
}

Json build_clip_jobs(const VideoRunPreparation& prep, const Json& assets, const models::ProjectConfig& cfg,
                     const PrepareEnglish& english) {
    const CompositionSettings settings{cfg.video.mode, cfg.video.model, cfg.video.aspect_ratio, cfg.video.resolution,
                                       cfg.visual_style};
    const bool resolution_sent = resolution_changes_requests(cfg.video);
    Json jobs = Json::array();
    for (const Json& board : prep.resolved_boards) {
        const std::int64_t episode = board_episode(board);
        std::int64_t clip_index = 0;
        for (const Json& clip : board.at("clips")) {
            // Comes before the id is read as a string and used in the file name.
            check_clip_id(episode, clip);
            ClipComposition c = compose_clip(prep, assets, board, clip, settings);
            // Hashed before the English step, so a reworded translation leaves prompt_hash
            // unchanged and the clip still compares equal to its old record.
            const std::string hash = prompt_hash(c.fingerprint_parts);
            const std::string clip_id = clip["clip_id"].get<std::string>();
            if (c.is_h3 && english && in_pilot_scope(cfg, episode)) {
                // A translation an earlier release kept is named by the prompt hash of the clip's
                // record, which its new pictures have not changed yet.
                std::string earlier = hash;
                if (auto old = prep.previous_by_clip.find(previous_key(board["episode"], clip["clip_id"]));
                    old != prep.previous_by_clip.end() && old->second.is_object()) {
                    const Json stored = old->second.value("prompt_hash", Json());
                    if (stored.is_string() && !stored.get_ref<const std::string&>().empty())
                        earlier = stored.get<std::string>();
                }
                c.prompt = english(c.prompt, earlier, episode, clip_id);
            }

            Json audio = Json::array();
            for (const auto& slot : c.audio_entries) {
                audio.push_back(Json::array({slot.slot_index, slot.path}));
                // Adds the voice samples to the digests by path; this has to happen before
                // input_digests is moved into the record.
                for (auto& digest : reference_file_digests({slot.path})) c.input_digests[slot.path] = std::move(digest);
            }
            const Json dialogue = clip.value("dialogue", Json());
            Json record = Json::object();
            record["episode"] = board["episode"];
            record["clip_id"] = clip_id;
            // Counts from 0 again for each board.
            record["clip_index"] = clip_index++;
            record["scene"] = values::text_or_empty(clip.value("scene", Json()));
            record["duration_seconds"] = clip["duration_seconds"];
            record["prompt"] = c.prompt;
            record["prompt_hash"] = hash;
            record["dialogue"] = values::is_empty(dialogue) ? Json::array() : dialogue;
            record["reference_images"] = c.unique_refs;
            record["reference_slots"] = c.ref_slots;
            record["asset_image_refs"] = c.asset_image_refs;
            record["audio_slots"] = std::move(audio);
            record["use_previous_tail"] = c.use_previous_tail;
            record["status"] = "pending";
            const fs::path target = prep.project_dir / "06_video_clips" /
                                    (clip_stem(episode, clip_id, frame_suffix(cfg.video.aspect_ratio)) + ".mp4");
            // When the resolution is not part of the request, a clip made at another setting would
            // come from the same request, so the hashes it could carry are listed for the merge.
            if (!resolution_sent) record[SAME_REQUEST_HASHES] = hashes_at_other_resolutions(c, cfg.video.resolution);
            record[INPUT_DIGESTS] = std::move(c.input_digests);
            // Needs the prompt, duration, pictures, slots and audio already in the record, because
            // clip_call reads them from there as the render pass does. It therefore covers the
            // final prompt, unlike prompt_hash. No previous clip is passed at planning time.
            record[REQUEST_FINGERPRINT] =
                generation::request_identity(clip_call(record, cfg.video, prep.project_dir, target, std::nullopt));
            jobs.push_back(std::move(record));
        }
    }
    return jobs;
}

Json merge_and_write_jobs(const fs::path& project_dir, const Json& jobs, const models::VideoConfig& video,
                          Json* previous_out) {
    const fs::path file = project_dir / "06_video_jobs.json";
    // Both locks are held from the read to the write; released in between, another writer's update
    // could be overwritten by a merge based on the older list.
    const storage::FileLock file_lock = storage::lock_for_update(file);
    std::lock_guard<std::recursive_mutex> hold(storage::lock());
    Json previous = storage::read_json(file, Json::array());
    if (values::is_empty(previous)) previous = Json::array();
    Json merged = merge_previous(jobs, previous, video.mode, project_dir / "06_video_clips",
                                 frame_suffix(video.aspect_ratio));
    storage::write_json(file, merged);
    // Moved out only after the merge and the write, so the caller gets the list as it stood before
    // this plan, and nothing if the write throws.
    if (previous_out != nullptr) *previous_out = std::move(previous);
    return merged;
}

}  // namespace vantoro::video_jobs
