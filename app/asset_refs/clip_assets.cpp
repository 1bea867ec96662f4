/*
 * Resolves the scene and props of one clip to library entries, and builds on that to collect the
 * assets used by a run of boards. The collecting loop hands the location of each clip to the next,
 * which is how a carry word finds its place. Results are pointers into the caller's asset library,
 * so that library must outlive them and stay unchanged while they are in use.
 */
#include "app/asset_refs/clip_assets.h"

#include "app/asset_refs/resolver.h"
#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace vantoro::asset_refs {

namespace {

// Gives a static null for a missing key or a non-object, so the reference is valid either way and
// callers test only the value's type.
const Json& member(const Json& obj, const char* key) {
    static const Json null_value;
    if (!obj.is_object()) return null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : *it;
}

const Json& kind_list(const Json& assets, const char* kind) {
    static const Json empty = Json::array();
    const Json& list = member(assets, kind);
    return list.is_array() ? list : empty;
}

// Ids are compared as text, so 7 and "7" are the same identity.
std::string identity(const Json& entry) { return text_form(member(entry, "id")); }

// Whole episode number of a board: missing, null, zero or empty is 0; a real
// is cut toward zero; a text must hold a decimal integer.
std::int64_t board_episode(const Json& board, std::size_t position) {
    const Json& value = member(board, "episode");
    if (values::is_empty(value)) return 0;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The bounds keep the cast defined, since a double outside the int64 range must not be
        // converted. 2.9 becomes 2; infinity, NaN and values beyond the bounds fall through to the
        // throw.
        if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
    } else if (value.is_boolean() || value.is_number_integer() || value.is_string()) {
        if (auto n = values::to_int(value)) return *n;
    }
    throw StoryboardShapeError("第" + std::to_string(position) + "个分镜的集号无法读取为整数：" +
                               values::to_text(value));
}

}  // namespace

ClipAssets resolve_clip_assets(const Json& clip, const Json& assets, const Json* previous_location) {
    ClipAssets out;
    const Json& scene = member(clip, "scene");
    out.location = match_asset(scene, kind_list(assets, "locations"));
    if (out.location == nullptr) {
        const std::string scene_text = text_form(scene);
        // Carry words count only after the match failed: "同一客厅" with a location 客厅 in the library
        // takes that entry, whatever the clip before showed. The carried pointer may itself be
        // null.
        for (std::string_view word : CARRY_WORDS) {
            if (text::starts_with(scene_text, word)) {
                out.location = previous_location;
                break;
            }
        }
    }
    const Json& props = member(clip, "props");
    if (props.is_array()) {
        std::vector<std::string> seen;
        for (const auto& mention : props) {
            const Json* entry = match_asset(mention, kind_list(assets, "props"));
            if (entry == nullptr) continue;
            std::string id = identity(*entry);
            // Two mentions may reach one prop by different spellings, so the id decides, not the
            // mention.
            if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
            seen.push_back(std::move(id));
            out.props.push_back(entry);
        }
    }
    return out;
}

std::vector<UsedAsset> used_visual_assets(const Json& storyboards, const Json& assets, std::int64_t episode_limit) {
    std::vector<UsedAsset> used;
    std::vector<std::pair<std::string_view, std::string>> keys;
    // keys and used grow together, so index i means the same asset in both; an append to one alone
    // would break the lookup.
    auto set = [&](std::string_view kind, const Json* entry) {
        std::string id = identity(*entry);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].first == kind && keys[i].second == id) {
                used[i].entry = entry;  // keeps its place, takes the later entry
                return;
            }
        }
        keys.emplace_back(kind, std::move(id));
        used.push_back({kind, entry});
    };
    if (!storyboards.is_array()) return used;
    std::size_t board_no = 0;
    for (const auto& board : storyboards) {
        ++board_no;
        if (!board.is_object()) throw StoryboardShapeError("第" + std::to_string(board_no) + "个分镜不是对象");
        // The episode is read before the limit is applied, so an unreadable one throws on any
        // board. Clips of a board past the limit are not looked at.
        if (board_episode(board, board_no) > episode_limit) continue;
        const Json& clips = member(board, "clips");
        if (!clips.is_array()) continue;
        // Starts anew for each board, so a carry word in its first clip finds no location.
        const Json* previous = nullptr;
        std::size_t clip_no = 0;
        for (const auto& clip : clips) {
            ++clip_no;
            if (!clip.is_object()) {
                throw StoryboardShapeError("第" + std::to_string(board_no) + "个分镜的第" + std::to_string(clip_no) +
                                           "个片段不是对象");
            }
            const ClipAssets found = resolve_clip_assets(clip, assets, previous);
            // Also set when nothing was found: after a clip without a location, a carry word in
            // the next one yields none. A carried location is passed on, so several such clips in
            // a row keep it.
            previous = found.location;
            if (found.location != nullptr) set("locations", found.location);
            for (const Json* prop : found.props) set("props", prop);
        }
    }
    return used;
}

}  // namespace vantoro::asset_refs
