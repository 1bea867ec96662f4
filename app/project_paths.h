// Paths stored inside a project's files (clips, films, stills, portraits), read
// back so that they never lead out of the project and a moved or copied
// project keeps its work: a stored path that is gone is looked for under the
// project's own folder by its last parts (`06_video_clips/<name>`,
// `04_asset_images/<name>`, …). The stored text itself is never rewritten here.
//
// "Inside" is decided on the folder as written, not on where links lead: a
// folder the user linked inside the project (a clip folder on another disk)
// is inside it, and a project reached through a link, or under a linked
// parent folder, works the same. Only a path that leads out of the folder as
// written (by "..", or an absolute path elsewhere) is outside.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::storage {

// True when `path` lies under `folder` (the folder itself is not under it):
// both made absolute and normalised lexically ("." and ".." folded), links
// inside `folder` not followed. A path under the folder's real spelling (its
// own links resolved) names the same place and counts as well. A path whose
// ".." steps back out of a linked folder, so that the system would open
// another file than its lexical form names, does not count.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The resolver of one project folder; it takes the folder's real spelling
// once, so a reader that resolves many stored paths pays for it once.
class ProjectPaths {
public:
    explicit ProjectPaths(std::filesystem::path project_dir);

    // The file a stored path names inside the project, or nothing:
    // - a relative path is read against the project folder;
    // - a path that exists as it is and lies inside the project (lies_inside)
    //   is used, spelled under the project folder as given;
    // - otherwise its longest tail whose first part is a folder directly in
    //   the project (both "/" and "\" separate parts) is used when it exists
    //   there and lies inside the project.
    // The result is normalised lexically. A path outside the project is never
    // followed, only its tail inside it.
    std::optional<std::filesystem::path> resolve(std::string_view stored) const;
    // resolve() as text; "" when nothing was found.
    std::string resolve_text(std::string_view stored) const;

    const std::filesystem::path& project_dir() const { return project_; }

private:
    // `candidate` spelled under the project folder as given when it lies
    // inside the project; nothing otherwise.
    std::optional<std::filesystem::path> inside(const std::filesystem::path& candidate) const;

    std::filesystem::path project_;
    std::filesystem::path written_;  // the project folder, absolute and normalised, links kept
    std::filesystem::path root_;     // the project folder, absolute with links resolved; empty when it is gone
};

// ProjectPaths(project_dir).resolve(stored).
std::optional<std::filesystem::path> resolve_project_path(const std::filesystem::path& project_dir,
                                                          std::string_view stored);
// The same as text; "" when nothing was found.
std::string resolve_project_path_text(const std::filesystem::path& project_dir, std::string_view stored);

}  // namespace vantoro::storage
