/*
 * Turns a prompt and pictures into a remote video task and brings its clip to the target, paying
 * for as little as possible twice. The task record decides the path: a finished clip is adopted, a
 * paid task is fetched again, an open task is polled further, and only then is a new one created.
 * Pictures are shrunk, uploaded and cached by content before the creating request, which needs
 * their file ids. The record's fingerprint uses the same body builder and picture selection as the
 * request, so the two must change together.
 */
#include "app/project_folders.h"
#include "app/redaction.h"
#include "app/media/metaso_video.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/hashing.h"
#include "app/media/creating_reply.h"
#include "app/media/ffmpeg_files.h"
#include "app/media/service_helpers.h"
#include "app/process/runner.h"
#include "app/service_defaults.h"
#include "app/storage.h"
#include "app/text.h"

#include <stdexcept>

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* SERVICE = "MetaSo H3";
constexpr const char* STOPPED = "用户停止了当前任务";
constexpr std::chrono::seconds CREATE_LIMIT{90};
constexpr std::chrono::seconds QUERY_LIMIT{45};
constexpr std::chrono::seconds UPLOAD_LIMIT{90};
constexpr double FFMPEG_SECONDS = 30.0;

// Runs ffmpeg writing `output_arg_index`'s argument into a temporary sibling
// of `target` that replaces it only when complete.
void ffmpeg_into(std::vector<std::string> args, std::size_t output_index, const fs::path& target,
                 const char* failure) {
    PartialFile partial(target);
    // The caller leaves an empty string at this index as a placeholder. The temporary name keeps
    // the target's extension, from which ffmpeg picks the output format.
    args[output_index] = path_text(partial.path());
    const process::Result result = process::run(args, std::chrono::duration<double>(FFMPEG_SECONDS));
    // A run that reports success but leaves a missing or empty file counts as failed too.
    if (result.exit_code != 0 || !partial.usable()) throw MediaError(failure);
    partial.commit();
}

Json image_item(const std::string& url, const char* role) {
    Json item = Json::object();
    item["type"] = "image_url";
    item["image_url"] = {{"url", url}};
    item["role"] = role;
    return item;
}

// Both the request and the record's fingerprint are made from this body, so changing a field or a
// fixed value here also changes the fingerprint of clips already recorded. The text comes first,
// then the pictures in the order given.
Json generation_body(const std::string& prompt, int duration, const std::string& ratio, const Json& images) {
    Json content = Json::array();
    content.push_back({{"type", "text"}, {"text", prompt}});
    for (const Json& image : images) content.push_back(image);
    Json body = Json::object();
    body["model"] = "MiniMax-H3";
    body["content"] = std::move(content);
    body["resolution"] = "480p";
    body["duration"] = duration;
    body["ratio"] = ratio;
    body["fast_mode"] = false;
    return body;
}

// Expects lower-case input, as does is_success_word; callers lower the status first.
bool is_failure_word(const std::string& status) {
    return status == "failed" || status == "fail" || status == "cancelled" || status == "canceled" ||
           status == "expired" || status == "error";
}

bool is_success_word(const std::string& status) {
    return status == "success" || status == "succeeded" || status == "completed" || status == "finished";
}

}  // namespace

// Tries the cheapest source first: a recorded file id, then an existing compact copy to upload,
// then a new compact copy. Any failure before the last write leaves no id recorded, so the next
// call uploads again.
std::string metaso_upload_image(const std::string& root, const std::string& key, const fs::path& source,
                                const fs::path& cache_dir) {
    storage::create_folders(cache_dir);
    // Keyed by content, so the same picture under two names shares one upload, and an edited
    // picture under an old name gets a new one.
    const std::string digest = hashing::file_sha256(source);
    const fs::path compact = cache_dir / (digest + ".jpg");
    const fs::path record = cache_dir / (digest + ".json");
    // A record that is not UTF-8 or not a JSON object stops the call instead of causing another
    // upload. One that is an object without a file_id falls through and is overwritten below.
    if (fs::exists(record)) {
        const std::string bytes = read_file_bytes(record);
        if (!text::is_valid_utf8(bytes)) throw std::invalid_argument("参考图缓存记录不是 UTF-8 文本：" + path_text(record.filename()));
        const Json cached = json::parse(bytes);
        if (!cached.is_object()) throw std::invalid_argument("参考图缓存记录格式异常：" + path_text(record.filename()));
        const std::string id = member_text(cached, "file_id");
        if (!id.empty()) return "mm_file://" + id;
    }
    // A copy left by an earlier call whose upload failed is used again. The width becomes 512 and
    // the height follows: 1024x1536 gives 512x768. Index 8 is the empty output argument.
    if (!fs::exists(compact)) {
        ffmpeg_into({"ffmpeg", "-y", "-i", path_text(source), "-vf", "scale=512:-1", "-q:v", "5", "", "-loglevel",
                     "error"},
                    8, compact, "角色参考图压缩失败");
    }
    http::Request request;
    request.method = "POST";
    request.url = root + "/v1/files/upload";
    request.headers = {{"Authorization", "Bearer " + key}};
    request.form = {http::FormPart::field("purpose", "video_generation_input"),
                    http::FormPart::file_part("file", compact, "image/jpeg", digest + ".jpg")};
    request.timeouts = video_timeouts(UPLOAD_LIMIT);
    const Json reply = reply_object(video_http().send(request), key);
    const std::string id = member_text(object_member(reply, "file"), "file_id");
    if (id.empty()) throw MediaError("MetaSo 未返回参考图文件编号");
    Json entry = Json::object();
    entry["file_id"] = id;
    // Written only once the service has named the file, so a record made here holds a non-empty
    // id.
    storage::write_text(record, json::dump_line(entry));
    return "mm_file://" + id;
}

