#include "app/project_folders.h"
#include "app/zealman/clip.h"
#include "app/json.h"

#include "app/autodl_api/lock.h"
#include "app/autodl_api/reads.h"
#include "app/autodl_api/submission.h"
#include "app/clock.h"
#include "app/h3_reference/continuation.h"
#include "app/hashing.h"
#include "app/media/creating_reply.h"
#include "app/media/service_helpers.h"
#include "app/media/task_identity.h"
#include "app/media/tail_frame.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <exception>
#include <optional>

namespace fs = std::filesystem;

namespace vantoro::zealman {

namespace {

using namespace std::chrono_literals;

using json::member;

bool present(const Json* v) { return !values::is_empty(v); }

using media::beside;
using media::remove_quietly;

http::Request panel_request(const char* method, const std::string& url, std::chrono::seconds limit) {
    http::Request r = media::video_request(method, url, {}, limit);
    r.follow_redirects = true;
    return r;
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// A version-4 UUID as 32 lower-case hexadecimal digits.
std::string new_client_id() {
    std::string id = media::random_hex(16);
    id[12] = '4';
    id[16] = "89ab"[std::stoi(id.substr(16, 1), nullptr, 16) & 3];
    return id;
}

}  // namespace

fs::path task_file_path(const fs::path& target) { return beside(target, ".zealman_task.json"); }
fs::path marker_path(const fs::path& target) { return beside(target, ".zealman_submit_pending.json"); }

Json _fingerprint_record(std::string_view workflow_id, const std::string& prompt, long long duration,
                         const Json& extra, const std::vector<fs::path>& references,
                         const std::optional<fs::path>& previous_clip) {
    Json refs = Json::array();
    for (const fs::path& p : references) refs.push_back(hashing::file_sha256(p));
    Json previous = nullptr;
    if (previous_clip && regular_file(*previous_clip)) previous = hashing::file_sha256(*previous_clip);
    return Json{{"workflow_id", workflow_id}, {"prompt", prompt}, {"duration", duration},
                {"extra", extra},             {"refs", refs},     {"previous", previous}};
}

void clear_memory(http::HttpClient& client, const std::string& root) {
    try {
        http::Request r = panel_request("POST", root + "/api/comfy/proxy/free", 60s);
        r.json = Json{{"unload_models", true}, {"free_memory", true}};
        client.send(r);
    } catch (const http::HttpError&) {
    } catch (const std::system_error&) {
    }
}

std::string _upload(http::HttpClient& client, const std::string& root, const fs::path& path) {
    if (!regular_file(path)) throw ZealmanError("参考图片不存在：" + path.string());
    http::Request r = panel_request("POST", root + "/api/comfy/upload/file", 120s);
    r.form = {http::FormPart::file_part("file", path), http::FormPart::field("overwrite", "true")};
    const http::Response response = client.send(r);
    response.raise_unless_success();
    Json reply;
    try {
        reply = response.json();
    } catch (const json::ParseError&) {
        std::throw_with_nested(ZealmanError("参考图上传失败：面板返回了非 JSON 内容"));
    }
    const Json* name = member(reply, "name");
    if (!present(name)) throw ZealmanError("参考图上传失败：" + redaction::excerpt(value_text(reply), 300));
    return value_text(*name);
}

void _download(http::HttpClient& client, const std::string& root, const std::string& url, const fs::path& target) {
    http::DownloadRequest request;
    if (text::starts_with(url, "http://") || text::starts_with(url, "https://")) {
        request.url = url;
    } else {
        std::size_t start = 0;
        while (start < url.size() && url[start] == '/') ++start;
        request.url = root + "/" + url.substr(start);
    }
    request.follow_redirects = true;
    request.timeouts = media::video_timeouts(600s);
    request.verify = [](const fs::path& temp, std::uintmax_t bytes) {
        if (bytes < 1024) throw ZealmanError("Zealman 返回的视频文件过小或为空");
        if (!media::is_video_file(temp)) throw ZealmanError(autodl_api::not_video_message("Zealman"));
    };
    client.download(request, target, 0);
}

fs::path _last_frame(const fs::path& clip, const fs::path& target) {
    if (!regular_file(clip)) throw ZealmanError("上一片段不存在：" + clip.string());
    if (!media::extract_tail_frame(clip, target)) throw ZealmanError("无法提取上一片段的结尾帧");
    return target;
}

namespace {

std::vector<fs::path> pictures_of(const std::vector<std::string>& reference_paths) {
    std::vector<fs::path> pictures;
    for (const std::string& p : reference_paths)
        if (!p.empty() && regular_file(p)) pictures.emplace_back(p);
    return pictures;
}

std::string workflow_of(const models::VideoConfig& config) {
    const std::string workflow_id = text::trim(config.workflow_id);
    if (workflow_id.empty()) throw ZealmanError("请选择 Zealman 面板中已保存的 R30 工作流");
    return workflow_id;
}

// The task file and submit marker of the clip at `target`.
autodl_api::HostedFiles clip_files(const fs::path& target) {
    return autodl_api::HostedFiles{task_file_path(target), marker_path(target), {"fingerprint", "input_digest"},
                                   "prompt_id"};
}

}  // namespace

media::InputIdentity task_identity(const models::VideoConfig& config, const std::string& prompt, long long duration,
                                   const std::vector<std::string>& reference_paths,
                                   const std::optional<fs::path>& previous_clip) {
    // The task's identity rests on the call's own inputs: the user's extra
    // inputs and framing as given, never the panel's answer to a read.
    // The panel's address is no input: a record of these inputs is the clip's
    // however the address is written (earlier releases folded it in).
    const std::string root = service_url(config.base_url);
    return media::hosted_identity(
        _fingerprint_record(workflow_of(config), prompt, duration,
                            Json{{"extra", _extra_inputs(config)}, {"aspect_ratio", config.aspect_ratio}},
                            pictures_of(reference_paths), previous_clip),
        root);
}

bool would_submit(const models::VideoConfig& config, const std::string& prompt, long long duration,
                  const fs::path& target, const std::vector<std::string>& reference_paths,
                  const std::optional<fs::path>& previous_clip) noexcept {
    try {
        const media::InputIdentity identity = task_identity(config, prompt, duration, reference_paths, previous_clip);
        return autodl_api::would_submit_over(clip_files(target), identity, target);
    } catch (...) {
        return false;  // a setting the call refuses: nothing is sent
    }
}

media::VideoResult generate(const models::VideoConfig& config, const std::string& prompt, long long duration,
                            const fs::path& target, const std::vector<std::string>& reference_paths,
                            const std::optional<fs::path>& previous_clip, const GenerateOptions& options) {
    // Preparation: nothing is written before the lock.
    const std::string root = service_url(config.base_url);
    const std::string workflow_id = workflow_of(config);
    const std::vector<fs::path> pictures = pictures_of(reference_paths);
    const Json extra = _extra_inputs(config);

    // A finished task of these inputs whose clip is complete is adopted before
    // anything is sent.
    const media::InputIdentity identity = task_identity(config, prompt, duration, reference_paths, previous_clip);
    const std::string& fingerprint = identity.fingerprint;
    const autodl_api::HostedFiles files = clip_files(target);
    const auto adopted = [&](const std::string& task) {
        Json result = Json::object();
        result["task_id"] = task;
        result["path"] = target.string();
        result["provider"] = "zealman";
        return result;
    };
    try {
        const autodl_api::ClipDecision seen = autodl_api::decide_clip(files, identity, target, nullptr);
        if (seen.step == autodl_api::ClipStep::adopt) return adopted(seen.task);
    } catch (const std::exception&) {
        // An unreadable task file is judged below, under the clip lock.
    }

    // What is sent follows the inputs the saved workflow declares, read from
    // the panel only when a task is to be submitted (or a record of an
    // earlier release recognised). A read that fails stops the attempt with
    // the panel's text; nothing is sent with guessed inputs.
    const ClientPtr given = options.client ? options.client : media::video_service_hooks().client;
    struct Contract {
        Json extra;
        std::string duration_key;
        int max_images = 0;
        // The fingerprint earlier releases gave these inputs, the workflow's answer folded in.
        std::string earlier_fingerprint;
    };
    std::optional<Contract> contract;
    const auto read_contract = [&]() -> const Contract& {
        if (contract) return *contract;
        const Json answer = read_workflow_config(root, workflow_id, given);
        const Json api_config = answer.value("api_config", Json()).is_object() ? answer["api_config"] : Json::object();
        const Json workflow_template =
            answer.value("workflow_template", Json()).is_object() ? answer["workflow_template"] : Json::object();
        Contract c;
        c.extra = extra;
        if (config.aspect_ratio == "16:9") c.extra["aspect_ratio"] = "16:9 (Widescreen)";
        _normalize_aspect(c.extra, api_config);
        if (c.extra.contains("duration_key")) {
            c.duration_key = value_text(c.extra["duration_key"]);
            c.extra.erase("duration_key");
        } else {
            c.duration_key = _duration_key(api_config, workflow_template);
        }
        c.max_images = _max_images(api_config);
        c.earlier_fingerprint = media::earlier_input_fingerprint(
            _fingerprint_record(workflow_id, prompt, duration, c.extra, pictures, previous_clip), root);
        return *(contract = std::move(c));
    };

    const fs::path task_file = task_file_path(target);
    const fs::path marker = marker_path(target);
    if (!target.parent_path().empty()) storage::create_folders(target.parent_path());
    const auto lock = autodl_api::FileLock::try_lock(beside(target, ".zealman.lock"), "片段锁文件");
    if (!lock) throw ZealmanError(std::string(CLIP_BUSY_MESSAGE));
    ClientPtr client = given ? given : http::make_curl_client();

    const autodl_api::ClipWrites writes{
        [&](const Json& stored) { storage::write_text(task_file, json::dump_line(stored)); },
        [&] { return read_contract().earlier_fingerprint; }};
    autodl_api::ClipDecision decision = autodl_api::decide_clip(files, identity, target, &writes);
    if (decision.step == autodl_api::ClipStep::adopt) return adopted(decision.task);
    Json record = std::move(decision.record);
    std::string task_id = decision.task;
    // Paid for and downloaded before, the clip gone since: fetched again from
    // the recorded task or stopped with its record kept, never bought again.
    const bool paid_before = !task_id.empty() && media::is_finished_record(record);

    if (task_id.empty()) {
        if (!autodl_api::clear_for_submission(decision, files, fingerprint))
            throw ZealmanUnconfirmed(autodl_api::unconfirmed_marker_message(UNCONFIRMED_REPEAT_MESSAGE, marker));
        if (options.cancelled && options.cancelled()) throw ZealmanCancelled("视频任务已停止");
        const Contract& sent = read_contract();
        clear_memory(*client, root);

        std::vector<std::string> names;
        std::string to_send = prompt;
        if (previous_clip && regular_file(*previous_clip)) {
            const fs::path frame = _last_frame(*previous_clip, beside(target, ".last_frame.png"));
            names.push_back(_upload(*client, root, frame));
            to_send = h3_reference::apply_continuation_anchor(prompt, std::string(TAIL_LABEL));
        }
        for (const fs::path& p : pictures) names.push_back(_upload(*client, root, p));
        const Json values = build_input_values(to_send, static_cast<double>(duration), names, sent.extra,
                                               sent.duration_key, sent.max_images);
        const std::string client_id =
            present(member(record, "client_id")) ? value_text(record["client_id"]) : new_client_id();

        media::set_aside_before_submission(task_file);
        autodl_api::write_submit_marker(marker, fingerprint, workflow_id);
        http::Request request = panel_request("POST", root + "/api/workflow/generate", 120s);
        request.json = Json{{"workflow_id", workflow_id}, {"input_values", values}, {"client_id", client_id}};
        request.stop = options.cancelled;  // a stop ends the exchange too: the marker stays
        if (const auto& hook = media::video_service_hooks().before_submit) hook(marker);
        const Json reply = autodl_api::send_guarded(*client, request, marker, [&](const std::string& reason, const Json* body) {
            std::throw_with_nested(ZealmanUnconfirmed(
                autodl_api::unconfirmed_marker_message("Zealman 面板提交未确认：" + reason, marker, body)));
        });
        // The panel's "error" without a task reads the same as a gateway's
        // that gave up waiting: no 2xx reply of the panel refuses.
        const Json* id = member(reply, "prompt_id");
        task_id = autodl_api::marked_created_task<ZealmanError, ZealmanUnconfirmed>(
            marker, present(id) ? value_text(*id) : "", std::nullopt, "Zealman 面板提交未确认：未返回任务编号", reply);
        record = Json{{"fingerprint", fingerprint}, {"prompt_id", task_id}, {"client_id", client_id}};
        storage::write_text(task_file, json::dump_line(record));
        remove_quietly(marker);
    }

    // The end of a wait on a task that gave no clip: the message names the
    // task file. A clip paid for before is stopped below, which says so.
    const auto ended = [&](const std::string& lead, const std::string& said) {
        return paid_before ? lead + "：" + said : media::task_unresolved_message(lead, task_file, task_id, said);
    };
    std::string answer;  // what the panel last said about the task
    const auto read_result = [&]() -> Json {
        http::Response response;
        try {
            http::Request request = panel_request("GET", root + "/api/workflow/result", 90s);
            request.query = {{"prompt_id", task_id}};
            response = client->send(request);
            response.raise_unless_success();
        } catch (const std::exception& e) {
            // A task not yet delivered: any failure, a passing one too, ends the
            // attempt naming the record (ended). A clip paid for before is
            // stopped below, which names it.
            if (paid_before && media::is_passing_fault(e)) throw;
            std::throw_with_nested(ZealmanError(ended("Zealman 任务查询失败", media::failure_answer(e))));
        }
        try {
            return response.json();
        } catch (const json::ParseError&) {
            std::throw_with_nested(ZealmanError("查询任务失败：面板返回了非 JSON 内容"));
        }
    };
    const auto fetch_clip = [&]() -> media::VideoResult {
        for (int poll = 0; poll < options.max_polls; ++poll) {
            if (options.cancelled && options.cancelled())
                throw ZealmanCancelled("视频任务已停止；面板任务仍在运行，下次继续查询");
            const Json reply = read_result();
            answer = media::status_answer(media::member_text(reply, "status"), reply);
            if (!reply.is_object())
                throw ZealmanError(
                    ended("查询任务失败：" + redaction::excerpt(value_text(reply), 300), value_text(reply)));
            if (const Json* error = member(reply, "error"); present(error)) {
                const std::string failure = "Zealman 任务失败：" + redaction::excerpt(value_text(*error), 500);
                // A clip paid for and downloaded before keeps its record: stopped below.
                if (paid_before) media::throw_task_gone<ZealmanError>(failure);
                // Proof from the panel: the task produced nothing. Its record is
                // closed, so the next attempt at the clip submits one new task.
                Json closed = record;
                closed["state"] = "failed";
                closed["error"] = redaction::excerpt(value_text(*error), 200);
                storage::write_text(task_file, json::dump_line(closed));
                throw ZealmanError(failure + "（片段 " + media::path_text(target.filename()) + "；任务记录 " +
                                   media::path_text(task_file.filename()) + " 已关闭，下次生成将提交新任务）");
            }
            const Json* pending = member(reply, "pending");
            if (pending && pending->is_boolean() && !pending->get<bool>()) {
                const Json* results = member(reply, "results");
                std::string url;
                if (results && results->is_array())
                    for (const Json& item : *results) {
                        if (!item.is_object()) continue;
                        const Json* type = member(item, "type");
                        const Json* address = member(item, "url");
                        if (type && value_text(*type) == "video" && present(address)) {
                            url = value_text(*address);
                            break;
                        }
                    }
                if (url.empty())
                    media::throw_task_gone<ZealmanError>("工作流已完成但没有视频结果；请确认 R30 工作流包含视频保存节点");
                try {
                    media::fetch_result<ZealmanError>(root, url, [&] { _download(*client, root, url, target); });
                } catch (const ZealmanCancelled&) {
                    throw;
                } catch (const std::exception& e) {
                    // A clip paid for before is stopped below, which says so.
                    if (paid_before) throw;
                    media::throw_download_failure<ZealmanError>("Zealman", task_file, task_id, e);
                }
                // The task file stays in its finished state until the clip list says "completed".
                Json finished{{"fingerprint", fingerprint}, {"prompt_id", task_id}, {"input_digest", fingerprint}};
                media::add_finished_state(finished, target);
                storage::write_text(task_file, json::dump_line(finished));
                Json result = Json::object();
                result["task_id"] = task_id;
                result["path"] = target.string();
                result["provider"] = "zealman";
                return result;
            }
            clock().sleep_for(std::chrono::duration<double>(options.poll_interval));
        }
        throw ZealmanPending(media::task_unresolved_message(STILL_RUNNING_MESSAGE, task_file, task_id, answer),
                             task_id);
    };
    if (!paid_before) return fetch_clip();
    return media::refetch_paid_clip<ZealmanError, ZealmanPaidClipMissing, ZealmanCancelled, ZealmanPending>(
        "Zealman", task_file, task_id, fetch_clip);
}

}  // namespace vantoro::zealman
