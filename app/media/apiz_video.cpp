/*
 * Makes a clip from a prompt by creating one paid task, polling it until it ends and downloading
 * the result onto the target. A TaskRecord built from the target path and a hash of the creation
 * body holds the progress between calls. That is why the main function keeps its order: adopt a
 * finished clip, then fetch a task already paid for, and after that resume or submit. Both the
 * paid-task path and the polling loop end in the same download step, which also marks the record.
 */
#include "app/redaction.h"
#include "app/media/apiz_video.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/media/creating_reply.h"
#include "app/media/service_helpers.h"
#include "app/service_defaults.h"
#include "app/text.h"
#include "app/values.h"

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* SERVICE = "MiniMax H3";
constexpr const char* STOPPED = "用户停止了当前任务";
constexpr std::chrono::seconds CREATE_LIMIT{90};
constexpr std::chrono::seconds QUERY_LIMIT{45};

// Matches whole lower-case words, so callers lower the status first. "expired" is not in the set:
// the paid-task path tests for it separately, while the polling loop reads on.
bool is_failure_word(const std::string& status) {
    return status == "failed" || status == "error" || status == "cancelled" || status == "fail" ||
           status == "canceled";
}

// The clip's address in the "data" of a completed task.
std::string video_address(const Json& data) {
    std::string url = member_text(object_member(data, "output"), "video_url");
    // "output" wins when both members hold an address; an empty return means that neither had one.
    if (url.empty()) url = member_text(object_member(data, "result"), "video_url");
    return url;
}

}  // namespace

// Both the payload and the source of the record's fingerprint: changing a field or a constant here
// gives the same inputs a new fingerprint.
Json minimax_h3_body(const models::VideoConfig& config, const std::string& prompt, int duration) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = prompt;
    Json params = Json::object();
    params["content"] = Json::array({item});
    params["resolution"] = "480p";
    params["duration"] = duration;
    params["ratio"] = config.aspect_ratio;
    Json body = Json::object();
    // The default is filled in before hashing, so an empty model and an explicit "minimax/h3"
    // share one fingerprint.
    body["model"] = config.model.empty() ? std::string("minimax/h3") : config.model;
    body["params"] = std::move(params);
    return body;
}

TaskRecord minimax_h3_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const fs::path& target) {
    return TaskRecord(task_record_path(target, ".task.json"), SERVICE,
                      sha256_hex(json::dump_line(minimax_h3_body(config, prompt, duration))));
}

bool minimax_h3_would_submit(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const fs::path& target) {
    return minimax_h3_record(config, prompt, duration, target).would_submit();
}

