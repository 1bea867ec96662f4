#include "desktop/main_window/settings/settings_writer.h"

#include "app/clock.h"
#include "app/file_lock.h"
#include "app/settings_members.h"
#include "app/storage.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/ends/write_queue.h"
#include "desktop/project_config_members.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <iostream>
#include <list>
#include <map>
#include <vector>
#include <mutex>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

storage::MembersRule members_rule(SettingsWriteRule rule) {
    storage::MembersRule r;
    r.create_missing = rule.create_missing;
    r.replace_non_object = rule.replace_non_object;
    r.replace_unreadable = rule.replace_unreadable;
    // The user's damaged file is kept beside the new one, never overwritten.
    if (rule.replace_non_object || rule.replace_unreadable) r.set_aside = [](const fs::path& file) { move_damaged_settings(file); };
    return r;
}

SettingsWrite outcome_of(storage::MembersWrite written) {
    switch (written) {
    case storage::MembersWrite::Skipped:
        return SettingsWrite::Skipped;
    case storage::MembersWrite::Unchanged:
        return SettingsWrite::Unchanged;
    case storage::MembersWrite::Written:
        break;
    }
    return SettingsWrite::Written;
}

SettingsWrite refused(const fs::path& file, const std::exception& e, std::string* problem) {
    const std::string why = storage::failure_message(e);
    std::cerr << "设置未能写入 " << file.string() << "：" << why << '\n';
    if (problem != nullptr) *problem = why;
    return SettingsWrite::Failed;
}

// The one settings writer thread of the process and its queue.
WriteQueue& writer() {
    static WriteQueue* queue = new WriteQueue("settings-write", "设置");  // never destroyed
    return *queue;
}

// The members of user changes still queued, per file, in the order they were made: what the
// window shows and a run's start takes although the file does not hold it yet.
struct Pending {
    std::mutex mutex;
    std::list<std::pair<fs::path, Json>> members;
};
Pending& pending() {
    static Pending* const all = new Pending;  // never destroyed
    return *all;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock().wall_now().time_since_epoch()).count();
}

// The changes queued for the writer thread, per file, in the order they were made: what the
// window shows of the file (read_settings) while they wait.
struct WaitingChanges {
    std::mutex mutex;
    std::list<std::pair<fs::path, SettingsChange>> changes;
};
WaitingChanges& waiting_changes() {
    static WaitingChanges* const all = new WaitingChanges;  // never destroyed
    return *all;
}

// The newest change time of each member that this process's writes found in each file, so a
// change that waits knows which stored changes came before it (storage::user_change).
struct SeenTimes {
    std::mutex mutex;
    std::map<fs::path, Json> times;
};
SeenTimes& seen_times() {
    static SeenTimes* const all = new SeenTimes;  // never destroyed
    return *all;
}

Json times_of(const Json& data) {
    if (!data.is_object()) return Json::object();
    const auto found = data.find(storage::CHANGE_TIMES_MEMBER);
    return found != data.end() && found->is_object() ? *found : Json::object();
}

void note_seen(const fs::path& file, const Json& data) {
    const Json times = times_of(data);
    if (times.empty()) return;
    std::lock_guard<std::mutex> guard(seen_times().mutex);
    Json& held = seen_times().times[file];
    held = storage::newest_change_times(held, times);
}

// The change times the window has read of `file` at this moment: what this process's writes
// found, and the file as last read (a project's config.json as the window's poll last parsed
// it, never parsed here; another settings file read now).
Json seen_now(const fs::path& file) {
    Json seen;
    {
        std::lock_guard<std::mutex> guard(seen_times().mutex);
        const auto found = seen_times().times.find(file);
        seen = found != seen_times().times.end() ? found->second : Json::object();
    }
    Json read = Json::object();
    if (file.filename() == "config.json") {
        if (const project_config::Members members = project_config::last_read(file.parent_path())) read = times_of(*members);
    } else {
        read = times_of(read_settings(file).data);
    }
    return storage::newest_change_times(seen, read);
}

// A change as this writer runs it: what it finds and what it leaves are noted as seen.
SettingsChange noting(const fs::path& file, SettingsChange change) {
    return [file, change = std::move(change)](Json& data) {
        note_seen(file, data);
        const bool changed = change(data);
        note_seen(file, data);
        return changed;
    };
}

