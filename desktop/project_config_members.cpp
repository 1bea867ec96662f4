/*
 * Caches the small members of each project's config.json in one process-wide map and checks them
 * against the file's stat data. read_whole parses on the calling thread and stores the result
 * through keep; read calls it only when the entry is no longer current; last_read returns what is
 * stored and has a pool worker call read. One mutex guards the map and is not held while a file is
 * read or parsed, so entries are looked up again by key afterwards.
 */
#include "desktop/project_config_members.h"

#include "app/json.h"
#include "app/storage.h"
#include "app/storage_prepared.h"
#include "app/values.h"
#include "desktop/worker_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace vantoro::project_config {

namespace fs = std::filesystem;

namespace {

// A member text longer than this is no small member (the novel, an imported chapter list).
constexpr std::size_t LONG_TEXT_BYTES = 4096;
// Within this of its modification a file may be written again in the same time slot.
constexpr std::int64_t YOUNG_NS = 2'000'000'000;

// A missing file has the default stamp, and two default stamps are equal, so absence is cached
// like any other state.
struct Stamp {
    bool exists = false;
    std::int64_t size = -1, mtime_ns = 0, ctime_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stamp&) const = default;
};

std::int64_t ns_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

std::int64_t wall_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return ns_of(now);
}

Stamp stamp_of(const fs::path& file) {
    Stamp stamp;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
    stamp.exists = true;
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.mtime_ns = ns_of(st.st_mtim);
    stamp.ctime_ns = ns_of(st.st_ctim);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

// `members` is replaced whole and never changed in place, so a pointer already handed out keeps
// its old content after a newer read.
struct Entry {
    Stamp stamp;
    std::int64_t read_at_ns = 0;  // wall time at the start of the read that gave `members`
    Members members;
    bool reading = false;
    bool again = false;  // the file changed while the read out began: it reads once more
    ReadCounts counts;
};

struct Cache {
    std::mutex lock;
    std::map<std::string, Entry> entries;
};

Cache& cache() {
    static Cache* const shared = new Cache;  // never destroyed: a worker may end during exit
    return *shared;
}

// "/a/./b/" and "/a/b" give the same key. Links are not resolved, so a project reached through a
// link has an entry of its own.
std::string key_of(const fs::path& project) {
    std::error_code ec;
    fs::path absolute = fs::absolute(project, ec);
    if (ec) absolute = project;
    std::string text = absolute.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool on_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Whether what was read with `entry` still stands for a file of stamp `now`: the same stamp,
// read at least 2 s after the file's modification.
bool current(const Entry& entry, const Stamp& now) {
    if (!entry.members || !(entry.stamp == now)) return false;
    // For a file modified at 10.0 s, a read begun at 11.5 s is not trusted and the next call
    // parses again; one begun at 12.0 s is. A missing file has no modification time to wait for.
    return !now.exists || entry.read_at_ns - now.mtime_ns >= YOUNG_NS;
}

Members small_members(const Json& config) {
    auto members = std::make_shared<Json>(Json::object());
    if (!config.is_object()) return members;
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (it.key() == "source_text") continue;
        // Only strings directly under the top level are measured; arrays and objects are copied
        // whatever their size. A text of exactly 4096 bytes is kept.
        if (it->is_string() && it->get_ref<const std::string&>().size() > LONG_TEXT_BYTES) continue;
        (*members)[it.key()] = *it;
    }
    return members;
}

// Counts the parse even when its result is then dropped for a later read's. `parsed` is false for
// a missing file, where nothing was parsed.
void keep(const std::string& key, const Stamp& stamp, std::int64_t read_at, Members members, bool parsed = true) {
    const bool gui = on_gui_thread();
    Cache& all = cache();
    std::lock_guard<std::mutex> guard(all.lock);
    Entry& entry = all.entries[key];
    if (parsed) {
        ++entry.counts.parses;
        if (gui) ++entry.counts.on_gui_thread;
    }
    // A read that started before the one kept already says less.
    if (entry.members && read_at < entry.read_at_ns) return;
    entry.stamp = stamp;
    entry.read_at_ns = read_at;
    entry.members = std::move(members);
}

QThreadPool& reads_pool() {
    return desktop::worker_pool("config-reads", 1, [] { storage::root(); });
}

}  // namespace

Json read_whole(const fs::path& project, const Json& fallback) {
    const fs::path file = project / "config.json";
    // Time and stamp are taken before the read. If the file is replaced meanwhile, the old stamp
    // no longer matches and the next call reads again; a stamp taken afterwards could tie old
    // content to the new file.
    const std::int64_t read_at = wall_now_ns();
    const Stamp before = stamp_of(file);
    if (!before.exists) {
        keep(key_of(project), before, read_at, small_members(Json::object()), false);
        return fallback;
    }
    Json config;
    try {
        config = storage::read_json_unlocked(file, fallback);
    } catch (...) {
        // Empty members are kept under the damaged file's stamp, so once that file is 2 s old
        // `read` stops parsing it until it changes.
        keep(key_of(project), before, read_at, small_members(Json::object()));
        throw;
    }
    keep(key_of(project), before, read_at, small_members(config));
    return config;
}

Members read(const fs::path& project) {
    const std::string key = key_of(project);
    const Stamp now = stamp_of(project / "config.json");
    {
        Cache& all = cache();
        std::lock_guard<std::mutex> guard(all.lock);
        auto it = all.entries.find(key);
        if (it != all.entries.end() && current(it->second, now)) return it->second.members;
    }
    try {
        // The returned document is dropped: what counts is that read_whole stored the members. It
        // stores {} before it rethrows, so the exception can be ignored here.
        read_whole(project, Json::object());
    } catch (...) {
    }
    Cache& all = cache();
    std::lock_guard<std::mutex> guard(all.lock);
    return all.entries[key].members;
}

Members last_read(const fs::path& project) {
    const std::string key = key_of(project);
    const Stamp now = stamp_of(project / "config.json");
    Cache& all = cache();
    std::lock_guard<std::mutex> guard(all.lock);
    // Creates the entry on first use, with null members, which is what the caller gets until a
    // read arrives.
    Entry& entry = all.entries[key];
    if (current(entry, now)) return entry.members;
    if (entry.reading) {
        // The read out may have looked at the file before this change.
        entry.again = true;
        return entry.members;
    }
    // Set under the lock before the worker starts, so further calls find it and queue no second
    // read.
    entry.reading = true;
    reads_pool().start([key, project] {
        for (;;) {
            try {
                read(project);
            } catch (...) {
            }
            Cache& shared = cache();
            std::lock_guard<std::mutex> hold(shared.lock);
            Entry& done = shared.entries[key];
            // `again` is tested and `reading` cleared under one lock. A change seen by last_read
            // therefore either causes another round here or finds `reading` false and starts a new
            // worker; none is lost between the two. The lock is released before the next round,
            // since `read` takes it too.
            if (!std::exchange(done.again, false)) {
                done.reading = false;
                return;
            }
        }
    });
    return entry.members;
}

bool pilot_approved(const Members& members) {
    return members && members->is_object() && !values::is_empty(members->value("pilot_approved", Json()));
}

ReadCounts read_counts(const fs::path& project) {
    Cache& all = cache();
    std::lock_guard<std::mutex> guard(all.lock);
    // Looks up without creating, so asking for counts leaves no entry behind.
    auto it = all.entries.find(key_of(project));
    if (it == all.entries.end()) return {};
    ReadCounts counts = it->second.counts;
    counts.reading = it->second.reading;
    return counts;
}

}  // namespace vantoro::project_config
