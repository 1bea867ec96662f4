/*
 * Buys one clip from a RunningHub workflow, waits for it and downloads it, with a task record
 * beside the target deciding how far an earlier call came. The workflow file becomes a flat list
 * of node inputs, which goes into the creating request and also into the fingerprint that ties the
 * record to these inputs. The record is asked in a fixed order: a finished clip is adopted, a paid
 * task's output is fetched again, and only then is a task resumed or a new one submitted. Polling
 * then runs until the task yields an address, fails, is stopped or stays unresolved. The key goes
 * into request bodies and headers, and is masked or redacted before an address or a service text
 * reaches the record or an error.
 */
#include "app/redaction.h"
#include "app/media/runninghub_video.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/media/creating_reply.h"
#include "app/media/service_helpers.h"
#include "app/service_defaults.h"
#include "app/text.h"
#include "app/values.h"

#include <stdexcept>

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* SERVICE = "RunningHub";
constexpr const char* STOPPED = "RunningHub 任务已停止";
constexpr std::chrono::seconds CREATE_LIMIT{180};
constexpr std::chrono::seconds OUTPUTS_LIMIT{60};
constexpr std::chrono::seconds CANCEL_LIMIT{30};

// "code" as an integer: absent or null count as 0, anything unreadable as -1.
long long code_of(const Json& reply) {
    auto it = reply.find("code");
    if (it == reply.end() || it->is_null()) return 0;
    // The -1 keeps an unreadable code apart from success: it matches neither 0 nor the waiting
    // codes, so polling ends as unresolved instead of looking for an output.
    return values::to_int(*it).value_or(-1);
}

// The task-failed answer: its "data" holds a "failedReason" object.
const Json* failed_reason(const Json& reply) {
    const Json& data = object_member(reply, "data");
    auto it = data.find("failedReason");
    // The pointer leads into `reply`, so it must not be used after that reply is gone.
    return it != data.end() && it->is_object() ? &*it : nullptr;
}

// The service's text of an answer that is neither running, nor output, nor a failed task.
std::string reply_message(const Json& reply, long long code) {
    std::string message = member_text(reply, "msg");
    return message.empty() ? "RunningHub 错误 " + std::to_string(code) : message;
}

// The clip's address in an answer with code 0; "" while there is none.
std::string output_address(const Json& reply) {
    auto data = reply.find("data");
    return data == reply.end() || values::is_empty(*data) ? std::string() : runninghub_output_url(*data);
}

}  // namespace

// Flattens the workflow into one entry per plain input, with the prompt, duration and aspect ratio
// put in place of the workflow's values. With prompt "a cat" and duration 5, the first text input
// carries "a cat" and each duration field the string "5"; everything else is sent as the file has
// it.
Json runninghub_nodes(const std::string& workflow_json, const std::string& prompt, int duration,
                      const std::string& aspect_ratio) {
    if (workflow_json.empty()) throw MediaError("RunningHub 缺少工作流 API JSON");
    const std::string bytes = read_file_bytes(workflow_json);
    if (!text::is_valid_utf8(bytes)) throw std::invalid_argument("RunningHub 工作流文件不是 UTF-8 文本");
    const Json workflow = json::parse(bytes);
    if (!workflow.is_object()) throw MediaError("RunningHub 工作流文件格式异常");
    // Any other ratio leaves the workflow's own aspect inputs untouched.
    const bool switch_aspect = aspect_ratio == "16:9" || aspect_ratio == "9:16";
    bool prompt_written = false;
    bool aspect_written = false;
    Json nodes = Json::array();
    for (const auto& [node_id, node] : workflow.items()) {
        if (!node.is_object()) continue;
        auto inputs = node.find("inputs");
        if (inputs == node.end() || !inputs->is_object()) continue;
        for (const auto& [field, value] : inputs->items()) {
            // Arrays, objects and nulls are left out of the list; only strings, numbers and
            // booleans can be sent as a field value.
            if (!value.is_string() && !value.is_number() && !value.is_boolean()) continue;
            const std::string name = text::ascii_lower(field);
            Json sent = value;
            // Only the first matching string field takes the prompt. A second one, for instance a
            // further "text" node, keeps the workflow's text, so the iteration order decides which
            // node is written.
            if (!prompt_written && (name == "prompt" || name == "text" || name == "positive") && value.is_string()) {
                sent = prompt;
                prompt_written = true;
            } else if (name == "duration" || name == "duration_seconds") {
                sent = std::to_string(duration);
            } else if (switch_aspect && (name == "aspect_ratio" || name == "ratio") && value.is_string() &&
                       (value == "9:16" || value == "16:9")) {
                // Reached only where the field already holds one of the two ratios, so a field set
                // to "1:1" keeps its value and does not count as a switch.
                sent = aspect_ratio;
                aspect_written = true;
            }
            Json info = Json::object();
            info["nodeId"] = node_id;
            info["fieldName"] = field;
            info["fieldValue"] = std::move(sent);
            nodes.push_back(std::move(info));
        }
    }
    if (!prompt_written) throw MediaError("RunningHub 工作流中未找到 prompt/text 输入节点");
    // Just 16:9 insists on a switchable field; 9:16 goes on without one, with the workflow's
    // values as they stand.
    if (aspect_ratio == "16:9" && !aspect_written) {
        throw MediaError("此 RunningHub 工作流未公开 16:9 画幅输入，请选择支持画幅切换的工作流");
    }
    return nodes;
}

