#include "desktop/novel_import.h"

#include "app/storage.h"
#include "app/text.h"

#include <pugixml.hpp>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <zip.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>

namespace vantoro::novel_import {

namespace {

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

std::string display_name(const fs::path& path) { return path.filename().string(); }

// Strict UTF-16 to UTF-8; no value on a lone surrogate, an odd length or U+0000.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u32string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) -> char16_t {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(little ? (b0 | (b1 << 8)) : ((b0 << 8) | b1));
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const char16_t u = unit(i);
        if (u == 0) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const char16_t v = unit(i + 2);
            if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
            out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            out.push_back(u);
        }
    }
    return text::from_u32(out);
}

std::optional<std::string> decode_gb18030(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
    char* in_ptr = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t written = 0;
    bool ok = true;
    while (in_left > 0) {
        char* out_ptr = out.data() + written;
        std::size_t out_left = out.size() - written;
        const std::size_t r = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
        written = out.size() - out_left;
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            ok = false;  // EILSEQ or EINVAL (a cut sequence at the end)
            break;
        }
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(written);
    // iconv's UTF-8 output is well formed; only a NUL disqualifies the decoding.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return out;
}

std::string errno_reason(int code) {
    switch (code) {
        case ENOENT: return "文件不存在";
        case EACCES:
        case EPERM: return "没有读取权限";
        case EISDIR: return "这是一个文件夹";
        default: return "系统错误（代码 " + std::to_string(code) + "）";
    }
}

std::string read_bytes(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ImportError("无法读取文件「" + display_name(path) + "」：" + errno_reason(EISDIR));
    errno = 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw ImportError("无法读取文件「" + display_name(path) + "」：" + errno_reason(errno != 0 ? errno : ENOENT));
    }
    const std::streamoff size = in.tellg();
    std::string data;
    if (size > 0) {
        data.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        in.read(data.data(), size);
        if (in.gcount() != size) throw ImportError("无法读取文件「" + display_name(path) + "」：读取中断");
    }
    return data;
}

// Removes leading and trailing Unicode white space of valid UTF-8 text without copying it.
void trim_in_place(std::string& s) {
    auto cp_at = [&](std::size_t i, std::size_t& len) -> char32_t {
        const auto b = static_cast<unsigned char>(s[i]);
        len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + len > s.size()) len = s.size() - i;
        return text::to_u32(std::string_view(s).substr(i, len)).front();
    };
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        if (!text::is_space(cp_at(start, len))) break;
        end = start;
    }
    s.resize(end);
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t len = 0;
        if (!text::is_space(cp_at(begin, len))) break;
        begin += len;
    }
    s.erase(0, begin);
}

// ---- .docx ----------------------------------------------------------------------------------

constexpr const char* W_MAIN = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* W_STRICT = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr const char* REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships";

// The namespace URI bound to the prefix of `node`'s name, looked up through its ancestors.
std::string namespace_of(const pugi::xml_node& node) {
    const std::string name = node.name();
    const auto colon = name.find(':');
    const std::string attr = colon == std::string::npos ? "xmlns" : "xmlns:" + name.substr(0, colon);
    for (pugi::xml_node n = node; n; n = n.parent()) {
        if (n.type() != pugi::node_element) continue;
        if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
    }
    return {};
}

