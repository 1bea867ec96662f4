// A filesystem path as the QString the window's functions take, and a file's bytes written as
// they are (what a run or another program left).
#pragma once

#include <QString>

#include <filesystem>
#include <fstream>
#include <string>

namespace vantoro::testing {

inline QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Writes `bytes` to `path`, creating its folders.
inline void write_raw(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace vantoro::testing
