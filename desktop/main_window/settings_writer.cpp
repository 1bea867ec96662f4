#include "desktop/main_window/settings_writer.h"

#include "app/clock.h"
#include "app/file_lock.h"
#include "app/settings_members.h"
#include "app/storage.h"
#include "desktop/main_window/model_config.h"
#include "desktop/main_window/write_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <iostream>
#include <list>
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

}  // namespace

SettingsWrite write_setting_change(const fs::path& file, const SettingsChange& change, SettingsWriteRule rule,
                                   std::string* problem) {
    try {
        return outcome_of(storage::update_members(file, change, members_rule(rule)));
    } catch (const std::exception& e) {
        return refused(file, e, problem);
    }
}

SettingsWrite store_setting_change(const fs::path& file, SettingsChange change, SettingsWriteRule rule,
                                   std::string* problem, std::function<void(const std::string&)> later_failure) {
    if (writer().waiting(file) == 0) {
        try {
            const storage::NoWaitScope no_wait;
            return outcome_of(storage::update_members(file, change, members_rule(rule)));
        } catch (const storage::LockBusy&) {
            // Written by the writer thread below, once the holder lets go.
        } catch (const std::exception& e) {
            return refused(file, e, problem);
        }
    }
    writer().queue(file, [file, change = std::move(change), rule, later_failure = std::move(later_failure)] {
        std::string why;
        try {
            write_patiently([&] { storage::update_members(file, change, members_rule(rule)); }, {});
        } catch (const std::exception& e) {
            why = storage::failure_message(e);
        } catch (...) {
            why = "设置未能写入";
        }
        if (why.empty()) return;
        // A window that waits to close over this write does not close by itself.
        writer().failed(file);
        if (!later_failure) return;
        std::cerr << "设置未能写入 " << file.string() << "：" << why << '\n';
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        QMetaObject::invokeMethod(
            app,
            [later_failure, why] {
                try {
                    later_failure(why);
                } catch (...) {
                }
            },
            Qt::QueuedConnection);
    });
    return SettingsWrite::Queued;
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
    // among the waiting writes of every window and program (storage::user_change). Listed as
    // waiting while the change lives (written at once, until this returns; queued, until its
    // job is done).
    std::list<std::pair<fs::path, Json>>::iterator entry;
    {
        std::lock_guard<std::mutex> guard(pending().mutex);
        entry = pending().members.emplace(pending().members.end(), file, members);
    }
    auto settled = std::shared_ptr<void>(static_cast<void*>(nullptr), [entry](void*) {
        std::lock_guard<std::mutex> guard(pending().mutex);
        pending().members.erase(entry);
    });
    return store_setting_change(
        file,
        [change = storage::user_change(members, now_ms()), settled = std::move(settled)](Json& data) {
            return change(data);
        },
        rule, problem, std::move(later_failure));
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
