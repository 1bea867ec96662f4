// The one writer of generation settings: sets top-level members of a JSON settings file
// (a project's config.json or desktop_config.json) under the storage lock, keeping every
// other member and the order of all members; new members are appended. The file is
// replaced atomically and only when one of the members differs.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <string>

namespace vantoro::main_window {

enum class SettingsWrite {
    Skipped,    // missing (and not to be created), unreadable, not JSON, or not an object
    Unchanged,  // every member already held its value
    Written,
    Failed,     // the write itself failed; the old file stays
};

struct SettingsWriteRule {
    bool create_missing = false;      // a missing file starts as {}
    // JSON that is no object (an array, number, text or null) is moved aside to
    // <stem>_damaged_<stamp>.json, then counts as {}; if the move fails nothing is written.
    bool replace_non_object = false;
};

// `members` is an object; its members are compared as JSON values (numbers by value, so
// 50 equals 50.0; a text never equals a number) and set in its order. Never raises. On
// Failed, `problem` (when given) receives why.
SettingsWrite write_setting_members(const std::filesystem::path& file, const Json& members, SettingsWriteRule rule,
                                    std::string* problem = nullptr);

// The project's config.json of a window state's folder, or an empty path when the state
// names no existing folder holding one (the file is never created).
std::filesystem::path project_config_file(const std::string& folder);

}  // namespace vantoro::main_window
