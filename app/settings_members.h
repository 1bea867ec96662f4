// The one writer of a JSON settings file that several writers share (a project's config.json:
// the window's settings, the pilot decision, a run's start and its title; the window's
// desktop_config.json): each sets the top-level members it owns and keeps every other member
// as it stands in the file, under the file's cross-process lock (lock_for_update,
// app/file_lock.h) and the storage lock after it, so a writer in another program never loses
// a member another one set.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantoro::storage {

enum class MembersWrite {
    Skipped,    // missing (and not to be created), unreadable or no object (and not to be replaced)
    Unchanged,  // every member already held its value
    Written,
};

struct MembersRule {
    bool create_missing = false;     // a missing file starts as {} (its folder is never made)
    bool replace_unreadable = false; // a file that cannot be read as JSON starts as {}
    bool replace_non_object = false; // JSON that is no object (an array, number, text, null) starts as {}
    // Called under the locks, before the write, with a file that is to be replaced because it
    // cannot be read as JSON or holds JSON that is no object: moves it aside (what it raises
    // ends the write).
    std::function<void(const std::filesystem::path&)> set_aside;
};

// The rule of a writer that owns the whole file (a run's configuration and its start record): a
// file that is missing, cannot be read as JSON or holds no object starts as {}.
MembersRule whole_file_rule();

// A change of a settings object, made under the file's locks on what the file holds then (an
// object; {} for a file that is missing or replaced): true when it changed something.
using MembersChange = std::function<bool(Json& data)>;

// Sets the members of the object `members` in `file`, in their order (new members appended,
// the file's order kept), compared as JSON values (50 equals 50.0, a text never equals a
// number): the file is replaced atomically, and only when one of them differs. A file that is
// missing is skipped without any lock unless `create_missing`. Raises what the lock raises
// (storage::LockBusy in a storage::NoWaitScope, with nothing written, also when another thread
// of this process holds the storage lock) and what the write
// raises (a storage::FileFailure; the old file stays).
MembersWrite set_members(const std::filesystem::path& file, const Json& members, const MembersRule& rule = {});

// The change that set_members makes: the top-level members of `members`, in their order.
MembersChange members_change(const Json& members);

// The member of a settings file that holds when a user last changed each member
// ({"<member>": <milliseconds since the epoch>}); readers of the settings ignore it. Writes of
// the user's changes that waited for a lock land in the order the user made them, whichever
// program or window gets the lock first.
inline constexpr const char* CHANGE_TIMES_MEMBER = "settings_changed_at";

// The change that set_members makes for a user's change of `members` made at `made_at_ms`
// (milliseconds since the epoch, the writer's clock) that waited for the file's lock. `seen`: the
// change times the writer had read in the file when the user made the change (the object
// CHANGE_TIMES_MEMBER held then). A member changed since (its stored time is not one the writer
// had read) by a change made later keeps its value: of two changes made while neither writer
// knew of the other, the later by the clocks stands; a change the writer had read is one the
// user's change came after, whatever the clocks say. The others are set and stamped with a time
// later than the one they replace (made_at_ms, or the stored time + 1 when that is later, so a
// clock behind another writer's still orders the changes). A file without times (an earlier
// release's) takes every member.
MembersChange user_change(const Json& members, std::int64_t made_at_ms, const Json& seen = Json::object());

// The same for a user's change written at the moment it is made, under the file's locks: what
// the file holds then was changed before it, so every member is set.
MembersChange user_change_now(const Json& members, std::int64_t made_at_ms);

// The newest of each member's change time in `a` and `b` (CHANGE_TIMES_MEMBER objects; other
// values count as none).
Json newest_change_times(const Json& a, const Json& b);

// The members of a project's config.json that the user chooses (the window writes each as the
// user changes it): a run's start writes only those its file lacks.
const std::vector<std::string>& user_setting_members();

// The change of a run's start record: the members of `record`, except the user's settings
// (user_setting_members) the file already holds.
MembersChange start_record_change(const Json& record);

// The same read-modify-write for a writer whose change is more than setting top-level members
// (members inside a group of the file): `change` runs under the locks on the file's current
// object, and the file is replaced only when it says it changed something, or when the file
// was missing and is to be created. What `change` raises ends the write (nothing written).
MembersWrite update_members(const std::filesystem::path& file, const MembersChange& change, const MembersRule& rule = {});

}  // namespace vantoro::storage
