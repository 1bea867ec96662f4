// Further roads of the storage helpers (see storage.h): a write whose temporary file is made
// without the storage lock, the JSON reading rules applied to bytes read by other means, and a
// read without the lock.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <time.h>

namespace vantoro::storage {

namespace fs = std::filesystem;

// The value of the bytes of a file read by other means, with read_json's rules (UTF-8,
// line ends, no byte-order mark); `path` only names the file in messages.
Json parse_json_file_text(std::string bytes, const fs::path& path);

// read_json without the storage lock, for a file that is only ever replaced whole by a rename
// (status.json, config.json): the reader sees one complete version, and a thread that holds
// the lock for long (a reconciliation of a long clip list) does not hold the reader up.
Json read_json_unlocked(const fs::path& path, const Json& default_value);

// The complete new content of `path` written into its temporary sibling (as write_text
// names it) without the storage lock, so that a large file is written while other readers
// and writers go on; `commit` then puts it in place under the storage lock, with the
// retries of write_text. A caller that holds the storage lock around a check of the
// target and `commit` gets write_text's read-modify-write safety for the price of one
// rename under the lock. Destroying an uncommitted write removes its temporary file.
class PreparedWrite {
public:
    PreparedWrite(const fs::path& path, std::string_view value);
    ~PreparedWrite();
    PreparedWrite(const PreparedWrite&) = delete;
    PreparedWrite& operator=(const PreparedWrite&) = delete;
    void commit();

private:
    fs::path _path;
    fs::path _tmp;
};

// A copy of the file `source` (its content and permission bits; its access and modification
// times once in place) made at once, without the storage lock, into a temporary sibling of
// `target` named as write_text names its own (so remove_stale_temporaries takes one that a
// killed process left);
// `commit` then puts it in place of `target` by one rename under the storage lock, with the
// retries of write_text. A caller that holds a file's lock around `commit` and the write of
// that file's record changes the two together, and copies a large file once however often it
// tries for the lock. Destroying an uncommitted copy removes its temporary file.
class PreparedCopy {
public:
    PreparedCopy(const fs::path& source, const fs::path& target);
    ~PreparedCopy();
    PreparedCopy(PreparedCopy&& other) noexcept;
    PreparedCopy(const PreparedCopy&) = delete;
    PreparedCopy& operator=(const PreparedCopy&) = delete;
    PreparedCopy& operator=(PreparedCopy&&) = delete;
    void commit();
    const fs::path& target() const { return _target; }
    // The copy as made, beside its place (empty once committed or moved from).
    const fs::path& temporary() const { return _tmp; }

private:
    fs::path _target;
    fs::path _tmp;
    struct timespec _times[2] = {};  // the source's access and modification times
    bool _has_times = false;
};

}  // namespace vantoro::storage
