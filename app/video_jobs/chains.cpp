/*
 * Groups clips into chains, limits the workers that run them, and words the progress shown to the
 * user. The chain count feeds the worker limit, and a progress event is folded into a clip's
 * record before the message is composed from that record. The remaining functions test or count
 * record statuses and supply the sort key for joining. No state or lock is kept here, so threads
 * that share records must bring their own lock.
 */
#include "app/video_jobs/chains.h"

#include "app/redaction.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>

namespace vantoro::video_jobs {

namespace {
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return "";
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}
// A missing status reads as null, so it matches no status word.
bool status_is(const Json& record, const char* status) {
    return record.is_object() && record.value("status", Json(nullptr)) == Json(status);
}
}  // namespace

// Neighbours are taken from active_indices, not from the record list. With active positions 0, 1,
// 4 and 5 and use_previous_tail true at 1 and 5, the chains are {0, 1} and {4, 5}. If the record
// at 0 is cancelled in done, 1 has no tail to continue and starts its own chain.
std::vector<std::vector<std::size_t>> build_chains(const Json& jobs, const Json& done,
                                                   const std::vector<std::size_t>& active_indices) {
    std::vector<std::vector<std::size_t>> chains;
    for (std::size_t index : active_indices) {
        const Json& item = jobs.at(index);
        // Only the boolean true links a clip; the number 1 or the text "true" does not.
        const bool tail = item.is_object() && item.value("use_previous_tail", Json(false)) == Json(true);
        if (!chains.empty() && tail && !status_is(done.at(chains.back().back()), "cancelled"))
            chains.back().push_back(index);
        else
            chains.push_back({index});
    }
    return chains;
}

std::size_t video_worker_count(long long concurrency, std::size_t chains) {
    long long n = std::min<long long>(concurrency, static_cast<long long>(MAX_VIDEO_WORKERS));
    n = std::min<long long>(n, static_cast<long long>(chains));
    // The floor comes last: a concurrency of 8 with 3 chains gives 3, while zero chains or a
    // concurrency of 0 or less still gives one worker.
    return static_cast<std::size_t>(std::max<long long>(1, n));
}

void apply_progress_event(Json& record, const Json& event, const std::string& mode) {
    // The fallback stands in for a missing key only; a null in the event stays null. An event
    // without task_id therefore overwrites an earlier id with empty text.
    auto get = [&](const char* key, Json fallback) {
        if (!event.is_object()) return fallback;
        auto it = event.find(key);
        return it == event.end() ? fallback : *it;
    };
    record["status"] = "running";
    record["task_id"] = get("task_id", "");
    record["provider"] = get("provider", mode);
    // The service's own status word: reply text, stored scrubbed of keys.
    Json remote = get("status", "");
    if (remote.is_string()) remote = redaction::redact(remote.get_ref<const std::string&>());
    record["remote_status"] = std::move(remote);
    const Json elapsed = get("elapsed_seconds", nullptr);
    record["elapsed_seconds"] = values::is_empty(elapsed) ? 0 : values::to_int(elapsed).value_or(0);
}

std::string video_progress_message(const Json& record) {
    std::string remote = text_of(record, "remote_status");
    if (remote.empty()) remote = "处理中";
    const long long elapsed = values::to_int(record.value("elapsed_seconds", Json(0))).value_or(0);
    // 125 elapsed seconds read as 2分5秒.
    return "第" + values::to_text(record.value("episode", Json(nullptr))) + "集 " + text_of(record, "clip_id") +
           " · " + remote + " · 已等待 " + std::to_string(elapsed / 60) + "分" + std::to_string(elapsed % 60) +
           "秒 · 任务 " + text::cp_left(text_of(record, "task_id"), 8);
}

// An empty list passes the test, because no entry contradicts it.
bool episode_clips_ready(const std::vector<const Json*>& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const Json* r) { return status_is(*r, "completed") && !text_of(*r, "path").empty(); });
}

bool episode_clips_ready(const Json& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const Json& r) { return status_is(r, "completed") && !text_of(r, "path").empty(); });
}

std::optional<std::size_t> first_pending_record(const Json& jobs, const std::vector<std::size_t>& active_indices) {
    for (std::size_t index : active_indices)
        if (!status_is(jobs.at(index), "completed")) return index;
    return std::nullopt;
}

std::string first_pending_message(const Json& record, std::size_t active) {
    return "开始处理第" + values::to_text(record.value("episode", Json(nullptr))) + "集 " + text_of(record, "clip_id") +
           "，共 " + std::to_string(active) + " 个片段";
}

std::size_t completed_clip_count(const Json& done, const std::vector<std::size_t>& active_indices) {
    return static_cast<std::size_t>(std::count_if(active_indices.begin(), active_indices.end(),
                                                  [&](std::size_t i) { return status_is(done.at(i), "completed"); }));
}

std::string closing_message(std::size_t completed, std::size_t active, std::size_t workers, std::size_t made) {
    const std::string tail = std::to_string(completed) + "/" + std::to_string(active) + " 个片段（" +
                             std::to_string(workers) + " 路并发）";
    // With 5 of 6 clips completed, made = 5 gives the short text, while made = 3 reports 3 new
    // clips beside the 5 completed.
    if (made >= completed) return "本轮完成 " + tail;
    return "本轮新生成 " + std::to_string(made) + " 个，共完成 " + tail;
}

std::string handled_message(std::size_t done_count, std::size_t active, std::size_t workers) {
    return "已完成本轮 " + std::to_string(done_count) + "/" + std::to_string(active) + " 个片段（" +
           std::to_string(workers) + " 路并发）";
}

double handled_percent(std::size_t done_count, std::size_t active) {
    // 3 of 4 handled gives 96; no active clips gives the end value 98 without dividing by zero.
    return active == 0 ? 98.0 : 90.0 + 8.0 * static_cast<double>(done_count) / static_cast<double>(active);
}

std::pair<long long, std::string> clip_join_order_key(const Json& record) {
    const Json index = record.is_object() ? record.value("clip_index", Json(nullptr)) : Json(nullptr);
    const long long value = values::is_empty(index) ? 0 : values::to_int(index).value_or(0);
    // Pairs compare by index first, and the id only breaks ties. That comparison is textual, so at
    // equal index E1_C10 sorts before E1_C2.
    return {value, text_of(record, "clip_id")};
}

}  // namespace vantoro::video_jobs
