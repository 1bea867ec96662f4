/*
 * Decides, from the planned records and the configuration, whether a render may start, and words
 * the messages shown when it may not. The functions keep no state between calls and pass positions
 * into the job list, so the result of render_scope is what episode_indices,
 * clips_without_pictures, missing_pictures and required_h3_credits take as `active`. A picture
 * shortage goes through missing_pictures, which sorts the clips by cause, and then through
 * reference_gate_message. For H3, an estimate over the unfinished records stands beside the
 * balance that fetch_h3_balance reads over HTTP.
 */
#include "app/video_jobs/run_gates.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_refs/resolver.h"
#include "app/media/apiz_video.h"
#include "app/media/errors.h"
#include "app/service_defaults.h"
#include "app/redaction.h"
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

// The match is exact, so a mode absent from this list, such as "ark" or "minimax_h3", passes step
// 7 without the reference gate.
bool needs_reference_pictures(std::string_view mode) {
    return mode == "autodl_api" || mode == "zealman" || mode == "autodl_comfyui" || mode == "metaso_h3" ||
           mode == "zzdh_h3";
}

bool video_mode_configured(const models::VideoConfig& v) {
    const std::string& m = v.mode;
    // These modes are judged by the key alone; an empty base_url does not count against them.
    if (m == "ark" || m == "runninghub" || m == "minimax_h3" || m == "metaso_h3" || m == "zzdh_h3" ||
        m == "autodl_api")
        return !v.api_key.empty();
    if (m == "motion_comic") return true;
    // An address is enough by itself; without one, the workflow id and the key are both needed. A
    // workflow id with an empty key and no address gives false.
    if (m == "autodl_comfyui") return !v.base_url.empty() || (!v.workflow_id.empty() && !v.api_key.empty());
    if (m == "zealman") return !v.base_url.empty() && !v.workflow_id.empty();
    // An unknown mode counts as not configured, so the run ends with the plan-only status instead
    // of an error.
    return false;
}

std::string plan_only_message(std::size_t count) {
    return "分镜与 " + std::to_string(count) + " 个视频提示词已就绪；配置视频模型后即可自动生成成片";
}

std::vector<std::size_t> render_scope(const Json& jobs, const models::ProjectConfig& cfg) {
    std::vector<std::size_t> active;
    // With 10 episodes, a pilot of 3 and no approval, only records up to episode 3 are kept; with
    // 3 episodes and a pilot of 3, every record is.
    const bool all = cfg.pilot_approved || cfg.episode_count <= cfg.pilot_episodes;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (all) {
            active.push_back(i);
            continue;
        }
        // A record whose episode cannot be read as a whole number is left out of a pilot run, yet
        // kept when everything is in scope, because the episode is not looked at then.
        const auto episode = values::to_int(jobs[i].value("episode", Json()));
        if (episode && *episode <= cfg.pilot_episodes) active.push_back(i);
    }
    return active;
}

std::vector<std::pair<long long, std::vector<std::size_t>>> episode_indices(const Json& jobs,
                                                                              const std::vector<std::size_t>& active) {
    // The vector holds the order of first appearance and the map remembers each episode's place in
    // it. Active positions 0, 1, 2 with episodes 2, 1, 2 give (2, [0, 2]) and then (1, [1]).
    std::vector<std::pair<long long, std::vector<std::size_t>>> out;
    std::map<long long, std::size_t> place;
    for (std::size_t i : active) {
        // Unreadable episodes share group 0, so no active index is lost.
        const long long episode = values::to_int(jobs[i].value("episode", Json())).value_or(0);
        // out.size() is the place the new group is about to take. For an episode already seen,
        // emplace changes nothing and `it` leads to the existing group.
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
        // A finished clip needs no picture any more, so lost reference files do not stop a resumed
        // run.
        if (values::text_or_empty(record.value("status", Json())) == "completed") continue;
        bool has_picture = false;
        const Json refs = record.value("reference_images", Json());
        if (refs.is_array()) {
            for (const Json& ref : refs)
                if (ref.is_string() && project_file(project_dir, ref.get<std::string>())) {
                    // One usable reference is enough; the break leaves only the loop over the
                    // references.
                    has_picture = true;
                    break;
                }
        }
        // This name is also the key by which missing_pictures finds the storyboard clip, so both
        // places must build it in the same form.
        if (!has_picture)
            missing.push_back("第" + values::to_text(record.value("episode", Json())) + "集 " +
                              values::to_text(record.value("clip_id", Json())));
    }
    return missing;
}