std::string local_name(const pugi::xml_node& node) {
    const std::string name = node.name();
    const auto colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

bool is_w(const pugi::xml_node& node, const char* local) {
    if (node.type() != pugi::node_element || local_name(node) != local) return false;
    const std::string ns = namespace_of(node);
    return ns == W_MAIN || ns == W_STRICT;
}

void run_text(const pugi::xml_node& run, std::string& out) {
    for (pugi::xml_node child : run.children()) {
        if (is_w(child, "t")) {
            out += child.text().get();
        } else if (is_w(child, "tab")) {
            out += '\t';
        } else if (is_w(child, "br") || is_w(child, "cr")) {
            out += '\n';
        }
    }
}

// Runs directly in the paragraph and in the containers that hold visible inline text.
void inline_text(const pugi::xml_node& parent, std::string& out) {
    for (pugi::xml_node child : parent.children()) {
        if (is_w(child, "r")) {
            run_text(child, out);
        } else if (is_w(child, "hyperlink") || is_w(child, "ins") || is_w(child, "smartTag") ||
                   is_w(child, "customXml") || is_w(child, "fldSimple") || is_w(child, "sdtContent")) {
            inline_text(child, out);
        } else if (is_w(child, "sdt")) {
            for (pugi::xml_node c : child.children()) {
                if (is_w(c, "sdtContent")) inline_text(c, out);
            }
        }
    }
}

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

std::optional<std::string> zip_member(zip_t* archive, const std::string& name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, name.c_str(), 0, &st) != 0) return std::nullopt;
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (file == nullptr) return std::nullopt;
    std::string data;
    char buffer[65536];
    zip_int64_t n = 0;
    bool ok = true;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) ok = false;
    zip_fclose(file);
    if (!ok) return std::nullopt;
    return data;
}

std::string main_part_name(zip_t* archive) {
    if (auto rels = zip_member(archive, "_rels/.rels")) {
        pugi::xml_document doc;
        if (doc.load_buffer(rels->data(), rels->size())) {
            for (pugi::xml_node rel : doc.document_element().children()) {
                if (rel.type() != pugi::node_element || local_name(rel) != "Relationship" || namespace_of(rel) != REL_NS)
                    continue;
                const std::string type = rel.attribute("Type").value();
                if (!text::ends_with(type, "/officeDocument")) continue;
                std::string target = rel.attribute("Target").value();
                while (!target.empty() && target.front() == '/') target.erase(0, 1);
                if (!target.empty()) return target;
            }
        }
    }
    return "word/document.xml";
}

}  // namespace

// ---- natural order ------------------------------------------------------------------------

std::vector<KeyPiece> natural_key(std::string_view name) {
    const std::u32string cps = text::to_u32(file_name_of(name));
    std::vector<KeyPiece> pieces;
    std::u32string text_piece;
    std::string digits;
    bool in_digits = false;
    auto flush_digits = [&] {
        std::size_t start = 0;
        while (start + 1 < digits.size() && digits[start] == '0') ++start;
        pieces.push_back(KeyPiece{true, digits.substr(start)});
        digits.clear();
    };
    for (char32_t cp : cps) {
        if (u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER) {
            if (!in_digits) {
                pieces.push_back(KeyPiece{false, lower(text::from_u32(text_piece))});
                text_piece.clear();
                in_digits = true;
            }
            digits.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp))));
        } else {
            if (in_digits) {
                flush_digits();
                in_digits = false;
            }
            text_piece.push_back(cp);
        }
    }
    if (in_digits) flush_digits();
    pieces.push_back(KeyPiece{false, lower(text::from_u32(text_piece))});
    return pieces;
}

bool natural_less(std::string_view a, std::string_view b) {
    const auto ka = natural_key(a);
    const auto kb = natural_key(b);
    for (std::size_t i = 0; i < ka.size() && i < kb.size(); ++i) {
        const KeyPiece& x = ka[i];
        const KeyPiece& y = kb[i];
        if (x.number && y.number && x.value.size() != y.value.size()) return x.value.size() < y.value.size();
        const int c = x.value.compare(y.value);
        if (c != 0) return c < 0;
    }
    return ka.size() < kb.size();
}

std::pair<std::string, std::string> source_display(const std::vector<std::string>& names,
                                                   const std::string& fallback_name) {
    std::vector<std::string> kept;
    for (const auto& name : names) {
        std::string t = text::trim(name);
        if (!t.empty()) kept.push_back(std::move(t));
    }
    if (kept.empty()) return {fallback_name, ""};
    if (kept.size() == 1) return {kept.front(), ""};
    const std::string n = std::to_string(kept.size());
    return {kept.front() + " 等 " + n + " 份", "已合并 " + n + " 份原文"};
}

// ---- reading --------------------------------------------------------------------------------

