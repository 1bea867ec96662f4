/*
 * Names clip files, turns a stored clip record into a generation call and merges a new plan with
 * the previous run's list. merge_previous walks the planned jobs, so an old record without a
 * planned job drops out, and the order is the plan's. It first gathers the old clips fit for
 * reuse, then matches them to the plan, then copies their results and history into the new
 * records. Paths read from records go through a containment or project path check before they
 * count.
 */
#include "app/video_jobs/job_list.h"

#include "app/media/task_record.h"
#include "app/media/video_result.h"
#include "app/project_paths.h"
#include "app/text.h"
#include "app/values.h"
#include "app/video_jobs/planning_rules.h"


#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

namespace {

using ClipKey = std::pair<std::string, std::string>;  // (episode, clip_id) as stored, in JSON text

// The JSON text keeps types apart: episode 1 and episode "1" give different keys, and a missing
// member counts as null.
ClipKey key_of(const Json& record) {
    return {record.contains("episode") ? record["episode"].dump() : "null",
            record.contains("clip_id") ? record["clip_id"].dump() : "null"};
}

std::string text_field(const Json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

}  // namespace

// An empty path, a folder or a missing file gives false; the error_code overload keeps a failed
// lookup from throwing.
bool regular_file_inside(const std::string& path, const fs::path& folder) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec) && storage::lies_inside(path, folder);
}

bool is_h3_mode(std::string_view mode) {
    for (std::string_view m : {"zzdh_h3", "metaso_h3", "minimax_h3", "autodl_comfyui", "zealman", "autodl_api"})
        if (mode == m) return true;
    return false;
}

std::string prompt_hash(const std::vector<std::string>& fingerprint_parts) {
    return media::sha256_hex(text::join(fingerprint_parts, "\n"));
}

std::string duration_text(const Json& duration) { return values::to_text(duration); }

std::string frame_suffix(std::string_view aspect_ratio) { return aspect_ratio == "16:9" ? "_16x9" : ""; }

// Pads the episode to three digits: 7 with "E07_C02" and "_16x9" gives "episode_007_E07_C02_16x9".
// 1234 stays as it is, and a negative number is not padded.
std::string clip_stem(std::int64_t episode, std::string_view clip_id, std::string_view suffix) {
    std::string number = std::to_string(episode);
    if (episode >= 0 && number.size() < 3) number.insert(0, 3 - number.size(), '0');
    return "episode_" + number + "_" + std::string(clip_id) + std::string(suffix);
}

// The dot after the stem keeps clip "C1" from claiming "C10.task.json". The length test stops
// prefix and tail from sharing characters: for stem "a.task", the name "a.task.json" has 11
// characters where 16 are needed, so it is refused.
bool is_task_sidecar_name(std::string_view name, std::string_view stem) {
    const std::string prefix = std::string(stem) + ".";
    constexpr std::string_view tail = "task.json";
    return name.size() >= prefix.size() + tail.size() && text::starts_with(name, prefix) && text::ends_with(name, tail);
}

generation::ClipCall clip_call(const Json& item, const models::VideoConfig& video, const fs::path& project_dir,
                               const fs::path& target, const std::optional<fs::path>& previous_clip) {
    generation::ClipCall call;
    call.config = video;
    call.target = target;
    call.previous_clip = previous_clip;
    // A record that is no object still yields a call with the configuration, target and previous
    // clip set.
    if (!item.is_object()) return call;
    const auto member = [&](const char* key) { return item.value(key, Json(nullptr)); };
    const Json audio_slots = member("audio_slots");
    // Without slots in the record the configuration's own audio references stay. With slots they
    // are replaced, even by an empty list when every entry is dropped.
    if (audio_slots.is_array() && !audio_slots.empty()) {
        Json kept = Json::array();
        for (const Json& entry : audio_slots) {
            // An audio file counts only inside the project folder.
            if (entry.is_array() && entry.size() >= 2 && entry[1].is_string() &&
                !regular_file_inside(entry[1].get<std::string>(), project_dir))
                continue;
            kept.push_back(entry);
        }
        call.config.audio_references = std::move(kept);
    }
    const Json images = member("reference_images");
    std::vector<std::string> raw_refs;
    if (images.is_array())
        for (const Json& entry : images) raw_refs.push_back(values::text_or_empty(entry));
    const Json slots = member("reference_slots");
    call.references = Json::array();
    if (video.mode == "autodl_api" && slots.is_array() && !slots.empty()) {
        // With slots 1, 2, 3 and a second picture that is missing on disk, the call gets slot 1
        // with the first picture and slot 3 with the third. Surplus slots or pictures are ignored.
        for (std::size_t i = 0; i < slots.size() && i < raw_refs.size(); ++i)
            if (regular_file_inside(raw_refs[i], project_dir))
                call.references.push_back(Json::array({slots[i], raw_refs[i]}));
    } else {
        for (const std::string& path : raw_refs)
            if (regular_file_inside(path, project_dir)) call.references.push_back(path);
    }
    call.prompt = values::to_text(member("prompt"));
    call.duration = static_cast<int>(values::to_int(member("duration_seconds")).value_or(0));
    return call;
}

