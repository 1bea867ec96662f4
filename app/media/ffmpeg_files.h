// Small pieces shared by the ffmpeg operations of the media module: the
// usable-file test, the tail of a run's error output, and the temporary
// sibling a produced file is written to before it replaces its target.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/process/runner.h"

namespace vantoro::media {

// Ten random letters and digits for a temporary name, different on every call.
std::string unique_token();

// An existing regular file (links followed) of more than 0 bytes. Never throws.
bool usable_file(const std::filesystem::path& p);

// Ten random letters and digits for a temporary name, different on every call.
std::string unique_token();

// An existing regular file (links followed), of any size. Never throws.
bool regular_file(const std::filesystem::path& p);

// The last `n` characters of the run's error output as UTF-8 text (bytes that
// are not UTF-8 become U+FFFD); the whole output when shorter.
std::string error_tail(const process::Result& result, std::size_t n);

// Raises the failure of a program run (ffmpeg, the speech program) that was to write `target`:
// when its error output names a file-system error in the system's own words (the C library's
// text of no space, quota, read-only file system, a file too large, no permission or an I/O
// error, which the program prints), that error worded by storage::file_failure_text for `target`;
// else error_tail(result, n): a MediaError of `lead`, "：" and that text.
[[noreturn]] void throw_run_failure(const std::string& lead, const process::Result& result,
                                    const std::filesystem::path& target, std::size_t n);

// A fresh temporary sibling of `target` with the same extension, so a
// program that picks its output format by extension writes the right kind.
// `commit` moves it onto the target; otherwise whatever was written there
// is removed when the object dies, so a failed, killed or timed-out run never
// leaves a half-written target behind.
class PartialFile {
public:
    explicit PartialFile(const std::filesystem::path& target);
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::filesystem::path& path() const { return path_; }
    bool usable() const { return usable_file(path_); }
    // Replaces the target with the partial file in one step.
    void commit();
    // Removes the partial file, if any. Never throws.
    void discard() noexcept;

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
};

// True for the names PartialFile gives: ".<stem>.part-<10 of [0-9a-z]><ext>".
bool is_partial_file_name(std::string_view name);
// True for the episode join's working folders: ".concat-<10 of [0-9a-z]>".
bool is_concat_folder_name(std::string_view name);

// Removes what a killed render or join left behind: PartialFile temporaries
// and the join's working folders, of those name forms only, in `folder` and
// every folder below it (links are not followed), last changed more than
// `min_age` ago on the process clock (a working folder by the newest of
// itself and its entries). Returns what was removed; failures are skipped.
std::vector<std::filesystem::path> remove_stale_partials(const std::filesystem::path& folder,
                                                         std::chrono::seconds min_age);

}  // namespace vantoro::media
