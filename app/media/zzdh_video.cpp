/*
 * Renders one clip through a remote task and leaves it at the target path, spending as few
 * submissions as the task record allows. A call first tries to adopt a finished file, then to
 * fetch a task already paid for, then to resume a known task, and only after that creates a new
 * one and polls it. The record is tied to a hash of the inputs, so the helpers that choose the
 * tail clip and the references serve both the hash and the request. Both the polling and the
 * refetch path end in the same fetch step, which checks the video before it replaces the target.
 */
#include "app/project_folders.h"
#include "app/redaction.h"
#include "app/media/zzdh_video.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/hashing.h"
#include "app/media/creating_reply.h"
#include "app/http/url.h"
#include "app/media/ffmpeg_files.h"
#include "app/media/service_helpers.h"
#include "app/process/runner.h"
#include "app/service_defaults.h"
#include "app/text.h"

#include <fstream>

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* SERVICE = "字字动画 H3";
constexpr std::chrono::seconds CREATE_LIMIT{90};
constexpr std::chrono::seconds STATUS_LIMIT{45};
constexpr std::chrono::seconds CONTENT_LIMIT{90};
constexpr double FFMPEG_SECONDS = 45.0;

// The error_code overload makes a missing or unreadable path count as false instead of throwing,
// so a stale path in the input is skipped.
bool regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The fingerprint and the submission both ask here, so a previous clip that no longer exists is
// left out of both alike.
std::optional<fs::path> tail_source(const std::optional<fs::path>& previous_clip) {
    if (previous_clip && regular(*previous_clip)) return previous_clip;
    return std::nullopt;
}

std::vector<fs::path> sent_refs(const std::vector<std::string>& reference_paths) {
    std::vector<fs::path> refs;
    for (const auto& p : reference_paths) {
        // The cap counts files kept, not entries read: with 12 paths of which the first two are
        // missing, entries 3 to 11 are sent.
        if (refs.size() == 9) break;
        if (regular(p)) refs.emplace_back(p);
    }
    return refs;
}

// Compares a trimmed, lower-cased copy, so " Video/MP4" passes; an absent header counts as not a
// video.
bool is_video_type(const std::optional<std::string>& content_type) {
    return content_type && text::starts_with(text::ascii_lower(text::trim(*content_type)), "video/");
}

bool is_success_word(const std::string& status) {
    return status == "success" || status == "succeeded" || status == "completed";
}

}  // namespace

std::vector<std::string> zzdh_reference_digests(const std::vector<std::string>& reference_paths) {
    std::vector<std::string> digests;
    for (const auto& p : reference_paths) {
        if (regular(p)) digests.push_back(hashing::file_sha256(p));
    }
    return digests;
}

Json zzdh_reference_images(const std::vector<fs::path>& refs) {
    Json images = Json::array();
    for (const fs::path& ref : refs) {
        Json entry = Json::object();
        entry["base64"] = encode_base64(read_file_bytes(ref));
        entry["role"] = "reference_image";
        images.push_back(std::move(entry));
    }
    return images;
}

std::vector<std::string> zzdh_picture_labels(const std::vector<fs::path>& refs, int first) {
    std::vector<std::string> labels;
    for (std::size_t k = 0; k < refs.size(); ++k) {
        // N must equal the picture's position in the sent image list. With first = 2, three
        // references are labelled 2, 3 and 4.
        labels.push_back("<Picture " + std::to_string(first + static_cast<int>(k)) +
                         "> is an attached visual reference; follow its role in the prompt.");
    }
    return labels;
}

std::string zzdh_fingerprint(const models::VideoConfig& config, const std::string& prompt, int duration,
                             const std::optional<fs::path>& previous_clip,
                             const std::vector<std::string>& reference_paths) {
    std::string text = config.model + prompt + std::to_string(duration);
    // Other ratios add nothing to the text, so switching between two of them leaves the
    // fingerprint unchanged.
    if (config.aspect_ratio == "16:9") text += "16:9";
    // Hashes the clip's bytes, not its path: a re-rendered previous clip under the same name gives
    // a new fingerprint, while a moved but identical one does not.
    if (auto tail = tail_source(previous_clip)) text += hashing::file_sha256(*tail);
    for (const auto& digest : zzdh_reference_digests(reference_paths)) text += digest;
    return sha256_hex(text);
}

TaskRecord zzdh_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                       const fs::path& target, const std::vector<std::string>& reference_paths,
                       const std::optional<fs::path>& previous_clip) {
    return TaskRecord(task_record_path(target, ".zzdh.task.json"), SERVICE,
                      zzdh_fingerprint(config, prompt, duration, previous_clip, reference_paths));
}

