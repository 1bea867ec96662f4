// What can be played in a project right now, found from the files alone: the finished
// episode films, the cuts of a pilot awaiting review and the finished raw clips, and the
// progress of the videos measured by the files that really exist. Only config.json's small
// members are kept between calls (project_config); no remote service is asked.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::video_catalog {

// One playable video. The cover path is always given; the file may be missing.
struct EpisodeVideoRow {
    int episode = 0;
    std::filesystem::path video;
    std::filesystem::path cover;
    std::string label;  // "成片", "样片·待审" or "片段"
    bool operator==(const EpisodeVideoRow&) const = default;
};

// How the pilot's approval is taken from config.json (project_config): `Now` parses the file
// when it changed since the last read (workers), `LastRead` never parses on the calling thread
// and has a changed file read again on a worker (the GUI thread: the file holds the novel).
enum class ConfigRead { Now, LastRead };

// The folder whose films episode_videos lists: the newest pilot folder with episode films
// while the pilot is not approved (`pilot`), else 07_final_episodes. Reads config.json's
// approval and the project folder's listing, not the films.
struct FilmFolder {
    std::filesystem::path folder;
    bool pilot = false;
};
FilmFolder film_folder(const std::filesystem::path& project, ConfigRead read = ConfigRead::Now);
// The playable episode films of `project`, episodes 1-200 in ascending order: the cuts of
// the active pilot folder ("样片·待审") while the pilot is not approved, else the finished
// films of 07_final_episodes ("成片").
std::vector<EpisodeVideoRow> episode_videos(const std::filesystem::path& project, ConfigRead read = ConfigRead::Now);
// The completed clips of the clip queue whose file exists inside the project and is not
// empty ("片段"; stored paths read with storage::ProjectPaths, so a moved project keeps
// them), by episode number (queue order among equal numbers).
std::vector<EpisodeVideoRow> clip_videos(const std::filesystem::path& project);

// The whole-number conversion of a stored value, 0 when it does not convert.
std::int64_t _as_int(const Json& value);

struct VideoProgress {
    double percent = 0.0;  // 0.0-100.0, one decimal
    int clips = 0;         // distinct finished clips
    int episodes = 0;      // playable episodes within 1..total_episodes
    bool operator==(const VideoProgress&) const = default;
};
// Progress of the videos of `project` from the files on disk.
VideoProgress video_progress(const std::filesystem::path& project, int total_episodes, int planned_clips);
// The same from clip records already read (those of 06_video_jobs.json), so a caller that
// holds them does not parse the file again.
VideoProgress video_progress(const std::filesystem::path& project, int total_episodes, int planned_clips,
                             const Json& records);

}  // namespace vantoro::video_catalog