VideoResult minimax_h3_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const fs::path& target, const CancelCheck& cancelled) {
    const std::string root = service_root(config.base_url, service_defaults::origin("apiz"));
    const std::string& key = config.api_key;
    const http::Headers headers = _headers(key);
    const Json body = minimax_h3_body(config, prompt, duration);
    const TaskRecord record = minimax_h3_record(config, prompt, duration, target);

    // Builds a request without sending it. Creation and status query differ in path, payload and
    // time limit alone; the query is a POST too, with the task id in its body.
    auto post = [&](const std::string& path, const Json& payload, std::chrono::seconds limit) {
        http::Request request;
        request.method = "POST";
        request.url = root + path;
        request.headers = headers;
        request.json = payload;
        request.timeouts = video_timeouts(limit);
        return request;
    };

    auto query = [&](const std::string& id) {
        Json payload = Json::object();
        payload["task_id"] = id;
        return reply_object(video_http().send(post("/api/v3/tasks/query", payload, QUERY_LIMIT)), key);
    };
    // Downloads the completed task's clip and leaves the record finished.
    auto fetch = [&](const std::string& id, const std::string& url) {
        // The record is marked after the download has returned, so a download that throws does not
        // count as finished. The raw address serves the download; the record and the result get
        // the masked one.
        fetch_result<MediaError>(root, url, [&] { _download(url, target, &video_http(), check_video_file); });
        const std::string stored = masked_address(url, key);
        record.mark_downloaded(id, target, stored);
        return make_video_result("minimax_h3", path_text(target), id, stored);
    };

    if (const auto finished = record.adopt(target))
        return make_video_result("minimax_h3", path_text(target), finished->first,
                                 masked_address(finished->second, key));
    if (const auto paid = record.paid_task()) {
        return record.refetch(*paid, [&] {
            const Json reply = query(*paid);
            const Json& data = object_member(reply, "data");
            // Redacted before use because the word goes into the error texts below; lowered so
            // that "FAILED" meets the same test as "failed".
            const std::string status = text::ascii_lower(redaction::redact(member_text(data, "status"), {key}));
            if (is_failure_word(status) || status == "expired")
                throw MediaTaskGone("任务状态为 " + status + "：" + _apiz_task_error(reply, "H3 视频任务失败"));
            // Any other state (running, unknown, a busy answer) says nothing of the task.
            if (status != "completed")
                throw MediaError("任务状态为 " + (status.empty() ? std::string("未知") : status) +
                                 "，未提供视频；服务回答：" + json::dump_line(reply));
            const std::string url = video_address(data);
            // Here a completed task without an address counts as gone; the polling loop reports
            // the same case as a plain MediaError.
            if (url.empty()) throw MediaTaskGone("H3 视频任务完成但缺少视频地址");
            return fetch(*paid, url);
        });
    }
    // A non-empty id goes straight to polling; an empty one means a new task has to be created.
    std::string task_id = record.resume_or_submit();
    if (task_id.empty()) {
        if (cancelled && cancelled()) throw MediaCancelled(STOPPED);
        const Json reply = submit_create(record, post("/api/v3/tasks/create", body, CREATE_LIMIT), key, cancelled);
        std::optional<std::string> refusal;
        // The refusal counts only when the reply has no task id. Code 500 with a data.task_id is
        // still recorded as submitted; code 500 without one removes the record and throws the
        // message; code 200 without one is left unconfirmed.
        if (refusing_code(json::member(reply, "code"))) {
            const std::string message = redaction::redact(member_text(reply, "message"), {key});
            refusal = message.empty() ? "H3 视频任务创建失败" : message;
        }
        task_id = record_created_task(record, member_text(object_member(reply, "data"), "task_id"), refusal,
                                      "H3 视频接口未返回 task_id", reply);
    }

    std::string answer;  // what the service last said about the task
    // 180 polls with 4 s sleeps make 720 s, or 12 minutes, plus the time of the queries. The sleep
    // comes last in the turn, so the first query goes out at once.
    for (int poll = 0; poll < APIZ_VIDEO_POLLS; ++poll) {
        // Leaves the record as it is, so the task id stays available to a later call.
        if (cancelled && cancelled()) throw MediaCancelled(STOPPED);
        // An empty read is not an error here: the turn sleeps and uses up one of the polls.
        const std::optional<Json> read = poll_read([&] { return query(task_id); }, &answer);
        if (read) {
            const Json& reply = *read;
            const Json& data = object_member(reply, "data");
            const std::string status = text::ascii_lower(member_text(data, "status"));
            answer = status_answer(status, reply);
            if (is_failure_word(status)) {
                const std::string reason = redaction::redact(_apiz_task_error(reply, "H3 视频任务失败"), {key});
                // The failure is recorded before the throw, since nothing after the throw would
                // run.
                record.mark_failed(task_id, reason);
                throw MediaError(reason);
            }
            if (status == "completed") {
                const std::string url = video_address(data);
                if (url.empty()) throw MediaError("H3 视频任务完成但缺少视频地址");
                return record.download(task_id, [&] { return fetch(task_id, url); });
            }
        }
        clock().sleep_for(std::chrono::duration<double>(APIZ_VIDEO_POLL_SECONDS));
    }
    // No return follows, so this call has to leave by throwing; it gets the last answer to quote.
    record.unresolved("H3 视频任务轮询超时", task_id, answer);
}

}  // namespace vantoro::media
