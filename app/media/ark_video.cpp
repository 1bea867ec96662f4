/*
 * Sends a prompt with reference images as one creating request, polls the task's own address and
 * saves the finished video on the target. The create body exists in two forms: with the image data
 * for the service, and with image hashes for the record's fingerprint. A call goes through the
 * record first (finished clip, then paid task, then resume or submit) and reaches the polling loop
 * with a task id. A stop during polling also asks the service to delete the task.
 */
#include "app/redaction.h"
#include "app/media/ark_video.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/hashing.h"
#include "app/media/creating_reply.h"
#include "app/media/service_helpers.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* SERVICE = "Seedance";
constexpr const char* STOPPED = "视频任务已停止";
constexpr std::chrono::seconds CREATE_LIMIT{180};
constexpr std::chrono::seconds STATUS_LIMIT{60};
constexpr std::chrono::seconds STOP_LIMIT{30};

// The first set of the reply's own member and the same member of its "data" object.
std::string top_or_data(const Json& reply, const char* name) {
    // The top level wins. For example, a reply with no "id" of its own but with data.id "t1" gives
    // "t1".
    std::string value = member_text(reply, name);
    return value.empty() ? member_text(object_member(reply, "data"), name) : value;
}

// Compares exact lower-case words; callers lower the status before asking.
bool is_success_word(const std::string& status) {
    return status == "succeeded" || status == "success" || status == "completed";
}

// A status word that says the task is over without a clip.
bool is_failure_word(const std::string& status) {
    return status == "failed" || status == "error" || status == "cancelled" || status == "expired";
}

// Why a failed task failed: its "error", else its "message", else the status word.
std::string failure_detail(const Json& reply, const std::string& status) {
    // The result is empty only when the status is empty as well, so a message built from it
    // normally names some cause.
    std::string detail = member_text(reply, "error");
    if (detail.empty()) detail = member_text(reply, "message");
    return detail.empty() ? status : detail;
}

// The clip's address in a succeeded reply: content.video_url, the reply's own or its "data"'s.
std::string video_address(const Json& reply) {
    // The first holder with a non-empty "content" decides. If that content is not an object the
    // result is empty, and "data" is not tried after it.
    for (const Json* holder : {&reply, &object_member(reply, "data")}) {
        auto it = holder->find("content");
        if (it != holder->end() && !values::is_empty(*it)) return it->is_object() ? member_text(*it, "video_url") : "";
    }
    return {};
}

}  // namespace

// The limit of three counts entries, not files found: with four paths of which the second is
// missing, the result holds the first and the third, and the fourth is not looked at.
std::vector<fs::path> ark_images(const std::vector<std::string>& reference_paths) {
    std::vector<fs::path> images;
    for (std::size_t i = 0; i < reference_paths.size() && i < 3; ++i) {
        std::error_code ec;
        const fs::path p(reference_paths[i]);
        // The error_code form turns a failed file-system check into "not there" instead of an
        // exception.
        if (fs::exists(p, ec)) images.push_back(p);
    }
    return images;
}

// Both forms must stay alike apart from the image addresses, because the hash form stands for what
// the inline form sends. Either form reads the image files.
Json ark_body(const models::VideoConfig& config, const std::string& prompt, int duration,
              const std::vector<fs::path>& images, bool inline_images) {
    Json content = Json::array();
    content.push_back({{"type", "text"}, {"text", prompt}});
    for (const fs::path& image : images) {
        std::string address;
        if (inline_images) {
            // Lowered so that ".PNG" is labelled image/png too; other extensions go out as
            // image/jpeg.
            const std::string ext = text::ascii_lower(path_text(image.extension()));
            address = data_url(read_file_bytes(image), ext == ".png" ? "image/png" : "image/jpeg");
        } else {
            // Naming the picture by content keeps the fingerprint when the file is moved or
            // renamed and changes it when the picture is edited.
            address = "sha256:" + hashing::file_sha256(image);
        }
        Json item = Json::object();
        item["type"] = "image_url";
        item["image_url"] = {{"url", address}};
        content.push_back(std::move(item));
    }
    Json body = Json::object();
    body["model"] = config.model;
    body["content"] = std::move(content);
    body["generate_audio"] = config.generate_audio;
    body["ratio"] = config.aspect_ratio;
    // A duration of 1 becomes 2 and 20 becomes 15. The fingerprint is made from the clamped value,
    // so requests for 15 and 20 seconds share one record.
    body["duration"] = std::clamp(duration, 2, 15);
    body["watermark"] = false;
    return body;
}

// Looks up and hashes the reference files on each call, so the fingerprint follows what is on disk
// at that moment.
TaskRecord ark_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                      const fs::path& target, const std::vector<std::string>& reference_paths) {
    return TaskRecord(task_record_path(target, ".ark.task.json"), SERVICE,
                      sha256_hex(json::dump_line(
                          ark_body(config, prompt, duration, ark_images(reference_paths), false))));
}

