// What the window needs to know about the clip records, gathered in one pass over them and
// kept until the records change: the counts, the episodes whose film is older than its
// records, the per-episode progress of the wait displays, the failed and the detached remote
// records and whether any record is still unsettled. A tick or a page whose records did not
// change reads the kept facts and does not walk the records again. The project read gathers
// them on its worker, so the turn that puts a read project into the window walks nothing.
#pragma once

#include "app/json_type.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::main_window {

struct TaskFacts {
    int objects = 0;    // records that are objects
    int total = 0;      // records of any kind
    int completed = 0;  // objects whose status is "completed"
    // Episodes (whole numbers) with a record that is not "completed": their film is older.
    std::set<std::int64_t> unfinished_episodes;
    // Episode -> (completed, all) of the object records with a whole-number episode.
    std::map<std::int64_t, std::pair<int, int>> episodes;
    // Episode of the first record with a clip id (first occurrence per id).
    std::map<std::string, std::optional<std::int64_t>> clip_episodes;
    // Episode of the first "running" or "waiting" record, and of the first "pending" one.
    std::optional<std::optional<std::int64_t>> first_running;
    std::optional<std::optional<std::int64_t>> first_pending;
    // Objects whose status is "completed" and whose provider is not "local_motion_comic".
    int real = 0;
    // Objects whose status is "completed" made without their picture ("without_picture": true).
    int without_picture = 0;
    // Objects whose status is "failed": their number, the position of the first in the
    // array (-1 for none) and (clip id, error) of each as text, in record order.
    int failed = 0;
    std::int64_t first_failed = -1;
    std::vector<std::pair<std::string, std::string>> failed_marks;
    // Copies of the records that still run remotely when no local job runs (submitted or
    // maybe submitted, no end reported), in record order; whether the job is local decides
    // the window.
    std::vector<Json> remote_running;
    // The longest whole "elapsed_seconds" among them (0 for none): the wait chip's base.
    std::int64_t remote_running_elapsed = 0;
    // Some record is still executing remotely or has not ended locally.
    bool unsettled = false;
    // Some record's remote status says it still executes remotely (whatever its local status).
    bool remote_executing = false;
};

// One pass over `tasks` (a non-array counts as empty).
TaskFacts gather_task_facts(const Json& tasks);

// The progress line of video_progress_text from gathered facts.
QString video_progress_text(const TaskFacts& facts, const std::optional<QString>& active_clip_id);

// The facts of one array of records, gathered again only when the array is another one
// (replaced, grown or shrunk) or the clip list file's stamp changed. The window's code
// replaces the records as a whole whenever it changes them.
class TaskFactsCache {
public:
    const TaskFacts& of(const Json& tasks, std::pair<std::intmax_t, std::int64_t> file_stamp);
    // Takes facts gathered elsewhere (the project read's worker) for `tasks` as they are now;
    // gives back the facts it held, for the caller to free where it likes.
    TaskFacts seed(const Json& tasks, std::pair<std::intmax_t, std::int64_t> file_stamp, TaskFacts facts);
    // The clip list's stamp moved from `from` to `to` while the records stayed as they were
    // (a read that did not replace them): the kept facts stay theirs.
    void restamp(const Json& tasks, std::pair<std::intmax_t, std::int64_t> from, std::pair<std::intmax_t, std::int64_t> to);
    // Passes over records so far (tests and the benchmark watch the cache).
    int gathered = 0;

private:
    struct Key {
        const void* array = nullptr;
        const void* data = nullptr;
        std::size_t size = 0;
        std::pair<std::intmax_t, std::int64_t> file{-2, 0};
        bool operator==(const Key&) const = default;
    };
    static Key key_of(const Json& tasks, std::pair<std::intmax_t, std::int64_t> file_stamp);
    std::optional<Key> _key;
    TaskFacts _facts;
};

}  // namespace vantoro::main_window
