/*
 * Works out which finished videos a project has and how far its video work has come, from the
 * project folders and the job records in 06_video_jobs.json. Approval of the pilot steers both
 * answers: film_folder picks the folder to list, episode_videos turns its files into rows, and
 * video_progress combines those rows with clips on disk and completed records. Clips reach the
 * progress count through two sources, pilot file names and job records, and are reduced to the
 * same key form so that a clip found in both counts once. Nothing is cached here, so a call sees
 * the folders as they are at that moment.
 */
#include "desktop/video_catalog.h"

#include "app/project_paths.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/text.h"
#include "app/values.h"
#include "desktop/project_config_members.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <system_error>

namespace vantoro::video_catalog {

namespace fs = std::filesystem;

namespace {

// A missing file, a path that is not a regular file and a read that throws all end in `fallback`,
// so callers need no error handling but still have to check the shape of what was read.
Json read_or(const fs::path& path, const Json& fallback) {
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return fallback;
        return storage::read_json(path, fallback);
    } catch (...) {
        return fallback;
    }
}

// LastRead takes the configuration from project_config::last_read, Now from project_config::read;
// both go through the same approval test.
bool approved(const fs::path& project, ConfigRead read) {
    return project_config::pilot_approved(read == ConfigRead::LastRead ? project_config::last_read(project)
                                                                       : project_config::read(project));
}

// Pads to three digits: 7 gives "episode_007". The buffer also holds the longest int.
std::string episode_file(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "episode_%03d", n);
    return name;
}

bool matches_episode_mp4(const std::string& name) {
    // 12 is the length of "episode_" plus ".mp4", so prefix and suffix cannot overlap and the
    // compare offset cannot wrap below zero.
    return name.size() >= 12 && name.rfind("episode_", 0) == 0 && name.compare(name.size() - 4, 4, ".mp4") == 0;
}

// A folder that is missing or cannot be listed sets `ec` at once and counts as having no match.
bool folder_has(const fs::path& folder, bool (*match)(const std::string&)) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (match(it->path().filename().string())) return true;
    }
    return false;
}

bool ends_mp4(const std::string& name) { return name.size() >= 4 && name.compare(name.size() - 4, 4, ".mp4") == 0; }

// Pilot folders directly inside the project that satisfy `accept`, sorted by name.
std::vector<fs::path> pilot_folders(const fs::path& project, bool with_clips) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(project, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code entry_ec;
        // `entry_ec` is separate from the loop's `ec`, so one unreadable entry is passed over
        // without ending the listing.
        if (name.rfind("pilot_", 0) != 0 || !fs::is_directory(it->path(), entry_ec)) continue;
        if (folder_has(it->path(), matches_episode_mp4) || (with_clips && folder_has(it->path() / "clips", ends_mp4))) {
            found.push_back(it->path());
        }
    }
    // Callers take back() as the current pilot, so this order decides which one that is: the last
    // name in plain text order.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return found;
}

// A zero-byte file counts as no file, so an output that was created but never filled is not taken
// for a clip.
bool non_empty_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

// Digits of `text` read as a decimal key without leading zeros.
std::string number_key(std::string_view digits) {
    // Stops before the last digit, so "007" becomes "7" and "000" becomes "0" instead of an empty
    // key. The key stays text, so a long run of digits cannot overflow.
    size_t start = 0;
    while (start + 1 < digits.size() && digits[start] == '0') ++start;
    return std::string(digits.substr(start));
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A pilot clip stem "E<digits>_C<digits>" (any letter case): (episode, clip key).
std::optional<std::pair<std::int64_t, std::string>> pilot_clip(const std::string& stem) {
    // The shortest valid stem has five characters, as in "E1_C2".
    if (stem.size() < 5 || (stem[0] != 'E' && stem[0] != 'e')) return std::nullopt;
    const size_t sep = stem.find('_');
    // Guarantees that a character follows the underscore, which the test for "C" below reads.
    if (sep == std::string::npos || sep + 2 > stem.size()) return std::nullopt;
    const std::string_view episode(stem.data() + 1, sep - 1);
    if (stem[sep + 1] != 'C' && stem[sep + 1] != 'c') return std::nullopt;
    const std::string_view clip(stem.data() + sep + 2, stem.size() - sep - 2);
    if (!all_digits(episode) || !all_digits(clip)) return std::nullopt;
    const auto n = values::parse_int(episode);
    if (!n) return std::nullopt;
    // "E01_C003" gives (1, "3").
    return std::make_pair(*n, number_key(clip));
}

// The key of a queue clip id: the number after a final "C" (at the start or after "_").
std::string clip_key(const std::string& clip_id) {
    // Scans back over the trailing digits. "E01_C003" and "C3" both give "3", the form pilot_clip
    // produces. An id without that ending, such as "ABC3" or "003", is returned unchanged and
    // serves as its own key.
    size_t end = clip_id.size();
    size_t start = end;
    while (start > 0 && clip_id[start - 1] >= '0' && clip_id[start - 1] <= '9') --start;
    if (start == end || start == 0) return clip_id;
    const char c = clip_id[start - 1];
    if (c != 'C' && c != 'c') return clip_id;
    // The test for a "C" at the very start comes first, since there is no character before it to
    // look at.
    if (start - 1 != 0 && clip_id[start - 2] != '_') return clip_id;
    return number_key(std::string_view(clip_id).substr(start));
}

}  // namespace

