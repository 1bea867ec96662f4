#include "app/project_folders.h"
#include "app/autodl_api/window.h"
#include "app/json.h"

#include "app/autodl_api/lock.h"
#include "app/autodl_api/polling.h"
#include "app/autodl_api/submission.h"
#include "app/media/task_record.h"
#include "app/clock.h"
#include "app/storage.h"
#include "app/text.h"

#include <cmath>
#include <mutex>

namespace fs = std::filesystem;

namespace vantoro::autodl_api {

namespace {

bool empty_value(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    return v.empty();
}

std::string text_of(const Json& v) {
    if (empty_value(v) && !v.is_number() && !v.is_boolean()) return {};
    return v.is_string() ? v.get<std::string>() : json::dump_line(v);
}

const Json& member(const Json& object, const char* name) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(name);
    return it == object.end() ? none : *it;
}

// The text form of a value, or "" when the value is empty (0 and false included).
std::string text_unless_empty(const Json& v) { return empty_value(v) ? std::string() : text_of(v); }

std::string task_text(const Json& task_id) { return text::trim(text_unless_empty(task_id)); }

// The sidecar's object; none, unreadable or another value gives an empty object.
Json read_sidecar(const fs::path& sidecar) {
    try {
        Json state = storage::read_json(sidecar, Json::object());
        if (state.is_object()) return state;
    } catch (const std::exception&) {
    }
    return Json::object();
}

}  // namespace

AutoDLTaskStatus query_status(const models::VideoConfig& config, const Json& task_id, ClientPtr client,
                              double timeout) {
    const std::string root = secure_service_url(config.base_url);
    const std::string token = _token(config);
    const std::string id = task_text(task_id);
    if (id.empty()) throw AutoDLAPIError("缺少 AutoDL 任务编号，无法查询远端状态");
    if (!client) client = http::make_curl_client();
    http::Request request;
    request.method = "GET";
    request.url = root + "/api/v1/comfyui/comfyui_workflow/result/" + http::percent_encode(id);
    request.headers = {{"Authorization", token}};
    request.follow_redirects = true;
    request.timeouts = http::Timeouts::uniform(
        std::chrono::milliseconds(static_cast<long long>(std::llround(std::max(0.001, timeout) * 1000))));
    const http::Response response = client->send(request);
    response.raise_unless_success();
    const Json reply = response.json();
    if (!reply.is_object()) throw AutoDLAPIError("查询 AutoDL 任务失败：" + redaction::excerpt(json::dump_line(reply), 300));
    if (!empty_value(member(reply, "error")))
        throw AutoDLAPIError("AutoDL 查询失败：" + redaction::excerpt(text_of(member(reply, "error")), 500));
    const Json& data = member(reply, "data");
    AutoDLTaskStatus out;
    // Reply texts, scrubbed of keys before any caller changes their case, stores or shows them.
    out.status = redaction::redact(text_unless_empty(member(data, "status")));
    out.message = redaction::redact(text_unless_empty(member(data, "message")));
    if (out.message.empty()) out.message = redaction::redact(text_unless_empty(member(data, "error")));
    out.raw = reply;
    return out;
}

AutoDLDownloadResult download_finished(const models::VideoConfig& config, const Json& task_id, const fs::path& target,
                                       const std::optional<Json>& results, ClientPtr client, double timeout) {
    const std::string id = task_text(task_id);
    if (id.empty()) throw AutoDLAPIError("缺少 AutoDL 任务编号，无法下载");
    // A run rendering this clip holds it; the sidecar and the file are its until it ends.
    if (!target.parent_path().empty()) storage::create_folders(target.parent_path());
    const FileLock lock = _lock_clip(target);
    const fs::path sidecar = sidecar_path(target);
    Json state = read_sidecar(sidecar);
    const bool own_sidecar = task_text(member(state, "task_id")) == id;
    // Only the file this task downloaded counts; another file at the clip's path is replaced.
    std::error_code ec;
    if (own_sidecar && media::finished_clip_present(state, target))
        return Json{{"status", "SUCCESS"}, {"path", target.string()}, {"size", fs::file_size(target)}};
    (void)timeout;
    if (!client) client = http::make_curl_client();
    Json chosen;
    if (!results) {
        const AutoDLTaskStatus status = query_status(config, id, client);
        if (status.status != "SUCCESS") return Json{{"status", status.status}, {"path", ""}};
        chosen = member(member(status.raw, "data"), "results");
    } else {
        chosen = *results;
    }
    const std::string url = _video_url(chosen);
    if (url.empty()) throw AutoDLAPIError("工作流已完成但没有视频结果");
    const Json read = _retry_read(
        [&] {
            _download(*client, url, target);
            return Json();
        },
        "下载", id);
    if (!fs::is_regular_file(target, ec)) throw AutoDLAPIError("下载完成但未找到视频文件");
    const std::uintmax_t size = fs::file_size(target);
    if (own_sidecar) {
        // The run that meets this sidecar next adopts the clip instead of fetching it again.
        state["last_status"] = "SUCCESS";
        state["downloaded_size"] = size;
        storage::write_json(sidecar, state);
    }
    return Json{{"status", "SUCCESS"}, {"path", target.string()}, {"size", size}, {"read", read}};
}

bool task_clip_downloaded(const fs::path& target, const std::string& task_id) {
    const std::string id = text::trim(task_id);
    if (id.empty()) return false;
    const Json state = read_sidecar(sidecar_path(target));
    return task_text(member(state, "task_id")) == id && media::finished_clip_present(state, target);
}

fs::path target_from_sidecar(const fs::path& sidecar) {
    const std::string name = sidecar.filename().string();
    const std::string suffix = ".autodl_api_task.json";
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return sidecar.parent_path() / (name.substr(0, name.size() - suffix.size()) + ".mp4");
    return sidecar.parent_path() / (sidecar.stem().string() + ".mp4");
}

bool record_queried_status(const fs::path& sidecar, const std::string& status) {
    try {
        // The run rendering the clip holds its lock and records the status itself. A note holds
        // it shared: a run starting meanwhile waits for the note instead of refusing the clip.
        const std::optional<FileLock> clip =
            FileLock::try_lock(clip_lock_path(target_from_sidecar(sidecar)), "片段锁文件", FileLock::Mode::shared);
        if (!clip) return false;
        std::lock_guard lock(storage::lock());
        Json state = storage::read_json(sidecar);
        if (!state.is_object()) return false;
        state["last_status"] = text::ascii_upper(redaction::redact(status));
        state["last_polled_at"] = timestamps::local_iso(clock().wall_now());
        storage::write_json(sidecar, state);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace vantoro::autodl_api
