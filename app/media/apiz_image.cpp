#include "app/media/apiz_image.h"
#include "app/json.h"

#include "app/hashing.h"
#include "app/media/creating_reply.h"
#include "app/media/picture_submission.h"
#include "app/media/task_record.h"
#include "app/cancellation.h"
#include "app/service_defaults.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

namespace vantoro::media {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds CREATE_TIME_LIMIT{90};
constexpr std::chrono::seconds QUERY_TIME_LIMIT{45};
constexpr const char* APIZ_SERVICE = "apiz 图片任务";

// A member of an object, or nullptr (also when `object` is not an object).
using json::member;

// A member that must be an object; anything else reads as the empty object.
const Json& object_member(const Json& object, const char* name) {
    static const Json empty = Json::object();
    const Json* m = member(object, name);
    return m && m->is_object() ? *m : empty;
}

std::string text_member(const Json& object, const char* name) {
    const Json* m = member(object, name);
    return m ? values::text_or_empty(*m) : std::string();
}

// The task id a sidecar holds; "" when it holds none or cannot be read. A
// stored task is resumed whatever else the sidecar holds: it was paid for.
std::string read_sidecar_task(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return {};
    if (!text::is_valid_utf8(bytes)) return {};
    Json value;
    try {
        value = json::parse(bytes);
    } catch (const json::ParseError&) {
        return {};
    }
    return value.is_object() ? text_member(value, "task_id") : std::string();
}

void write_sidecar(const fs::path& path, const std::string& task_id, const std::string& client_request_id) {
    Json value = Json::object();
    value["task_id"] = task_id;
    value["client_request_id"] = client_request_id;
    try {
        storage::write_text(path, ascii_json_line(value));
    } catch (const std::exception& e) {
        throw MediaError("无法记录图片任务编号：" + path_text(path.filename()) + "（" + storage::failure_message(e) + "）");
    }
}

void remove_sidecar(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

struct Call {
    const models::ImageConfig& config;
    const std::string& prompt;
    const fs::path& target;
    const ImageRequestOptions& options;
    std::string base;
    http::Headers headers;
    fs::path sidecar;
    std::string client_request_id;
    Json body;

    http::Response post(const std::string& path, const Json& payload, std::chrono::seconds limit) const {
        http::Request request;
        request.method = "POST";
        request.url = base + path;
        request.headers = headers;
        request.json = payload;
        request.timeouts = options.timeouts(limit);
        return options.http().send(request);
    }

    // Creates the task under `submission`: its submit marker is the sidecar itself
    // ("submitting", the request id as its fingerprint), written before each attempt leaves
    // and replaced by the task id once the gateway names one.
    std::string create(const TaskRecord& submission) const {
        std::optional<std::string> last_error;
        std::string task_id;
        for (int attempt = 0; attempt < APIZ_CREATE_ATTEMPTS; ++attempt) {
            ensure_not_stopped(options.stop);
            try {
                http::Request request;
                request.method = "POST";
                request.url = base + "/api/v3/tasks/create";
                request.headers = headers;
                request.json = body;
                request.timeouts = options.timeouts(CREATE_TIME_LIMIT);
                // Whatever may have bought the picture ends the call, its marker kept; only
                // what provably bought nothing (not sent, refused) is tried again.
                const CreatingExchange x = send_picture_creating(submission, options, request, {config.api_key});
                const Json& answer = x.reply;
                // A reply naming a task is that task; one naming none is a refusal only when
                // its code states one, else unconfirmed.
                const std::string named = text_member(object_member(answer, "data"), "task_id");
                const std::string message = text_member(answer, "message");
                read_picture_reply(submission, !named.empty(), answer,
                                   message.empty() ? "apiz 图片任务创建失败" : message, "网关未返回任务 ID");
                task_id = named;
                break;
            } catch (const MediaSubmissionUnconfirmed&) {
                throw;
            } catch (const http::HttpUnsafeRequest&) {
                throw;
            } catch (const http::HttpNotConnected& e) {
                last_error = e.what();
            } catch (const MediaError& e) {
                last_error = e.what();
            }
            pause(std::min(double(1 << attempt), 8.0), options.stop);
        }
        if (task_id.empty()) {
            throw MediaError(std::string("apiz 图片任务创建失败：") +
                             (last_error ? *last_error : std::string("网关未返回任务 ID")));
        }
        return task_id;
    }

    // A download cut short (an image that stops before its end) is a passing
    // fault like a dropped connection: tried again, and never kept.
    void download(const std::string& url) const {
        for (int attempt = 0;; ++attempt) {
            ensure_not_stopped(options.stop);
            try {
                _download(url, target, &options.http(), check_image_file);
                return;
            } catch (const http::HttpUnsafeRequest&) {
                throw;
            } catch (const http::HttpError&) {
                if (attempt + 1 >= APIZ_DOWNLOAD_ATTEMPTS) throw;
            } catch (const MediaImageIncomplete&) {
                if (attempt + 1 >= APIZ_DOWNLOAD_ATTEMPTS) throw;
            }
            pause(double(1 << attempt), options.stop);
        }
    }

    // What ends a call whose task stays recorded: the sidecar's file and the
    // task, and how to buy the picture anew.
    std::string kept_task_note(const std::string& task_id) const {
        return "；任务记录 " + path_text(sidecar.filename()) + "（任务 " + redaction::redact(task_id) +
               "）已保留，下次生成会继续查询并免费下载该任务的图片；如需重新购买此图片，请删除该记录文件后重新生成";
    }

    enum class Outcome { done, failed_once };

    // Polls `task_id` until it ends. Returns done once the image is in the
    // target, failed_once when the first pass saw the task fail.
    Outcome poll(const std::string& task_id, bool last_pass) const {
        Json query = Json::object();
        query["task_id"] = task_id;
        std::string last_answer;  // what the gateway said last, scrubbed of keys
        for (int round = 0; round < APIZ_QUERY_LIMIT; ++round) {
            ensure_not_stopped(options.stop);
            const std::optional<Json> read = poll_read([&] {
                try {
                    return _json(post("/api/v3/tasks/query", query, QUERY_TIME_LIMIT));
                } catch (const std::exception& e) {
                    last_answer = redaction::redact(e.what());
                    throw;
                }
            });
            if (read) {
                const Json& answer = *read;
                const Json& data = object_member(answer, "data");
                const std::string said = text_member(data, "status");
                const std::string status = text::ascii_lower(said);
                last_answer = "任务状态" + (said.empty() ? std::string("为空") : "：" + redaction::redact(said));
                if (status == "failed" || status == "error" || status == "cancelled" || status == "fail" ||
                    status == "canceled") {
                    std::string reason = _apiz_task_error(answer, "apiz 图片任务失败");
                    remove_sidecar(sidecar);
                    if (!last_pass) return Outcome::failed_once;
                    throw MediaError(reason);
                }
                if (status == "completed") {
                    std::string url = image_address(data);
                    if (url.empty()) throw MediaError("apiz 图片任务完成但缺少图片地址");
                    download(url);
                    remove_sidecar(sidecar);
                    return Outcome::done;
                }
            }
            pause(APIZ_QUERY_PAUSE_SECONDS, options.stop);
        }
        throw MediaError("apiz 图片任务轮询超时（网关最后答复：" + text::cp_left(last_answer, 200) + "）");
    }

    static std::string image_address(const Json& data) {
        auto images_of = [&data](const char* branch) -> const Json* {
            const Json* images = member(object_member(data, branch), "images");
            if (images && images->is_array() && !images->empty()) return images;
            return nullptr;
        };
        const Json* images = images_of("output");
        if (!images) images = images_of("result");
        if (!images || !images->front().is_object()) return {};
        return text_member(images->front(), "url");
    }
};

}  // namespace

fs::path apiz_sidecar_path(const fs::path& target) {
    fs::path sidecar = target;
    sidecar.replace_extension(".task.json");
    return sidecar;
}

std::string apiz_request_place(const fs::path& target) {
    std::error_code ec;
    fs::path absolute = fs::absolute(target, ec);
    if (ec) absolute = target;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename()) absolute = absolute.parent_path();
    return path_text(absolute.parent_path().filename() / absolute.filename());
}

