// Paths stored inside a project's files (clips, films, stills, portraits), read
// back so that they never lead out of the project and a moved or copied
// project keeps its work: a stored path that is gone is looked for under the
// project's own folder by its last parts (`06_video_clips/<name>`,
// `04_asset_images/<name>`, …). The stored text itself is never rewritten here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::storage {

// The resolver of one project folder; it takes the folder's real spelling
// once, so a reader that resolves many stored paths pays for it once.
class ProjectPaths {
public:
    explicit ProjectPaths(std::filesystem::path project_dir);

    // The file a stored path names inside the project, or nothing:
    // - a relative path is read against the project folder;
    // - a path that exists as it is and lies inside the project (links
    //   resolved) is used as it is;
    // - otherwise its longest tail whose first part is a folder directly in
    //   the project (both "/" and "\" separate parts) is used when it exists
    //   there and lies inside the project.
    // A path outside the project is never followed, only its tail inside it.
    std::optional<std::filesystem::path> resolve(std::string_view stored) const;
    // resolve() as text; "" when nothing was found.
    std::string resolve_text(std::string_view stored) const;

    const std::filesystem::path& project_dir() const { return project_; }

private:
    bool inside(const std::filesystem::path& candidate) const;

    std::filesystem::path project_;
    std::filesystem::path root_;  // the project folder, absolute with links resolved; empty when it is gone
};

// ProjectPaths(project_dir).resolve(stored).
std::optional<std::filesystem::path> resolve_project_path(const std::filesystem::path& project_dir,
                                                          std::string_view stored);
// The same as text; "" when nothing was found.
std::string resolve_project_path_text(const std::filesystem::path& project_dir, std::string_view stored);

}  // namespace vantoro::storage
