/*
 * Joins the finished clips of each episode into one film and keeps a JSON list of the results
 * beside the output folder. Clip records are grouped by episode, checked and sorted, and their
 * files measured into a signature; an episode whose signature and film still match its earlier
 * entry is left alone. Failures while joining become "failed" entries, so the other episodes go
 * on, while malformed records throw and end the run. The list is written once, after the last
 * episode.
 */
#include "app/video_jobs/assembly.h"

#include "app/media/covers.h"
#include "app/media/episode_join.h"
#include "app/media/errors.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/values.h"
#include "app/video_jobs/chains.h"
#include "app/video_jobs/clip_submission.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace vantoro::video_jobs {

namespace fs = std::filesystem;

namespace {

// Pads to three places, so 7 gives "007"; 1234 and negative numbers stay as they are.
std::string three_digits(long long episode) {
    std::string number = std::to_string(episode);
    if (episode >= 0 && number.size() < 3) number.insert(0, 3 - number.size(), '0');
    return number;
}

// Follows the lenient reading of values::to_int, so "3", 3 and 3.7 all give 3 and land in the same
// episode. `what` names the field in the error text.
long long whole_number(const Json& value, const std::string& what) {
    const std::optional<std::int64_t> number = value.is_null() ? std::nullopt : values::to_int(value);
    if (!number) throw std::invalid_argument(what + "不是整数：" + values::to_text(value));
    return *number;
}

// [stored path, size in bytes, modification time in nanoseconds] of one clip,
// measured on its file `file`. The stored text names the clip, so a film made
// before the project was moved still matches its clips.
Json signature_entry(const std::string& stored, const fs::path& file) {
    struct stat st {};
    // errno is passed on at once, before another call can change it.
    if (::stat(file.c_str(), &st) != 0) throw storage::FileFailure(storage::FileAction::read, file, errno);
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005. Nanoseconds let a clip
    // rewritten within the same second still change the signature.
    const std::int64_t nanoseconds =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    return Json::array({stored, static_cast<std::int64_t>(st.st_size), nanoseconds});
}

// The file of a stored clip path inside the project; a clip that is not there
// (gone, or a path leading out of the project) stops the episode's join.
fs::path clip_file(const storage::ProjectPaths& paths, const std::string& stored) {
    if (auto found = paths.resolve(stored)) return *found;
    std::error_code ec;
    // Only picks the message: a file that exists but was not resolved is reported by its bare
    // name, anything else as missing. With `ec`, a failing lookup counts as missing instead of
    // throwing.
    if (fs::exists(fs::path(stored), ec))
        throw media::MediaError("集成片片段不在视频目录内：" + fs::path(stored).filename().string());
    throw media::MediaError("集成片缺少视频片段");
}

}  // namespace

std::string episode_output_folder(const models::VideoConfig& video) {
    return video.mode == "motion_comic" ? MOTION_PREVIEWS_FOLDER : FINAL_EPISODES_FOLDER;
}

// Accepts both shapes of the list, a bare array or an object with "episodes"; any other value
// reads as an empty list.
Json final_episode_entries(const Json& value) {
    if (value.is_object()) {
        auto it = value.find("episodes");
        if (it == value.end() || values::is_empty(*it)) return Json::array();
        return it->is_array() ? *it : Json::array();
    }
    if (value.is_array()) return value;
    return Json::array();
}

