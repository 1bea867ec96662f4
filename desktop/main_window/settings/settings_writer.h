// The window's writer of generation settings: sets top-level members of a JSON settings file
// (a project's config.json or desktop_config.json) through the engine's one writer of such
// files (storage::set_members, app/settings_members.h: the file's cross-process lock, then the
// storage lock), keeping every other member and the order of all members; new members are
// appended. The file is replaced atomically and only when one of the members differs.
#pragma once

#include "app/json_type.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace vantoro::main_window {

enum class SettingsWrite {
    Skipped,    // missing (and not to be created), unreadable, not JSON, or not an object
    Unchanged,  // every member already held its value
    Written,
    Failed,     // the write itself failed; the old file stays
    Queued,     // another program holds the file: the settings writer thread writes it once free
};

struct SettingsWriteRule {
    bool create_missing = false;      // a missing file starts as {}
    // JSON that is no object (an array, number, text or null) is moved aside to
    // <stem>_damaged_<stamp>.json, then counts as {}; if the move fails nothing is written.
    bool replace_non_object = false;
    // A file that cannot be read as JSON (not UTF-8, a byte-order mark, broken JSON) is moved
    // aside in the same way, then counts as {}.
    bool replace_unreadable = false;
};

// A change of members inside the file's groups (storage::MembersChange): made under the file's
// locks on what the file holds then; true when it changed something.
using SettingsChange = std::function<bool(Json& data)>;

// `members` is an object; its members are compared as JSON values (numbers by value, so
// 50 equals 50.0; a text never equals a number) and set in its order. Never raises. On
// Failed, `problem` (when given) receives why, in the user's words. Waits for the file's lock.
SettingsWrite write_setting_members(const std::filesystem::path& file, const Json& members, SettingsWriteRule rule,
                                    std::string* problem = nullptr);

// The same for the GUI thread, which never waits for another program's lock: when another
// holder has the file's lock, or an earlier write of the file still waits for it, the write
// goes to the settings writer thread, behind every write of the file queued before it, and is
// made once the lock is free (Queued). Each member is stamped with the moment of this call: a
// write made at once sets every member (what the file holds came before it); one that waited
// does not write over a member another window or program changed while it waited by a change
// made later (storage::user_change; a change the window had read is never "later", whatever the
// clocks say). When that later write fails, `later_failure` runs on the GUI thread with why.
SettingsWrite store_setting_members(const std::filesystem::path& file, const Json& members, SettingsWriteRule rule,
                                    std::string* problem,
                                    std::function<void(const std::string& problem)> later_failure);

// The same for a change of members inside the file's groups (the settings dialog, the
// automatic model configuration): `change` runs on what the file holds when the write is made
// (on the writer thread for a queued one), so another writer's members stay.
// `settled` (when given) runs on the GUI thread once a queued write is made or has failed.
SettingsWrite store_setting_change(const std::filesystem::path& file, SettingsChange change, SettingsWriteRule rule,
                                   std::string* problem,
                                   std::function<void(const std::string& problem)> later_failure,
                                   std::function<void()> settled = {});

// `data` (what `file` holds) with every queued change of `file` made on it, in order: the file as
// the window shows it and a run's start takes it while those writes wait. Any thread.
Json with_waiting_changes(const std::filesystem::path& file, Json data);

// The members of the user's changes of `file` (store_setting_members) that still wait to be
// written, the latest value of each: what the window shows although the file does not hold it
// yet. Any thread.
Json pending_setting_members(const std::filesystem::path& file);

// Settings writes of `file` queued or in hand (waiting for another program's hold).
std::size_t setting_writes_waiting(const std::filesystem::path& file);
// Queued settings writes of `file` that could not be made so far (each was told).
std::size_t setting_writes_failed(const std::filesystem::path& file);

// Waits up to `limit` for every queued settings write (the program's end). False when some
// were still waiting.
bool finish_setting_writes(std::chrono::milliseconds limit);

// The project's config.json of a window state's folder, or an empty path when the state
// names no existing folder holding one (the file is never created).
std::filesystem::path project_config_file(const std::string& folder);

}  // namespace vantoro::main_window
