// The window's side of a project's status.json: reading it, the age of a record, and the
// one rewrite through which the window changes the file.
#pragma once

#include "app/json_type.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

namespace vantoro::main_window::status_file {

// "completed", "awaiting_video", "awaiting_approval", "failed", "cancelled".
bool is_terminal(const QString& state);
// "queued", "running", "stopping".
bool is_live(const QString& state);
// A record field as text ("" when missing or empty).
QString text_of(const Json& record, const char* key);

// Seconds of the wall clock from the ISO 8601 stamp `stamp` (a date alone, a date and time
// with optional fraction and optional offset or "Z") to now; none when it does not parse.
// A stamp without offset is local wall time.
std::optional<double> age_of_stamp(const std::string& stamp);

// <folder>/status.json as an object: {} when missing, unreadable or not an object.
Json read_record(const std::filesystem::path& folder);

// How a rewrite treats a file it cannot use.
struct RewriteRules {
    // A missing file is created from an empty record.
    bool create_missing = false;
    // A file that cannot be read or is not JSON is replaced, starting from an empty record.
    bool replace_unreadable = false;
};

// Under the storage lock: reads <folder>/status.json afresh (a value other than an object
// counts as an empty record), lets `change` edit it, and writes it back atomically in the
// project file format. `change` returns false to leave the file alone. The result is the
// record as changed (also when the write failed: a write error is swallowed), or none when
// nothing was changed.
std::optional<Json> rewrite(const std::filesystem::path& folder, const std::function<bool(Json&)>& change,
                            RewriteRules rules = {});

// Sets `state` and `message` in place (appended when missing), other keys untouched.
void set_state(Json& record, const QString& state, const QString& message);

}  // namespace vantoro::main_window::status_file
