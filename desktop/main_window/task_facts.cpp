/*
 * Boils the clip records down to counts and per-episode tallies, then words them as the progress
 * line of a wait. TaskFactsCache::of runs gather_task_facts when its key no longer matches and
 * otherwise hands back what it holds; video_progress_text works on gathered facts alone and never
 * touches the records. The reference the cache returns points into the cache itself, so the next
 * miss overwrites what it shows.
 */
#include "desktop/main_window/task_facts.h"

#include "app/values.h"

namespace vantoro::main_window {

namespace {

// A missing or non-text status equals nothing, so such a record counts as unfinished.
bool status_is(const Json& record, const char* status) {
    auto it = record.find("status");
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == status;
}

std::optional<std::int64_t> episode_of(const Json& record) {
    auto it = record.find("episode");
    if (it == record.end()) return std::nullopt;
    return values::to_int(*it);
}

}  // namespace

TaskFacts gather_task_facts(const Json& tasks) {
    TaskFacts facts;
    if (!tasks.is_array()) return facts;
    facts.total = static_cast<int>(tasks.size());
    bool running_seen = false;
    bool pending_seen = false;
    for (const Json& record : tasks) {
        if (!record.is_object()) continue;
        ++facts.objects;
        const bool completed = status_is(record, "completed");
        if (completed) ++facts.completed;
        const auto episode = episode_of(record);
        if (episode) {
            auto& group = facts.episodes[*episode];
            group.second += 1;
            if (completed) group.first += 1;
        }
        // A film is older than its records while one of them is unfinished (a boolean
        // episode names no episode).
        if (!completed) {
            auto found = record.find("episode");
            if (found != record.end() && !found->is_boolean() && episode) facts.unfinished_episodes.insert(*episode);
        }
        auto id = record.find("clip_id");
        // The first record of an id wins. Records without a clip_id share the empty key, which
        // video_progress_text never looks up.
        facts.clip_episodes.try_emplace(id == record.end() ? std::string() : values::text_or_empty(*id), episode);
        if (!running_seen && (status_is(record, "running") || status_is(record, "waiting"))) {
            running_seen = true;
            // Filled even when the record has no usable episode: the outer optional then holds an
            // empty inner one, and later running records are not considered.
            facts.first_running = episode;
        }
        if (!pending_seen && status_is(record, "pending")) {
            pending_seen = true;
            facts.first_pending = episode;
        }
    }
    return facts;
}

// Picks the episode from the active clip, else the first running, the first pending, the lowest
// numbered. Records of episode 1 completed, 1 running and 2 pending, with no active clip, give
// episode 1 with 1/2, and 1/3 overall.
QString video_progress_text(const TaskFacts& facts, const std::optional<QString>& active_clip_id) {
    if (facts.objects == 0) return QStringLiteral("当前片段生成中");
    std::optional<std::int64_t> current;
    if (active_clip_id && !active_clip_id->isEmpty()) {
        auto found = facts.clip_episodes.find(active_clip_id->toStdString());
        if (found != facts.clip_episodes.end()) current = found->second;
    }
    if (!current && facts.first_running) current = *facts.first_running;
    if (!current && facts.first_pending) current = *facts.first_pending;
    if (!current && !facts.episodes.empty()) current = facts.episodes.begin()->first;
    if (current) {
        auto group = facts.episodes.find(*current);
        const std::pair<int, int> counts = group == facts.episodes.end() ? std::pair<int, int>{0, 0} : group->second;
        return QStringLiteral("第%1集 · %2/%3 段已完成（全部 %4/%5 段）")
            .arg(QString::number(*current))
            .arg(counts.first)
            .arg(counts.second)
            .arg(facts.completed)
            .arg(facts.objects);
    }
    return QStringLiteral("当前片段生成中 · %1/%2 段已完成").arg(facts.completed).arg(facts.objects);
}

const TaskFacts& TaskFactsCache::of(const Json& tasks, std::pair<std::intmax_t, std::int64_t> file_stamp) {
    Key key;
    if (tasks.is_array()) {
        const auto& array = tasks.get_ref<const Json::array_t&>();
        key.array = &array;
        key.data = array.data();
        key.size = array.size();
    }
    key.file = file_stamp;
    // Compares addresses, size and stamp, not contents: a record edited in place under the same
    // stamp keeps the old facts.
    if (_key && *_key == key) return _facts;
    _facts = gather_task_facts(tasks);
    _key = key;
    ++gathered;
    return _facts;
}

}  // namespace vantoro::main_window
