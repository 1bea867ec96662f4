// Creating folders inside a project without ever bringing back a project
// folder that was deleted: a window or a run that still holds the path of a
// removed project must not re-create it holding one stray file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vantoro::storage {

// Raised when a write would have to create a project folder that no longer
// exists. The message is "找不到项目目录：" followed by the folder.
class ProjectFolderGone : public std::runtime_error {
public:
    explicit ProjectFolderGone(const std::filesystem::path& folder);
    std::filesystem::path folder;
};

// True when `folder` is no longer there (or something else than a folder took
// its place); false while it is a folder or when that cannot be told.
bool folder_gone(const std::filesystem::path& folder) noexcept;

// Records `folder` (an existing folder) as a project folder this process works
// on, wherever it lies. Projects inside the projects root need no record.
void note_project_folder(const std::filesystem::path& folder);

// True when `folder` is a project folder: directly inside root() / "projects",
// or recorded by note_project_folder. Compared with links resolved as far as
// the path exists.
bool is_project_folder(const std::filesystem::path& folder);

// Raises ProjectFolderGone, naming the project folder `path` lies in (`path`
// itself or its nearest parent that is one), when `ec`, the failure of a write
// at `path`, says that a folder or file on its way went missing inside it
// (ENOENT, ENOTDIR): the project is being deleted. Returns otherwise, for the
// caller to pass on its own error.
void raise_if_project_deleted(const std::filesystem::path& path, const std::error_code& ec);

// Creates `folder` and its missing parents, one level at a time, like
// std::filesystem::create_directories, but never a project folder: when one of
// the missing folders is a project folder, raises ProjectFolderGone and
// creates nothing. A project folder removed while its sub-folders are being
// made is not brought back either (the next level fails as missing). Returns
// true when a folder was created. A folder on the way that goes missing while
// it is made inside a project folder raises ProjectFolderGone as well.
bool create_folders(const std::filesystem::path& folder);

// The same, with failures in `ec` (a gone project folder as
// no_such_file_or_directory) instead of exceptions.
bool create_folders(const std::filesystem::path& folder, std::error_code& ec) noexcept;

}  // namespace vantoro::storage
