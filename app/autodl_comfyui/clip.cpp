/*
 * Carries one clip from its inputs to a video file through a ComfyUI instance, keeping its
 * progress on disk beside the target. generate fingerprints the inputs, takes the clip lock, then
 * lets decide_clip choose between adopting the finished clip, resuming a recorded task and
 * submitting a new one. Submission and polling are joined by the prompt id and the service root,
 * and both are stored in the task file so that a later call can continue. The submit marker covers
 * the gap between sending the request and recording its task, so the order in which the two files
 * are written and removed matters. would_submit repeats the same preparation and checks without
 * creating a task.
 */
#include "app/project_folders.h"
#include "app/autodl_comfyui/clip.h"
#include "app/json.h"

#include "app/autodl_api/lock.h"
#include "app/autodl_api/reads.h"
#include "app/autodl_api/settings.h"
#include "app/autodl_api/submission.h"
#include "app/autodl_comfyui/instance.h"
#include "app/clock.h"
#include "app/hashing.h"
#include "app/media/creating_reply.h"
#include "app/media/service_helpers.h"
#include "app/media/tail_frame.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"
#include "app/zealman/panel.h"

#include <algorithm>
#include <exception>

namespace fs = std::filesystem;

namespace vantoro::autodl_comfyui {

namespace {

using namespace std::chrono_literals;

using json::text_of;

using json::member;

bool is_set(const Json* v) { return !values::is_empty(v); }

using media::beside;
using media::remove_quietly;

// Shared by the queue, upload, submit and history requests, which follow redirects and pass 90 s
// as their time limit; the download in _save_video sets its own limits with 300 s.
http::Request service_request(const char* method, const std::string& url) {
    http::Request r = media::video_request(method, url, {}, 90s);
    r.follow_redirects = true;
    return r;
}

// A missing file gives null instead of an error, so a fingerprint can still be computed. The
// refusal comes later, from _upload_image or _last_frame, and a file that appears afterwards
// changes the fingerprint.
Json digest_or_null(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return nullptr;
    return hashing::file_sha256(path);
}

// True when the AutoDL developer interface may carry the token: https, or plain http to this machine.
bool developer_interface_secure() {
    try {
        const http::UrlParts parts = http::parse_url(zealman::_AUTODL_API());
        return parts.scheme == "https" || (parts.scheme == "http" && http::is_loopback_host(parts.host));
    } catch (const http::HttpError&) {
        // An address that cannot be parsed counts as insecure, so task_fingerprint refuses it
        // before the token is used.
        return false;
    }
}

// The ids the instance's queue still holds (running and pending), or nothing when it could not be read.
std::optional<std::vector<std::string>> queued_ids(http::HttpClient& client, const std::string& root) {
    try {
        const http::Response r = client.send(service_request("GET", root + "/queue"));
        // An unreadable queue must stay distinct from an empty one: fetch_clip takes an empty list
        // as a sign that the task is gone, but keeps polling when it gets nothing.
        if (r.status < 200 || r.status >= 300) return std::nullopt;
        const Json reply = r.json();
        if (!reply.is_object()) return std::nullopt;
        std::vector<std::string> ids;
        for (const char* key : {"queue_running", "queue_pending"}) {
            const Json* list = member(reply, key);
            if (!list || !list->is_array()) continue;
            // The id is the second element of a queue entry: [7, "abc", {}] gives "abc". Entries
            // that are no array or have fewer than two elements are skipped.
            for (const Json& entry : *list)
                if (entry.is_array() && entry.size() > 1) ids.push_back(text_of(entry[1]));
        }
        return ids;
    } catch (const http::HttpError&) {
        return std::nullopt;
    } catch (const json::ParseError&) {
        return std::nullopt;
    }
}

}  // namespace

fs::path task_file_path(const fs::path& target) { return beside(target, ".comfy_task.json"); }
fs::path marker_path(const fs::path& target) { return beside(target, ".comfy_submit_pending.json"); }

Json _fingerprint_record(const Json& workflow, const Json& bindings, const std::string& prompt, long long duration,
                         std::string_view aspect_ratio, const std::vector<std::string>& reference_paths,
                         const std::optional<fs::path>& previous_clip) {
    Json refs = Json::array();
    // The order of the pictures is part of the record, so swapping two different references gives
    // another fingerprint even though the set of files is the same.
    for (const std::string& p : reference_paths) refs.push_back(digest_or_null(p));
    Json record = Json::object();
    record["workflow"] = workflow;
    record["bindings"] = bindings;
    record["prompt"] = prompt;
    record["duration"] = duration;
    // The member is left out for the default ratio, so "9:16" hashes the same as a record that has
    // no ratio at all. Writing it for each ratio would change the fingerprint of recorded portrait
    // tasks and make them look like other inputs.
    if (aspect_ratio == "16:9") record["aspect_ratio"] = "16:9";
    record["refs"] = std::move(refs);
    // No previous clip and a previous clip whose file is missing both end up as null here.
    record["previous"] = previous_clip ? digest_or_null(*previous_clip) : Json(nullptr);
    return record;
}

fs::path _last_frame(const fs::path& clip, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(clip, ec)) throw ComfyWorkflowError("上一片段不存在：" + clip.string());
    if (!media::extract_tail_frame(clip, target)) throw ComfyWorkflowError("无法提取上一片段的结尾帧");
    return target;
}

