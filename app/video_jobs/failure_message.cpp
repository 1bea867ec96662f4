#include "app/video_jobs/failure_message.h"

#include "app/media/task_record.h"
#include "app/models.h"
#include "app/redaction.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <string_view>

namespace vantoro::video_jobs {

namespace {
std::string field_text(const Json& record, const char* key) {
    if (!record.is_object()) return "";
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

// True when the clip ran on a rented AutoDL instance (a ComfyUI instance or a
// Zealman panel): its video mode, or else the mode its service label selects.
// AutoDL's hosted workflows and the cloud services need no instance.
bool on_autodl_instance(const Json& record) {
    std::string mode = text::trim(field_text(record, "provider"));
    if (mode.empty()) mode = models::video_mode(field_text(record, "provider_label"));
    return mode == "autodl_comfyui" || mode == "zealman";
}

// True when `error` says the address led nowhere: the fix a message that keeps
// a paid clip's record names (its answer was a page, not the service's), or
// else a 404 or "Not Found" in it.
bool says_not_found(const std::string& error) {
    if (media::is_kept_record_message(error)) return media::fix_named_in(error) == media::NamedFix::address;
    return media::holds_number(error, "404") || text::contains(error, "Not Found");
}

// A message that names the record or submit marker of a paid clip: it ends with
// the file and the ways out and what each costs, so it is shown whole.
bool names_payment_file(const std::string& error) {
    return text::contains(error, "task.json") || text::contains(error, "_submit_pending.json");
}
}  // namespace

std::vector<std::string> unconfirmed_clips(const Json& records, std::size_t from) {
    std::vector<std::string> held;
    if (!records.is_array()) return held;
    for (std::size_t i = from; i < records.size(); ++i) {
        const Json& record = records[i];
        if (!record.is_object() || record.value("remote_status", Json(nullptr)) != Json("SUBMISSION_UNCONFIRMED"))
            continue;
        std::string clip = field_text(record, "clip_id");
        if (clip.empty()) clip = "第" + values::to_text(record.value("episode", Json(nullptr))) + "集片段";
        const std::string file = media::unconfirmed_file_named_in(field_text(record, "error"));
        held.push_back(file.empty() ? clip : clip + "（" + file + "）");
    }
    return held;
}

std::string unconfirmed_clips_note(const std::vector<std::string>& held, UnconfirmedAmong among) {
    if (held.empty()) return "";
    const std::string count = std::to_string(held.size());
    std::string lead;
    switch (among) {
        case UnconfirmedAmong::others: lead = "另有 " + count + " 个片段的提交结果同样未确认"; break;
        case UnconfirmedAmong::failed: lead = "其中 " + count + " 个片段的提交结果未确认"; break;
        case UnconfirmedAmong::alone: lead = count + " 个片段的提交结果未确认"; break;
    }
    return lead + "，各自保留了提交记录：" + text::join(held, "、") +
           "。请逐一到服务平台核对任务是否已创建，核对后删除对应的提交记录文件再重试（可能再次扣费）。";
}

std::string video_failure_message(const Json& failed) {
    std::vector<std::string> errors;
    if (failed.is_array()) {
        for (const Json& record : failed) errors.push_back(text::trim(field_text(record, "error")));
    }
    const Json first_job = failed.is_array() && !failed.empty() ? failed.front() : Json::object();
    const std::string joined = text::join(errors, " ");
    // The key and the balance are named only where an answer says so, by the
    // rule of the messages that keep a paid clip's record (media::fix_named_in):
    // a storage link's refusal is not the key's, a member's name says nothing.
    const auto any = [&errors](const auto& says) { return std::any_of(errors.begin(), errors.end(), says); };
    const auto names = [](media::NamedFix fix) {
        return [fix](const std::string& error) { return media::fix_named_in(error) == fix; };
    };
    // Only a clip on a rented instance is told of the instance and its panel.
    const bool instance = on_autodl_instance(first_job);
    std::string lead;
    if (any(says_not_found))
        lead = instance ? "视频面板地址返回 404：AutoDL 实例可能已停机/回收，或面板地址已变化，请检查工程配置里的 video.base_url"
                        : "视频服务返回 404：服务上找不到所请求的任务或地址，请检查工程配置里的 video.base_url";
    else if (any(names(media::NamedFix::key)))
        lead = instance ? "视频面板鉴权失败：请检查 Token 或面板访问权限"
                        : "视频服务鉴权失败：请检查该服务的 API Key（Token）或访问权限";
    else if (any(names(media::NamedFix::balance)))
        lead = "视频服务答复账户余额不足：请到服务平台充值后重试";
    else if (text::contains(text::ascii_lower(joined), "timeout") || text::contains(joined, "超时"))
        lead = instance ? "视频服务响应超时：请确认实例仍在运行"
                        : "视频服务响应超时：服务可能繁忙或网络不畅，请检查网络连接";
    else
        lead = "视频生成失败";

    const bool unconfirmed =
        first_job.is_object() && first_job.value("remote_status", Json(nullptr)) == Json("SUBMISSION_UNCONFIRMED");
    // A message naming the file that blocks a paid clip keeps the file and the way out.
    std::string first = "未返回具体错误";
    if (!errors.empty() && !errors.front().empty()) {
        const bool whole = unconfirmed || names_payment_file(errors.front());
        first = text::cp_left(text::replace_all(redaction::redact(errors.front()), "\n", " "), whole ? 1000 : 240);
    }

    std::string label = field_text(first_job, "clip_id");
    if (label.empty()) {
        Json episode = first_job.is_object() && first_job.contains("episode") ? first_job["episode"] : Json(nullptr);
        label = "第" + values::to_text(episode) + "集片段";
    }
    // Every other clip whose submission is unconfirmed, with the file that holds it: each is
    // checked on the platform and released on its own.
    const std::vector<std::string> held = unconfirmed_clips(failed, unconfirmed ? 1 : 0);
    const auto also_held = [&held](bool after_first) {
        return unconfirmed_clips_note(held, after_first ? UnconfirmedAmong::others : UnconfirmedAmong::failed);
    };
    if (unconfirmed) {
        return label + " · " + first +
               "。这是提交结果未确认时的防重复扣费保护，不是内容或质量问题。本次提示词或参考图已变化时，重试会自动放行旧标记；"
               "内容未变时重试不会重新提交，请先到服务平台核对任务是否已创建，再按上文删除提交记录文件后重试（可能再次扣费）。" +
               also_held(true);
    }
    const std::string provider_name = text::trim(
        first_job.is_object() && first_job.contains("provider_label") ? values::to_text(first_job["provider_label"])
                                                                      : std::string());
    if (!provider_name.empty() && !errors.empty() && media::fix_named_in(errors.front()) == media::NamedFix::key)
        lead = provider_name + " 鉴权失败，请检查该服务的 Token 或访问权限";
    const std::size_t count = failed.is_array() ? failed.size() : 0;
    return lead + "。首个失败 " + label + "：" + first + "。共 " + std::to_string(count) + " 个片段失败，可从任务页重试。" +
           also_held(false);
}

std::string repeated_tasks_note(const std::vector<ClipTasks>& clips) {
    std::vector<std::string> named;
    bool certain = true;
    for (const ClipTasks& clip : clips) {
        if (clip.at_most <= 1) continue;
        const bool exact = clip.made >= clip.at_most;
        if (!exact) certain = false;
        named.push_back(clip.clip_id + (exact ? " 共 " : " 最多 ") + std::to_string(clip.at_most) + " 个");
    }
    if (named.empty()) return "";
    return std::string(certain ? "任务失败后重试的片段用了不止一个付费视频任务：" : "任务失败后重试的片段可能用了不止一个付费视频任务：") +
           text::join(named, "、");
}

}  // namespace vantoro::video_jobs