namespace {

// A previous clip that does not exist is dropped silently. The record and the request both select
// through this function, so the fingerprint matches what is sent.
std::optional<fs::path> sent_previous(const std::optional<fs::path>& previous_clip) {
    if (previous_clip && fs::exists(*previous_clip)) return previous_clip;
    return std::nullopt;
}

// The limit counts entries, not files found: of five paths with the second missing, the first,
// third and fourth are sent and the fifth does not move up.
std::vector<fs::path> sent_references(const std::vector<std::string>& reference_paths) {
    std::vector<fs::path> refs;
    for (std::size_t i = 0; i < reference_paths.size() && i < 4; ++i) {
        if (fs::exists(fs::path(reference_paths[i]))) refs.emplace_back(reference_paths[i]);
    }
    return refs;
}

}  // namespace

// Content digests stand where the request has uploaded file ids, so the fingerprint is known
// before any upload and does not depend on the ids. The source files are read in full to hash
// them.
TaskRecord metaso_record(const models::VideoConfig& config, const std::string& prompt, int duration,
                         const fs::path& target, const std::vector<std::string>& reference_paths,
                         const std::optional<fs::path>& previous_clip) {
    // The fingerprint names every picture by its source's content.
    Json digests = Json::array();
    if (const auto previous = sent_previous(previous_clip))
        digests.push_back(image_item("sha256:" + hashing::file_sha256(*previous), "first_frame"));
    for (const fs::path& ref : sent_references(reference_paths))
        digests.push_back(image_item("sha256:" + hashing::file_sha256(ref), "reference_image"));
    return TaskRecord(task_record_path(target, METASO_RECORD_SUFFIX), SERVICE,
                      sha256_hex(json::dump_line(generation_body(prompt, duration, config.aspect_ratio, digests))));
}

