/*
 * Makes missing folders one level at a time and refuses to bring back a project folder. The
 * throwing create_folders lists the missing levels, asks is_project_folder about each, and then
 * makes them from the top down. Recording and lookup put a path through the same spelling, so the
 * set of recorded folders, shared between threads under one mutex, can be searched by plain path
 * equality.
 */
#include "app/project_folders.h"

#include "app/storage.h"

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vantoro::storage {

namespace fs = std::filesystem;

namespace {

std::mutex g_noted_mutex;
// Callers hold g_noted_mutex for as long as they use the returned set.
std::set<fs::path>& noted() {
    static std::set<fs::path> folders;
    return folders;
}

// One spelling of a folder: absolute, links resolved where it exists, no
// trailing separator.
fs::path spelled(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(folder), ec);
    if (ec) p = fs::absolute(folder).lexically_normal();
    // "/a/b/" has an empty filename and becomes "/a/b"; the root "/" stays as it is.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

}  // namespace

ProjectFolderGone::ProjectFolderGone(const fs::path& gone)
    : std::runtime_error("找不到项目目录：" + gone.string()), folder(gone) {}

bool folder_gone(const fs::path& folder) noexcept {
    std::error_code ec;
    const fs::file_status st = fs::status(folder, ec);
    // Tested before ec, because a missing path may set ec as well. Other errors, such as denied
    // access, end in false below.
    if (st.type() == fs::file_type::not_found) return true;
    return !ec && st.type() != fs::file_type::directory;
}

void note_project_folder(const fs::path& folder) {
    if (folder.empty()) return;
    // Spelled before the lock is taken, so that the mutex is not held during disk access.
    const fs::path p = spelled(folder);
    std::lock_guard<std::mutex> guard(g_noted_mutex);
    noted().insert(p);
}

bool is_project_folder(const fs::path& folder) {
    if (folder.empty()) return false;
    const fs::path p = spelled(folder);
    if (p.parent_path() == root() / "projects") return true;
    std::lock_guard<std::mutex> guard(g_noted_mutex);
    return noted().count(p) != 0;
}

void raise_if_project_deleted(const fs::path& path, const std::error_code& ec) {
    if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return;
    std::error_code absolute_ec;
    const fs::path full = fs::absolute(path, absolute_ec);
    if (absolute_ec) return;
    for (fs::path p = full; !p.empty(); p = p.parent_path()) {
        if (is_project_folder(p)) throw ProjectFolderGone(p);
        // The root is its own parent, so without this the walk would not end.
        if (p == p.parent_path()) break;
    }
}

bool create_folders(const fs::path& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return false;
    // The missing folders, deepest first, spelled from the nearest existing one.
    const fs::path target = spelled(folder);
    // With only /a there and /a/b/c wanted, this holds /a/b/c and then /a/b.
    std::vector<fs::path> missing;
    for (fs::path p = target; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // The whole list is checked before the first level is made, so a refusal leaves no half-made
    // tree.
    for (const fs::path& p : missing)
        if (is_project_folder(p)) throw ProjectFolderGone(p);
    bool created = false;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        try {
            // The call stands left of ||: the other way round, a true `created` would skip the
            // remaining levels.
            created = fs::create_directory(*it) || created;
        } catch (const fs::filesystem_error& e) {
            raise_if_project_deleted(*it, e.code());  // deleted while its sub-folders were being made
            throw;
        }
    }
    // The deepest folder existed as something else than a folder: report it
    // the way create_directories does.
    if (missing.empty()) fs::create_directories(target);
    return created;
}

bool create_folders(const fs::path& folder, std::error_code& ec) noexcept {
    ec.clear();
    try {
        return create_folders(folder);
    } catch (const ProjectFolderGone&) {
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } catch (const fs::filesystem_error& e) {
        ec = e.code();
    } catch (...) {
        // Catches what carries no file system error code, such as a failed allocation; an
        // exception leaving a noexcept function would end the process.
        ec = std::make_error_code(std::errc::io_error);
    }
    return false;
}

}  // namespace vantoro::storage
