#include "desktop/novel_import/files.h"

#include "app/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vantoro::novel_import::detail {

namespace {

std::string errno_reason(int code) {
    switch (code) {
        case ENOENT: return "文件不存在";
        case EACCES:
        case EPERM: return "没有读取权限";
        case EISDIR: return "这是一个文件夹";
        default: return "系统错误（代码 " + std::to_string(code) + "）";
    }
}

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};


}  // namespace

std::string lower(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string file_name_of(std::string_view name) {
    return fs::path(std::string(name)).filename().string();
}

std::string display_name(const fs::path& path) { return text::to_valid_utf8(path.filename().string()); }

std::string mebibytes(std::uintmax_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// The whole file, read only when it is an ordinary file: a pipe, a device or a socket is
// refused before anything could wait on it, and a file past `cap` bytes is refused.
std::string read_bytes(const fs::path& path, std::uintmax_t cap) {
    auto fail = [&](const std::string& reason) {
        return ImportError("无法读取文件「" + display_name(path) + "」：" + reason);
    };
    auto too_large = [&] { return fail("文件超过 " + mebibytes(cap) + "，不像是小说正文"); };
    auto check = [&](const struct stat& st) {
        if (S_ISDIR(st.st_mode)) throw fail(errno_reason(EISDIR));
        if (!S_ISREG(st.st_mode)) throw fail("不是普通文件（管道、设备等不能导入）");
        if (static_cast<std::uintmax_t>(st.st_size) > cap) throw too_large();
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        // A name that is not UTF-8, picked through the file dialog, reaches us with its odd bytes
        // already replaced (the dialog hands names over as text); a drop keeps them.
        if (error == ENOENT && path.native().find("\xEF\xBF\xBD") != std::string::npos)
            throw fail("文件不存在（文件名含有无法识别的字符：请把文件拖入窗口导入，或改名后再选）");
        throw fail(errno_reason(error));
    }
    check(st);
    // Never a blocking open: the file may have been swapped for a pipe since.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw fail(errno_reason(errno));
    const FdCloser closer{fd};
    if (::fstat(fd, &st) != 0) throw fail(errno_reason(errno));
    check(st);
    auto read_some = [&](char* into, std::size_t count) -> std::size_t {
        for (;;) {
            const ssize_t n = ::read(fd, into, count);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) throw fail(errno_reason(errno));
        }
    };
    std::string data;
    // Room for the header the merge puts in front of a text, so that it needs no second copy.
    data.reserve(static_cast<std::size_t>(st.st_size) + 1024);
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    while (used < data.size()) {
        const std::size_t n = read_some(data.data() + used, data.size() - used);
        if (n == 0) break;
        used += n;
    }
    data.resize(used);
    // The size told may fall short: a file still being written, or a system file that
    // reports none. Read on to its end, within the cap.
    if (used == static_cast<std::size_t>(st.st_size)) {
        char buffer[65536];
        while (const std::size_t n = read_some(buffer, sizeof buffer)) {
            if (data.size() + n > cap) throw too_large();
            data.append(buffer, n);
        }
    }
    return data;
}

// The code point at byte `i` of valid UTF-8 text and, in `len`, its length in bytes.
char32_t cp_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = s.size() - i;
    return text::to_u32(s.substr(i, len)).front();
}

// True when valid UTF-8 text holds nothing but white space.
bool is_blank(std::string_view s) {
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
        if (!text::is_space(cp_at(s, i, len))) return false;
    }
    return true;
}

// Removes leading and trailing Unicode white space of valid UTF-8 text without copying it.
void trim_in_place(std::string& s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        if (!text::is_space(cp_at(s, start, len))) break;
        end = start;
    }
    s.resize(end);
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!text::is_space(cp_at(s, begin, len))) break;
        begin += len;
    }
    s.erase(0, begin);
}

}  // namespace vantoro::novel_import::detail
