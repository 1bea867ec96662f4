/*
 * Reduces the array of clip records to one TaskFacts in a single pass, words a progress line from
 * it and keeps the result for the next caller. gather_task_facts does the walk,
 * video_progress_text reads only the gathered facts, and TaskFactsCache decides whether a new walk
 * is due. The cache compares the array's address, its storage, its size and a file stamp, not the
 * contents. Records edited in place under an unchanged stamp therefore keep the old facts, so a
 * change has to replace the array or move the stamp.
 */
#include "desktop/main_window/frame/task_facts.h"

#include "app/text.h"
#include "app/values.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace vantoro::main_window {

namespace {

// A missing or non-text status matches nothing, so such a record counts as not completed.
bool status_is(const Json& record, const char* status) {
    auto it = record.find("status");
    return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == status;
}

// The fraction is cut off, so 12.9 gives 12. An unreadable, non-finite, zero or negative value
// gives 0 and cannot raise the maximum it is compared with.
std::int64_t whole_elapsed(const Json& record) {
    const auto value = values::to_float(record.value("elapsed_seconds", Json()));
    if (!value || !std::isfinite(*value) || *value <= 0) return 0;
    return static_cast<std::int64_t>(std::trunc(*value));
}

std::optional<std::int64_t> episode_of(const Json& record) {
    auto it = record.find("episode");
    if (it == record.end()) return std::nullopt;
    return values::to_int(*it);
}

std::string field(const Json& record, const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : values::text_or_empty(*it);
}

bool one_of(const std::string& value, std::initializer_list<const char*> set) {
    return std::any_of(set.begin(), set.end(), [&](const char* m) { return value == m; });
}

bool filled(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && !values::is_empty(*it);
}

bool remote_active(const std::string& remote) { return one_of(remote, {"RUNNING", "QUEUED", "PENDING", "SUBMITTED"}); }
bool remote_final(const std::string& remote) { return one_of(remote, {"SUCCESS", "FAILED", "CANCELLED"}); }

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
            // The entry starts at (0, 0) when the episode is first met. Records without a readable
            // episode are missing here but still count in objects and completed.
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
        // try_emplace keeps the episode of the first record when an id repeats. Records without an
        // id share the empty key, which video_progress_text does not look up.
        facts.clip_episodes.try_emplace(id == record.end() ? std::string() : values::text_or_empty(*id), episode);
        // The separate flag is needed because the first running record may have no episode. The
        // outer optional then holds an empty inner one, and later running records do not replace
        // it.
        if (!running_seen && (status_is(record, "running") || status_is(record, "waiting"))) {
            running_seen = true;
            facts.first_running = episode;
        }
        if (!pending_seen && status_is(record, "pending")) {
            pending_seen = true;
            facts.first_pending = episode;
        }
        if (completed) {
            auto provider = record.find("provider");
            if (provider == record.end() || *provider != "local_motion_comic") ++facts.real;
            if (auto bare = record.find("without_picture"); bare != record.end() && *bare == true) ++facts.without_picture;
        }
        const std::string local = field(record, "status");
        if (local == "failed") {
            // The position is the record's distance from the start of the array's storage, so it
            // also counts entries that are not objects and were skipped. It is taken while failed
            // is still 0, that is, for the first failure only.
            if (facts.failed == 0) facts.first_failed = &record - tasks.get_ref<const Json::array_t&>().data();
            ++facts.failed;
            facts.failed_marks.emplace_back(field(record, "clip_id"), field(record, "error"));
        }
        const std::string remote = text::ascii_upper(field(record, "remote_status"));
        // Either side can end a record: its local status or a final remote one. A local
        // "cancelled" is not in the list, because the remote task may go on after it.
        const bool settled = one_of(local, {"completed", "failed", "ready"}) || remote_final(remote);
        if (remote_active(remote)) facts.remote_executing = true;
        // An active remote status outweighs a local end: "completed" with a remote RUNNING is
        // settled yet still marks the facts unsettled.
        if (remote_active(remote) || !settled) facts.unsettled = true;
        // Local "cancelled" with a task_id and no remote status is kept as still running remotely.
        // Once the remote status is CANCELLED, the record is settled and left out.
        if ((filled(record, "task_id") || filled(record, "submission_pending")) && !settled &&
            (remote_active(remote) || one_of(local, {"running", "waiting", "pending", "cancelled"}))) {
            facts.remote_running.push_back(record);
            facts.remote_running_elapsed = std::max(facts.remote_running_elapsed, whole_elapsed(record));
        }
    }
    return facts;
}

QString video_progress_text(const TaskFacts& facts, const std::optional<QString>& active_clip_id) {
    if (facts.objects == 0) return QStringLiteral("当前片段生成中");
    std::optional<std::int64_t> current;
    if (active_clip_id && !active_clip_id->isEmpty()) {
        auto found = facts.clip_episodes.find(active_clip_id->toStdString());
        if (found != facts.clip_episodes.end()) current = found->second;
    }
    // The episode is looked for in the order active clip, first running, first pending, lowest
    // episode number. An empty inner optional leaves current empty, so the search goes on to the
    // next source.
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

TaskFactsCache::Key TaskFactsCache::key_of(const Json& tasks, std::pair<std::intmax_t, std::int64_t> file_stamp) {
    Key key;
    if (tasks.is_array()) {
        const auto& array = tasks.get_ref<const Json::array_t&>();
        key.array = &array;
        key.data = array.data();
        key.size = array.size();
    }
    key.file = file_stamp;
    return key;
}

// After the swap the parameter holds the previous facts, which are returned. The gathered counter
// stays as it is, since no records were walked here.
TaskFacts TaskFactsCache::seed(const Json& tasks, std::pair<std::intmax_t, std::int64_t> file_stamp, TaskFacts facts) {
    std::swap(_facts, facts);
    _key = key_of(tasks, file_stamp);
    return facts;
}

void TaskFactsCache::restamp(const Json& tasks, std::pair<std::intmax_t, std::int64_t> from,
                             std::pair<std::intmax_t, std::int64_t> to) {
    // The stamp moves only if the kept facts belong to these records under the old stamp.
    // Otherwise the key stays, and the next call of `of` compares it as usual.
    if (_key && *_key == key_of(tasks, from)) _key->file = to;
}

// The reference points at the cache's own facts, which the next gathering or seed overwrites. A
// caller that needs them longer must copy them.
const TaskFacts& TaskFactsCache::of(const Json& tasks, std::pair<std::intmax_t, std::int64_t> file_stamp) {
    const Key key = key_of(tasks, file_stamp);
    if (_key && *_key == key) return _facts;
    _facts = gather_task_facts(tasks);
    _key = key;
    ++gathered;
    return _facts;
}

}  // namespace vantoro::main_window