std::string runninghub_output_url(const Json& outputs) {
    if (!outputs.is_array()) return {};
    for (const Json& entry : outputs) {
        if (!entry.is_object()) continue;
        std::string url = member_text(entry, "fileUrl");
        if (!url.empty()) return url;
    }
    return {};
}

// The fingerprint hashes what is sent apart from the key, so a changed key still finds the same
// record. An input the workflow has no field for does not count either: without a duration field,
// 5 and 8 seconds give the same fingerprint.
TaskRecord runninghub_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const fs::path& target) {
    Json keyless = Json::object();
    keyless["workflowId"] = config.workflow_id;
    keyless["nodeInfoList"] = runninghub_nodes(config.workflow_json, prompt, duration, config.aspect_ratio);
    return TaskRecord(task_record_path(target, ".runninghub.task.json"), SERVICE, sha256_hex(json::dump_line(keyless)));
}

VideoResult runninghub_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const fs::path& target, const CancelCheck& cancelled) {
    const std::string root = service_root(config.base_url, service_defaults::origin("runninghub"));
    const std::string& key = config.api_key;
    // Built before the record is consulted, so an unusable workflow throws before any request
    // leaves.
    Json nodes = runninghub_nodes(config.workflow_json, prompt, duration, config.aspect_ratio);
    const TaskRecord record = runninghub_record(config, prompt, duration, target);

    auto post = [&](const char* path, Json body, std::chrono::seconds limit) {
        http::Request r;
        r.method = "POST";
        r.url = root + path;
        r.headers = _headers(key);
        r.json = std::move(body);
        r.carries_key = true;
        r.timeouts = video_timeouts(limit);
        return r;
    };

    auto outputs = [&](const std::string& id) {
        Json task = Json::object();
        task["apiKey"] = key;
        task["taskId"] = id;
        return reply_object(video_http().send(post("/task/openapi/outputs", std::move(task), OUTPUTS_LIMIT)), key);
    };
    // Downloads the task's output and leaves the record finished.
    auto fetch = [&](const std::string& id, const std::string& url) {
        // The download comes before the record is marked: if it throws, the record is not closed
        // as downloaded.
        fetch_result<MediaError>(root, url, [&] { _download(url, target, &video_http(), check_video_file); });
        const std::string stored = masked_address(url, key);
        record.mark_downloaded(id, target, stored);
        return make_video_result("runninghub", path_text(target), id, stored);
    };

    if (const auto finished = record.adopt(target))
        return make_video_result("runninghub", path_text(target), finished->first,
                                 masked_address(finished->second, key));
    if (const auto paid = record.paid_task()) {
        // A paid task is asked once, without polling, and no creating request follows from here.
        return record.refetch(*paid, [&] {
            const Json reply = outputs(*paid);
            const long long code = code_of(reply);
            // Checked before the code, since a failed task has no output left to wait for.
            if (failed_reason(reply))
                throw MediaTaskGone(redaction::redact(reply_message(reply, code) + "：" + json::dump_line(reply), {key}));
            const std::string url = code == 0 ? output_address(reply) : std::string();
            // No output yet, an unknown code or a busy answer says nothing of the task.
            if (url.empty()) {
                throw MediaError(redaction::redact(
                    (code == 0 ? std::string("RunningHub 未提供任务输出") : reply_message(reply, code)) +
                        "；服务回答：" + json::dump_line(reply),
                    {key}));
            }
            return fetch(*paid, url);
        });
    }
    std::string task_id = record.resume_or_submit();
    if (task_id.empty()) {
        // Last check before money is spent; a task id that was resumed skips this whole block.
        if (cancelled && cancelled()) throw MediaCancelled(STOPPED);
        Json body = Json::object();
        body["apiKey"] = key;
        body["workflowId"] = config.workflow_id;
        body["nodeInfoList"] = std::move(nodes);
        const Json reply = submit_create(record, post("/task/openapi/create", std::move(body), CREATE_LIMIT), key, cancelled);
        // Stays empty unless the reply's code refuses, which lets the record tell a stated refusal
        // from an answer that merely lacks a task id.
        std::optional<std::string> refusal;
        if (refusing_code(json::member(reply, "code"))) {
            const std::string msg = redaction::redact(member_text(reply, "msg"), {key});
            refusal = msg.empty() ? "RunningHub 创建任务失败" : msg;
        }
        task_id = record_created_task(record, member_text(object_member(reply, "data"), "taskId"), refusal,
                                      "RunningHub 未返回 taskId", reply);
    }

    Json task = Json::object();
    task["apiKey"] = key;
    task["taskId"] = task_id;
    std::string answer;  // what the service last said about the task
    // A stop tells the service to cancel the task; the record keeps it whatever that request did.
    const auto stop_task = [&] {
        try {
            // The stop itself calls for this request: the clip's stop does not end it.
            const http::ScopedStop::Lifted lifted;
            video_http().send(post("/task/openapi/cancel", task, CANCEL_LIMIT));
        } catch (const std::exception&) {
        }
        // Thrown whether or not the cancel request succeeded, so this lambda never returns and its
        // callers need no exit of their own.
        throw MediaCancelled(STOPPED);
    };
    // Each round sleeps first, so a resumed task also waits one interval before its first query.
    // Waiting codes and empty outputs use up a round too, which bounds the whole wait.
    for (int poll = 0; poll < RUNNINGHUB_POLLS; ++poll) {
        if (cancelled && cancelled()) stop_task();
        clock().sleep_for(std::chrono::duration<double>(RUNNINGHUB_POLL_SECONDS));
        Json reply;
        try {
            reply = record.read_status("RunningHub 任务查询失败", task_id, [&] { return outputs(task_id); });
        } catch (const MediaError&) {
            // A status read the stop ended: the task is cancelled as at any other stop.
            if (cancelled && cancelled()) stop_task();
            throw;
        }
        const long long code = code_of(reply);
        answer = redaction::redact("code " + std::to_string(code) + "：" + json::dump_line(reply), {key});
        // Comes before the code is judged, so a reply with a failure reason closes the task even
        // if its code would otherwise mean waiting.
        if (const Json* failed = failed_reason(reply)) {
            // The task failed: its record is closed, the next call submits anew.
            std::string detail = member_text(*failed, "traceback");
            if (detail.empty()) detail = member_text(*failed, "exception_message");
            // Each text of the reply is redacted whole before it is cut or joined.
            detail = redaction::excerpt(detail, 500, {key});
            std::string message = redaction::redact(reply_message(reply, code), {key});
            if (!detail.empty()) message += "：" + detail;
            record.mark_failed(task_id, message);
            throw MediaError(message);
        }
        if (code == 804 || code == 813) continue;
        // Any other code proves nothing about the task: it stays recorded and is asked again.
        if (code != 0) {
            const std::string said = redaction::redact(member_text(reply, "msg"), {key});
            record.unresolved("RunningHub 返回未知状态（code " + std::to_string(code) + "）" +
                                  (said.empty() ? std::string() : "：" + said),
                              task_id, answer);
        }
        const std::string url = output_address(reply);
        // Code 0 without an address is not yet a result; the task is asked again in the next
        // round.
        if (url.empty()) continue;
        return record.download(task_id, [&] { return fetch(task_id, url); });
    }
    // The function ends here without a return value, so it relies on this call throwing.
    record.unresolved("RunningHub 任务轮询超时", task_id, answer);
}

}  // namespace vantoro::media
