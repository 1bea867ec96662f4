/*
 * Follows one task that is already submitted until it yields a clip, fails, is cancelled or has to
 * be left for later. Each round of _wait_for_task queries the service through _query_task, saves
 * the status in the sidecar and only then acts on it; queries and the download share the retry
 * path of read_task. The record in `c.state` is the state kept between runs, so a later call can
 * go on with the same task id. Nothing here submits a task. For a record that is already finished,
 * a single answer decides and there is no waiting.
 */
#include "app/autodl_api/polling.h"
#include "app/json.h"

#include "app/media/service_helpers.h"
#include "app/media/task_record.h"
#include "app/redaction.h"
#include "app/storage.h"
#include "app/text.h"

#include <cmath>

namespace fs = std::filesystem;

namespace vantoro::autodl_api {

namespace {

using json::text_of;

// Missing, null, "", false, 0, [] and {} all count as absent, so a reply with `"error": ""` or
// `"code": 0` is not taken for a failure. A value that is not an object has no members, which lets
// callers pass `data` unchecked.
bool present(const Json& object, const char* name) {
    if (!object.is_object()) return false;
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return false;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0.0;
    return !it->empty();
}

double epoch_of(Clock::WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Zero stands for "not set" and takes the fallback; the floor applies afterwards. With fallback
// 1800 and floor 60, 0 gives 1800, 30 gives 60, -5 gives 60 and 900 stays 900.
long long int_setting(int value, int fallback, int floor) {
    const long long v = value == 0 ? fallback : value;
    return std::max<long long>(floor, v);
}

}  // namespace

Json _query_task(http::HttpClient& client, const std::string& root, const std::string& token,
                 const std::string& task_id, std::chrono::milliseconds limit) {
    http::Request request;
    request.method = "GET";
    // Encoding keeps an id that holds "/" or "?" within one path segment.
    request.url = root + "/api/v1/comfyui/comfyui_workflow/result/" + http::percent_encode(task_id);
    request.headers = {{"Authorization", token}};
    const auto override_limit = media::video_service_hooks().time_limit;
    // A positive limit from the hooks replaces the caller's; zero leaves the caller's in force.
    request.timeouts = http::Timeouts::uniform(override_limit.count() > 0 ? override_limit : limit);
    const http::Response response = client.send(request);
    response.raise_unless_success();
    return response.json();
}

media::VideoResult _wait_for_task(WaitContext& c) {
    // The wait counts from the submission, not from this call, so resuming does not start the
    // budget anew. Sources in order: the recorded time, the sidecar's modification time, now.
    const std::string submitted_at = c.state.contains("submitted_at") ? text_of(c.state["submitted_at"]) : "";
    double submitted_epoch = 0;
    if (const auto parsed = _parse_iso(submitted_at)) {
        submitted_epoch = *parsed;
    } else {
        std::error_code ec;
        // Read once before the loop, because each poll rewrites the sidecar and moves this time
        // forward. The error code form lets an absent sidecar fall through to the current time.
        const auto mtime = fs::last_write_time(c.sidecar, ec);
        if (!ec) {
            // The file clock may have its own epoch; to_sys converts to the one that epoch_of
            // counts from.
            const auto system = std::chrono::file_clock::to_sys(mtime);
            submitted_epoch = std::chrono::duration<double>(system.time_since_epoch()).count();
        } else {
            submitted_epoch = epoch_of(clock().wall_now());
        }
    }
    const auto wait_started = clock().mono_now();
    const long long wall_budget = int_setting(c.config.generation_timeout_seconds, 1800, 60);
    const long long query_timeout = int_setting(c.config.query_timeout_seconds, 20, 5);
    // A status is reply text: scrubbed of keys before it is compared, stored or reported.
    std::string last_status =
        c.state.contains("last_status") ? redaction::redact(text_of(c.state["last_status"])) : "";
    if (last_status.empty()) last_status = "SUBMITTED";

    const auto elapsed = [&]() -> long long {
        const double e = std::floor(epoch_of(clock().wall_now()) - submitted_epoch);
        // A submission time ahead of the wall clock, as after the clock was set back, counts as no
        // time waited.
        return e < 0 ? 0 : static_cast<long long>(e);
    };
    const auto report = [&](const std::string& status) {
        if (c.options.progress)
            c.options.progress(Json{{"task_id", c.task_id}, {"status", status}, {"elapsed_seconds", elapsed()},
                                    {"provider", "autodl_api"}});
    };
    // A clip paid for and downloaded before is fetched again: no wait. Every
    // answer that gives no clip ends the call, and the caller ends the clip
    // naming its record (media::refetch_failure), never as a wait.
    const bool refetching = media::is_finished_record(c.state);
    // The end of the wait on a task the service did not deliver: the message
    // names the record. A clip paid for before is stopped by the caller, which says so.
    const auto unresolved = [&](const std::string& lead, const std::string& said) {
        return refetching ? lead : media::task_unresolved_message(lead, c.sidecar, c.task_id, said);
    };
    // A read that stayed unavailable through its retries leaves the task
    // waiting, its record named with the way out.
    const auto read_task = [&](const std::function<Json()>& action, std::string_view stage) -> Json {
        try {
            return _retry_read(action, stage, c.task_id, c.options.cancelled);
        } catch (const _AutoDLReadUnavailable& e) {
            // A refetch passes the read failure on unchanged; only a task still being waited for
            // becomes pending.
            if (refetching) throw;
            std::throw_with_nested(
                AutoDLAPIPending(unresolved(e.what(), media::failure_answer(e)), c.task_id, last_status, elapsed()));
        }
    };
    const auto query = [&] {
        try {
            return read_task(
                [&] { return _query_task(c.client, c.root, c.token, c.task_id, std::chrono::seconds(query_timeout)); },
                "查询");
        } catch (const AutoDLAPIPending&) {
            // The pending error from read_task already names the record and must keep its type, so
            // it is not wrapped a second time.
            throw;
        } catch (const AutoDLAPICancelled&) {
            throw;
        } catch (const AutoDLAPIError& e) {
            std::throw_with_nested(AutoDLAPIError(unresolved(e.what(), media::failure_answer(e))));
        }
    };

    for (int poll = 0; poll < c.options.max_polls; ++poll) {
        // Asked before each query, so a cancellation that arrives during the pause sends no
        // further request.
        if (c.options.cancelled && c.options.cancelled()) throw AutoDLAPICancelled(std::string(READ_STOPPED_MESSAGE));
        const Json answer = query();
        // This check and the two after it run before the record is touched: a rejected answer
        // changes neither `last_status` nor `poll_count`.
        if (!answer.is_object()) throw AutoDLAPIError(unresolved("查询任务失败", text_of(answer)));
        if (present(answer, "error"))
            throw AutoDLAPIError(unresolved("AutoDL 查询失败：" + redaction::excerpt(text_of(answer["error"]), 500),
                                            text_of(answer)));
        // The service's own refusal ({"code": "TaskNotFound", "msg": …}): no status of the task.
        if (present(answer, "code") && text_of(answer["code"]) != "Success") {
            const std::string detail = present(answer, "msg") ? text_of(answer["msg"]) : text_of(answer);
            throw AutoDLAPIError(unresolved("AutoDL 查询失败（" + redaction::excerpt(text_of(answer["code"]), 100) +
                                                "）：" + redaction::excerpt(detail, 500),
                                            text_of(answer)));
        }
        Json data = Json::object();
        if (present(answer, "data")) data = answer["data"];
        const std::string status =
            data.is_object() && data.contains("status") ? redaction::redact(text_of(data["status"])) : "";
        // An answer without a status keeps the last known one for reports and messages, while the
        // branches below test `status` itself and treat the empty one as still waiting.
        if (!status.empty()) last_status = status;

        c.state["last_status"] = last_status;
        c.state["last_polled_at"] = _utc_iso(clock().wall_now());
        long long count = 0;
        // A count that is missing or not a number starts again at 0, so this poll is stored as 1.
        if (c.state.contains("poll_count") && c.state["poll_count"].is_number()) count = c.state["poll_count"].get<long long>();
        c.state["poll_count"] = count + 1;
        // Saved before the status is acted on, so a failed download or a stop still leaves the
        // latest status on disk.
        storage::write_json(c.sidecar, c.state);
        report(last_status);

        if (status == "FAILED") {
            std::string detail = present(data, "message") ? text_of(data["message"]) : "";
            if (detail.empty() && present(data, "error")) detail = text_of(data["error"]);
            // With neither a message nor an error text, the whole `data` is quoted, so the failure
            // still shows what the service said.
            if (detail.empty()) detail = text_of(data);
            const std::string failure = "AutoDL 任务失败：" + redaction::excerpt(detail, 500);
            // A clip paid for and downloaded before keeps its record: the caller stops it.
            if (media::is_finished_record(c.state)) media::throw_task_gone<AutoDLAPIError>(failure);
            // Proof from the service: the task produced nothing. Its record is
            // closed, so the next attempt at the clip submits one new task.
            c.state["state"] = "failed";
            c.state["error"] = redaction::excerpt(detail, 200);
            // Has to be on disk before the throw: decide_clip reads this record on the next call,
            // drops a failed one and lets a new task be submitted.
            storage::write_json(c.sidecar, c.state);
            throw AutoDLAPIError(failure + "（片段 " + media::path_text(c.target.filename()) + "；任务记录 " +
                                 media::path_text(c.sidecar.filename()) + " 已关闭，下次生成将提交新任务）");
        }
        if (status == "SUCCESS") {
            const std::string url = _video_url(data.is_object() && data.contains("results") ? data["results"] : Json());
            if (url.empty()) media::throw_task_gone<AutoDLAPIError>("工作流已完成但没有视频结果");
            try {
                media::fetch_result<AutoDLAPIError>(c.root, url, [&] {
                    read_task(
                        [&] {
                            _download(c.client, url, c.target);
                            // read_task expects a Json, so a null one is returned; the real result
                            // is the file at the target.
                            return Json();
                        },
                        "下载");
                });
            } catch (const AutoDLAPICancelled&) {
                // Cancelled and pending pass through ahead of the general handler, which would
                // report them as a failed download and lose their meaning for the caller.
                throw;
            } catch (const AutoDLAPIPending&) {
                throw;
            } catch (const std::exception& e) {
                // A clip paid for before is stopped by the caller, which says so.
                if (refetching) throw;
                media::throw_download_failure<AutoDLAPIError>("AutoDL", c.sidecar, c.task_id, e);
            }
            // Reached only after the download returned, so the size is taken from the file now at
            // the target.
            c.state["downloaded_size"] = static_cast<std::uintmax_t>(fs::file_size(c.target));
            storage::write_json(c.sidecar, c.state);
            return media::make_video_result("autodl_api", c.target.string(), c.task_id);
        }
        // The match is exact, and a status outside this list ends the call at once instead of
        // being polled until the budget runs out.
        if (!(status.empty() || status == "QUEUED" || status == "RUNNING" || status == "PENDING"))
            throw AutoDLAPIError(unresolved("AutoDL 任务状态未知：" + status, text_of(answer)));
        if (refetching)
            throw AutoDLAPIError("AutoDL 任务状态为 " + (status.empty() ? std::string("未知") : status) +
                                 "，未提供视频；服务回答：" + redaction::excerpt(text_of(answer), 500));
        // Either clock can end the wait: wall time spans earlier runs, monotonic time still
        // advances if the wall clock is set back. With a budget of 1800, a task submitted 1500
        // seconds ago gets about 300 more. The test follows the query, so even a task long past
        // its budget is asked about once.
        const long long waited = elapsed();
        const auto mono = std::chrono::duration_cast<std::chrono::seconds>(clock().mono_now() - wait_started).count();
        if (waited >= wall_budget || mono >= wall_budget)
            throw AutoDLAPIPending(unresolved("AutoDL 任务仍为 " + last_status + "，已等待 " +
                                                  std::to_string(waited / 60) +
                                                  " 分钟；任务编号已保存，稍后继续会查询同一任务，不会重复提交",
                                              "任务状态 " + last_status),
                                   c.task_id, last_status, waited);
        clock().sleep_for(std::chrono::duration<double>(c.options.poll_interval));
    }
    // Reached when `max_polls` runs out before the time budget, or at once when it is zero. The
    // task id goes along in the error, so the task can be queried again later.
    throw AutoDLAPIPending(unresolved("AutoDL 视频任务仍在运行；任务编号已保存，下次可继续查询", "任务状态 " + last_status),
                           c.task_id, last_status, elapsed());
}

}  // namespace vantoro::autodl_api