// What cannot be read as an integer becomes 0, which lies below the first episode number and so
// fails the range check in video_progress.
std::int64_t _as_int(const Json& value) { return values::to_int(value).value_or(0); }

FilmFolder film_folder(const fs::path& project, ConfigRead read) {
    if (!approved(project, read)) {
        // Without approval the last pilot holding an episode film is shown. Clips alone do not
        // qualify a pilot here, and with no such pilot the final folder is used.
        const auto pilots = pilot_folders(project, false);
        if (!pilots.empty()) return {pilots.back(), true};
    }
    return {project / "07_final_episodes", false};
}

std::vector<EpisodeVideoRow> episode_videos(const fs::path& project, ConfigRead read) {
    std::vector<EpisodeVideoRow> rows;
    const FilmFolder shown = film_folder(project, read);
    const fs::path& base = shown.folder;
    const char* label = shown.pilot ? "样片·待审" : "成片";
    // One listing of the folder in place of a look-up of each of the 200 possible names.
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // episode_NNN.mp4 with NNN from 001 to 200, as episode_file writes it.
        if (name.size() != 15 || name.compare(0, 8, "episode_") != 0 || name.compare(11, 4, ".mp4") != 0) continue;
        const std::string_view digits(name.data() + 8, 3);
        if (!all_digits(digits)) continue;
        const int n = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
        if (n < 1 || n > 200) continue;
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        const std::string stem = episode_file(n);
        // Covers are made by the media layer; the row keeps its cover path either way.
        rows.push_back({n, base / (stem + ".mp4"), base / "thumbnails" / (stem + ".jpg"), label});
    }
    // The number fixes the whole file name, so a folder yields no two rows with the same episode
    // and a plain sort is enough.
    std::sort(rows.begin(), rows.end(), [](const EpisodeVideoRow& a, const EpisodeVideoRow& b) { return a.episode < b.episode; });
    return rows;
}

std::vector<EpisodeVideoRow> clip_videos(const fs::path& project) {
    std::vector<EpisodeVideoRow> rows;
    const Json records = read_or(project / "06_video_jobs.json", Json::array());
    if (!records.is_array()) return rows;
    const storage::ProjectPaths paths(project);
    for (const Json& record : records) {
        // The default Json() is null, so a record without a status is skipped like an unfinished
        // one.
        if (!record.is_object() || record.value("status", Json()) != "completed") continue;
        const std::string text = values::text_or_empty(record.value("path", Json()));
        if (text.empty()) continue;
        // Read inside the project (a moved project keeps its clips); a bare relative
        // name is also looked for in the clip folder.
        std::optional<fs::path> found = paths.resolve(text);
        if (!found && fs::path(text).is_relative()) found = paths.resolve((fs::path("06_video_clips") / text).string());
        if (!found || !non_empty_file(*found)) continue;
        const fs::path& path = *found;
        const auto episode = values::to_int(record.value("episode", Json()));
        if (!episode) continue;
        rows.push_back({static_cast<int>(*episode), path,
                        project / "06_video_clips" / "thumbnails" / (path.stem().string() + ".jpg"), "片段"});
    }
    // Stable, so clips of one episode keep the order of their records.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.episode < b.episode; });
    return rows;
}

VideoProgress video_progress(const fs::path& project, int total_episodes, int planned_clips) {
    // Checked before the job file is read, as the other overload would return an empty result
    // anyway.
    if (total_episodes <= 0) return {};
    return video_progress(project, total_episodes, planned_clips, read_or(project / "06_video_jobs.json", Json::array()));
}