void run_on_gui(std::function<void()> run) {
    if (!run) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [run = std::move(run)] {
            try {
                run();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

// `now`: the change as made at once under the file's locks; `later` makes, when the write must
// wait, the same change as the writer thread makes it once the file is free.
SettingsWrite store_change(const fs::path& file, const SettingsChange& now, const std::function<SettingsChange()>& later_change,
                           SettingsWriteRule rule, std::string* problem,
                           std::function<void(const std::string&)> later_failure, std::function<void()> settled) {
    if (writer().waiting(file) == 0) {
        try {
            const storage::NoWaitScope no_wait;
            return outcome_of(storage::update_members(file, noting(file, now), members_rule(rule)));
        } catch (const storage::LockBusy&) {
            // Written by the writer thread below, once the holder lets go.
        } catch (const std::exception& e) {
            return refused(file, e, problem);
        }
    }
    SettingsChange later = later_change();
    // Listed while it waits: what the window shows and a run's start takes is the file with it.
    std::list<std::pair<fs::path, SettingsChange>>::iterator entry;
    {
        std::lock_guard<std::mutex> guard(waiting_changes().mutex);
        entry = waiting_changes().changes.emplace(waiting_changes().changes.end(), file, later);
    }
    writer().queue(file, [file, change = std::move(later), rule, later_failure = std::move(later_failure),
                          settled = std::move(settled), entry] {
        std::string why;
        try {
            write_patiently([&] { storage::update_members(file, noting(file, change), members_rule(rule)); }, {});
        } catch (const std::exception& e) {
            why = storage::failure_message(e);
        } catch (...) {
            why = "设置未能写入";
        }
        {
            std::lock_guard<std::mutex> guard(waiting_changes().mutex);
            waiting_changes().changes.erase(entry);
        }
        run_on_gui(settled);
        if (why.empty()) return;
        // A window that waits to close over this write does not close by itself.
        writer().failed(file);
        if (!later_failure) return;
        std::cerr << "设置未能写入 " << file.string() << "：" << why << '\n';
        run_on_gui([later_failure, why] { later_failure(why); });
    });
    return SettingsWrite::Queued;
}

}  // namespace

SettingsWrite store_setting_change(const fs::path& file, SettingsChange change, SettingsWriteRule rule,
                                   std::string* problem, std::function<void(const std::string&)> later_failure,
                                   std::function<void()> settled) {
    return store_change(
        file, change, [&change] { return change; }, rule, problem, std::move(later_failure), std::move(settled));
}

SettingsWrite write_setting_members(const fs::path& file, const Json& members, SettingsWriteRule rule,
                                    std::string* problem) {
    try {
        return outcome_of(storage::set_members(file, members, members_rule(rule)));
    } catch (const std::exception& e) {
        return refused(file, e, problem);
    }
}

SettingsWrite store_setting_members(const fs::path& file, const Json& members, SettingsWriteRule rule,
                                    std::string* problem, std::function<void(const std::string&)> later_failure) {
    // Stamped with the moment of the user's change: a write that waits lands in that order
    // among the waiting writes of every window and program (storage::user_change), and over
    // every change it had read, whatever the clocks say. Listed as waiting while the change lives
    // (written at once, until this returns; queued, until its job is done).
    std::list<std::pair<fs::path, Json>>::iterator entry;
    {
        std::lock_guard<std::mutex> guard(pending().mutex);
        entry = pending().members.emplace(pending().members.end(), file, members);
    }
    auto settled = std::shared_ptr<void>(static_cast<void*>(nullptr), [entry](void*) {
        std::lock_guard<std::mutex> guard(pending().mutex);
        pending().members.erase(entry);
    });
    const std::int64_t made_at = now_ms();
    return store_change(
        file, [change = storage::user_change_now(members, made_at), settled](Json& data) { return change(data); },
        [&] {
            // What the window had read of the file when the user made the change.
            return SettingsChange([change = storage::user_change(members, made_at, seen_now(file)), settled](Json& data) {
                return change(data);
            });
        },
        rule, problem, std::move(later_failure), {});
}

Json with_waiting_changes(const fs::path& file, Json data) {
    std::vector<SettingsChange> changes;
    {
        std::lock_guard<std::mutex> guard(waiting_changes().mutex);
        for (const auto& [queued_file, change] : waiting_changes().changes)
            if (queued_file == file) changes.push_back(change);
    }
    for (const SettingsChange& change : changes) {
        try {
            change(data);
        } catch (...) {
            // A change that cannot be made on this copy is made, or told, when its write comes.
        }
    }
    return data;
}

Json pending_setting_members(const fs::path& file) {
    Json members = Json::object();
    std::lock_guard<std::mutex> guard(pending().mutex);
    for (const auto& [queued_file, queued] : pending().members) {
        if (queued_file != file) continue;
        for (auto it = queued.begin(); it != queued.end(); ++it) members[it.key()] = it.value();
    }
    return members;
}

std::size_t setting_writes_waiting(const fs::path& file) { return writer().waiting(file); }

std::size_t setting_writes_failed(const fs::path& file) { return writer().failures(file); }

bool finish_setting_writes(std::chrono::milliseconds limit) { return writer().finish(limit); }

fs::path project_config_file(const std::string& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    const fs::path dir(folder);
    if (!fs::is_directory(dir, ec)) return {};
    const fs::path file = dir / "config.json";
    if (!fs::exists(file, ec)) return {};
    return file;
}

}  // namespace vantoro::main_window
