#include "app/settings_members.h"

#include "app/file_lock.h"
#include "app/storage.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <mutex>

namespace vantoro::storage {

namespace fs = std::filesystem;

namespace {

bool file_exists(const fs::path& file, bool* failed) {
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    *failed = static_cast<bool>(ec);
    return exists;
}

}  // namespace

MembersRule whole_file_rule() {
    MembersRule rule;
    rule.create_missing = true;
    rule.replace_unreadable = true;
    rule.replace_non_object = true;
    return rule;
}

MembersWrite update_members(const fs::path& file, const MembersChange& change, const MembersRule& rule) {
    bool failed = false;
    if (!file_exists(file, &failed) && (failed || !rule.create_missing)) return MembersWrite::Skipped;
    // Another program may set a member at once: the file lock before the storage lock.
    const FileLock file_lock = lock_for_update(file);
    // In a NoWaitScope (the window's thread) the storage lock is only tried, as the file lock
    // is: a worker holds it for as long as it reconciles a large clip list.
    std::unique_lock<std::recursive_mutex> guard(lock(), std::defer_lock);
    if (!NoWaitScope::active()) {
        guard.lock();
    } else if (!guard.try_lock()) {
        throw LockBusy("共享文件正被另一个程序写入，稍后重试：" + file.string());
    }
    const bool exists = file_exists(file, &failed);
    if (failed || (!exists && !rule.create_missing)) return MembersWrite::Skipped;
    Json data = Json::object();
    bool replaced = false;
    if (exists) {
        try {
            data = read_json(file, Json::object());
        } catch (const std::exception&) {
            if (!rule.replace_unreadable) return MembersWrite::Skipped;
            data = Json::object();
            replaced = true;
        }
        if (!data.is_object()) {
            if (!rule.replace_non_object) return MembersWrite::Skipped;
            data = Json::object();
            replaced = true;
        }
    }
    // A damaged file that nothing changes stays as it is.
    if (!change(data) && exists) return MembersWrite::Unchanged;
    // The user's damaged file is kept beside the new one, never overwritten.
    if (replaced && rule.set_aside) rule.set_aside(file);
    write_json(file, data);
    return MembersWrite::Written;
}

MembersChange members_change(const Json& members) {
    return [members](Json& data) {
        bool differs = false;
        for (auto it = members.begin(); it != members.end() && !differs; ++it) {
            auto found = data.find(it.key());
            differs = found == data.end() || *found != it.value();
        }
        if (!differs) return false;
        for (auto it = members.begin(); it != members.end(); ++it) data[it.key()] = it.value();
        return true;
    };
}

namespace {

std::optional<std::int64_t> change_time(const Json& times, const std::string& member) {
    if (!times.is_object()) return std::nullopt;
    const auto found = times.find(member);
    if (found == times.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

// `seen`: null when the change is made under the file's locks (everything stored came before it).
MembersChange stamped_change(const Json& members, std::int64_t made_at_ms, const Json& seen) {
    return [members, made_at_ms, seen](Json& data) {
        const auto times_at = data.find(CHANGE_TIMES_MEMBER);
        Json times = times_at != data.end() && times_at->is_object() ? *times_at : Json::object();
        bool changed = false;
        for (auto it = members.begin(); it != members.end(); ++it) {
            const std::optional<std::int64_t> stored = change_time(times, it.key());
            const std::optional<std::int64_t> read = seen.is_null() ? stored : change_time(seen, it.key());
            const bool known = stored && read && *stored <= *read;
            if (stored && !known && *stored > made_at_ms) continue;  // a later change the writer did not know of
            const auto held = data.find(it.key());
            const bool differs = held == data.end() || *held != it.value();
            // A value the file already holds is stamped only over an earlier change's time, so a
            // write that waits behind it does not undo it; a file without times stays as it is.
            if (!differs && !stored) continue;
            if (differs) data[it.key()] = it.value();
            const std::int64_t stamp =
                stored && *stored >= made_at_ms && *stored < std::numeric_limits<std::int64_t>::max() ? *stored + 1
                                                                                                       : made_at_ms;
            if (!stored || *stored != stamp) {
                times[it.key()] = stamp;
                changed = true;
            }
            changed = changed || differs;
        }
        if (changed) data[CHANGE_TIMES_MEMBER] = times;
        return changed;
    };
}

}  // namespace

MembersChange user_change(const Json& members, std::int64_t made_at_ms, const Json& seen) {
    return stamped_change(members, made_at_ms, seen.is_object() ? seen : Json::object());
}

MembersChange user_change_now(const Json& members, std::int64_t made_at_ms) {
    return stamped_change(members, made_at_ms, Json());
}

Json newest_change_times(const Json& a, const Json& b) {
    Json out = Json::object();
    for (const Json* times : {&a, &b}) {
        if (!times->is_object()) continue;
        for (auto it = times->begin(); it != times->end(); ++it) {
            const std::optional<std::int64_t> t = change_time(*times, it.key());
            if (!t) continue;
            const std::optional<std::int64_t> have = change_time(out, it.key());
            if (!have || *t > *have) out[it.key()] = *t;
        }
    }
    return out;
}

const std::vector<std::string>& user_setting_members() {
    static const std::vector<std::string> members = {
        "adaptation_strength", "generation_mode",    "visual_style",        "video_resolution",
        "video_aspect_ratio",  "video_concurrency",  "episode_count",       "episode_seconds_min",
        "episode_seconds_max", "episode_seconds"};
    return members;
}

MembersChange start_record_change(const Json& record) {
    return [record](Json& data) {
        Json own = Json::object();
        const auto& users = user_setting_members();
        for (auto it = record.begin(); it != record.end(); ++it) {
            const bool users_setting = std::find(users.begin(), users.end(), it.key()) != users.end();
            if (users_setting && data.contains(it.key())) continue;
            own[it.key()] = it.value();
        }
        return members_change(own)(data);
    };
}

MembersWrite set_members(const fs::path& file, const Json& members, const MembersRule& rule) {
    return update_members(file, members_change(members), rule);
}

}  // namespace vantoro::storage