VideoProgress video_progress(const fs::path& project, int total_episodes, int planned_clips, const Json& records_value) {
    if (total_episodes <= 0) return {};
    // Static, so that the reference bound below stays valid when the records are not a list.
    static const Json no_records = Json::array();
    const Json& records = records_value.is_array() ? records_value : no_records;
    const bool pilot_approved = approved(project, ConfigRead::Now);
    std::set<int> episodes;
    // For an unapproved project these rows may come from a pilot, so its films count as finished
    // episodes too.
    for (const auto& row : episode_videos(project, ConfigRead::Now)) {
        if (row.episode <= total_episodes) episodes.insert(row.episode);
    }
    std::map<std::int64_t, std::set<std::string>> clips;
    const storage::ProjectPaths paths(project);
    if (!pilot_approved) {
        // Unlike film_folder, this also accepts a pilot that has clips but no episode film yet.
        const auto pilots = pilot_folders(project, true);
        if (!pilots.empty()) {
            std::error_code ec;
            fs::directory_iterator it(pilots.back() / "clips", ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const fs::path& path = it->path();
                if (!ends_mp4(path.filename().string()) || !non_empty_file(path)) continue;
                if (auto parsed = pilot_clip(path.stem().string())) clips[parsed->first].insert(parsed->second);
            }
        }
    }
    for (const Json& record : records) {
        if (!record.is_object() || record.value("status", Json()) != "completed") continue;
        if (record.value("provider", Json()) == "local_motion_comic") continue;
        const std::string path = values::text_or_empty(record.value("path", Json()));
        const auto episode = values::to_int(record.value("episode", Json()));
        if (!episode || *episode < 1 || *episode > total_episodes || path.empty()) continue;
        // Only a clip file inside the project counts (after a move of the project too).
        const auto file = paths.resolve(path);
        if (!file || !non_empty_file(*file)) continue;
        const Json id = record.value("clip_id", Json());
        // Without an id the file name stands in: "E01_C003.mp4" gives key "3" and merges with the
        // pilot clip of that name.
        const std::string clip_id = values::is_empty(id) ? fs::path(path).stem().string() : values::to_text(id);
        clips[*episode].insert(clip_key(clip_id));
    }

    double percent = 0.0;
    if (planned_clips > 0) {
        // Each episode is assumed to have an equal share of the plan. With 60 clips for 12
        // episodes the share is 5; one finished episode and another with 3 clips make 8 units, or
        // 13.3 percent.
        const double per_episode = static_cast<double>(planned_clips) / total_episodes;
        double units = 0.0;
        for (int n = 1; n <= total_episodes; ++n) {
            const bool finished = episodes.count(n) > 0;
            auto found = clips.find(n);
            if (!finished && found == clips.end()) continue;
            const double found_count = found == clips.end() ? 0.0 : static_cast<double>(found->second.size());
            // The larger value is taken, not the sum, because a finished episode already contains
            // its clips. Extra takes can exceed the share, hence the cap at 100 below.
            units += std::max(finished ? per_episode : 0.0, found_count);
        }
        percent = values::round_half_even(std::min(100.0, 100.0 * units / planned_clips), 1);
    } else {
        // With no clip plan the share of completed jobs is used: 3 of 8 give 37.5. Records whose
        // episode is out of range count on neither side.
        int total_jobs = 0;
        int done_jobs = 0;
        for (const Json& record : records) {
            if (!record.is_object()) continue;
            const auto episode = _as_int(record.value("episode", Json()));
            if (episode < 1 || episode > total_episodes) continue;
            ++total_jobs;
            if (record.value("status", Json()) == "completed") ++done_jobs;
        }
        if (total_jobs > 0) {
            percent = values::round_half_even(std::min(100.0, 100.0 * done_jobs / total_jobs), 1);
        } else {
            // No usable job either: finished episodes over the total, so 2 of 3 give 66.7.
            percent = values::round_half_even(static_cast<double>(episodes.size()) * 100.0 / total_episodes, 1);
        }
    }
    int clip_count = 0;
    // Sums distinct keys per episode, so several records for the same clip add one.
    for (const auto& [episode, keys] : clips) clip_count += static_cast<int>(keys.size());
    return {percent, clip_count, static_cast<int>(episodes.size())};
}

}  // namespace vantoro::video_catalog
