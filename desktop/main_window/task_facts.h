// What the window's ticks need to know about the clip records, gathered in one pass over
// them and kept until the records change: the counts, the episodes whose film is older than
// its records, and the per-episode progress of the wait displays. A tick whose records did
// not change reads the kept facts and does not walk the records again.
#pragma once

#include "app/json_type.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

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
    std::optional<Key> _key;
    TaskFacts _facts;
};

}  // namespace vantoro::main_window