std::string _upload_image(http::HttpClient& client, const std::string& root, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw ComfyWorkflowError("参考图片不存在：" + path.string());
    // The name follows the content, so an equal picture is offered under the same name whatever
    // its local path. "Shot.PNG" becomes the first 20 digest characters followed by ".png".
    const std::string name = hashing::file_sha256(path).substr(0, 20) + text::ascii_lower(path.extension().string());
    http::Request r = service_request("POST", root + "/upload/image");
    r.form = {http::FormPart::file_part("image", path, "", name), http::FormPart::field("overwrite", "false")};
    const http::Response response = client.send(r);
    response.raise_unless_success();
    const Json reply = response.json();
    const Json* stored = member(reply, "name");
    // The workflow has to refer to the name the server stored, which may differ from the one
    // offered, so a reply without it cannot be replaced by the local name.
    if (!is_set(stored)) throw ComfyWorkflowError("ComfyUI 图片上传成功但没有返回文件名");
    return text_of(*stored);
}

std::optional<Json> _output_file(const Json& history, const std::string& output_node) {
    const Json* given = member(history, "outputs");
    const Json outputs = is_set(given) ? *given : Json::object();
    if (!outputs.is_object()) return std::nullopt;
    std::vector<const Json*> searched;
    // A configured node that is present is searched alone, even when it holds no video. A
    // configured node that is absent from the outputs falls back to searching all nodes.
    if (!output_node.empty() && outputs.contains(output_node)) {
        searched.push_back(&outputs[output_node]);
    } else {
        for (const auto& [id, out] : outputs.items()) searched.push_back(&out);
    }
    for (const Json* out : searched) {
        if (!out->is_object()) continue;
        // The extension decides, not the list name: an .mp4 listed under "images" is accepted. The
        // key order ranks lists within one node, so a video file in an earlier node's "images"
        // still wins over a later node's "videos".
        for (const char* key : {"videos", "gifs", "files", "images"}) {
            const Json* list = member(*out, key);
            if (!list || !list->is_array()) continue;
            for (const Json& item : *list) {
                if (!item.is_object()) continue;
                const Json* filename = member(item, "filename");
                const std::string name = text::ascii_lower(is_set(filename) ? text_of(*filename) : "");
                if (text::ends_with(name, ".mp4") || text::ends_with(name, ".webm") || text::ends_with(name, ".mov"))
                    return item;
            }
        }
    }
    return std::nullopt;
}

void _save_video(http::HttpClient& client, const std::string& root, const Json& item, const fs::path& target) {
    const Json* subfolder = member(item, "subfolder");
    const Json* type = member(item, "type");
    http::DownloadRequest request;
    request.url = root + "/view";
    // An absent or null subfolder is sent as an empty text and an absent or null type as "output",
    // so the query carries all three parameters in each case.
    request.query = {{"filename", text_of(item.value("filename", Json()))},
                     {"subfolder", subfolder && !subfolder->is_null() ? text_of(*subfolder) : ""},
                     {"type", type && !type->is_null() ? text_of(*type) : "output"}};
    request.follow_redirects = true;
    request.timeouts = media::video_timeouts(300s);
    // The check runs on the temporary file, before it counts as the clip. Size comes first: 1023
    // bytes are refused at once, 1024 bytes go on to the check of the content.
    request.verify = [](const fs::path& temp, std::uintmax_t bytes) {
        if (bytes < 1024) throw ComfyWorkflowError("ComfyUI 返回的视频文件过小或为空");
        if (!media::is_video_file(temp)) throw ComfyWorkflowError(autodl_api::not_video_message("ComfyUI"));
    };
    client.download(request, target, 0);
}

