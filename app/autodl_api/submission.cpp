#include "app/project_folders.h"
#include "app/autodl_api/submission.h"
#include "app/json.h"

#include "app/autodl_api/lock.h"
#include "app/autodl_api/polling.h"
#include "app/hashing.h"
#include "app/media/creating_reply.h"
#include "app/media/task_identity.h"
#include "app/media/task_record.h"
#include "app/redaction.h"
#include "app/storage.h"
#include "app/text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace fs = std::filesystem;

namespace vantoro::autodl_api {

namespace {

using json::text_of;

bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

using media::remove_quietly;

Json slot_digests(const std::vector<ReferenceSlot>& slots) {
    Json out = Json::array();
    for (const ReferenceSlot& s : slots) out.push_back(Json::array({s.slot, hashing::file_sha256(s.path)}));
    return out;
}

// Sends the creating request and returns the confirmed task id; the marker's
// fate follows the outcome (removed on a certain refusal, kept otherwise).
std::string submit(http::HttpClient& client, const http::Request& request, const fs::path& marker) {
    // In the handler of the failure: the submission is unconfirmed, its marker named.
    const auto unconfirmed = [&](const std::string& lead, const Json* reply = nullptr) {
        std::throw_with_nested(AutoDLAPIUnconfirmed(unconfirmed_marker_message(lead, marker, reply)));
    };
    const media::CreatingExchange x = media::send_creating(client, request);
    switch (x.outcome) {
        case media::CreatingExchange::Outcome::answered: break;
        case media::CreatingExchange::Outcome::not_sent:
            remove_quietly(marker);
            try {
                x.rethrow();
            } catch (const http::HttpNotConnected& e) {
                std::throw_with_nested(AutoDLAPIError(std::string("AutoDL 连接未建立，请检查网络后重试：") + e.what()));
            }
        case media::CreatingExchange::Outcome::refused:
            remove_quietly(marker);
            try {
                x.rethrow();
            } catch (...) {
                std::throw_with_nested(
                    AutoDLAPIError("AutoDL 拒绝提交（HTTP " + std::to_string(x.response.status) + "）"));
            }
        case media::CreatingExchange::Outcome::unconfirmed:
            // The answer may say where the task is: kept in the marker and quoted.
            try {
                x.rethrow();
            } catch (...) {
                unconfirmed("AutoDL 提交未确认：" + x.reason, x.kept ? &*x.kept : nullptr);
            }
    }
    const Json& reply = x.reply;
    // A reply that names a task is that task, whatever its code says; one
    // that names none is refused only by a code that says so. Any other
    // reply may name the task elsewhere: kept in the marker and quoted, so
    // the task can be found on the platform.
    const Json* data = json::member(reply, "data");
    const Json* named = data && data->is_object() ? json::member(*data, "task_id") : nullptr;
    const std::string task_id = named && truthy(*named) ? text_of(*named) : std::string();
    const Json* code = json::member(reply, "code");
    std::optional<std::string> refusal;
    if (reply.is_object() && media::refusing_code(code)) {
        std::string detail = reply.contains("msg") ? text_of(reply["msg"]) : "";
        if (detail.empty() && reply.contains("error")) detail = text_of(reply["error"]);
        if (detail.empty()) detail = json::dump_line(reply);
        refusal = "AutoDL 拒绝任务：" + redaction::excerpt(detail, 500);
    }
    const bool coded = reply.is_object() && code && truthy(*code);
    return marked_created_task<AutoDLAPIError, AutoDLAPIUnconfirmed>(
        marker, task_id, refusal, coded ? "AutoDL 未返回任务编号" : "AutoDL 返回内容无法确认是否已创建任务", reply);
}

}  // namespace

std::string _utc_iso(Clock::WallTime t) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    long long seconds = micros / 1000000;
    long long fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        --seconds;
    }
    const std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buffer;
    if (fraction != 0) {
        std::snprintf(buffer, sizeof buffer, ".%06lld", fraction);
        out += buffer;
    }
    return out + "+00:00";
}

