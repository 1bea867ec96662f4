#include "app/media/ffmpeg_files.h"

#include <atomic>
#include <random>
#include <system_error>

#include "app/text.h"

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

}  // namespace vantoro::media