std::optional<std::string> _refusal(const Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const Json* error = member(reply, "error");
    const Json* node_errors = member(reply, "node_errors");
    // The mere presence of "node_errors" matters here, even when it is empty: {"error": {...},
    // "node_errors": {}} is a refusal, while {"error": {...}} alone or {"error": "bad gateway"} is
    // not and leaves the submission unconfirmed.
    const bool own_error = error && error->is_object() && node_errors;
    if (!own_error && !is_set(node_errors)) return std::nullopt;
    // Both accepted cases guarantee a "node_errors" member, so it can be dereferenced when "error"
    // is absent or empty.
    return "ComfyUI 拒绝工作流：" + redaction::excerpt(text_of(is_set(error) ? *error : *node_errors), 500);
}

namespace {

// The workflow bound with placeholder names: a workflow that cannot take the
// clip's pictures is refused before anything is uploaded or sent.
void check_binding(const Json& workflow, const Json& bindings, const std::string& prompt, long long duration,
                   const std::vector<std::string>& reference_paths, const std::optional<fs::path>& previous_clip,
                   const std::string& aspect) {
    // The count must match the real references, since the binding is tried with as many names as
    // will be uploaded; two references give reference-0.png and reference-1.png. The bound result
    // is dropped, and what counts is whether bind_workflow throws.
    std::vector<std::string> placeholders;
    for (std::size_t i = 0; i < reference_paths.size(); ++i)
        placeholders.push_back("reference-" + std::to_string(i) + ".png");
    bind_workflow(workflow, bindings, prompt, static_cast<double>(duration),
                  previous_clip ? std::optional<std::string>("first-frame.png") : std::nullopt, placeholders, aspect);
}

// The fingerprint, the binding check and the final binding take their ratio from here, so an empty
// setting means the same in all three.
std::string aspect_of(const models::VideoConfig& config) {
    return config.aspect_ratio.empty() ? std::string("9:16") : config.aspect_ratio;
}

// The task file and submit marker of the clip at `target`.
autodl_api::HostedFiles clip_files(const fs::path& target) {
    // The member names given here are the ones generate writes into the task file. Renaming them
    // on one side alone would stop recorded tasks from being recognised.
    return autodl_api::HostedFiles{task_file_path(target), marker_path(target), {"fingerprint"}, "prompt_id"};
}

}  // namespace

std::string task_fingerprint(const models::VideoConfig& config, const std::string& prompt, long long duration,
                             const std::vector<std::string>& reference_paths,
                             const std::optional<fs::path>& previous_clip) {
    const auto [workflow, bindings] = load_workflow(config.workflow_json);
    const std::string aspect = aspect_of(config);
    // An empty base address means that service_url will ask the developer interface and send the
    // token along. Checking here, before the hash, makes generate and would_submit refuse early,
    // while a configured address skips the check.
    if (text::trim(config.base_url).empty() && !developer_interface_secure())
        throw ComfyWorkflowError(std::string(autodl_api::SECURE_ADDRESS_MESSAGE));
    // Address, instance id and token are not in the record, so changing them keeps the fingerprint
    // and a recorded task is still found.
    return hashing::sha256_hex(autodl_api::_canonical_json(
        _fingerprint_record(workflow, bindings, prompt, duration, aspect, reference_paths, previous_clip)));
}

bool would_submit(const models::VideoConfig& config, const std::string& prompt, long long duration,
                  const fs::path& target, const std::vector<std::string>& reference_paths,
                  const std::optional<fs::path>& previous_clip) noexcept {
    try {
        const media::InputIdentity identity{task_fingerprint(config, prompt, duration, reference_paths, previous_clip),
                                            {}};
        // The files are judged first, as in generate; the binding is then tried because generate
        // does the same before it uploads, and a workflow it would refuse must not be reported as
        // a submission.
        if (!autodl_api::would_submit_over(clip_files(target), identity, target)) return false;
        const auto [workflow, bindings] = load_workflow(config.workflow_json);
        check_binding(workflow, bindings, prompt, duration, reference_paths, previous_clip, aspect_of(config));
        return true;
    } catch (...) {
        return false;  // a setting the call refuses: nothing is sent
    }
}

