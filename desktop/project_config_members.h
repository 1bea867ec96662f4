// The members of a project's config.json that the window reads while it polls (the pilot's
// approval, the pilot's and the series' episode counts): every member but the novel's text
// (`source_text`) and other long texts, parsed once per change of the file and kept for every
// window of the process. A change is the file's size, modification time, inode or status-change
// time differing from the last read's, or a read made within 2 s of the file's modification
// (a second write in the same time slot could keep every stamp).
//
// The file holds the whole novel (tens of megabytes for a long one): the GUI thread never
// parses it. `last_read` gives what was last read and has a worker read a changed file; the
// window's next tick sees it. `read` parses on the calling thread (for workers).
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <memory>

namespace vantoro::project_config {

using Members = std::shared_ptr<const Json>;  // always an object

// The small members of `project`'s config.json, parsed on the calling thread when the file
// changed since the last read: for workers (the project browser's list is read on one). A
// file that is missing, unreadable or no object gives {}.
Members read(const std::filesystem::path& project);

// Any thread: the whole config.json of `project` parsed (read without the storage lock: the
// file is only replaced whole), its small members kept as `read` keeps them; `fallback` when
// the file is missing. Raises what the read raises (a damaged file); the caller parses anyway.
Json read_whole(const std::filesystem::path& project, const Json& fallback);

// The GUI thread: never parses. The members as last read, whatever thread read them; when the
// file changed since (or was never read) one worker reads it again, and a later call sees what
// it read. Null before the first read has arrived.
Members last_read(const std::filesystem::path& project);

// Whether the pilot of `members` (a config.json object, or null) is approved.
bool pilot_approved(const Members& members);

// Test seam: the parses of `project`'s config.json so far, those on the GUI thread, and whether
// a worker's read is out.
struct ReadCounts {
    int parses = 0;
    int on_gui_thread = 0;
    bool reading = false;
};
ReadCounts read_counts(const std::filesystem::path& project);

}  // namespace vantoro::project_config
