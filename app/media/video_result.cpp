/*
 * Looks up, in one static table, which keys a video mode reports and under which provider label,
 * and builds the result object from the same row. The key list, the label and the builder share
 * one lookup, so they agree for a given mode. An unlisted mode yields an empty list, an empty
 * label and a result holding just the path. The table is built on first use and lives until the
 * program ends, which is why views and references into it can be returned.
 */
#include "app/media/video_result.h"


namespace vantoro::media {

namespace {

// The views point at string literals, so a row owns no text. A row with an empty provider has no
// "provider" among its keys.
struct ModeKeys {
    std::string_view mode;
    std::string_view provider;
    std::vector<std::string_view> keys;
};

const std::vector<ModeKeys>& mode_table() {
    static const std::vector<ModeKeys> table = {
        {"autodl_api", "autodl_api", {"task_id", "path", "provider"}},
        {"ark", "", {"task_id", "url", "path"}},
        {"runninghub", "", {"task_id", "url", "path"}},
        {"autodl_comfyui", "autodl_comfyui", {"task_id", "path", "provider"}},
        {"zealman", "zealman", {"task_id", "path", "provider"}},
        {"motion_comic", "local_motion_comic", {"path", "provider"}},
        {"minimax_h3", "minimax_h3", {"task_id", "url", "path", "provider"}},
        {"metaso_h3", "metaso_h3", {"task_id", "url", "path", "provider"}},
        {"zzdh_h3", "zzdh_h3", {"task_id", "path", "provider"}},
    };
    return table;
}

const ModeKeys* find_mode(std::string_view mode) {
    for (const ModeKeys& m : mode_table()) {
        if (m.mode == mode) return &m;
    }
    return nullptr;
}

}  // namespace

const std::vector<std::string_view>& video_result_keys(std::string_view mode) {
    static const std::vector<std::string_view> none;
    const ModeKeys* m = find_mode(mode);
    return m ? m->keys : none;
}

std::string_view video_result_provider(std::string_view mode) {
    const ModeKeys* m = find_mode(mode);
    return m ? m->provider : std::string_view{};
}

VideoResult make_video_result(std::string_view mode, const std::string& path, const std::string& task_id,
                              const std::string& url) {
    VideoResult result = Json::object();
    const ModeKeys* m = find_mode(mode);
    if (!m) {
        result["path"] = path;
        return result;
    }
    for (std::string_view key : m->keys) {
        if (key == "task_id") {
            result["task_id"] = task_id;
        } else if (key == "url") {
            result["url"] = url;
        } else if (key == "path") {
            result["path"] = path;
        } else {
            // Catches whatever key the branches above did not name, which in the table is only
            // "provider"; a new key name needs its own branch before this one.
            result["provider"] = std::string(m->provider);
        }
    }
    return result;
}

const std::vector<std::string_view>& kept_clip_keys() {
    static const std::vector<std::string_view> keys = {"status", "path", "task_id", "provider", "subtitle_check",
                                                       WITHOUT_PICTURE};
    return keys;
}

}  // namespace vantoro::media