media::VideoResult generate(const models::VideoConfig& config, const std::string& prompt, long long duration,
                            const fs::path& target, const std::vector<std::string>& reference_paths,
                            const std::optional<fs::path>& previous_clip, const GenerateOptions& options) {
    // Preparation: nothing is written and nothing is sent.
    const std::string fingerprint = task_fingerprint(config, prompt, duration, reference_paths, previous_clip);
    const auto [workflow, bindings] = load_workflow(config.workflow_json);
    const std::string aspect = aspect_of(config);
    const std::string token = text::trim(config.api_key);

    const fs::path task_file = task_file_path(target);
    const fs::path marker = marker_path(target);
    // The folder has to exist before the lock file can be created in it.
    if (!target.parent_path().empty()) storage::create_folders(target.parent_path());
    // The lock lives in this local until the function returns or throws, so it also covers polling
    // and download. A second call for the same clip fails at once instead of waiting.
    const auto lock = autodl_api::FileLock::try_lock(beside(target, ".comfy.lock"), "片段锁文件");
    if (!lock) throw ComfyWorkflowError(std::string(CLIP_BUSY_MESSAGE));

    // The caller's client comes first, then the process-wide one, and a new curl client is made
    // when neither is set.
    std::shared_ptr<http::HttpClient> client = options.client ? options.client : media::video_service_hooks().client;
    if (!client) client = http::make_curl_client();

    const autodl_api::HostedFiles files = clip_files(target);
    const autodl_api::ClipWrites writes{
        [&](const Json& record) { storage::write_text(task_file, json::dump_line(record)); }, {}};
    // The lock must be held by now: the decision reads the task file and marker and may write the
    // task file through the callback, so another run must not change them in between.
    autodl_api::ClipDecision decision = autodl_api::decide_clip(files, {fingerprint, {}}, target, &writes);
    // A finished task of these inputs whose clip is complete: adopted, nothing sent.
    if (decision.step == autodl_api::ClipStep::adopt)
        return media::make_video_result("autodl_comfyui", target.string(), decision.task);
    const Json state = std::move(decision.record);
    // Paid for and downloaded before, the clip gone since: fetched again from
    // the recorded task or stopped with its record kept, never bought again.
    const bool paid_before = !decision.task.empty() && media::is_finished_record(state);
    const Json* stored_root = member(state, "service_url");
    // A prompt id means something only to the instance that issued it, so the recorded address
    // wins over the current settings. It also saves the AutoDL query that service_url may send.
    const std::string root = is_set(stored_root) ? text_of(*stored_root)
                                                 : service_url(config.base_url, config.workflow_id, token, *client);
    std::string prompt_id = decision.task;

    // An empty id means there is no task to resume. With a recorded id the whole submission is
    // skipped and control goes straight to polling.
    if (prompt_id.empty()) {
        // A false result means an earlier submission of these inputs may have been accepted. The
        // call stops before any upload and names the marker instead of risking a second task.
        if (!autodl_api::clear_for_submission(decision, files, fingerprint))
            throw ComfyWorkflowUnconfirmed(autodl_api::unconfirmed_marker_message(UNCONFIRMED_REPEAT_MESSAGE, marker));
        if (options.cancelled && options.cancelled()) throw ComfyWorkflowCancelled("视频任务已停止");

        check_binding(workflow, bindings, prompt, duration, reference_paths, previous_clip, aspect);
        const double seconds = static_cast<double>(duration);

        std::optional<std::string> first_frame;
        if (previous_clip) {
            // The frame is written beside the target under a fixed name; the clip lock keeps two
            // runs of the same clip from overwriting it between extraction and upload.
            const fs::path frame = _last_frame(*previous_clip, beside(target, ".last_frame.png"));
            first_frame = _upload_image(*client, root, frame);
        }
        std::vector<std::string> names;
        // Names are collected in the order of reference_paths, so the n-th uploaded name stands
        // for the n-th reference when the workflow is bound.
        for (const std::string& p : reference_paths) names.push_back(_upload_image(*client, root, p));
        const Json bound = bind_workflow(workflow, bindings, prompt, seconds, first_frame, names, aspect);

        // Uploads and binding come before this point, so their failure leaves no marker behind.
        // The old task file is moved away first, and the marker is written before the request: a
        // crash from then on leaves a marker that blocks a blind repeat.
        media::set_aside_before_submission(task_file);
        autodl_api::write_submit_marker(marker, fingerprint, config.workflow_json);
        http::Request request = service_request("POST", root + "/prompt");
        request.json = Json{{"prompt", bound}};
        request.stop = options.cancelled;  // a stop ends the exchange too: the marker stays
        // The hook runs when the marker is on disk and the creating request has not been sent yet.
        if (const auto& hook = media::video_service_hooks().before_submit) hook(marker);
        // An open outcome becomes ComfyWorkflowUnconfirmed, with the underlying exception nested
        // in it and the reply body, if there is one, passed on to the message.
        const Json reply = autodl_api::send_guarded(*client, request, marker, [&](const std::string& reason, const Json* body) {
            std::throw_with_nested(ComfyWorkflowUnconfirmed(
                autodl_api::unconfirmed_marker_message("ComfyUI 提交未确认：" + reason, marker, body)));
        });
        const Json* id = member(reply, "prompt_id");
        // The reply is sorted into three outcomes: a prompt id, ComfyUI's own refusal, or neither,
        // which is reported as unconfirmed.
        prompt_id = autodl_api::marked_created_task<ComfyWorkflowError, ComfyWorkflowUnconfirmed>(
            marker, is_set(id) ? text_of(*id) : "", _refusal(reply), "ComfyUI 提交未确认：未返回任务编号", reply);
        // The record must be on disk before the marker goes. A crash in between leaves both, and
        // the task can be resumed; in the reverse order it could leave neither, and the next call
        // would submit again.
        storage::write_text(task_file,
                            json::dump_line(Json{{"fingerprint", fingerprint}, {"prompt_id", *id}, {"service_url", root}}));
        remove_quietly(marker);
    }

    // Without a configured node this is empty, which makes _output_file search all nodes.
    const std::string output_node = is_set(member(bindings, "output_node")) ? text_of(bindings["output_node"]) : "";
    const std::string history_url = root + "/history/" + media::path_segment(prompt_id);
    // The history reply is an object keyed by prompt id. A missing key means there is no entry yet
    // and is no error, whereas HTTP and parse failures throw and are handled by read_entry.
    const auto fetch_entry = [&]() -> std::optional<Json> {
        const http::Response r = client->send(service_request("GET", history_url));
        r.raise_unless_success();
        const Json reply = r.json();
        const Json* entry = member(reply, prompt_id.c_str());
        if (!entry || !entry->is_object()) return std::nullopt;
        return *entry;
    };
    // The end of a wait on a task that gave no clip: the message names the
    // task file. A clip paid for before is stopped below, which says so.
    const auto ended = [&](const std::string& lead, const std::string& said) {
        return paid_before ? lead + "：" + said : media::task_unresolved_message(lead, task_file, prompt_id, said);
    };
    std::string answer = "历史记录中暂无该任务";  // what the instance last said about the task
    const auto read_entry = [&]() -> std::optional<Json> {
        try {
            return fetch_entry();
        } catch (const std::exception& e) {
            // A task not yet delivered: any failure, a passing one too, ends the
            // attempt naming the record (ended). A clip paid for before is
            // stopped below, which names it.
            if (paid_before && media::is_passing_fault(e)) throw;
            std::throw_with_nested(ComfyWorkflowError(ended("ComfyUI 任务查询失败", media::failure_answer(e))));
        }
    };
    const auto fetch_clip = [&]() -> media::VideoResult {
        int empty_polls = 0;
        // With the defaults, 720 polls with 5 s pauses make about one hour, plus the time of the
        // requests.
        for (int poll = 0; poll < options.max_polls; ++poll) {
            if (options.cancelled && options.cancelled())
                throw ComfyWorkflowCancelled("视频任务已停止；ComfyUI 任务仍在运行，下次继续查询");
            std::optional<Json> entry = read_entry();
            // The counter advances only on polls without an entry, so the queue is asked at the
            // 12th, 24th and so on, which is about once a minute at the default interval.
            if (!entry && ++empty_polls % EMPTY_POLLS_BEFORE_QUEUE == 0) {
                const auto queued = queued_ids(*client, root);
                // Absence from a queue that could be read is needed here; a failed queue request
                // proves nothing and polling goes on.
                if (queued && std::find(queued->begin(), queued->end(), prompt_id) == queued->end()) {
                    entry = read_entry();  // it may have finished in between
                    if (!entry) {
                        if (paid_before)
                            media::throw_task_gone<ComfyWorkflowError>("ComfyUI 实例上已找不到该任务（实例可能已重启）");
                        // Moving the record away is what lets the next call submit a new task. It
                        // happens before the throw because the message names the archived file.
                        const fs::path archived = autodl_api::archive_beside(task_file, LOST_TASKS_FOLDER);
                        throw ComfyWorkflowError(std::string(LOST_TASK_MESSAGE) + "（任务编号 " + prompt_id +
                                                 "；任务记录 " + media::path_text(task_file.filename()) + " 已移至 " +
                                                 std::string(LOST_TASKS_FOLDER) + "/" +
                                                 media::path_text(archived.filename()) + "）");
                    }
                }
            }
            if (entry) {
                const Json* given = member(*entry, "status");
                const Json status = is_set(given) ? *given : Json::object();
                const std::string word = text_of(status.value("status_str", Json()));
                const Json completed = status.is_object() ? status.value("completed", Json()) : Json();
                answer = media::status_answer(word, *entry);
                // "error" is enough by itself, but "failure" counts only together with completed =
                // false. A "failure" with completed = true goes on to the search for a video.
                if (word == "error" || (completed.is_boolean() && !completed.get<bool>() && word == "failure")) {
                    const Json* messages = member(status, "messages");
                    const std::string detail = is_set(messages) ? text_of(*messages) : "请检查节点错误";
                    const std::string failure = "ComfyUI 工作流执行失败：" + redaction::excerpt(detail, 500);
                    // A clip paid for and downloaded before keeps its record: stopped below.
                    if (paid_before) media::throw_task_gone<ComfyWorkflowError>(failure);
                    // Proof from the instance: the task produced nothing. Its record is
                    // closed, so the next attempt at the clip submits one new task.
                    storage::write_text(task_file, json::dump_line(Json{
                                                       {"fingerprint", fingerprint},
                                                       {"prompt_id", prompt_id},
                                                       {"service_url", root},
                                                       {"state", "failed"},
                                                       {"error", redaction::excerpt(detail, 200)}}));
                    throw ComfyWorkflowError(failure + "（片段 " + media::path_text(target.filename()) + "；任务记录 " +
                                             media::path_text(task_file.filename()) + " 已关闭，下次生成将提交新任务）");
                }
                // The outputs are searched before the completed flag is looked at, so a listed
                // video is fetched even when the entry carries no usable status.
                if (const auto item = _output_file(*entry, output_node)) {
                    try {
                        media::fetch_result<ComfyWorkflowError>(root, root + "/view",
                                                                [&] { _save_video(*client, root, *item, target); });
                    } catch (const ComfyWorkflowCancelled&) {
                        // Rethrown ahead of the general handler, so that a cancellation keeps its
                        // type and is not reworded as a download failure.
                        throw;
                    } catch (const std::exception& e) {
                        // A clip paid for before is stopped below, which says so.
                        if (paid_before) throw;
                        media::throw_download_failure<ComfyWorkflowError>("ComfyUI", task_file, prompt_id, e);
                    }
                    // The task file stays in its finished state until the clip list says "completed".
                    Json finished{{"fingerprint", fingerprint}, {"prompt_id", prompt_id}, {"service_url", root}};
                    // The finished state describes the file at the target, so it is added only
                    // after the download has succeeded. Until it is written, the record still
                    // reads as an open task and a later call asks the same task again.
                    media::add_finished_state(finished, target);
                    storage::write_text(task_file, json::dump_line(finished));
                    return media::make_video_result("autodl_comfyui", target.string(), prompt_id);
                }
                // Reached when no video was found: a completed task will not add one later, so
                // waiting stops here. The task file is not rewritten or archived on this path.
                if (!values::is_empty(completed))
                    media::throw_task_gone<ComfyWorkflowError>("工作流已完成，但没有 MP4/WebM/MOV 输出；请使用视频保存节点");
            }
            // A cancellation is noticed at the top of the next round, so it can take one full
            // interval to show.
            clock().sleep_for(std::chrono::duration<double>(options.poll_interval));
        }
        // Running out of polls is not a failure of the task: its file stays in place, and the
        // exception carries the prompt id together with the last status the instance gave.
        throw ComfyWorkflowPending(
            media::task_unresolved_message(STILL_RUNNING_MESSAGE, task_file, prompt_id, answer), prompt_id);
    };
    if (!paid_before) return fetch_clip();
    // The error types tell the wrapper how to sort what fetch_clip throws, which is why the steps
    // above rethrow or raise plainly when paid_before is set instead of adding their own message.
    return media::refetch_paid_clip<ComfyWorkflowError, ComfyWorkflowPaidClipMissing, ComfyWorkflowCancelled,
                                    ComfyWorkflowPending>("ComfyUI", task_file, prompt_id, fetch_clip);
}

}  // namespace vantoro::autodl_comfyui
