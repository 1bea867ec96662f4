/*
 * Generates one image through a ComfyUI server and writes it to `target`. `generate` fills a
 * workflow with the prompt and, if given, an uploaded reference image, submits it, polls the
 * history until the task has an entry, then fetches one output image and stores it. The steps
 * share a Run, which refers to the caller's config and options and must not outlive them. Polling
 * and fetching are repeated after passing failures, a submission only when no connection was made,
 * and an upload not at all.
 */
#include "app/local_comfy_image/run.h"
#include "app/json.h"
#include "app/redaction.h"

#include "app/clock.h"
#include "app/local_comfy_image/workflow.h"
#include "app/media/service_helpers.h"
#include "app/text.h"
#include "app/values.h"

#include <fstream>

namespace vantoro::local_comfy_image {

namespace fs = std::filesystem;
using media::StopCheck;

namespace {

constexpr const char* FORMAT_MESSAGE = "ComfyUI 返回格式异常";

// Consulted for reads only; a submission hands any status straight back to its caller.
bool retryable_status(int status) {
    return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

bool ok_status(int status) { return status >= 200 && status < 300; }

// A status outside 200-299 where only success is usable.
[[noreturn]] void fail_status(const http::Response& response) {
    throw http::HttpStatusError(response.status, response.body, response.headers, response.address);
}

// The reply as a JSON object.
Json object_reply(const http::Response& response) {
    Json value;
    try {
        value = response.json();
    } catch (const json::ParseError& e) {
        throw std::invalid_argument(std::string("ComfyUI 返回的内容不是 JSON（") + e.what() + "）");
    }
    // A list or a bare number is valid JSON too, but the callers look up members by name.
    if (!value.is_object()) throw std::invalid_argument(FORMAT_MESSAGE);
    return value;
}

using json::member;

// A missing member reads as an empty string, so callers need a single emptiness test.
std::string text_of(const Json* value) { return value ? values::text_or_empty(*value) : std::string(); }

struct Run {
    const models::ImageConfig& config;
    const media::ImageRequestOptions& options;
    std::string address;

    // Takes the request by value: the retry lambdas keep the original, and each attempt sets its
    // time limits on a fresh copy.
    http::Response send(http::Request request) const {
        request.timeouts = options.timeouts(REQUEST_TIME_LIMIT);
        return options.http().send(request);
    }

    std::string upload(const fs::path& reference) const {
        {
            // Opening the file first turns an unreadable reference into an ImageFileError before
            // anything is sent. The inner block closes the probe before the upload reads the file.
            std::ifstream probe(reference, std::ios::binary);
            if (!probe) throw ImageFileError("无法读取参考图片：" + media::path_text(reference.filename()));
        }
        http::Request request;
        request.method = "POST";
        request.url = address + "/upload/image";
        // The random name keeps uploads that share the subfolder from clashing, and the local file
        // name is not used for it.
        request.form = {http::FormPart::field("type", "input"), http::FormPart::field("subfolder", UPLOAD_SUBFOLDER),
                        http::FormPart::file_part("image", reference, "image/png", media::random_hex(12) + ".png")};
        http::Response response = send(request);
        if (!ok_status(response.status)) fail_status(response);
        Json reply = object_reply(response);
        const std::string name = text_of(member(reply, "name"));
        if (name.empty()) throw std::invalid_argument(FORMAT_MESSAGE);
        const std::string subfolder = text_of(member(reply, "subfolder"));
        // The workflow refers to the image by this path: subfolder "a" and name "b.png" give
        // "a/b.png". The service's reply decides both parts, not the name that was sent.
        return subfolder.empty() ? name : subfolder + "/" + name;
    }

    std::string submit(const Json& workflow) const {
        http::Request request;
        request.method = "POST";
        request.url = address + "/prompt";
        request.json = Json{{"prompt", workflow}};
        // Not marked as read-only: a submission that timed out may already be queued, and sending
        // it again could start a second task.
        http::Response response = _request_with_recovery([&] { return send(request); }, false, options.stop);
        if (!ok_status(response.status)) {
            // The reply text goes into the message, because it can say what the service rejected
            // in the workflow.
            throw std::invalid_argument("ComfyUI 拒绝工作流（HTTP " + std::to_string(response.status) + "）：" +
                                        redaction::excerpt(redaction::service_text(response.body), 1600));
        }
        const Json reply = object_reply(response);
        const std::string task_id = text_of(member(reply, "prompt_id"));
        if (task_id.empty()) throw std::invalid_argument("ComfyUI 没有返回任务 ID");
        return task_id;
    }

    // The history entry of the task, or null while it has none.
    Json history(const std::string& task_id) const {
        http::Request request;
        request.url = address + "/history/" + http::percent_encode(task_id);
        http::Response response = _request_with_recovery([&] { return send(request); }, true, options.stop);
        if (!ok_status(response.status)) fail_status(response);
        const Json reply = object_reply(response);
        const Json* entry = member(reply, task_id.c_str());
        // A missing key and an empty entry both mean that there is no result yet, and `generate`
        // polls on.
        if (!entry || values::is_empty(*entry)) return nullptr;
        if (!entry->is_object()) throw std::invalid_argument(FORMAT_MESSAGE);
        return *entry;
    }

    // An entry without a status object passes. So does a status without `completed`, unless
    // `status_str` is "error"; a `completed` that is present but null or false counts as failure.
    static void check_status(const Json& entry) {
        const Json* status = member(entry, "status");
        if (!status || !status->is_object()) return;
        const Json* completed = member(*status, "completed");
        const bool failed = text_of(member(*status, "status_str")) == "error" ||
                            (completed && (completed->is_null() || *completed == false));
        if (!failed) return;
        std::string reason;
        if (const Json* messages = member(*status, "messages"); messages && messages->is_array()) {
            for (const Json& m : *messages) {
                // The size and type tests come before `m[1]` is read as an object. The expected
                // shape is ["execution_error", {"exception_message": "..."}], and the first such
                // message supplies the reason.
                if (m.is_array() && m.size() >= 2 && m[0] == "execution_error" && m[1].is_object()) {
                    reason = redaction::redact(text_of(member(m[1], "exception_message")));
                    break;
                }
            }
        }
        throw std::invalid_argument("ComfyUI 生图失败：" + (reason.empty() ? std::string("请查看 ComfyUI 控制台") : reason));
    }

    static Json first_image(const Json& workflow, const Json& entry) {
        const Json* outputs = member(entry, "outputs");
        // The type is the outer loop, so a SaveImage result anywhere in the workflow beats a
        // PreviewImage that stands earlier. Node types are read from the submitted workflow; the
        // outputs are only looked up by node id.
        for (const char* type : {"SaveImage", "PreviewImage"}) {
            for (const auto& [id, node] : workflow.items()) {
                if (text_of(member(node, "class_type")) != type) continue;
                const Json* output = outputs ? member(*outputs, id.c_str()) : nullptr;
                const Json* images = output ? member(*output, "images") : nullptr;
                if (images && images->is_array() && !images->empty()) return images->front();
            }
        }
        throw std::invalid_argument("ComfyUI 任务完成但没有返回图片，请检查输出节点。");
    }

    std::string view(const Json& record) const {
        http::Request request;
        request.url = address + "/view";
        for (const char* name : {"filename", "subfolder", "type"}) {
            const Json* value = member(record, name);
            // A member missing from the record is left out of the query rather than sent empty.
            if (!value) continue;
            request.query.emplace_back(name, value->is_string() ? value->get<std::string>() : values::to_text(*value));
        }
        http::Response response = _request_with_recovery([&] { return send(request); }, true, options.stop);
        if (!ok_status(response.status)) fail_status(response);
        // The body is a member of a local, which a plain return would copy; the move avoids
        // duplicating the image bytes.
        return std::move(response.body);
    }
};

}  // namespace

// Runs `action` until it gives a usable result or the attempts are used up. The last attempt
// passes its outcome on as it is, so a caller can still receive a 503 and has to check the status
// itself.
http::Response _request_with_recovery(const std::function<http::Response()>& action, bool read_only,
                                      const StopCheck& stop) {
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= REQUEST_ATTEMPTS;
        try {
            http::Response response = action();
            if (!read_only || last || !retryable_status(response.status)) return response;
        } catch (const http::HttpNotConnected&) {
            // Nothing reached the service: safe to send again, also a submission.
            if (last) throw;
        } catch (const http::HttpUnsafeRequest&) {
            // An unsafe request or a cancel is raised at once, even for a read with attempts left.
            throw;
        } catch (const http::HttpCancelled&) {
            throw;
        } catch (const http::HttpTimeout&) {
            // After a timeout the service may already have acted on the request, so only reads go
            // round again.
            if (!read_only || last) throw;
        } catch (const http::HttpTransportError&) {
            if (!read_only || last) throw;
        }
        // Reached only when another attempt follows; the wait grows with the attempt number.
        media::pause(attempt, stop);
    }
}

std::string generate(const models::ImageConfig& config, const std::optional<std::string>& prompt, const fs::path& target,
                     const std::optional<fs::path>& reference, const media::ImageRequestOptions& options) {
    Run run{config, options, endpoint(config.base_url)};

    Json workflow;
    if (reference) {
        workflow = load_workflow(config.character_views_workflow, KREA_VIEWS_WORKFLOW());
        reference_input(workflow);
    } else {
        workflow = load_workflow(config.workflow_json, config.uses_krea2() ? KREA_BASE_WORKFLOW() : DEFAULT_WORKFLOW());
    }
    bind_prompt(workflow, prompt);

    // The budget starts before the upload and the submission, so both use it up. It is tested only
    // between polls, which means a request already running can end after the deadline. A monotonic
    // clock keeps changes of the system time out of the wait.
    const Clock::MonoTime deadline =
        clock().mono_now() + std::chrono::duration_cast<Clock::MonoTime::duration>(
                                 std::chrono::duration<double>(WAIT_BUDGET_SECONDS));
    std::string task_id;
    try {
        media::ensure_not_stopped(options.stop);
        // Must come before `submit`: the workflow needs the path the service gave the uploaded
        // file.
        if (reference) reference_input(workflow)["image"] = run.upload(*reference);
        task_id = run.submit(workflow);
        while (clock().mono_now() < deadline) {
            media::ensure_not_stopped(options.stop);
            Json entry = run.history(task_id);
            if (entry.is_null()) {
                media::pause(HISTORY_POLL_SECONDS, options.stop);
                continue;
            }
            Run::check_status(entry);
            const std::string bytes = run.view(Run::first_image(workflow, entry));
            // Both checks precede the write, so a reply that is no PNG or is cut short leaves an
            // existing target untouched.
            if (!media::has_image_signature(bytes, true)) throw std::invalid_argument("ComfyUI 未返回有效的 PNG 图片");
            if (!media::image_is_whole(bytes)) throw std::invalid_argument(media::INCOMPLETE_IMAGE_MESSAGE);
            try {
                media::write_file_replacing(target, bytes);
            } catch (const media::MediaError& e) {
                // A failed write becomes an ImageFileError, which keeps local file trouble apart
                // from the std::invalid_argument used for service failures.
                throw ImageFileError(e.what());
            }
            return media::path_text(target);
        }
    } catch (const http::HttpConnectTimeout& e) {
        // Handled ahead of HttpNotConnected, so a connect timeout keeps the transport's own text
        // and the advice to start ComfyUI is left to the next handler.
        throw std::invalid_argument(std::string("ComfyUI 请求失败：") + e.what());
    } catch (const http::HttpNotConnected&) {
        throw std::invalid_argument("无法连接 " + run.address + "。请先在本机启动 ComfyUI，使其在该地址（配置 → 人物图片模型 → 服务地址）监听，再重新生成。");
    } catch (const http::HttpError& e) {
        throw std::invalid_argument(std::string("ComfyUI 请求失败：") + e.what());
    }
    // Only an expired deadline leads here, and `task_id` is set by then. Nothing withdraws the
    // task, so it may still finish in ComfyUI.
    throw std::invalid_argument("ComfyUI 生图等待超时，可在 ComfyUI 队列中查看任务 " + task_id + "。");
}

}  // namespace vantoro::local_comfy_image