namespace {

// The first five names joined, "等" after them when there are more.
std::string first_names(const std::vector<std::string>& clips) {
    std::string names;
    for (std::size_t i = 0; i < clips.size() && i < 5; ++i) {
        if (i) names += "、";
        names += clips[i];
    }
    return names + (clips.size() > 5 ? "等" : "");
}

// Ends inside an open bracket, which both message builders close with "）" after the clip names.
constexpr const char* GATE_OPENING = "视频未提交：以下片段没有可用的参考图（";
// Carries no final punctuation because one message goes on with a comma and the other ends the
// sentence.
constexpr const char* REGENERATE_ADVICE = "请先点「重生剧情」或「重生大纲」同步资产与参考图";
constexpr const char* NOTHING_PAID = "未发起任何付费请求。";

// The reason a picture record says its picture could not be made (its error while it is not
// "completed": a still's failed record reads "pending" once the index is brought in line with
// the library), "" for any other record.
std::string failure_of(const Json& record) {
    if (!record.is_object() || values::text_or_empty(record.value("status", Json())) == "completed") return {};
    return values::text_or_empty(record.value("error", Json()));
}

}  // namespace

std::string reference_gate_message(const std::vector<std::string>& clips) {
    return GATE_OPENING + first_names(clips) + "）。资产库与当前分镜角色/场景不一致；" + REGENERATE_ADVICE +
           "，再生成样片。" + NOTHING_PAID;
}

MissingPictures missing_pictures(const VideoRunPreparation& prep, const Json& assets, const Json& jobs,
                                 const std::vector<std::size_t>& active, bool pictures_configured) {
    MissingPictures out;
    out.pictures_configured = pictures_configured;
    out.clips = clips_without_pictures(prep.project_dir, jobs, active);
    // Leaves before the picture indexes are read when there is nothing to explain.
    if (out.clips.empty()) return out;

    // Each storyboard clip by the name the gate gives it.
    std::map<std::string, const Json*> clip_by_name;
    for (const Json& board : prep.resolved_boards) {
        if (!board.is_object() || !board.contains("clips") || !board["clips"].is_array()) continue;
        // The episode comes from the board here and from the job record in clips_without_pictures.
        // A clip whose two names differ is not found below and ends up in `unmatched`. Of two
        // clips with the same name, emplace keeps the first.
        const std::string episode = values::to_text(board.value("episode", Json()));
        for (const Json& clip : board["clips"])
            if (clip.is_object())
                clip_by_name.emplace("第" + episode + "集 " + values::to_text(clip.value("clip_id", Json())), &clip);
    }
    // Yields an empty array when the key is absent or holds something else, so the matching below
    // always gets a list.
    const auto list = [&assets](const char* key) {
        const Json items = assets.is_object() ? assets.value(key, Json::array()) : Json::array();
        return items.is_array() ? items : Json::array();
    };
    const Json locations = list("locations"), props = list("props");
    std::map<std::string, std::string> portrait_failures;  // character id -> reason
    for (const Json& record : asset_images::load_character_records(prep.project_dir))
        if (const std::string reason = failure_of(record); !reason.empty())
            portrait_failures.emplace(values::text_or_empty(record.value("id", Json())), reason);
    // Keyed by kind together with id, so a location and a prop that share an id keep separate
    // reasons. As with the portraits, the first reason for a key wins.
    std::map<StillKey, std::string> still_failures;
    for (const Json& record : asset_images::load_records(prep.project_dir))
        if (const std::string reason = failure_of(record); !reason.empty())
            still_failures.emplace(StillKey{values::text_or_empty(record.value("kind", Json())),
                                            values::text_or_empty(record.value("id", Json()))},
                                   reason);

    // Each clip goes into exactly one of `unmade` and `unmatched`, so together the two lists hold
    // the same names as `clips`.
    for (const std::string& name : out.clips) {
        // The library's assets the clip names, the way the clip's request finds them.
        std::vector<std::string> failures;
        // Turns true as soon as one library asset is recognised, whether or not a failure is
        // recorded for it; a single match is enough to keep the clip out of `unmatched`.
        bool named = false;
        if (const auto found = clip_by_name.find(name); found != clip_by_name.end()) {
            const Json& clip = *found->second;
            const Json cast = clip.value("characters", Json::array());
            if (cast.is_array())
                for (const Json& value : cast) {
                    const std::string text = values::to_text(value);
                    std::string cid;
                    // A cast entry may be an id or a name; the id is tried first.
                    if (prep.character_by_id.contains(text)) cid = text;
                    else if (const auto id = prep.id_by_name.find(text); id != prep.id_by_name.end())
                        cid = values::to_text(*id);
                    // A name that leads to an id missing from character_by_id does not count as
                    // naming an asset.
                    if (cid.empty() || !prep.character_by_id.contains(cid)) continue;
                    named = true;
                    if (const auto reason = portrait_failures.find(cid); reason != portrait_failures.end())
                        failures.push_back(reason->second);
                }
            // `kind` has to be the word the still records carry in their "kind" field, or the
            // reason is not found.
            const auto still = [&](const Json* asset, const char* kind) {
                if (asset == nullptr) return;
                named = true;
                const auto reason = still_failures.find({kind, values::to_text(asset->value("id", Json()))});
                if (reason != still_failures.end()) failures.push_back(reason->second);
            };
            still(asset_refs::match_asset(clip.value("scene", Json()), locations), "locations");
            const Json clip_props = clip.value("props", Json());
            if (clip_props.is_array())
                for (const Json& value : clip_props) still(asset_refs::match_asset(value, props), "props");
        }
        (named ? out.unmade : out.unmatched).push_back(name);
        // Keeps one reason for the whole gate: the first clip with any decides, and within it the
        // cast comes before the scene and the scene before the props.
        if (out.failure.empty() && !failures.empty()) out.failure = failures.front();
    }
    return out;
}

