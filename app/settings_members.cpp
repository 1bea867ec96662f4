#include "app/settings_members.h"

#include "app/file_lock.h"
#include "app/storage.h"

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

MembersWrite set_members(const fs::path& file, const Json& members, const MembersRule& rule) {
    return update_members(file, members_change(members), rule);
}

}  // namespace vantoro::storage
