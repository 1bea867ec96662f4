/*
 * Reads text resources below the program folder, giving a missing path, an unreadable one and bad
 * encoding each its own exception type. load only builds a path for read_resource, and its front
 * matter stays until the caller strips it.
 */
#include "app/core_skills.h"

#include "app/storage.h"
#include "app/text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace vantoro::core_skills {

fs::path root() { return storage::root(); }

std::string read_resource(std::string_view relative_path) {
    const std::string rel(relative_path);
    const fs::path full = root() / fs::path(rel);
    std::error_code ec;
    fs::file_status st = fs::status(full, ec);
    if (!fs::exists(st)) throw ResourceNotFound("找不到资源文件：" + rel);
    // Tested before opening, because on some systems a folder opens as a stream and fails only
    // when read.
    if (fs::is_directory(st)) throw ResourceFileError("资源路径是文件夹而不是文件：" + rel);

    std::ifstream in(full, std::ios::binary);
    if (!in) throw ResourceFileError("无法读取资源文件：" + rel + "（" + std::strerror(errno) + "）");
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) throw ResourceFileError("无法读取资源文件：" + rel);
    std::string content = buf.str();

    if (text::starts_with(content, "\xEF\xBB\xBF")) content.erase(0, 3);
    if (!text::is_valid_utf8(content)) throw ResourceDecodeError("资源文件不是有效的 UTF-8 文本：" + rel);
    return content;
}

std::string load(std::string_view name) { return read_resource("skills/" + std::string(name) + "/SKILL.md"); }

bool available(std::string_view relative_path) {
    std::error_code ec;
    return fs::is_regular_file(root() / fs::path(std::string(relative_path)), ec);
}

std::string strip_front_matter(std::string_view text) {
    // The lazy match stops at the first closing line, so a later line of hyphens in the body
    // survives. DOTALL lets the block span several lines.
    static const text::Regex front_matter(R"(\A---\s*\n.*?\n---\s*\n)", text::DOTALL);
    return front_matter.sub("", text, 1);
}

}  // namespace vantoro::core_skills
