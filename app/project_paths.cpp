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

// `path` absolute and normalised lexically, without a trailing separator;
// links are kept as written. Empty when it cannot be made absolute.
fs::path written_form(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) return {};
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

// The parts of `path` below `folder` (both in written form) when `path` lies
// strictly under it.
std::optional<fs::path> below(const fs::path& path, const fs::path& folder) {
    if (folder.empty() || path.empty()) return std::nullopt;
    auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    if (f != folder.end() || p == path.end()) return std::nullopt;
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    return rest;
}

// False when the system would open another file for `absolute` than for its
// lexical form `written`: a ".." after a linked folder steps back from the
// link's target, not from the folder that holds the link.
bool same_place(const fs::path& absolute, const fs::path& written) {
    if (std::none_of(absolute.begin(), absolute.end(), [](const fs::path& part) { return part == ".."; }))
        return true;
    std::error_code ec;
    const fs::path as_given = fs::weakly_canonical(absolute, ec);
    if (ec) return false;
    const fs::path as_written = fs::weakly_canonical(written, ec);
    return !ec && as_given == as_written;
}

// The parts of `path` below `written` (the folder in written form) or below
// `real` (the folder's real spelling), when the path lies inside the folder.
std::optional<fs::path> part_inside(const fs::path& path, const fs::path& written, const fs::path& real) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return std::nullopt;
    const fs::path normal = written_form(absolute);
    if (!same_place(absolute, normal)) return std::nullopt;
    if (auto rest = below(normal, written)) return rest;
    if (!real.empty() && real != written) return below(normal, real);
    return std::nullopt;
}

fs::path real_spelling(const fs::path& folder) {
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    return ec ? fs::path() : real;
}

}  // namespace

bool lies_inside(const fs::path& path, const fs::path& folder) {
    return path.native().find('\0') == fs::path::string_type::npos &&
           part_inside(path, written_form(folder), real_spelling(folder)).has_value();
}

ProjectPaths::ProjectPaths(fs::path project_dir) : project_(std::move(project_dir)) {
    std::error_code ec;
    if (!project_.empty()) {
        written_ = written_form(project_);
        fs::path real = real_spelling(project_);
        if (!real.empty() && fs::is_directory(real, ec)) root_ = std::move(real);
    }
}

std::optional<fs::path> ProjectPaths::inside(const fs::path& candidate) const {
    if (auto rest = part_inside(candidate, written_, root_)) return project_ / *rest;
    return std::nullopt;
}

std::optional<fs::path> ProjectPaths::resolve(std::string_view stored) const {
    if (stored.empty() || root_.empty() || stored.find('\0') != std::string_view::npos) return std::nullopt;
    const fs::path as_stored{std::string(stored)};
    const fs::path direct = as_stored.is_relative() ? project_ / as_stored : as_stored;
    std::error_code ec;
    if (auto found = inside(direct); found && fs::exists(*found, ec)) return found;

    const std::vector<std::string_view> parts = parts_of(stored);
    for (std::size_t first = 0; first + 1 < parts.size(); ++first) {
        const std::string_view head = parts[first];
        if (head == "." || head == "..") continue;
        fs::path candidate = project_ / std::string(head);
        if (!fs::is_directory(candidate, ec)) continue;
        for (std::size_t i = first + 1; i < parts.size(); ++i) candidate /= std::string(parts[i]);
        if (auto found = inside(candidate); found && fs::exists(*found, ec)) return found;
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
