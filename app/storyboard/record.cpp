/*
 * Locates a project's storyboard files and derives the clip-count limits of a board. The Pipeline
 * overloads feed the run's own clip count into one shared rule, so the accepted range and the
 * repair ceiling come from the same numbers.
 */
#include "app/storyboard/record.h"

#include "app/dialogue/timing.h"
#include "app/models.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"

#include <algorithm>

namespace vantoro::storyboard {

std::filesystem::path storyboard_path(const std::filesystem::path& project, long long episode) {
    return project / STORYBOARDS_FOLDER / pipeline::script_file_name(episode);
}

std::filesystem::path index_path(const std::filesystem::path& project) { return project / STORYBOARDS_INDEX_FILE; }

ClipCountRule clip_count_rule(int clips_per_episode, const Json& clip_seconds) {
    ClipCountRule rule;
    rule.asked = clips_per_episode;
    // A run asking for fewer clips than the usual minimum lowers the floor too: asked 3 gives low
    // 3 and high 3, so low never exceeds high.
    rule.low = std::min(dialogue::MIN_CLIPS_PER_EPISODE, clips_per_episode);
    rule.high = clips_per_episode;
    rule.ceiling = std::max(rule.high, dialogue::repair_clip_ceiling(clip_seconds));
    return rule;
}

ClipCountRule clip_count_rule(const models::ProjectConfig& cfg) {
    return clip_count_rule(CLIPS_PER_EPISODE, Json(cfg.clip_seconds));
}

std::pair<int, int> clip_count_range(const pipeline::Pipeline& p) {
    const ClipCountRule rule = clip_count_rule(p.clips_per_episode, Json(p.cfg.clip_seconds));
    return {rule.low, rule.high};
}

int repair_clip_ceiling(const pipeline::Pipeline& p) {
    return clip_count_rule(p.clips_per_episode, Json(p.cfg.clip_seconds)).ceiling;
}

}  // namespace vantoro::storyboard