std::optional<double> _parse_iso(std::string_view text) {
    const std::string t = text::trim(text);
    int year, month, day, hour, minute, second;
    int used = 0;
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
        used != 19)
        return std::nullopt;
    std::size_t pos = 19;
    double fraction = 0.0;
    if (pos < t.size() && t[pos] == '.') {
        std::size_t end = pos + 1;
        while (end < t.size() && t[end] >= '0' && t[end] <= '9') ++end;
        if (end == pos + 1) return std::nullopt;
        double scale = 0.1;
        for (std::size_t i = pos + 1; i < end; ++i, scale /= 10) fraction += (t[i] - '0') * scale;
        pos = end;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const long long utc_seconds = static_cast<long long>(timegm(&tm));
    if (pos == t.size()) {
        // No offset: local time.
        const auto guess = Clock::WallTime(std::chrono::seconds(utc_seconds));
        return static_cast<double>(utc_seconds - clock().utc_offset_seconds(guess)) + fraction;
    }
    if (t.substr(pos) == "Z" || t.substr(pos) == "z") return static_cast<double>(utc_seconds) + fraction;
    int oh = 0, om = 0;
    const char sign = t[pos];
    if ((sign != '+' && sign != '-') || t.size() != pos + 6 || t[pos + 3] != ':' ||
        std::sscanf(t.c_str() + pos + 1, "%2d:%2d", &oh, &om) != 2)
        return std::nullopt;
    const long long offset = (oh * 3600LL + om * 60LL) * (sign == '-' ? -1 : 1);
    return static_cast<double>(utc_seconds - offset) + fraction;
}

Json _fingerprint_record(std::string_view workflow, std::string_view prompt, long long duration,
                         std::string_view resolution, const Json& extra, const std::vector<ReferenceSlot>& references,
                         const std::vector<ReferenceSlot>& voices, const std::optional<fs::path>& previous_clip) {
    Json previous = nullptr;
    std::error_code ec;
    if (previous_clip && fs::is_regular_file(*previous_clip, ec)) previous = hashing::file_sha256(*previous_clip);
    return Json{{"workflow", workflow},
                {"prompt", prompt},
                {"duration", duration},
                {"resolution", resolution},
                {"extra", extra},
                {"refs", slot_digests(references)},
                {"voices", slot_digests(voices)},
                {"previous", previous}};
}

fs::path sidecar_path(const fs::path& target) {
    fs::path p = target;
    return p.replace_extension(".autodl_api_task.json");
}

fs::path marker_path(const fs::path& target) {
    fs::path p = target;
    return p.replace_extension(".autodl_api_submit_pending.json");
}

namespace {

// What a call sends besides its prompt and duration, every setting checked.
struct CallInputs {
    std::string root;
    std::string workflow_id;
    Json extra;
    std::string resolution;
    std::vector<ReferenceSlot> references;
    std::vector<ReferenceSlot> voices;
};

CallInputs call_inputs(const models::VideoConfig& config, const Json& reference_paths) {
    CallInputs in;
    in.root = secure_service_url(config.base_url);
    in.workflow_id = config.workflow_id.empty() ? std::string(DEFAULT_WORKFLOW) : config.workflow_id;
    in.extra = _extra_inputs(config);
    in.extra.erase("resolution");
    const std::string requested = text::trim(config.resolution);
    if (!requested.empty()) {
        in.resolution = resolution_for(requested, config.aspect_ratio);
    } else {
        in.resolution = std::string(DEFAULT_RESOLUTION);
        if (config.aspect_ratio == "16:9") in.resolution = text::replace_all(in.resolution, "竖", "横");
    }
    in.references = _slots(reference_paths);
    in.voices = _slots(config.audio_references);
    return in;
}

// The task is known by its inputs, whatever the address is written as.
media::InputIdentity identity_of(const CallInputs& in, const std::string& prompt, long long duration,
                                 const std::optional<fs::path>& previous_clip) {
    return media::hosted_identity(_fingerprint_record(in.workflow_id, prompt, duration, in.resolution, in.extra,
                                                      in.references, in.voices, previous_clip),
                                  in.root);
}

// The task sidecar and submit marker of the clip at `target`.
HostedFiles clip_files(const fs::path& target) {
    return HostedFiles{sidecar_path(target), marker_path(target), {"fingerprint"}, "task_id"};
}

}  // namespace

media::InputIdentity task_identity(const models::VideoConfig& config, const std::string& prompt, long long duration,
                                   const Json& reference_paths, const std::optional<fs::path>& previous_clip) {
    return identity_of(call_inputs(config, reference_paths), prompt, duration, previous_clip);
}

bool would_submit(const models::VideoConfig& config, const std::string& prompt, long long duration,
                  const fs::path& target, const Json& reference_paths,
                  const std::optional<fs::path>& previous_clip) noexcept {
    try {
        const media::InputIdentity identity = task_identity(config, prompt, duration, reference_paths, previous_clip);
        _token(config);
        return would_submit_over(clip_files(target), identity, target);
    } catch (...) {
        return false;  // a setting the call refuses: nothing is sent
    }
}

