/*
 * Decides whether an episode's saved board can stand in for a new model request. The file is read
 * and matched to its episode, then takes one of two paths: a user-edited board needs only a usable
 * shape, while a generated one must pass the count, id, duration and shot checks, be
 * style-repaired and, given a script, show no coverage issue. Changes are made to the copy in
 * memory, and null means the board has to be built again.
 */
#include "app/storyboard/reuse.h"

#include "app/continuity/storyboard_style.h"
#include "app/dialogue/timing.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/step_files.h"
#include "app/storage.h"
#include "app/storyboard/coverage.h"
#include "app/storyboard/record.h"
#include "app/text.h"
#include "app/values.h"

#include <set>

namespace vantoro::storyboard {

namespace {

bool is_set(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && !values::is_empty(*it);
}

// Accepts the number 3, 3.0 or the text "3" for episode 3; the text "03" does not match, since the
// comparison is with the plain decimal form.
bool same_episode(const Json& value, long long episode) {
    if (value.is_number_integer()) return value.get<long long>() == episode;
    if (value.is_number_float()) return value.get<double>() == static_cast<double>(episode);
    if (value.is_string()) return value.get<std::string>() == std::to_string(episode);
    return false;
}

// The shape a hand-edited board must keep: clips, each with an id and a shot list.
bool edited_shape(const Json& board) {
    auto clips = board.find("clips");
    if (clips == board.end() || !clips->is_array() || clips->empty()) return false;
    for (const auto& clip : *clips) {
        if (!clip.is_object() || !is_set(clip, "clip_id")) return false;
        auto shots = clip.find("shots");
        if (shots == clip.end() || !shots->is_array()) return false;
    }
    return true;
}

// Seconds of a stored duration: unset is 0, numbers and decimal texts read; anything else none.
std::optional<double> duration_of(const Json* value) {
    if (!value || values::is_empty(*value)) return 0.0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return values::parse_float(value->get<std::string>());
    return std::nullopt;
}

}  // namespace

Json _cached_storyboard(const pipeline::Pipeline& p, long long episode, const Json* script, bool force) {
    // A damaged file stops the caller with its name and stays as it is.
    Json board = pipeline::read_step_json(
        p.dir, std::string(STORYBOARDS_FOLDER) + "/" + storyboard_path(p.dir, episode).filename().string());
    if (!board.is_object()) return nullptr;
    auto ep = board.find("episode");
    if (ep == board.end() || !same_episode(*ep, episode)) return nullptr;
    // Tested after the read, so a damaged file still throws under force, and before the
    // user_edited branch, so force also discards an edited board.
    if (force) return nullptr;

    if (is_set(board, "user_edited")) {
        if (!edited_shape(board)) return nullptr;
        board["episode"] = episode;
        return board;
    }

    const auto [count_low, count_high_unused] = clip_count_range(p);
    (void)count_high_unused;
    // The upper limit is the repair ceiling, because splitting overlong clips can leave a valid
    // board with more clips than were asked for.
    const int count_high = repair_clip_ceiling(p);
    const auto [floor, ceiling] = dialogue::clip_range(Json(p.cfg.clip_seconds));
    // Half a second of slack on each side: a range of 4 to 15 would accept 3.5 to 15.5.
    const double low = floor - 0.5;
    const double high = ceiling + 0.5;

    auto clips = board.find("clips");
    if (clips == board.end() || !clips->is_array()) return nullptr;
    const auto n = static_cast<long long>(clips->size());
    if (n < count_low || n > count_high) return nullptr;
    std::set<std::string> ids;
    for (auto& clip : *clips) {
        if (!clip.is_object()) return nullptr;
        auto id = clip.find("clip_id");
        if (id == clip.end() || !id->is_string()) return nullptr;
        const std::string trimmed = text::trim(id->get<std::string>());
        // Uniqueness is judged on trimmed ids, so "C1" and " C1 " count as duplicates and reject
        // the board.
        if (trimmed.empty() || !ids.insert(trimmed).second) return nullptr;
        auto stored = clip.find("duration_seconds");
        auto seconds = duration_of(stored == clip.end() ? nullptr : &*stored);
        // Written as a negated range test so that NaN is refused too; an unset duration arrives as
        // 0 and has to fit the band like any other.
        if (!seconds || !(*seconds >= low && *seconds <= high)) return nullptr;
        auto shots = clip.find("shots");
        if (shots == clip.end() || !shots->is_array() || shots->empty()) return nullptr;
        for (const auto& shot : *shots)
            if (!shot.is_object()) return nullptr;
        // Durations stored as text become numbers here, before style repair and the coverage
        // report read the board.
        if (stored != clip.end() && stored->is_string()) *stored = *seconds;
    }
    board["episode"] = episode;
    continuity::repair_storyboard_style(board, episode);
    // Runs last so that coverage is judged on the normalised and repaired board, the one that is
    // returned.
    if (script && !_storyboard_report(p, *script, board).issues.empty()) return nullptr;
    return board;
}

}  // namespace vantoro::storyboard
