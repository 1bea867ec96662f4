#include "app/pipeline/reconcile_video_jobs.h"

#include "app/autodl_api/window.h"
#include "app/media/task_record.h"
#include "app/pipeline/clip_jobs.h"
#include "app/file_lock.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace vantoro::pipeline {

namespace fs = std::filesystem;

namespace {

constexpr const char* CLIPS_FOLDER = "06_video_clips";

bool is_active_remote(const std::string& status) {
    return std::find(REMOTE_ACTIVE_STATUSES.begin(), REMOTE_ACTIVE_STATUSES.end(), status) !=
           REMOTE_ACTIVE_STATUSES.end();
}

std::string field_text(const Json& record, const char* key) {
    if (!record.is_object()) return "";
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

std::optional<std::int64_t> episode_number(const Json& episode) {
    if (episode.is_number_integer() || episode.is_number_float()) return values::to_int(episode);
    if (episode.is_string()) return values::parse_int(episode.get<std::string>());
    return std::nullopt;
}

// "episode_<NNN>_<clip id>" then an optional "_16x9" then `ending`, exactly.
bool names_clip_file(const std::string& name, const std::string& prefix, std::string_view ending) {
    if (!text::starts_with(name, prefix) || !text::ends_with(name, ending)) return false;
    if (name.size() < prefix.size() + ending.size()) return false;
    const std::string_view middle = std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - ending.size());
    return middle.empty() || middle == "_16x9";
}

// The file's JSON object; an unreadable file or another value gives an empty object.
Json read_object(const fs::path& path) {
    try {
        Json content = storage::read_json(path, Json::object());
        if (content.is_object()) return content;
    } catch (const std::exception&) {
    }
    return Json::object();
}

}  // namespace

std::set<std::string> clip_folder_listing(const fs::path& clips_folder) {
    std::set<std::string> names;
    std::error_code ec;
    if (!fs::is_directory(clips_folder, ec)) return names;
    for (const auto& entry : fs::directory_iterator(clips_folder)) {
        if (entry.is_regular_file(ec)) names.insert(entry.path().filename().string());
    }
    return names;
}

