// Reading a project folder into the window state, and the small rules the window's
// readers share: the forgiving JSON reader, folder comparison, the choice of the newest
// project, the episode shape and the names of the imported novel files.
#pragma once

#include "app/json_type.h"
#include "desktop/project_config_members.h"
#include "desktop/video_catalog.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QThreadPool;

namespace vantoro::main_window {

// The threads that read project folders and clip lists for windows (main_window.cpp).
QThreadPool& project_read_pool();

// How the window's polls take config.json's small members (the pilot's approval and episode
// count; the file holds the novel): as last read, a changed file read again on a worker, while
// the windows read their projects on workers as the program does; read at once when changed
// while they read them on the GUI thread (MainWindow::set_background_project_reads(false), the
// desktop tests).
video_catalog::ConfigRead config_read();
project_config::Members config_members(const std::filesystem::path& project);

namespace project_files {
// The JSON value of the file at `path` (UTF-8 text), or `default_value` when the file is
// missing, cannot be opened or read, is not UTF-8 or not JSON. A leading byte-order mark
// is not skipped, so such a file reads as the default. Never raises; writes nothing.
Json read(const std::filesystem::path& path, const Json& default_value);
// read() without the storage lock, for a file that is only ever replaced whole (status.json):
// the reader sees one complete version, and a worker that holds the lock for long (a clip
// list reconciliation) does not hold up the caller.
Json read_unlocked(const std::filesystem::path& path, const Json& default_value);
// read() of a file whose top level must be an object: anything else gives {}.
Json read_object(const std::filesystem::path& path);
// Frees a value that is no longer used on a worker thread: a window state replaced by a fresh
// one holds every clip record, and freeing them grows with the project.
void dispose(Json&& value);
// Lets the last reference to `held` go on a worker thread (what it owns is freed there).
void dispose_held(std::shared_ptr<void> held);
}  // namespace project_files

// True when both texts name the same folder: absolute, lexically normalised, a trailing
// separator ignored, compared case-sensitively. Two empty texts are the same; an empty
// and a non-empty one are not.
bool same_path(const QString& a, const QString& b);
// The last component of a folder text; a trailing separator still names that folder.
QString folder_name(const QString& folder);

// The project folders of `projects_dir` (directories whose name does not begin with "_"
// and that hold config.json), newest modification first; equal times keep the listing
// order. An unlistable or missing folder gives none; an entry that vanishes meanwhile is
// skipped.
std::vector<std::filesystem::path> newest_projects(const std::filesystem::path& projects_dir);

// The episode count and duration band, converted to whole numbers, ordered and clamped.
struct EpisodeShape {
    int count = 48;
    int low = 60;
    int high = 90;
    bool operator==(const EpisodeShape&) const = default;
};
EpisodeShape coerce_episode_shape(const Json& count, const Json& low, const Json& high);

// The names of the imported novel files of a project, in merge order (config.json's
// `source_files` ranked by `merge_order`, else the files of originals/ in natural order).
std::vector<std::string> source_file_names(const std::filesystem::path& folder, const Json& config);
// The natural order of file names: digit runs by value, other text lower-cased.
bool natural_less(const QString& a, const QString& b);

// Seconds of the process clock's monotonic time.
double monotonic_seconds();

// The production step the project's files show (1-7), before the job state's adjustment.
int files_step(const std::filesystem::path& folder);

}  // namespace vantoro::main_window