std::string suffix_of(std::string_view name) {
    const std::string base = file_name_of(name);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return lower(base.substr(dot));
}

bool is_novel_name(std::string_view name) {
    const std::string s = suffix_of(name);
    return s == ".txt" || s == ".md" || s == ".docx";
}

std::optional<std::string> decode_text(std::string_view bytes) {
    std::string_view utf8 = bytes;
    if (text::starts_with(utf8, "\xEF\xBB\xBF")) utf8.remove_prefix(3);
    if (utf8.find('\0') == std::string_view::npos && text::is_valid_utf8(utf8)) return std::string(utf8);
    if (auto gb = decode_gb18030(bytes)) return gb;
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        if (b0 == 0xFF && b1 == 0xFE) return decode_utf16(bytes.substr(2), true);
        if (b0 == 0xFE && b1 == 0xFF) return decode_utf16(bytes.substr(2), false);
    }
    return decode_utf16(bytes, true);
}

std::string read_docx(const fs::path& path) {
    const std::string name = display_name(path);
    auto fail = [&](const std::string& reason) { return ImportError("无法读取 Word 文档「" + name + "」：" + reason); };
    // The bytes are read first, so a file that cannot be read is told apart from a broken one.
    const std::string bytes = read_bytes(path);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) throw fail("无法打开压缩包");
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        zip_error_fini(&error);
        throw fail("不是有效的 Word 文档（压缩包已损坏或不完整）");
    }
    zip_error_fini(&error);
    const std::string part = main_part_name(archive.get());
    const auto xml = zip_member(archive.get(), part);
    if (!xml) throw fail("缺少正文部分 " + part);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml->data(), xml->size());
    if (!parsed) throw fail("正文 XML 格式错误（位置 " + std::to_string(parsed.offset) + "）");
    const pugi::xml_node root = doc.document_element();
    if (!is_w(root, "document")) throw fail("正文部分不是 Word 文档");
    std::vector<std::string> lines;
    for (pugi::xml_node body : root.children()) {
        if (!is_w(body, "body")) continue;
        for (pugi::xml_node p : body.children()) {
            if (!is_w(p, "p")) continue;
            std::string line;
            inline_text(p, line);
            if (!text::trim(line).empty()) lines.push_back(std::move(line));
        }
    }
    return text::join(lines, "\n");
}

ImportedNovel read_novels(const std::vector<fs::path>& paths) {
    std::vector<fs::path> ordered;
    std::set<fs::path> seen;
    for (const auto& p : paths) {
        std::error_code ec;
        fs::path key = fs::absolute(p, ec).lexically_normal();
        if (ec) key = p.lexically_normal();
        if (seen.insert(key).second) ordered.push_back(p);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
        return natural_less(a.filename().string(), b.filename().string());
    });
    ImportedNovel novel;
    std::string sections;
    for (const auto& path : ordered) {
        const std::string suffix = suffix_of(path.filename().string());
        std::string body;
        if (suffix == ".txt" || suffix == ".md") {
            const std::string bytes = read_bytes(path);
            auto decoded = decode_text(bytes);
            if (!decoded) throw ImportError("无法识别文本编码：" + display_name(path));
            body = std::move(*decoded);
        } else if (suffix == ".docx") {
            body = read_docx(path);
        } else {
            continue;
        }
        trim_in_place(body);
        if (body.empty()) continue;
        // The first header starts the text: no leading blank lines to trim (and move) later.
        if (sections.empty()) {
            sections.reserve(body.size() + 64);
        } else {
            sections += "\n\n";
        }
        sections += "===== 来源：" + display_name(path) + " =====\n\n";
        sections += body;
        novel.files.push_back(path);
    }
    if (novel.files.empty()) throw ImportError("所选文件中没有可用正文");
    trim_in_place(sections);
    novel.merged = std::move(sections);
    novel.title = novel.files.front().stem().string();
    if (novel.files.size() > 1) novel.title += "_等" + std::to_string(novel.files.size()) + "份";
    return novel;
}

