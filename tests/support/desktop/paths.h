// A filesystem path as the QString the window's functions take.
#pragma once

#include <QString>

#include <filesystem>

namespace vantoro::testing {

inline QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

}  // namespace vantoro::testing
