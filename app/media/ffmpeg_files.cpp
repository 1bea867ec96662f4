#include "app/media/ffmpeg_files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "app/clock.h"
#include "app/media/errors.h"
#include "app/storage.h"
#include "app/text.h"

#include <sys/stat.h>

namespace vantoro::media {

namespace fs = std::filesystem;

std::string unique_token() {
    static std::atomic<unsigned long long> counter{0};
    static const unsigned long long seed = [] {
        std::random_device rd;
        return (static_cast<unsigned long long>(rd()) << 32) ^ rd();
    }();
    unsigned long long value = seed + 0x9e3779b97f4a7c15ULL * ++counter;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string token;
    for (int i = 0; i < 10; ++i) {
        token.push_back(digits[value % 36]);
        value /= 36;
    }
    return token;
}

bool usable_file(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    auto size = fs::file_size(p, ec);
    return !ec && size > 0;
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string error_tail(const process::Result& result, std::size_t n) {
    return text::cp_right(result.err_text(), n);
}

void throw_run_failure(const std::string& lead, const process::Result& result, const fs::path& target,
                       std::size_t n) {
    const std::string said = result.err_text();
    for (const int error : {ENOSPC, EDQUOT, EROFS, EFBIG, EACCES, EIO}) {
        const std::string system_text = std::strerror(error);
        if (!system_text.empty() && said.find(system_text) != std::string::npos)
            throw MediaError(lead + "：" + storage::file_failure_text(storage::FileAction::write, target, error));
    }
    throw MediaError(lead + "：" + error_tail(result, n));
}

PartialFile::PartialFile(const fs::path& target) : target_(target) {
    const fs::path folder = target.parent_path();
    const std::string stem = target.stem().string();
    const std::string ext = target.extension().string();
    std::error_code ec;
    do {
        path_ = folder / ("." + stem + ".part-" + unique_token() + ext);
    } while (fs::exists(fs::symlink_status(path_, ec)));
}

PartialFile::~PartialFile() {
    discard();
}

void PartialFile::commit() {
    fs::rename(path_, target_);
}

void PartialFile::discard() noexcept {
    std::error_code ec;
    fs::remove(path_, ec);
}

namespace {

bool is_token(std::string_view s) {
    if (s.size() != 10) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// The change time of `p` itself (links not followed), or nothing.
std::optional<std::chrono::system_clock::time_point> changed_at(const fs::path& p, bool* is_dir, bool* is_file) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    if (is_dir) *is_dir = S_ISDIR(st.st_mode);
    if (is_file) *is_file = S_ISREG(st.st_mode);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

bool is_partial_file_name(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return false;
    const std::size_t mark = name.rfind(".part-");
    if (mark == std::string_view::npos || mark < 2) return false;  // a stem of one character at least
    std::string_view rest = name.substr(mark + 6);
    if (rest.size() < 10 || !is_token(rest.substr(0, 10))) return false;
    rest.remove_prefix(10);
    // The target's extension: nothing, or one "." and no further dot.
    return rest.empty() || (rest.front() == '.' && rest.find('.', 1) == std::string_view::npos &&
                            rest.find('/') == std::string_view::npos);
}

bool is_concat_folder_name(std::string_view name) {
    return name.size() == 18 && name.substr(0, 8) == ".concat-" && is_token(name.substr(8));
}

std::vector<fs::path> remove_stale_partials(const fs::path& folder, std::chrono::seconds min_age) {
    std::vector<fs::path> removed;
    const auto now = clock().wall_now();
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        bool is_dir = false, is_file = false;
        if (is_concat_folder_name(name)) {
            const auto changed = changed_at(path, &is_dir, nullptr);
            if (!changed || !is_dir) continue;
            it.disable_recursion_pending();  // judged whole below
            auto newest = *changed;
            std::error_code inner_ec;
            for (fs::recursive_directory_iterator in(path, fs::directory_options::skip_permission_denied, inner_ec);
                 !inner_ec && in != fs::recursive_directory_iterator(); in.increment(inner_ec)) {
                if (auto t = changed_at(in->path(), nullptr, nullptr); t && *t > newest) newest = *t;
            }
            if (!inner_ec && now - newest > min_age) folders.push_back(path);
            continue;
        }
        if (!is_partial_file_name(name)) continue;
        const auto changed = changed_at(path, nullptr, &is_file);
        if (!changed || !is_file || now - *changed <= min_age) continue;
        std::error_code remove_ec;
        if (fs::remove(path, remove_ec)) removed.push_back(path);
    }
    for (const fs::path& path : folders) {
        std::error_code remove_ec;
        if (fs::remove_all(path, remove_ec) != static_cast<std::uintmax_t>(-1) && !remove_ec) removed.push_back(path);
    }
    return removed;
}

}  // namespace vantoro::media