std::string reference_gate_message(const MissingPictures& missing) {
    if (missing.clips.empty()) return {};
    // No clip names a library asset, so the overload for a storyboard that disagrees with the
    // library says it all.
    if (missing.unmade.empty()) return reference_gate_message(missing.clips);
    // Clips of both kinds: each cause names its own clips.
    const std::string who = missing.unmatched.empty() ? "它们" : "其中" + first_names(missing.unmade);
    std::string said = GATE_OPENING + first_names(missing.clips) + "）。";
    // A recorded failure takes precedence over a missing picture model, and that over pictures
    // simply not made yet. With the failure "timeout" and no model configured, the message speaks
    // of the timeout.
    if (!missing.failure.empty())
        said += who + "用到的角色/场景/道具图片未能生成（" + redaction::excerpt(missing.failure, 200) +
                "）；请先让图片服务恢复可用（配置 → 人物图片模型），再到第5步资产页重新生成或上传图片，然后生成样片。";
    else if (!missing.pictures_configured)
        said += "未配置图片模型，" + who +
                "用到的角色/场景/道具没有图片；请在第5步资产页上传图片，或在 配置 → 人物图片模型 中设置后重新生成，然后生成样片。";
    else
        said += who + "用到的角色/场景/道具图片尚未生成；请在第5步资产页生成或上传图片，然后生成样片。";
    // With clips A and B unmade and C unmatched, the opening names all three, the cause above
    // names A and B, and this sentence names C.
    if (!missing.unmatched.empty())
        said += "另有" + first_names(missing.unmatched) + "的角色/场景不在资产库中：" + REGENERATE_ADVICE + "。";
    return said + NOTHING_PAID;
}

std::int64_t required_h3_credits(const Json& jobs, const std::vector<std::size_t>& active,
                                 const NeedsNewTask& needs_new_task) {
    // Collects copies so that the estimate is made once over the whole list. Of three scoped
    // records, one completed and one that `needs_new_task` declines, only the third is estimated.
    Json pending = Json::array();
    for (std::size_t i : active) {
        if (values::text_or_empty(jobs[i].value("status", Json())) == "completed") continue;
        if (needs_new_task && !needs_new_task(jobs[i])) continue;
        pending.push_back(jobs[i]);
    }
    return h3_credit_estimate(pending);
}

NeedsNewTask h3_new_task_check(const models::VideoConfig& video, const fs::path& video_folder) {
    // Captures the configuration and folder by value, so the returned function may outlive the
    // arguments it was made from.
    return [video, video_folder](const Json& record) {
        if (!record.is_object()) return true;
        const auto episode = values::to_int(record.value("episode", Json()));
        const std::string clip_id = values::text_or_empty(record.value("clip_id", Json()));
        // The id is checked before it becomes part of a file name.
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
    // A base made up only of slashes is empty by now and falls back to the default as well.
    return base.empty() ? service_defaults::origin("apiz") : base;
}

double fetch_h3_balance(http::HttpClient& client, const models::VideoConfig& video) {
    const auto fail = [](const std::string& reason) {
        // throw_with_nested picks up the exception being handled, so `fail` has to be called from
        // inside a catch block to carry the cause.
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
        // Comes before the body is parsed, so an HTTP error is reported as such and not as a
        // malformed balance.
        response.raise_for_status();
        const Json body = response.json();
        Json data = body.is_object() ? body.value("data", Json()) : Json();
        // Empty data becomes an object without a balance, which reads as 0 below; non-empty data
        // of another type is an error.
        if (values::is_empty(data)) data = Json::object();
        if (!data.is_object()) throw std::invalid_argument("余额数据格式不正确");
        const Json balance = data.value("balance", Json(0));
        // A null, list or object balance is refused here without trying a conversion.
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
    // Rounding is for display, with halves going to the even number: 12.5 shows as 12 and 13.5 as
    // 14.
    return "H3 仍需约 " + std::to_string(required) + " 积分，当前 " + values::fixed(values::round_half_even(available), 0) +
           "；已生成片段保留，充值后可续跑";
}

}  // namespace vantoro::video_jobs