Json _autodl_evidence(const fs::path& folder, const Json& episode, const Json& clip_id,
                      const std::set<std::string>& listing) {
    Json evidence = Json::object();
    const fs::path clips = folder / CLIPS_FOLDER;
    std::error_code ec;
    if (!fs::is_directory(clips, ec)) return evidence;
    const auto number = episode_number(episode);
    if (!number) return evidence;
    std::string digits = std::to_string(*number);
    if (*number >= 0 && digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    const std::string prefix = "episode_" + digits + "_" + values::text_or_empty(clip_id);

    std::optional<fs::path> sidecar, marker;
    for (auto it = listing.lower_bound(prefix); it != listing.end() && text::starts_with(*it, prefix); ++it) {
        if (!sidecar && names_clip_file(*it, prefix, AUTODL_SIDECAR_SUFFIX)) sidecar = clips / *it;
        if (!marker && names_clip_file(*it, prefix, AUTODL_PENDING_SUFFIX)) marker = clips / *it;
    }
    if (!sidecar && !marker) return evidence;
    evidence["provider"] = "autodl_api";

    // A submit marker of other inputs than the sidecar's is the newer of the
    // two: the sidecar (and any clip it downloaded) belongs to older inputs.
    if (sidecar && marker) {
        const std::string pending_inputs = field_text(read_object(*marker), "fingerprint");
        if (!pending_inputs.empty() && pending_inputs != field_text(read_object(*sidecar), "fingerprint"))
            sidecar.reset();
    }
    if (sidecar) {
        const Json content = read_object(*sidecar);
        const std::string task_id = field_text(content, "task_id");
        if (!task_id.empty()) evidence["task_id"] = task_id;
        const fs::path target = autodl_api::target_from_sidecar(*sidecar);
        const Json size_value = content.value("downloaded_size", Json(nullptr));
        if (!values::is_empty(size_value) && !values::to_int(size_value))
            throw std::invalid_argument("downloaded_size is not a whole number: " + values::to_text(size_value));
        // Finished only when the file is the one this task downloaded (its
        // recorded size and a video signature); any other file at the clip's
        // path (an earlier task's clip, a partial copy) leaves the task's own
        // status to speak.
        if (media::finished_clip_present(content, target)) {
            evidence["remote_status"] = "SUCCESS";
            evidence["path"] = target.string();
        } else {
            std::string status = field_text(content, "last_status");
            if (status.empty()) status = task_id.empty() ? "" : "SUBMITTED";
            status = text::ascii_upper(status);
            if (status == "SUCCESS" || status == "FAILED" || is_active_remote(status)) evidence["remote_status"] = status;
            evidence["sidecar_path"] = sidecar->string();
        }
    }
    if (marker && field_text(evidence, "remote_status").empty()) {
        evidence["remote_status"] = "SUBMITTED";
        evidence["submission_pending"] = true;
        evidence["sidecar_path"] = marker->string();
    }
    return evidence;
}

Json _autodl_evidence(const fs::path& folder, const Json& episode, const Json& clip_id) {
    return _autodl_evidence(folder, episode, clip_id, clip_folder_listing(folder / CLIPS_FOLDER));
}

Json reconcile_video_jobs_from_disk(const fs::path& project_dir, bool persist) {
    // No list: nothing to reconcile, and no folder is made for its lock.
    std::error_code missing;
    if (!fs::exists(project_dir / VIDEO_JOBS_FILE, missing)) return Json::array();
    // A list that is written back is read under its file lock, against a window or run of
    // another process changing it meanwhile; the file lock comes before the storage lock.
    std::optional<storage::FileLock> file_lock;
    if (persist) file_lock.emplace(storage::lock_for_update(project_dir / VIDEO_JOBS_FILE));
    std::lock_guard lock(storage::lock());
    Json records;
    try {
        records = storage::read_json(project_dir / VIDEO_JOBS_FILE, Json::array());
    } catch (const std::exception&) {
        return Json::array();  // unreadable or half-written: no records this time
    }
    if (values::is_empty(records)) return Json::array();
    if (!records.is_array()) return Json::array();

    std::optional<std::set<std::string>> listing;
    bool changed = false;
    for (Json& record : records) {
        if (!record.is_object()) continue;
        const std::string status = field_text(record, "status");
        if (status == "completed" || status == "failed") continue;
        if (!listing) listing = clip_folder_listing(project_dir / CLIPS_FOLDER);
        const Json evidence = _autodl_evidence(project_dir, record.value("episode", Json(nullptr)),
                                               record.value("clip_id", Json(nullptr)), *listing);
        if (evidence.empty()) continue;
        const std::string remote = text::ascii_upper(field_text(evidence, "remote_status"));
        if (remote.empty()) continue;
        const Json before_status = record.value("status", Json(nullptr));
        const Json before_remote = record.value("remote_status", Json(nullptr));
        const Json before_task = record.value("task_id", Json(nullptr));
        const Json before_message = record.value("message", Json(nullptr));

        if (remote == "SUCCESS") {
            const std::string path = field_text(evidence, "path");
            std::error_code ec;
            if (!path.empty() && fs::is_regular_file(path, ec)) {
                record["status"] = "completed";
                record["remote_status"] = "SUCCESS";
                record["provider"] = "autodl_api";
                record["path"] = path;
                record["message"] = "AutoDL 远端任务已完成，视频已下载到本地";
            } else {
                record["status"] = "ready";
                record["remote_status"] = "SUCCESS";
                record["provider"] = "autodl_api";
                record["message"] = "AutoDL 远端已完成，点「刷新」下载，不会重复提交";
            }
        } else if (remote == "FAILED") {
            const std::string own_error = field_text(record, "error");
            record["status"] = "failed";
            record["remote_status"] = "FAILED";
            record["provider"] = "autodl_api";
            record["error"] = own_error.empty() ? std::string("AutoDL 远端任务失败") : own_error;
        } else if (is_active_remote(remote)) {
            std::string task_id = field_text(evidence, "task_id");
            if (task_id.empty()) task_id = field_text(record, "task_id");
            const bool stopped_here =
                status == "cancelled" || record.value("local_stopped", Json(false)) == Json(true);
            const bool pending = evidence.value("submission_pending", Json(false)) == Json(true);
            const std::string detail = pending ? std::string("任务编号待确认，请勿重复提交") : "任务 " + text::cp_left(task_id, 8);
            const std::string lead =
                stopped_here ? "本地已停止等待；任务已提交服务器并仍在执行" : "任务已提交服务器并正在执行";
            record["status"] = status == "running" ? "running" : "waiting";
            record["remote_status"] = remote;
            record["provider"] = "autodl_api";
            record["message"] = lead + "（远端状态：" + remote + "；" + detail + "）";
            if (!task_id.empty()) record["task_id"] = task_id;
            if (pending) record["submission_pending"] = true;
            if (stopped_here) record["local_stopped"] = true;
        } else {
            continue;
        }
        if (record.value("status", Json(nullptr)) != before_status ||
            record.value("remote_status", Json(nullptr)) != before_remote ||
            record.value("task_id", Json(nullptr)) != before_task ||
            record.value("message", Json(nullptr)) != before_message)
            changed = true;
    }
    if (changed && persist) {
        try {
            storage::write_json(project_dir / VIDEO_JOBS_FILE, records);
        } catch (const std::exception&) {
            // The previous file stays in place; the returned list still carries the changes.
        }
    }
    return records;
}

}  // namespace vantoro::pipeline