VideoResult ark_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                      const fs::path& target, const std::vector<std::string>& reference_paths,
                      const CancelCheck& cancelled) {
    const std::string tasks = service_root(config.base_url, "") + "/contents/generations/tasks";
    const std::string& key = config.api_key;
    const http::Headers headers = _headers(key);
    const std::vector<fs::path> images = ark_images(reference_paths);
    const TaskRecord record = ark_record(config, prompt, duration, target, reference_paths);

    auto request = [&](const char* method, const std::string& url, std::chrono::seconds limit) {
        return video_request(method, url, headers, limit);
    };

    // The id becomes part of the URL path, hence path_segment, here and in the task address used
    // for deletion.
    auto status_of = [&](const std::string& id) {
        return reply_object(video_http().send(request("GET", tasks + "/" + path_segment(id), STATUS_LIMIT)), key);
    };
    // Downloads the succeeded task's clip and leaves the record finished.
    auto fetch = [&](const std::string& id, const Json& reply) {
        const std::string url = video_address(reply);
        // Raised inside record.refetch or record.download, whichever called this, so the record's
        // own code sees the missing address first.
        if (url.empty()) throw MediaTaskGone("Seedance 任务成功但缺少 video_url");
        fetch_result<MediaError>(tasks, url, [&] { _download(url, target, &video_http(), check_video_file); });
        const std::string stored = masked_address(url, key);
        // Runs after the download has returned; a failed download therefore does not mark the clip
        // as finished.
        record.mark_downloaded(id, target, stored);
        return make_video_result("ark", path_text(target), id, stored);
    };

    if (const auto finished = record.adopt(target))
        return make_video_result("ark", path_text(target), finished->first, masked_address(finished->second, key));
    if (const auto paid = record.paid_task()) {
        return record.refetch(*paid, [&] {
            const Json reply = status_of(*paid);
            // Redacted because the status word is quoted in the errors below.
            const std::string status = text::ascii_lower(redaction::redact(top_or_data(reply, "status"), {key}));
            if (is_failure_word(status)) throw MediaTaskGone("任务状态为 " + status + "：" + failure_detail(reply, status));
            // Any other state (running, unknown, a busy answer) says nothing of the task.
            if (!is_success_word(status)) {
                throw MediaError("任务状态为 " + (status.empty() ? std::string("未知") : status) +
                                 "，未提供视频；服务回答：" + json::dump_line(reply));
            }
            return fetch(*paid, reply);
        });
    }
    std::string task_id = record.resume_or_submit();
    if (task_id.empty()) {
        if (cancelled && cancelled()) throw MediaCancelled(STOPPED);
        http::Request create = request("POST", tasks, CREATE_LIMIT);
        // The image data is loaded here, after the adopt, paid-task and stop checks, so a call
        // that needs no new task skips the encoding.
        create.json = ark_body(config, prompt, duration, images, true);
        const Json reply = submit_create(record, create, key, cancelled);
        // No refusal is passed, so an answer without an id in either place is treated as
        // unconfirmed: the task may exist, and the record is not removed as it would be for a
        // refusal.
        task_id = record_created_task(record, top_or_data(reply, "id"), std::nullopt, "Seedance 未返回任务 ID", reply);
    }

    const std::string task_url = tasks + "/" + path_segment(task_id);
    std::string answer;  // what the service last said about the task
    // 480 turns of 5 s make 2400 s, or 40 minutes, plus the time of the status reads.
    for (int poll = 0; poll < ARK_POLLS; ++poll) {
        // The result of the delete request is not read, and its exceptions are swallowed, so the
        // caller gets MediaCancelled whether or not the service agreed.
        if (cancelled && cancelled()) {
            try {
                video_http().send(request("DELETE", task_url, STOP_LIMIT));
            } catch (const std::exception&) {
                // The stop request is a courtesy; the record keeps the task.
            }
            throw MediaCancelled(STOPPED);
        }
        // Sleeping before the read gives a new task 5 s before its first status query; a resumed
        // task waits as well.
        clock().sleep_for(std::chrono::duration<double>(ARK_POLL_SECONDS));
        const Json reply = record.read_status("Seedance 任务查询失败", task_id, [&] { return status_of(task_id); });
        const std::string status = text::ascii_lower(top_or_data(reply, "status"));
        answer = status_answer(status, reply);
        if (is_success_word(status)) return record.download(task_id, [&] { return fetch(task_id, reply); });
        if (status == "failed" || status == "error" || status == "cancelled") {
            // One redacted text goes both into the record and into the exception, so the two
            // agree.
            const std::string message = "Seedance 任务失败：" + redaction::redact(failure_detail(reply, status), {key});
            record.mark_failed(task_id, message);
            throw MediaError(message);
        }
    }
    // Reached when the turns run out without a final status. The function has no return after it,
    // so this call must throw.
    record.unresolved("Seedance 任务轮询超时", task_id, answer);
}

}  // namespace vantoro::media
