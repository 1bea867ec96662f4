/*
 * Ends job records by editing the project's job list in memory and writing it back as a whole.
 * Both entry points take one path: leave if the file is missing, take the file lock, then the
 * storage mutex, read, change the matching records, and write once if something changed. Stopping
 * one clip matches on episode and clip id and tells its caller what was written, while the
 * run-wide stop goes by local status alone. The two locks must be held from the read to the write,
 * or a change made in between would be lost.
 */
#include "app/pipeline/clip_jobs.h"

#include "app/file_lock.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <mutex>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

// The text form used to compare stored ids: numbers by their digits, texts as they are.
std::optional<std::string> id_text(const Json* value) {
    // A missing field is nullopt and not "", so a record without a clip_id matches no requested
    // clip, not even one with an empty id.
    if (!value) return std::nullopt;
    return values::to_text(*value);
}

// A record's field as text; absent, null and other empty values give "".
std::string field_text(const Json& record, const char* key) {
    // The record must be an object, since value() raises on other JSON types; both callers skip
    // non-objects first.
    return values::text_or_empty(record.value(key, Json()));
}

bool is_remote_active(const std::string& status) {
    // The list holds upper-case names, so "queued" is folded to "QUEUED" before the search.
    std::string upper = text::ascii_upper(status);
    return std::find(REMOTE_ACTIVE_STATUSES.begin(), REMOTE_ACTIVE_STATUSES.end(), upper) !=
           REMOTE_ACTIVE_STATUSES.end();
}

}  // namespace

std::optional<Json> mark_clip_stopped_locally(const fs::path& project_dir, const Json& episode,
                                              const std::string& clip_id) {
    const fs::path file = project_dir / VIDEO_JOBS_FILE;
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    // No lock: the caller is told (LockUnavailable, or LockBusy in a NoWaitScope).
    const storage::FileLock file_lock = storage::lock_for_update(file);
    // Taken after the file lock here and in mark_unfinished_jobs_cancelled; keeping one order
    // stops two threads from each holding the lock the other waits for.
    std::lock_guard<std::recursive_mutex> lock(storage::lock());
    Json records;
    try {
        records = storage::read_json(file, nullptr);
    } catch (const std::exception&) {
        // A read failure counts as "nothing stopped" here, whereas mark_unfinished_jobs_cancelled
        // lets it pass to its caller.
        return std::nullopt;
    }
    {
        if (values::is_empty(records)) records = Json::array();
        if (!records.is_array()) return std::nullopt;

        // A null episode selects records that have no episode field, because both sides are then
        // nullopt. Otherwise the text forms are compared, so episode 3 matches a stored "3".
        const std::optional<std::string> want_episode = episode.is_null() ? std::nullopt : id_text(&episode);
        bool changed = false;
        for (auto& record : records) {
            if (!record.is_object()) continue;
            auto ep = record.find("episode");
            auto cid = record.find("clip_id");
            if (id_text(ep == record.end() ? nullptr : &*ep) != want_episode) continue;
            if (id_text(cid == record.end() ? nullptr : &*cid) != std::optional<std::string>(clip_id)) continue;
            std::string status = field_text(record, "status");
            // A finished clip keeps its result. Every other status goes on, including "cancelled",
            // so stopping the same clip twice writes and returns the list again.
            if (status == "completed" || status == "failed") continue;
            // Either sign is enough: a record with an empty task_id but remote_status "running"
            // counts as submitted. This picks the message and decides whether local_stopped is
            // set.
            bool submitted = !field_text(record, "task_id").empty() ||
                             is_remote_active(field_text(record, "remote_status"));
            record["status"] = "cancelled";
            if (submitted) record["local_stopped"] = true;
            record["message"] = submitted ? "本地已停止等待；任务已提交服务器，等待完成后可继续"
                                          : "已停止该片段，其它片段继续生成";
            changed = true;
        }
        // Without a match the file is not rewritten, and the caller can tell this from a stop by
        // the empty result.
        if (!changed) return std::nullopt;
        // A write that fails reaches the caller, who tells it: the stop was not written.
        storage::write_json(file, records);
        return records;
    }
}

void mark_unfinished_jobs_cancelled(const fs::path& project_dir, const std::string& message) {
    const fs::path file = project_dir / VIDEO_JOBS_FILE;
    std::error_code ec;
    if (!fs::exists(file, ec)) return;
    const storage::FileLock file_lock = storage::lock_for_update(file);
    std::lock_guard<std::recursive_mutex> lock(storage::lock());
    Json records = storage::read_json(file, Json::array());
    if (values::is_empty(records)) records = Json::array();
    if (!records.is_array()) return;
    bool changed = false;
    for (auto& record : records) {
        if (!record.is_object()) continue;
        std::string status = field_text(record, "status");
        // Exact lower-case names; a record with any other status, or with none, stays as it is.
        if (status == "pending" || status == "running" || status == "waiting") {
            record["status"] = "cancelled";
            record["message"] = message;
            changed = true;
        }
    }
    if (changed) storage::write_json(file, records);
}

}  // namespace vantoro::pipeline