Json merge_previous(const Json& jobs, const Json& previous, std::string_view mode, const fs::path& video_folder,
                    std::string_view suffix) {
    std::vector<Json> old_records;
    if (previous.is_array()) {
        for (const Json& record : previous)
            if (record.is_object()) old_records.push_back(record);
    }
    std::map<ClipKey, Json> previous_by_clip;
    // When a clip occurs twice in the old list, the later record wins.
    for (const Json& record : old_records) previous_by_clip[key_of(record)] = record;

    // Subtitle restore (in memory) and the finished clips that may be reused.
    // Stored paths are read inside the project (the clip folder's parent), so
    // a moved or copied project keeps its clips; the stored text stays.
    const storage::ProjectPaths paths(video_folder.parent_path());
    std::map<ClipKey, Json> completed_before;
    const bool provider_bound = mode == "minimax_h3" || mode == "zzdh_h3";
    // Works on a copy, so the restored status and path reach completed_before but neither
    // `previous` nor previous_by_clip.
    for (Json record : old_records) {
        if (text_field(record, "subtitle_check") == "detected" && text_field(record, "status") == "failed" &&
            text_field(record, "provider") == mode) {
            const std::string rejected = text_field(record, "rejected_path");
            const std::string found = paths.resolve_text(rejected);
            if (regular_file_inside(found, video_folder)) {
                record["status"] = "completed";
                record["path"] = rejected;
            }
        }
        if (text_field(record, "status") != "completed") continue;
        // A clip whose speech did not match is not reused; its attempt history is still carried
        // over further down.
        if (text_field(record, "asr_check") == "mismatch") continue;
        if (!paths.resolve(text_field(record, "path"))) continue;
        // In these two modes a finished clip counts only when the same provider made it; the other
        // modes accept a clip from any provider.
        if (provider_bound && text_field(record, "provider") != mode) continue;
        completed_before[key_of(record)] = record;
    }
    // Holds pointers into completed_before, which must not change from here on.
    std::map<ClipKey, const Json*> kept;
    for (const auto& [key, old] : completed_before) {
        const std::pair<Json, Json> clip{old.contains("episode") ? old["episode"] : Json(nullptr),
                                         old.contains("clip_id") ? old["clip_id"] : Json(nullptr)};
        for (const Json& job : jobs) {
            if (matches_planned_clip(job, clip, old)) {
                kept[key] = &old;
                break;
            }
        }
    }

    // The folder is listed once for all jobs. The sorted set lets lower_bound jump to a clip's
    // names, and a folder that cannot be read leaves it empty, so no prompt is kept.
    std::set<std::string> folder_names;
    if (!is_h3_mode(mode)) {
        std::error_code ec;
        for (fs::directory_iterator it(video_folder, ec), end; !ec && it != end; it.increment(ec))
            folder_names.insert(it->path().filename().string());
    }

    Json merged = Json::array();
    for (const Json& job : jobs) {
        Json record = job;
        // The matching above saw the job with this member; the merged record goes on without it.
        record.erase(SAME_REQUEST_HASHES);
        const ClipKey key = key_of(job);
        if (auto found = kept.find(key); found != kept.end()) {
            for (std::string_view key : media::kept_clip_keys()) {
                const std::string field(key);
                if (found->second->contains(field)) record[field] = (*found->second)[field];
            }
        }
        auto old = previous_by_clip.find(key);
        if (old != previous_by_clip.end()) {
            // Taken from the clip's last old record whether or not its file was kept, so a clip
            // rendered again still knows its earlier attempts.
            const std::string verdict = text_field(old->second, "asr_check");
            if (verdict == "mismatch" || verdict == "review") {
                for (const char* field : {"asr_check", "asr_attempts", "asr_rejected_path", "asr_issues", "asr_message"})
                    if (old->second.contains(field)) record[field] = old->second[field];
            }
            // Equal hashes do not mean equal prompt text, since the text can be reworked after
            // hashing. While a task sidecar exists, the old text is kept so that the record still
            // shows the prompt stored with that task.
            if (!is_h3_mode(mode) && text_field(record, "status") != "completed" &&
                old->second.value("prompt_hash", Json(nullptr)) == record.value("prompt_hash", Json(nullptr)) &&
                !text_field(old->second, "prompt").empty()) {
                const auto episode = values::to_int(record.value("episode", Json(nullptr)));
                const std::string stem =
                    clip_stem(episode.value_or(0), text_field(record, "clip_id"), suffix);
                for (auto it = folder_names.lower_bound(stem + "."); it != folder_names.end() &&
                                                                      text::starts_with(*it, stem + ".");
                     ++it) {
                    if (is_task_sidecar_name(*it, stem)) {
                        record["prompt"] = old->second["prompt"];
                        break;
                    }
                }
            }
        }
        merged.push_back(std::move(record));
    }
    return merged;
}

}  // namespace vantoro::video_jobs