// Works through the record first and the service second. A stop requested by the caller surfaces
// as MediaCancelled, while a failed task, an unusable reply or a failed frame extraction surfaces
// as MediaError.
VideoResult zzdh_h3_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                          const fs::path& target, const CancelCheck& cancelled,
                          const std::vector<std::string>& reference_paths,
                          const std::optional<fs::path>& previous_clip) {
    const std::string root = service_root(config.base_url, service_defaults::origin("zzdh"));
    const std::string& key = config.api_key;
    const http::Headers headers = _headers(key);
    const TaskRecord record = zzdh_record(config, prompt, duration, target, reference_paths, previous_clip);

    auto request = [&](const char* method, const std::string& url, std::chrono::seconds limit) {
        return video_request(method, url, headers, limit);
    };

    // Fetches the finished task's clip (the keyed content address, or the
    // signed address it redirects to) and leaves the record finished.
    auto fetch = [&](const std::string& id) {
        const std::string content_url = root + "/v1/videos/" + path_segment(id) + "/content";
        // The clip itself may come in this reply, held in memory: a clip's limit (1 GB), not a status reply's.
        http::Request content = request("GET", content_url, CONTENT_LIMIT);
        // One shifted left by 30 is 1,073,741,824 bytes.
        content.max_bytes = std::uint64_t{1} << 30;
        const http::Response response = video_http().send(content);
        PartialFile partial(target);
        // A 3xx reply without a Location has nowhere to go, so it drops into the other branch and
        // is reported there as a failed status.
        if (response.status >= 300 && response.status < 400 && response.header("Location")) {
            std::string location = *response.header("Location");
            // A Location starting with a slash is relative to the host, so only scheme, host and
            // port are taken from the root and any path in the root is dropped. The port is added
            // only when the root names one.
            if (text::starts_with(location, "/")) {
                const http::UrlParts parts = http::parse_url(root);
                location = parts.scheme + "://" + parts.host +
                           (parts.port.empty() ? std::string() : ":" + parts.port) + location;
            }
            // The signed address of the file: fetched without the key.
            http::DownloadRequest download;
            download.url = location;
            download.follow_redirects = true;
            download.timeouts = video_timeouts(CONTENT_LIMIT);
            // Size is tested before content, and a file of exactly 100,000 bytes passes.
            download.verify = [](const fs::path& file, std::uintmax_t bytes) {
                if (bytes < ZZDH_MIN_VIDEO_BYTES) throw MediaError("云端视频文件过小，拒绝标记完成");
                check_video_file(file);
            };
            const http::DownloadResult result =
                fetch_result<MediaError>(root, location, [&] { return video_http().download(download, partial.path(), 0); });
            std::optional<std::string> type;
            // Header names are matched without regard to case; if the type appears more than once,
            // the last one counts.
            for (const auto& [name, value] : result.headers) {
                if (text::ascii_lower(name) == "content-type") type = value;
            }
            if (!is_video_type(type)) throw MediaError("云端完成但返回内容不是视频");
        } else {
            if (response.status < 200 || response.status >= 300) {
                // The callback does nothing but throw, which sends a bad status through the same
                // fetch_result wrapper as a failed download. The key is removed from the body
                // before the body enters the exception.
                fetch_result<MediaError>(root, content_url, [&] {
                    throw http::HttpStatusError(response.status, redaction::redact(response.body, {key}),
                                                response.headers, response.address);
                });
            }
            if (!is_video_type(response.header("Content-Type"))) throw MediaError("云端完成但返回内容不是视频");
            if (response.body.size() < ZZDH_MIN_VIDEO_BYTES) throw MediaError("云端视频文件过小，拒绝标记完成");
            // The signature check needs just the first 12 bytes, and the size test above has
            // already shown that they exist.
            if (!has_video_signature(std::string_view(response.body).substr(0, 12))) throw MediaError(NOT_A_VIDEO_MESSAGE);
            std::ofstream out(partial.path(), std::ios::binary | std::ios::trunc);
            out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
            // Closing flushes the buffered bytes, so a full disk may show up only now; testing the
            // stream before the close would miss that.
            out.close();
            if (!out) throw fs::filesystem_error("无法写入视频文件", partial.path(), std::make_error_code(std::errc::io_error));
        }
        // The commit comes after the checks of both branches, and the record is marked after the
        // commit. In the reverse order a failed commit would leave a record claiming a file that
        // is not there.
        partial.commit();
        record.mark_downloaded(id, target);
        return make_video_result("zzdh_h3", path_text(target), id);
    };
    auto status_of = [&](const std::string& id) {
        const Json reply = reply_object(
            video_http().send(request("GET", root + "/v8/videos/generations/" + path_segment(id), STATUS_LIMIT)), key);
        // The state may be wrapped in a "data" object or stand at the top level; callers get the
        // inner object either way.
        return reply.contains("data") && reply["data"].is_object() ? reply["data"] : reply;
    };

    // An adopted file ends the call here, before any request is sent.
    if (const auto finished = record.adopt(target))
        return make_video_result("zzdh_h3", path_text(target), finished->first);
    if (const auto paid = record.paid_task()) {
        // The state is asked for once, without polling. A final failure is raised as MediaTaskGone
        // and other unfinished states as MediaError, so the two can be told apart.
        return record.refetch(*paid, [&] {
            const Json state = status_of(*paid);
            const std::string status = text::ascii_lower(redaction::redact(member_text(state, "status"), {key}));
            if (status == "failed" || status == "failure" || status == "expired")
                throw MediaTaskGone("任务状态为 " + status + "：" + json::dump_line(state));
            // Any other state (running, unknown, a busy answer) says nothing of the task.
            if (!is_success_word(status)) {
                throw MediaError("任务状态为 " + (status.empty() ? std::string("未知") : status) +
                                 "，未提供视频；服务回答：" + json::dump_line(state));
            }
            return fetch(*paid);
        });
    }
    std::string task_id = record.resume_or_submit();
    // An empty id means there is nothing to resume. Otherwise the whole submission is skipped and
    // polling starts at once on the known task.
    if (task_id.empty()) {
        // Tested before the frame is extracted and before the create request, so a call stopped by
        // now submits nothing.
        if (cancelled && cancelled()) throw MediaCancelled("用户停止了当前任务");
        const std::vector<fs::path> refs = sent_refs(reference_paths);
        Json images = Json::array();
        const auto tail = tail_source(previous_clip);
        if (tail) {
            fs::path frame = target;
            frame.replace_extension(".first_frame.png");
            if (!frame.parent_path().empty()) storage::create_folders(frame.parent_path());
            PartialFile partial(frame);
            // Seeks to 0.08 seconds before the end and writes one frame; at 25 frames per second
            // that is about two frames from the end.
            const process::Result run =
                process::run({"ffmpeg", "-y", "-v", "error", "-sseof", "-0.08", "-i", path_text(*tail), "-frames:v",
                              "1", path_text(partial.path())},
                             std::chrono::duration<double>(FFMPEG_SECONDS));
            if (run.exit_code != 0 || !partial.usable()) throw MediaError("上一片段尾帧提取失败，已停止后续视频提交");
            partial.commit();
            Json entry = Json::object();
            entry["base64"] = encode_base64(read_file_bytes(frame));
            entry["role"] = "first_frame";
            images.push_back(std::move(entry));
        }
        // The opening frame is already in the list, so references follow it and the labels start
        // at 2. With a tail and three references the images are pictures 1 to 4; without a tail
        // the labels start at 1.
        for (Json& entry : zzdh_reference_images(refs)) images.push_back(std::move(entry));
        std::string labels = text::join(zzdh_picture_labels(refs, tail ? 2 : 1), " ");
        if (tail) labels = ZZDH_OPENING_FRAME + labels;

        Json body = Json::object();
        body["model"] = config.model.empty() ? std::string(ZZDH_DEFAULT_MODEL) : config.model;
        body["prompt"] = labels + "\n" + prompt;
        body["duration"] = duration;
        body["aspect_ratio"] = config.aspect_ratio;
        if (!images.empty()) {
            // A tail selects "fl2v" even when references are sent too. With no pictures at all,
            // neither the mode nor the image list is set.
            body["mode"] = tail ? "fl2v" : "ref2v";
            body["reference_images"] = std::move(images);
        }
        http::Request create = request("POST", root + "/v8/videos/generations", CREATE_LIMIT);
        create.json = std::move(body);
        const Json reply = submit_create(record, create, key, cancelled);
        std::string named;
        // The first non-empty id wins, in the order top-level "task_id", top-level "id", then
        // "task_id" inside "data".
        for (const char* name : {"task_id", "id"}) {
            if (named.empty()) named = member_text(reply, name);
        }
        if (named.empty()) named = member_text(object_member(reply, "data"), "task_id");
        task_id = record_created_task(record, named, std::nullopt, "字字动画 H3 未返回任务编号", reply);
    }

    std::string answer;  // what the service last said about the task
    for (int poll = 0; poll < ZZDH_POLLS; ++poll) {
        // The stop flag is read once per round, so a stop can wait for the 10 second sleep and a
        // running request. The task itself stays recorded.
        if (cancelled && cancelled()) throw MediaCancelled("已停止等待；云端任务号已保存，可继续查询");
        // A round that yields no state is not a failure of the task; it goes straight to the sleep
        // and uses up one of the 240 polls.
        const std::optional<Json> read = poll_read([&] { return status_of(task_id); }, &answer);
        if (read) {
            const Json& state = *read;
            const std::string status = text::ascii_lower(member_text(state, "status"));
            answer = status_answer(status, state);
            if (status == "failed" || status == "failure") {
                // Takes the most specific text available: "fail_reason", then "message", then the
                // bare status word.
                std::string reason = member_text(state, "fail_reason");
                if (reason.empty()) reason = member_text(state, "message");
                if (reason.empty()) reason = status;
                // The task failed: its record is closed, the next call submits anew.
                const std::string message = "字字动画 H3 任务失败：" + redaction::redact(reason, {key});
                record.mark_failed(task_id, message);
                throw MediaError(message);
            }
            if (is_success_word(status)) return record.download(task_id, [&] { return fetch(task_id); });
        }
        clock().sleep_for(std::chrono::duration<double>(ZZDH_POLL_SECONDS));
    }
    // Reached after 240 rounds with 10 seconds of sleep each, so at least 2,400 seconds of
    // waiting. The last answer goes along to explain the timeout.
    record.unresolved("字字动画 H3 任务轮询超时", task_id, answer);
}

}  // namespace vantoro::media