std::string apiz_client_request_id(const fs::path& target, const std::string& model, const std::string& prompt) {
    return hashing::sha256_hex(apiz_request_place(target) + "\n" + model + "\n" + prompt).substr(0, 32);
}

Json apiz_creation_body(const models::ImageConfig& config, const std::string& prompt,
                        const std::string& client_request_id) {
    Json params = Json::object();
    params["prompt"] = prompt;
    params["size"] = "1K";
    params["quality"] = "low";
    Json body = Json::object();
    body["model"] = config.model;
    body["params"] = std::move(params);
    body["client_request_id"] = client_request_id;
    return body;
}

std::string generate_apiz_image(const models::ImageConfig& config, const std::string& prompt,
                                const fs::path& target, const ImageRequestOptions& options) {
    // The run's stop reaches every exchange of the call: the creating request, every query
    // and the download.
    const http::ScopedStop stop_scope(options.stop);
    Call call{config, prompt, target, options, {}, {}, {}, {}, {}};
    call.base = strip_trailing_slashes(config.base_url);
    if (call.base.empty()) call.base = service_defaults::origin("apiz");
    call.headers = _headers(config.api_key);
    call.sidecar = apiz_sidecar_path(target);
    call.client_request_id = apiz_client_request_id(target, config.model, prompt);
    call.body = apiz_creation_body(config, prompt, call.client_request_id);

    for (int pass = 0; pass < 2; ++pass) {
        ensure_not_stopped(options.stop);
        // A recorded task is resumed whatever the sidecar holds besides: the
        // project may have been moved or renamed since, and the task is paid.
        std::string task_id = read_sidecar_task(call.sidecar);
        if (task_id.empty()) {
            // A creating request of this picture whose outcome is open is not sent again.
            const TaskRecord submission(call.sidecar, APIZ_SERVICE, call.client_request_id);
            refuse_open_picture_submission(submission);
            task_id = call.create(submission);
            write_sidecar(call.sidecar, task_id, call.client_request_id);
        }
        try {
            if (call.poll(task_id, pass == 1) == Call::Outcome::done) return path_text(target);
        } catch (const Cancelled&) {
            throw;
        } catch (const MediaCancelled&) {
            throw;
        } catch (const std::exception& e) {
            // Every failure that keeps the task (the download's too, whatever the HTTP layer
            // said) names its record and the way on; a stop says nothing of it.
            ensure_not_stopped(options.stop);
            std::error_code ec;
            if (!fs::exists(call.sidecar, ec)) throw;
            if (dynamic_cast<const MediaError*>(&e)) throw MediaError(e.what() + call.kept_task_note(task_id));
            std::throw_with_nested(MediaError(e.what() + call.kept_task_note(task_id)));
        }
    }
    return path_text(target);  // not reached: the second pass returns or throws
}

}  // namespace vantoro::media
