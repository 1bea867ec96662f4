#include "app/video_jobs/run_gates.h"

#include "app/media/apiz_video.h"
#include "app/media/errors.h"
#include "app/service_defaults.h"
#include "app/values.h"
#include "app/video_jobs/job_list.h"
#include "app/video_jobs/planning_rules.h"
#include "app/video_jobs/preparation.h"
#include "app/video_jobs/prompt_composition.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

bool needs_reference_pictures(std::string_view mode) {
    return mode == "autodl_api" || mode == "zealman" || mode == "autodl_comfyui" || mode == "metaso_h3" ||
           mode == "zzdh_h3";
}

bool video_mode_configured(const models::VideoConfig& v) {
    const std::string& m = v.mode;
    if (m == "ark" || m == "runninghub" || m == "minimax_h3" || m == "metaso_h3" || m == "zzdh_h3" ||
        m == "autodl_api")
        return !v.api_key.empty();
    if (m == "motion_comic") return true;
    if (m == "autodl_comfyui") return !v.base_url.empty() || (!v.workflow_id.empty() && !v.api_key.empty());
    if (m == "zealman") return !v.base_url.empty() && !v.workflow_id.empty();
    return false;
}

std::string plan_only_message(std::size_t count) {
    return "分镜与 " + std::to_string(count) + " 个视频提示词已就绪；配置视频模型后即可自动生成成片";
}

std::vector<std::size_t> render_scope(const Json& jobs, const models::ProjectConfig& cfg) {
    std::vector<std::size_t> active;
    const bool all = cfg.pilot_approved || cfg.episode_count <= cfg.pilot_episodes;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (all) {
            active.push_back(i);
            continue;
        }
        const auto episode = values::to_int(jobs[i].value("episode", Json()));
        if (episode && *episode <= cfg.pilot_episodes) active.push_back(i);
    }
    return active;
}

std::vector<std::pair<long long, std::vector<std::size_t>>> episode_indices(const Json& jobs,
                                                                              const std::vector<std::size_t>& active) {
    std::vector<std::pair<long long, std::vector<std::size_t>>> out;
    std::map<long long, std::size_t> place;
    for (std::size_t i : active) {
        const long long episode = values::to_int(jobs[i].value("episode", Json())).value_or(0);
        auto [it, fresh] = place.emplace(episode, out.size());
        if (fresh) out.push_back({episode, {}});
        out[it->second].second.push_back(i);
    }
    return out;
}

std::vector<std::string> clips_without_pictures(const fs::path& project_dir, const Json& jobs,
                                                const std::vector<std::size_t>& active) {
    std::vector<std::string> missing;
    for (std::size_t i : active) {
        const Json& record = jobs[i];
        if (values::text_or_empty(record.value("status", Json())) == "completed") continue;
        bool has_picture = false;
        const Json refs = record.value("reference_images", Json());
        if (refs.is_array()) {
            for (const Json& ref : refs)
                if (ref.is_string() && project_file(project_dir, ref.get<std::string>())) {
                    has_picture = true;
                    break;
                }
        }
        if (!has_picture)
            missing.push_back("第" + values::to_text(record.value("episode", Json())) + "集 " +
                              values::to_text(record.value("clip_id", Json())));
    }
    return missing;
}

std::string reference_gate_message(const std::vector<std::string>& clips) {
    std::string names;
    for (std::size_t i = 0; i < clips.size() && i < 5; ++i) {
        if (i) names += "、";
        names += clips[i];
    }
    return "视频未提交：以下片段没有可用的参考图（" + names + (clips.size() > 5 ? "等" : "") +
           "）。资产库与当前分镜角色/场景不一致；请先点「重生剧情」或「重生大纲」同步资产与参考图，再生成样片。"
           "未发起任何付费请求。";
}

std::int64_t required_h3_credits(const Json& jobs, const std::vector<std::size_t>& active,
                                 const NeedsNewTask& needs_new_task) {
    Json pending = Json::array();
    for (std::size_t i : active) {
        if (values::text_or_empty(jobs[i].value("status", Json())) == "completed") continue;
        if (needs_new_task && !needs_new_task(jobs[i])) continue;
        pending.push_back(jobs[i]);
    }
    return h3_credit_estimate(pending);
}

NeedsNewTask h3_new_task_check(const models::VideoConfig& video, const fs::path& video_folder) {
    return [video, video_folder](const Json& record) {
        if (!record.is_object()) return true;
        const auto episode = values::to_int(record.value("episode", Json()));
        const std::string clip_id = values::text_or_empty(record.value("clip_id", Json()));
        if (!episode || !valid_clip_id(clip_id)) return true;
        const fs::path target = video_folder / (clip_stem(*episode, clip_id, frame_suffix(video.aspect_ratio)) + ".mp4");
        const std::int64_t duration = values::to_int(record.value("duration_seconds", Json())).value_or(0);
        return media::minimax_h3_would_submit(video, values::to_text(record.value("prompt", Json())),
                                              static_cast<int>(duration), target);
    };
}

std::string balance_base_url(const models::VideoConfig& video) {
    std::string base = video.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base.empty() ? service_defaults::origin("apiz") : base;
}

double fetch_h3_balance(http::HttpClient& client, const models::VideoConfig& video) {
    const auto fail = [](const std::string& reason) {
        std::throw_with_nested(media::MediaError("无法核对 H3 积分余额：" + reason));
    };
    try {
        http::Request request;
        request.method = "GET";
        request.url = balance_base_url(video) + "/api/v3/balance";
        request.headers = {{"Authorization", "Bearer " + video.api_key}};
        request.timeouts = http::Timeouts::uniform(std::chrono::seconds(30));
        request.timeouts.total = std::chrono::seconds(30);
        const http::Response response = client.send(request);
        response.raise_for_status();
        const Json body = response.json();
        Json data = body.is_object() ? body.value("data", Json()) : Json();
        if (values::is_empty(data)) data = Json::object();
        if (!data.is_object()) throw std::invalid_argument("余额数据格式不正确");
        const Json balance = data.value("balance", Json(0));
        const auto number = balance.is_string() || balance.is_number() || balance.is_boolean()
                                ? values::to_float(balance)
                                : std::nullopt;
        if (!number) throw std::invalid_argument("余额不是数字：" + values::to_text(balance));
        return *number;
    } catch (const std::exception& error) {
        fail(error.what());
    }
    return 0;  // not reached
}

std::string credit_shortfall_message(std::int64_t required, double available) {
    return "H3 仍需约 " + std::to_string(required) + " 积分，当前 " + values::fixed(values::round_half_even(available), 0) +
           "；已生成片段保留，充值后可续跑";
}

}  // namespace vantoro::video_jobs