media::VideoResult generate(const models::VideoConfig& config, const std::string& prompt, long long duration,
                            const fs::path& target, const Json& reference_paths,
                            const std::optional<fs::path>& previous_clip, const GenerateOptions& options) {
    // Preparation: every bad setting fails before any file is touched.
    const CallInputs in = call_inputs(config, reference_paths);
    const std::string& root = in.root;
    const std::string& workflow_id = in.workflow_id;
    const std::string token = _token(config);
    const Json& extra = in.extra;
    const std::string& resolution = in.resolution;
    const std::vector<ReferenceSlot>& references = in.references;
    const std::vector<ReferenceSlot>& voices = in.voices;

    const media::InputIdentity identity = identity_of(in, prompt, duration, previous_clip);
    const std::string& fingerprint = identity.fingerprint;

    const fs::path sidecar = sidecar_path(target);
    const fs::path marker = marker_path(target);
    if (!target.parent_path().empty()) storage::create_folders(target.parent_path());

    const FileLock lock = _lock_clip(target);
    ClientPtr client = options.client ? options.client : media::video_service_hooks().client;
    if (!client) client = http::make_curl_client();

    const HostedFiles files = clip_files(target);
    const ClipWrites writes{[&](const Json& record) { storage::write_json(sidecar, record); }, {}};
    ClipDecision decision = decide_clip(files, identity, target, &writes);
    // A downloaded task whose clip is complete is adopted without a request;
    // a partial or changed file resumes the recorded task instead.
    if (decision.step == ClipStep::adopt) return media::make_video_result("autodl_api", target.string(), decision.task);
    Json state = std::move(decision.record);
    std::string task_id = decision.task;
    const bool paid_before = !task_id.empty() && media::is_finished_record(state);

    if (task_id.empty()) {
        if (!clear_for_submission(decision, files, fingerprint))
            throw AutoDLAPIUnconfirmed(unconfirmed_marker_message(UNCONFIRMED_REPEAT_MESSAGE, marker));
        if (options.cancelled && options.cancelled()) throw AutoDLAPICancelled("视频任务已停止");

        Json body = {{"prompt", prompt}, {"duration", duration}, {"resolution", resolution}};
        for (const auto& [k, v] : extra.items()) body[k] = v;
        attach_references(body, references, voices, prompt, previous_clip, target, config, client, root);

        const std::string submitted_at = _utc_iso(clock().wall_now());
        if (options.cancelled && options.cancelled()) throw AutoDLAPICancelled("视频任务已停止");
        media::set_aside_before_submission(sidecar);
        storage::write_json(marker, Json{{"fingerprint", fingerprint}, {"workflow", workflow_id},
                                         {"submitted_at", submitted_at}});

        http::Request request;
        request.method = "POST";
        request.url = root + "/api/v1/comfyui/comfyui_workflow/" + http::percent_encode(workflow_id);
        request.headers = {{"Authorization", token}};
        request.json = std::move(body);
        const auto override_limit = media::video_service_hooks().time_limit;
        request.timeouts = override_limit.count() > 0
                               ? http::Timeouts::uniform(override_limit)
                               : http::Timeouts{std::chrono::seconds(120), std::chrono::seconds(240),
                                                std::chrono::seconds(120), std::chrono::milliseconds(0)};
        request.stop = options.cancelled;  // a stop ends the exchange too: the marker stays
        if (const auto& hook = media::video_service_hooks().before_submit) hook(marker);
        task_id = submit(*client, request, marker);

        state = Json{{"fingerprint", fingerprint}, {"task_id", task_id}, {"submitted_at", submitted_at},
                     {"last_status", "SUBMITTED"}, {"poll_count", 0}};
        storage::write_json(sidecar, state);
        remove_quietly(marker);
    }

    WaitContext context{config, root, token, task_id, target, sidecar, std::move(state), *client, options};
    if (!paid_before) return _wait_for_task(context);
    // The clip was paid for and downloaded before: the recorded task may give
    // it again, and when it does not, the clip stops here with its record kept.
    return media::refetch_paid_clip<AutoDLAPIError, AutoDLAPIPaidClipMissing, AutoDLAPICancelled, AutoDLAPIPending>(
        "AutoDL", sidecar, task_id, [&] { return _wait_for_task(context); });
}

}  // namespace vantoro::autodl_api
