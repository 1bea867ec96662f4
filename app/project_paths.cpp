#include "app/project_paths.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace vantoro::storage {

namespace fs = std::filesystem;

namespace {

// The parts of a stored path, split at "/" and "\" (a project written on
// another system keeps its separators in the stored text).
std::vector<std::string_view> parts_of(std::string_view stored) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= stored.size(); ++i) {
        if (i == stored.size() || stored[i] == '/' || stored[i] == '\\') {
            if (i > start) parts.push_back(stored.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

ProjectPaths::ProjectPaths(fs::path project_dir) : project_(std::move(project_dir)) {
    std::error_code ec;
    if (!project_.empty()) {
        fs::path real = fs::canonical(project_, ec);
        if (!ec && fs::is_directory(real, ec)) root_ = std::move(real);
    }
}

bool ProjectPaths::inside(const fs::path& candidate) const {
    std::error_code ec;
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) return false;
    auto [r, p] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    return r == root_.end() && p != real.end();
}

std::optional<fs::path> ProjectPaths::resolve(std::string_view stored) const {
    if (stored.empty() || root_.empty() || stored.find('\0') != std::string_view::npos) return std::nullopt;
    const fs::path as_stored{std::string(stored)};
    const fs::path direct = as_stored.is_relative() ? project_ / as_stored : as_stored;
    std::error_code ec;
    if (fs::exists(direct, ec) && inside(direct)) return direct;

    const std::vector<std::string_view> parts = parts_of(stored);
    for (std::size_t first = 0; first + 1 < parts.size(); ++first) {
        const std::string_view head = parts[first];
        if (head == "." || head == "..") continue;
        fs::path candidate = project_ / std::string(head);
        if (!fs::is_directory(candidate, ec)) continue;
        for (std::size_t i = first + 1; i < parts.size(); ++i) candidate /= std::string(parts[i]);
        if (fs::exists(candidate, ec) && inside(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string ProjectPaths::resolve_text(std::string_view stored) const {
    const auto found = resolve(stored);
    return found ? found->string() : std::string();
}

std::optional<fs::path> resolve_project_path(const fs::path& project_dir, std::string_view stored) {
    return ProjectPaths(project_dir).resolve(stored);
}

std::string resolve_project_path_text(const fs::path& project_dir, std::string_view stored) {
    return ProjectPaths(project_dir).resolve_text(stored);
}

}  // namespace vantoro::storage