// ---- the project folder ---------------------------------------------------------------------

Json first_config(const ImportedNovel& novel, const NewProjectSettings& s) {
    Json names = Json::array();
    for (const auto& f : novel.files) names.push_back(display_name(f));
    Json config = Json::object();
    config["title"] = novel.title;
    config["source_files"] = names;
    config["merge_order"] = names;
    config["adaptation_strength"] = s.adaptation_strength;
    config["generation_mode"] = s.generation_mode;
    config["visual_style"] = s.visual_style;
    config["video_resolution"] = s.video_resolution;
    config["video_aspect_ratio"] = s.video_aspect_ratio;
    config["video_concurrency"] = s.video_concurrency;
    config["episode_count"] = s.episode_count;
    config["episode_seconds_min"] = s.episode_seconds_min;
    config["episode_seconds_max"] = s.episode_seconds_max;
    config["episode_seconds"] = (s.episode_seconds_min + s.episode_seconds_max) / 2;
    return config;
}

Json first_status() {
    Json status = Json::object();
    status["state"] = "ready";
    status["stage"] = "小说导入";
    status["progress"] = 0;
    status["message"] = "小说已导入，等待配置剧本模型";
    return status;
}

std::string folder_name(const ImportedNovel& novel, std::string_view stamp) {
    std::string stem = storage::safe_name(novel.files.front().stem().string());
    // A leading "_" hides a folder from the project scan and a leading "." hides it from
    // file managers; neither may begin the name.
    while (!stem.empty() && (stem.front() == '_' || stem.front() == '.')) stem.erase(0, 1);
    stem = text::trim(stem);
    if (stem.empty()) stem = "未命名短剧";
    stem = text::cp_left(stem, 60);
    while (stem.size() > 180) stem = text::cp_left(stem, text::cp_length(stem) - 1);
    if (novel.files.size() > 1) stem += "_等" + std::to_string(novel.files.size()) + "份";
    return stem + "_" + std::string(stamp);
}

fs::path write_project(const ImportedNovel& novel, const NewProjectSettings& settings, const fs::path& projects_dir,
                       std::string_view stamp) {
    const std::string name = folder_name(novel, stamp);
    const fs::path folder = projects_dir / name;
    if (folder.parent_path() != projects_dir) throw ImportError("项目目录名称无效：" + name);
    auto wrap = [&](const std::exception& e) {
        return ImportError("写入项目目录「" + name + "」失败：" + e.what());
    };
    std::error_code ec;
    fs::create_directories(projects_dir, ec);
    if (ec) throw ImportError("无法创建项目文件夹：" + ec.message());
    if (!fs::create_directory(folder, ec)) {
        if (ec) throw ImportError("无法创建项目目录：" + name + "（" + ec.message() + "）");
        throw ImportError("项目目录已存在：" + name + "，请稍后再试");
    }
    try {
        const fs::path originals = folder / "originals";
        fs::create_directory(originals);
        for (const auto& file : novel.files) {
            const fs::path target = originals / file.filename();
            const fs::path temporary = originals / ("." + file.filename().string() + ".copy");
            fs::copy_file(file, temporary, fs::copy_options::overwrite_existing);
            std::error_code time_ec;
            const auto mtime = fs::last_write_time(file, time_ec);
            if (!time_ec) fs::last_write_time(temporary, mtime, time_ec);
            fs::rename(temporary, target);
        }
        storage::write_text(folder / "source.txt", novel.merged);
        storage::write_json(folder / "config.json", first_config(novel, settings));
        storage::write_json(folder / "status.json", first_status());
    } catch (const ImportError&) {
        throw;
    } catch (const std::exception& e) {
        throw wrap(e);
    }
    return folder;
}

std::string success_message(const ImportedNovel& novel) {
    return "已合并 " + std::to_string(novel.files.size()) + " 个文件\n正文字符数：" +
           std::to_string(text::cp_length(novel.merged)) + "\n\n下一步请选择 Kimi、GPT 或 DeepSeek 整理小说。";
}

}  // namespace vantoro::novel_import
