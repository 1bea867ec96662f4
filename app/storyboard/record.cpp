#include "app/storyboard/record.h"

#include "app/dialogue/timing.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"

#include <algorithm>

namespace vantoro::storyboard {

std::filesystem::path storyboard_path(const std::filesystem::path& project, long long episode) {
    return project / STORYBOARDS_FOLDER / pipeline::script_file_name(episode);
}

std::filesystem::path index_path(const std::filesystem::path& project) { return project / STORYBOARDS_INDEX_FILE; }

std::pair<int, int> clip_count_range(const pipeline::Pipeline& p) {
    return {std::min(dialogue::MIN_CLIPS_PER_EPISODE, p.clips_per_episode), p.clips_per_episode};
}

int repair_clip_ceiling(const pipeline::Pipeline& p) { return dialogue::repair_clip_ceiling(Json(p.cfg.clip_seconds)); }

}  // namespace vantoro::storyboard