void _assemble_episodes(const fs::path& project_dir, const models::VideoConfig& video, const Json& jobs) {
    // Episodes in order of first appearance, records in the given order.
    std::vector<std::pair<long long, std::vector<const Json*>>> by_episode;
    if (jobs.is_array()) {
        for (const Json& record : jobs) {
            // A record that is not an object is read as null and throws here, so the later steps
            // can rely on every record being an object.
            const long long episode = whole_number(record.is_object() ? record.value("episode", Json(nullptr))
                                                                      : Json(nullptr),
                                                   "片段记录的集数");
            auto it = std::find_if(by_episode.begin(), by_episode.end(),
                                   [&](const auto& group) { return group.first == episode; });
            if (it == by_episode.end()) {
                by_episode.emplace_back(episode, std::vector<const Json*>{});
                it = std::prev(by_episode.end());
            }
            // Pointers into `jobs` are kept, not copies, so `jobs` must stay unchanged until the
            // episodes are done.
            it->second.push_back(&record);
        }
    }

    const std::string folder_name = episode_output_folder(video);
    const fs::path output = project_dir / folder_name;
    const fs::path list_file = project_dir / (folder_name + ".json");
    const fs::path clips_folder = project_dir / VIDEO_CLIPS_FOLDER;
    const storage::ProjectPaths paths(project_dir);

    // Starts from the earlier list, so episodes without records in `jobs` keep their entries.
    // Being a map, it also puts the written list in order of episode number.
    std::map<long long, Json> results;
    for (const Json& entry : final_episode_entries(storage::read_json(list_file))) {
        if (!entry.is_object()) continue;
        auto episode = entry.find("episode");
        // Entries without an integer episode are not carried over to the new list. Of two entries
        // for one episode the later wins.
        if (episode == entry.end() || !episode->is_number_integer()) continue;
        results[episode->get<long long>()] = entry;
    }

    for (const auto& [episode, group] : by_episode) {
        for (const Json* record : group) {
            if (!record->contains("clip_id")) throw std::invalid_argument("片段记录缺少 clip_id");
            const Json index = record->value("clip_index", Json(nullptr));
            // Called only for its exception; an empty index (null, 0 or "") is allowed. This runs
            // outside the try below, so a bad record ends the run before the list is written.
            if (!values::is_empty(index)) whole_number(index, "片段序号");
        }
        std::vector<const Json*> ordered = group;
        // Stable, so records with equal keys keep the order they were given in.
        std::stable_sort(ordered.begin(), ordered.end(), [](const Json* a, const Json* b) {
            return clip_join_order_key(*a) < clip_join_order_key(*b);
        });
        std::vector<std::string> clips;
        for (const Json* record : ordered) {
            const std::string path = values::text_or_empty(record->value("path", Json(nullptr)));
            if (record->value("status", Json(nullptr)) == "completed" && !path.empty()) clips.push_back(path);
        }
        // One unfinished clip fails the whole episode: two of three gives "2/3". The new entry
        // replaces an earlier completed one and has no "inputs", so the film is joined again once
        // all clips are there.
        if (clips.size() != ordered.size()) {
            results[episode] = Json{{"episode", episode},
                                    {"status", "failed"},
                                    {"error", "视频片段不完整：" + std::to_string(clips.size()) + "/" +
                                                  std::to_string(ordered.size())}};
            continue;
        }
        try {
            Json signature = Json::array();
            std::vector<fs::path> clip_paths;
            for (const std::string& clip : clips) {
                clip_paths.push_back(clip_file(paths, clip));
                // Measured before the join, in join order. A clip replaced while the join runs
                // will not match next time, and neither will the same clips in another order.
                signature.push_back(signature_entry(clip, clip_paths.back()));
            }
            const fs::path target = output / ("episode_" + three_digits(episode) + ".mp4");
            const auto found = results.find(episode);
            const Json existing = found == results.end() ? Json::object() : found->second;
            std::error_code ec;
            // file_size returns the largest value on an error, which would pass as a size above 0;
            // the final test of `ec` rules that out.
            const bool film_present = fs::is_regular_file(target, ec) && fs::file_size(target, ec) > 0 && !ec;
            // All three must hold to skip the join: an earlier success, the same clips unchanged,
            // and a film that is still there and not empty. The earlier entry then stays as it is.
            if (existing.value("status", Json(nullptr)) == "completed" &&
                existing.value("inputs", Json(nullptr)) == signature && film_present)
                continue;
            const std::string film = media::concat_episode(clip_paths, target, clips_folder);
            const fs::path thumbnail = output / "thumbnails" / ("episode_" + three_digits(episode) + ".jpg");
            // Runs before the entry is set, so an exception here also marks the episode as failed,
            // even though the film was joined.
            media::ensure_video_thumbnail(film, thumbnail, 360, 0.0, true);
            results[episode] = Json{{"episode", episode},
                                    {"status", "completed"},
                                    {"path", film},
                                    {"thumbnail", thumbnail.string()},
                                    {"inputs", std::move(signature)}};
        } catch (const std::exception& error) {
            results[episode] = Json{{"episode", episode}, {"status", "failed"}, {"error", storage::failure_message(error)}};
        }
    }

    Json list = Json::array();
    for (auto& [episode, entry] : results) list.push_back(std::move(entry));
    storage::write_json(list_file, list);
}

}  // namespace vantoro::video_jobs