// Works through the record's states from cheapest to dearest, each returning or throwing before
// the next is tried. Only an empty id from resume_or_submit leads to uploads and a new task; a
// known id goes straight to polling.
VideoResult metaso_h3_video(const models::VideoConfig& config, const std::string& prompt, int duration,
                            const fs::path& target, const CancelCheck& cancelled,
                            const std::vector<std::string>& reference_paths,
                            const std::optional<fs::path>& previous_clip) {
    const std::string root = service_root(config.base_url, service_defaults::origin("metaso"));
    const std::string& key = config.api_key;
    const http::Headers headers = _headers(key);

    const std::optional<fs::path> previous = sent_previous(previous_clip);
    const std::vector<fs::path> refs = sent_references(reference_paths);
    const TaskRecord record = metaso_record(config, prompt, duration, target, reference_paths, previous_clip);

    auto request = [&](const char* method, const std::string& url, std::chrono::seconds limit) {
        return video_request(method, url, headers, limit);
    };

    auto query = [&](const std::string& id) {
        const std::string url = root + "/v2/query/video_generation/" + path_segment(id);
        return reply_object(video_http().send(request("GET", url, QUERY_LIMIT)), key);
    };
    // Downloads the task's clip and leaves the record finished (a fresh
    // record: the clip is re-encoded again after it).
    auto fetch = [&](const std::string& id, const std::string& url) {
        fetch_result<MediaError>(root, url, [&] { _download(url, target, &video_http(), check_video_file); });
        // The address is masked with the key before it goes into the record or the result; the
        // download above needs the original one.
        const std::string stored = masked_address(url, key);
        record.mark_downloaded(id, target, stored);
        return make_video_result("metaso_h3", path_text(target), id, stored);
    };

    // A clip the record already accounts for is returned without any request to the service.
    if (const auto finished = record.adopt(target))
        return make_video_result("metaso_h3", path_text(target), finished->first,
                                 masked_address(finished->second, key));
    // The task is paid for, so the service is asked again for its clip address rather than for a
    // new task.
    if (const auto paid = record.paid_task()) {
        return record.refetch(*paid, [&] {
            const Json reply = query(*paid);
            const Json& task = object_member(reply, "task");
            const std::string url = member_text(object_member(task, "content"), "url");
            if (url.empty()) {
                // Redaction comes before lower-casing: once the letters of a key had changed case,
                // it would no longer match.
                const std::string status = text::ascii_lower(redaction::redact(member_text(task, "status"), {key}));
                // A task over without a clip is gone; any other state (running, unknown, a busy answer) is not.
                if (is_failure_word(status) || is_success_word(status))
                    throw MediaTaskGone("任务状态为 " + status + "，未提供视频：" + json::dump_line(reply));
                throw MediaError("任务状态为 " + (status.empty() ? std::string("未知") : status) +
                                 "，未提供视频；服务回答：" + json::dump_line(reply));
            }
            return fetch(*paid, url);
        });
    }
    std::string task_id = record.resume_or_submit();
    if (task_id.empty()) {
        // Checked before the frame extraction and uploads, and again after them, because they can
        // take long and the creating request that follows is the one that starts a paid task.
        if (cancelled && cancelled()) throw MediaCancelled(STOPPED);
        const fs::path cache = target.parent_path() / METASO_CACHE_FOLDER;
        Json images = Json::array();
        if (previous) {
            storage::create_folders(cache);
            fs::path stem = previous->filename();
            stem.replace_extension();
            // "shot1.mp4" gives "shot1_last.jpg". It is extracted anew for each new task, since a
            // clip can change under the same name; the upload cache then goes by the frame's
            // content.
            const fs::path frame = cache / (path_text(stem) + "_last.jpg");
            // Seeks to 0.2 s before the end and takes one frame from there. Index 8 is again the
            // empty output argument.
            ffmpeg_into({"ffmpeg", "-y", "-sseof", "-0.2", "-i", path_text(*previous), "-frames:v", "1", "",
                         "-loglevel", "error"},
                        8, frame, "前一片段尾帧提取失败");
            // The first frame goes ahead of the reference stills, the same order metaso_record
            // uses for its digests.
            images.push_back(image_item(metaso_upload_image(root, key, frame, cache), "first_frame"));
        }
        for (const fs::path& ref : refs) {
            images.push_back(image_item(metaso_upload_image(root, key, ref, cache), "reference_image"));
        }
        if (cancelled && cancelled()) throw MediaCancelled(STOPPED);
        http::Request create = request("POST", root + "/v2/video_generation", CREATE_LIMIT);
        create.json = generation_body(prompt, duration, config.aspect_ratio, images);
        const Json reply = submit_create(record, create, key, cancelled);
        // Gathered in case the reply has no task id: "error" first, then "base_resp", then a fixed
        // text. It is shortened to 300 and cleared of the key before it enters the message.
        std::string why = member_text(reply, "error");
        if (why.empty()) why = member_text(reply, "base_resp");
        if (why.empty()) why = "未知错误";
        task_id = record_created_task(record, member_text(reply, "task_id"), std::nullopt,
                                      "MetaSo H3 未返回任务编号：" + redaction::excerpt(why, 300, {key}), reply);
    }

    std::string answer;  // what the service last said about the task
    // 180 rounds with 8 s pauses give a task about 24 minutes, plus the time the queries take.
    for (int poll = 0; poll < METASO_POLLS; ++poll) {
        if (cancelled && cancelled()) throw MediaCancelled(STOPPED);
        // An empty result uses up this round and the loop goes on after the pause; the answer text
        // is kept for the time-out message.
        const std::optional<Json> read = poll_read([&] { return query(task_id); }, &answer);
        if (read) {
            const Json& reply = *read;
            const Json& task = object_member(reply, "task");
            const std::string status = text::ascii_lower(member_text(task, "status"));
            answer = status_answer(status, reply);
            const std::string url = member_text(object_member(task, "content"), "url");
            // An address is enough, whatever the status word says. A success word without an
            // address is not an end: polling goes on until one appears or the rounds run out.
            if (!url.empty()) return record.download(task_id, [&] { return fetch(task_id, url); });
            if (is_failure_word(status)) {
                // The task failed: its record is closed, the next call submits anew.
                std::string message = member_text(object_member(task, "error"), "message");
                if (message.empty()) message = status;
                // Redacted before use, because the same text goes into the record on disk and into
                // the error.
                message = "MetaSo H3 任务失败：" + redaction::redact(message, {key});
                record.mark_failed(task_id, message);
                throw MediaError(message);
            }
        }
        clock().sleep_for(std::chrono::duration<double>(METASO_POLL_SECONDS));
    }
    // Nothing is returned after this call, so it has to throw. It gets the task id and the
    // service's last words, and the task is not marked failed, as its outcome is unknown.
    record.unresolved("MetaSo H3 任务轮询超时", task_id, answer);
}

}  // namespace vantoro::media
