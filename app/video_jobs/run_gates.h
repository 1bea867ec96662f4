// The gates of step 7 that run before any paid request, and the render scope
// of a run: whether a video service is configured at all, whether every clip
// to render has a picture to show, and whether the MiniMax H3 account holds
// enough credits. A gate that stops the step leaves the written job list in
// place and never touches a clip.
#pragma once

#include "app/http/http_client.h"
#include "app/json_type.h"
#include "app/models.h"
#include "app/video_jobs/preparation.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::video_jobs {

// The modes whose clips must carry at least one picture.
bool needs_reference_pictures(std::string_view mode);

// Whether the configured mode can render at all (key, address or instance present).
bool video_mode_configured(const models::VideoConfig& video);

// "分镜与 {count} 个视频提示词已就绪；配置视频模型后即可自动生成成片"
std::string plan_only_message(std::size_t record_count);

// Indices of the records in the render scope, in list order: every record when
// the pilot is approved or the series is no longer than the pilot, else those
// of the pilot episodes.
std::vector<std::size_t> render_scope(const Json& jobs, const models::ProjectConfig& cfg);

// (episode, its indices among `active`), episodes in order of first appearance.
std::vector<std::pair<long long, std::vector<std::size_t>>> episode_indices(const Json& jobs,
                                                                              const std::vector<std::size_t>& active);

// "第{episode}集 {clip_id}" of every scoped record that is not "completed" and
// none of whose reference images is a file inside the project folder.
std::vector<std::string> clips_without_pictures(const std::filesystem::path& project_dir, const Json& jobs,
                                                const std::vector<std::size_t>& active);
// The gate's words when the clips named in `clips` have no picture and name nothing the asset
// library holds: the library disagrees with the storyboard, and 重生剧情 / 重生大纲 mend it.
std::string reference_gate_message(const std::vector<std::string>& clips);

// The scoped clips without a picture, each told by why it has none.
struct MissingPictures {
    // "第{episode}集 {clip_id}" of every such clip, in list order.
    std::vector<std::string> clips;
    // Those whose storyboard names a character, place or prop of the library whose picture was
    // not made; and those that name nothing the library holds.
    std::vector<std::string> unmade;
    std::vector<std::string> unmatched;
    // The first reason recorded for a picture of those assets that could not be made
    // (04_character_images.json, 04_asset_images.json), "" when none is recorded.
    std::string failure;
    // Whether a picture model is configured at all.
    bool pictures_configured = true;
};
MissingPictures missing_pictures(const VideoRunPreparation& prep, const Json& assets, const Json& jobs,
                                 const std::vector<std::size_t>& active, bool pictures_configured);
// The gate's words for them: the cause found for each group and where to mend it; the
// 重生 advice only for clips that name nothing the library holds. "" when none is missing.
std::string reference_gate_message(const MissingPictures& missing);

// True when rendering the clip of `record` would create a new paid task.
using NeedsNewTask = std::function<bool(const Json& record)>;

// The credits the scoped records that are not "completed" will need; with
// `needs_new_task`, only those of clips that would create a new paid task (a
// clip adopted from its finished task record, or a recorded task resumed,
// costs nothing more).
std::int64_t required_h3_credits(const Json& jobs, const std::vector<std::size_t>& active,
                                 const NeedsNewTask& needs_new_task = {});

// The NeedsNewTask of the MiniMax H3 clips of `video` under `video_folder`:
// a record that names no readable clip counts as a new task.
NeedsNewTask h3_new_task_check(const models::VideoConfig& video, const std::filesystem::path& video_folder);

// The gateway address of the balance request: the configured address without
// trailing "/", else the gateway's default address.
std::string balance_base_url(const models::VideoConfig& video);

// GET <base>/api/v3/balance with the key (sent over https, or plain http only
// to a loopback address); returns data.balance. Every failure raises
// media::MediaError "无法核对 H3 积分余额：{reason}" with the cause nested.
double fetch_h3_balance(http::HttpClient& client, const models::VideoConfig& video);

// "H3 仍需约 {required} 积分，当前 {available}；已生成片段保留，充值后可续跑"
std::string credit_shortfall_message(std::int64_t required, double available);

}  // namespace vantoro::video_jobs
