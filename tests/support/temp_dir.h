// A temporary folder that is removed with everything in it when the object dies.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vantoro-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `content` to `relative` (folders created), returns the full path.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;
    // Reads a file under the folder as bytes.
    std::string read(const std::string& relative) const;

private:
    std::filesystem::path path_;
};

// Reads a whole file as bytes.
std::string read_file(const std::filesystem::path& p);
// Writes bytes to a file, creating its folders.
void write_file(const std::filesystem::path& p, const std::string& content);
// The names of a folder's entries, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);

}  // namespace vantoro::testing
