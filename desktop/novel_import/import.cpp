/*
 * Turns a set of chosen novel files into one merged text and then into a new project folder on
 * disk. read_novels drops repeated paths, sorts the rest by natural file-name order, reads them in
 * a first pass, settles texts of doubtful encoding in a second, and joins the bodies under source
 * headers. The ImportedNovel it returns feeds the rest: write_project names the folder, copies the
 * originals and writes the merged text, settings and status, while success_message reports what
 * the reading dropped or could not show. Functions that take an ImportedNovel and use its first
 * file rely on read_novels having raised ImportError when no file gave text.
 */
#include "desktop/novel_import/import.h"

#include "app/storage.h"
#include "app/text.h"
#include "desktop/novel_import/docx.h"
#include "desktop/novel_import/encoding.h"
#include "desktop/novel_import/files.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <system_error>

namespace vantoro::novel_import {

using namespace detail;

// ---- natural order ------------------------------------------------------------------------

std::vector<KeyPiece> natural_key(std::string_view name) {
    // The key alternates strictly between text and number, beginning and ending with text that may
    // be empty: "12.txt" gives "", "12", ".txt" and "a12" gives "a", "12", "". Two keys therefore
    // hold the same kind of piece at the same index, which natural_less depends on.
    const std::u32string cps = text::to_u32(file_name_of(name));
    std::vector<KeyPiece> pieces;
    std::u32string text_piece;
    std::string digits;
    bool in_digits = false;
    auto flush_digits = [&] {
        // Leading zeros go but the last digit stays, so "007" becomes "7" and "000" becomes "0".
        // Without that, the length comparison in natural_less would rank "007" above "10".
        std::size_t start = 0;
        while (start + 1 < digits.size() && digits[start] == '0') ++start;
        pieces.push_back(KeyPiece{true, digits.substr(start)});
        digits.clear();
    };
    for (char32_t cp : cps) {
        if (u_charType(static_cast<UChar32>(cp)) == U_DECIMAL_DIGIT_NUMBER) {
            // The text before a run of digits is pushed even when it is empty; skipping it would
            // shift the later pieces and set numbers against text.
            if (!in_digits) {
                pieces.push_back(KeyPiece{false, lower(text::from_u32(text_piece))});
                text_piece.clear();
                in_digits = true;
            }
            // Decimal digits of other scripts are folded to ASCII, so full-width "１２" sorts as 12.
            // Chinese numerals such as 十 are letters to Unicode and stay in the text piece.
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

// Numbers are compared as digit strings, so a run of digits of any length cannot overflow. "a2"
// against "a10" meets "a" with "a", then "2" with "10", where the shorter number is the smaller.
// Names differing only in letter case or leading zeros are equal here.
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

// Returns a label and a detail line. Names blank after trimming are not counted: "A", " ", "B"
// gives "A 等 2 份" and "已合并 2 份原文", while one remaining name stands alone with an empty detail.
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
    // The directory part is cut first, so a dot in a folder name is not taken for a suffix. A dot
    // at the front makes a hidden file, not a suffix: ".txt" gives "", "a.TXT" gives ".txt".
    const std::string base = file_name_of(name);
    const auto dot = base.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return lower(base.substr(dot));
}

bool is_novel_name(std::string_view name) {
    const std::string s = suffix_of(name);
    return s == ".txt" || s == ".md" || s == ".docx";
}

bool is_word97_name(std::string_view name) { return suffix_of(name) == ".doc"; }

bool is_import_name(std::string_view name) { return is_novel_name(name) || is_word97_name(name); }

// Limits and refusals reach the caller as ImportError, and one refused file stops the whole
// import: no partial novel is returned.
ImportedNovel read_novels(const std::vector<fs::path>& paths, const ReadLimits& limits) {
    std::vector<fs::path> ordered;
    std::set<fs::path> seen;
    for (const auto& p : paths) {
        std::error_code ec;
        // Repeats are found by the written path alone, made absolute and normalized: "a.txt" and
        // "./a.txt" count once, but a symbolic link and its target count as two. The path kept is
        // the first one as the caller gave it.
        fs::path key = fs::absolute(p, ec).lexically_normal();
        if (ec) key = p.lexically_normal();
        if (seen.insert(key).second) ordered.push_back(p);
    }
    // The sort is stable, so names that natural_less holds equal, such as "1.txt" and "01.txt",
    // stay in the order they were chosen. This order decides the merge, the title and which files
    // have earlier neighbours in the first pass.
    std::stable_sort(ordered.begin(), ordered.end(), [](const fs::path& a, const fs::path& b) {
        return natural_less(a.filename().string(), b.filename().string());
    });
    // A Word 97-2003 document is not read, and leaving it out of the others would lose its text
    // without a word: the import stops and says how to make it readable. Which kind a Word
    // document is, its bytes tell: a .docx named .doc is read, a Word 97 file named .docx is not.
    std::vector<const fs::path*> word97;
    for (const auto& path : ordered) {
        const std::string suffix = suffix_of(path.filename().string());
        if ((suffix == ".doc" || suffix == ".docx") && is_word97_file(path)) word97.push_back(&path);
    }
    if (!word97.empty()) {
        std::string named = "「" + display_name(*word97.front()) + "」";
        if (word97.size() > 1) named += "等 " + std::to_string(word97.size()) + " 个文件";
        throw ImportError("无法导入" + named + "：本程序不读取 Word 97-2003 文档（.doc）。"
                          "请在 Word 或 WPS 中打开并另存为 .docx 格式后再导入");
    }
    // Every file is read first; a short text file whose encoding was judged on little evidence
    // (fewer characters above ASCII than a judgement needs: a chapter that is only its title) is
    // read again in the encoding its neighbours of this import are in, when all of them that were
    // judged on enough evidence are in one and it reads so cleanly. A single file keeps its own.
    struct Piece {
        // Points into `ordered`, which must not change while pieces exist.
        const fs::path* path;
        std::string body;
        std::size_t dropped_zeros = 0;
        std::string raw;         // the bytes of a short text kept for its second reading
        bool deferred = false;   // read again with its neighbours' encoding
        TextReading reading;     // its own reading, while deferred
        std::size_t user_defined = 0, user_defined_line = 0;
        std::string encoding, supplement;
        // The text of its reading, or the refusal that names the file.
        void take(TextReading&& r) {
            if (!r.text) throw ImportError(refusal_message(*path, r.refusal));
            body = std::move(*r.text);
            dropped_zeros = r.dropped_zeros;
            user_defined = r.user_defined;
            user_defined_line = r.user_defined_line;
            encoding = std::move(r.encoding);
            supplement = std::move(r.supplement);
        }
    };
    // Counted in characters above ASCII: a text with 49 is short and may be read again, one with
    // 50 helps to settle the encoding of its neighbours.
    constexpr std::size_t SHORT_CHARACTERS = 50;
    // The second reading needs the raw bytes held until the first pass ends; texts over 4 MiB are
    // not held, so their first reading is final.
    constexpr std::size_t KEPT_BYTES = 4u << 20;
    std::vector<Piece> pieces;
    std::set<std::string> judged_in;  // the encodings of the files judged on enough evidence
    for (const auto& path : ordered) {
        const std::string suffix = suffix_of(path.filename().string());
        Piece piece{&path, {}, 0, {}, false, {}, 0, 0, {}, {}};
        if (suffix == ".txt" || suffix == ".md") {
            std::string bytes = read_bytes(path, limits.file_bytes);
            const bool may_defer = ordered.size() > 1 && bytes.size() <= KEPT_BYTES;
            // Copied before read_text takes the bytes over by move.
            if (may_defer) piece.raw = bytes;
            // Passed on only while the files judged so far agree on one encoding; before the first
            // such file, or once two encodings have turned up, it is empty and the detectors are
            // asked as usual.
            const std::string usual = judged_in.size() == 1 ? *judged_in.begin() : std::string();
            TextReading reading = read_text(std::move(bytes), {}, usual);
            // Only refusals that another encoding could overturn wait for the second pass. Damage,
            // a cut-off end or start, and zero bytes were found in a known encoding and raise
            // ImportError at once.
            const bool undecided = !reading.text && (reading.refusal.kind == Refusal::Kind::unknown ||
                                                     reading.refusal.kind == Refusal::Kind::undecided ||
                                                     reading.refusal.kind == Refusal::Kind::garbled);
            // A reading leaves `encoding` empty unless it was chosen by evidence, so a text
            // identified by its byte-order mark or as strict UTF-8 is neither deferred nor counted
            // as a neighbour.
            const bool short_judged = !reading.encoding.empty() && reading.characters < SHORT_CHARACTERS;
            if (!reading.encoding.empty() && reading.characters >= SHORT_CHARACTERS) judged_in.insert(reading.encoding);
            if (may_defer && (short_judged || undecided)) {
                piece.deferred = true;
                piece.reading = std::move(reading);
            } else {
                piece.raw.clear();
                piece.take(std::move(reading));
            }
        } else if (suffix == ".docx" || suffix == ".doc") {
            piece.body = read_docx(path, limits);
        } else {
            // A file of any other suffix is left out without an error; if nothing else gives text,
            // the import fails below.
            continue;
        }
        pieces.push_back(std::move(piece));
    }
    // Taken only after the whole first pass, so a short first chapter can profit from long
    // chapters sorted after it. With two encodings in the set there is no majority vote: the
    // deferred files keep their own readings.
    const std::string neighbours = judged_in.size() == 1 ? *judged_in.begin() : std::string();
    ImportedNovel novel;
    std::string sections;
    for (Piece& piece : pieces) {
        const fs::path& path = *piece.path;
        if (piece.deferred) {
            TextReading reading = std::move(piece.reading);
            // A short text already read in the neighbours' encoding gains nothing from a second
            // reading.
            if (!neighbours.empty() && reading.encoding != neighbours) {
                TextReading again = read_text(std::move(piece.raw), neighbours);
                // The second reading replaces the first only if it succeeded in exactly the
                // neighbours' encoding. Otherwise the first stands, and if that was a refusal,
                // take raises it here with its original reason.
                if (again.text && again.encoding == neighbours) reading = std::move(again);
            }
            piece.take(std::move(reading));
        }
        std::string body = std::move(piece.body);
        trim_in_place(body);
        // A blank file adds no header and is not listed in `files`, so it is missing from the
        // merge count, the originals and the notices as well.
        if (body.empty()) continue;
        // The first header starts the text: no leading blank lines to trim (and move) later. It
        // goes in front of the first text in place (read_bytes left room for it).
        const std::string header = "===== 来源：" + display_name(path) + " =====\n\n";
        if (sections.empty()) {
            body.insert(0, header);
            sections = std::move(body);
        } else {
            sections += "\n\n";
            sections += header;
            sections += body;
        }
        novel.files.push_back(path);
        if (piece.dropped_zeros > 0) novel.dropped_zeros.emplace_back(path, piece.dropped_zeros);
        if (piece.user_defined > 0)
            novel.user_defined.push_back({path, piece.encoding, piece.user_defined, piece.user_defined_line});
        if (!piece.supplement.empty()) novel.supplements.emplace_back(path, piece.supplement);
    }
    if (novel.files.empty()) throw ImportError("所选文件中没有可用正文");
    trim_in_place(sections);
    novel.merged = std::move(sections);
    // The title comes from the first file that gave text, not the first one chosen: three files
    // beginning with "第1章.txt" give "第1章_等3份".
    novel.title = text::to_valid_utf8(novel.files.front().stem().string());
    if (novel.files.size() > 1) novel.title += "_等" + std::to_string(novel.files.size()) + "份";
    return novel;
}

// ---- the project folder ---------------------------------------------------------------------

Json first_config(const ImportedNovel& novel, const NewProjectSettings& s) {
    Json names = Json::array();
    // `files` is already in merge order, so one list serves for both the sources and the order.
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
    // The midpoint of the range: 60 and 90 give 75.
    config["episode_seconds"] = (s.episode_seconds_min + s.episode_seconds_max) / 2;
    return config;
}

// An empty `run_button` means the script model is still to be configured, and the message says so
// instead of naming a button; success_message makes the same choice.
Json first_status(const std::string& run_button) {
    Json status = Json::object();
    status["state"] = "ready";
    status["stage"] = "小说导入";
    status["progress"] = 0;
    status["message"] = run_button.empty() ? "小说已导入，等待配置剧本模型" : "小说已导入，点击「" + run_button + "」开始生成";
    return status;
}

// The stamp is appended as given and is what tells apart two imports of the same novel. `files`
// must not be empty.
std::string folder_name(const ImportedNovel& novel, std::string_view stamp) {
    std::string stem = storage::safe_name(text::to_valid_utf8(novel.files.front().stem().string()));
    // A leading "_" hides a folder from the project scan and a leading "." hides it from
    // file managers; neither may begin the name.
    while (!stem.empty() && (stem.front() == '_' || stem.front() == '.')) stem.erase(0, 1);
    stem = text::trim(stem);
    if (stem.empty()) stem = "未命名短剧";
    // Two limits apply, 60 code points and then 180 bytes. Sixty Chinese characters of 3 bytes
    // make exactly 180 and stay; sixty characters of 4 bytes make 240 and are cut to 45. Cutting
    // by code point never splits a character. The count and the stamp come on top of this limit.
    stem = text::cp_left(stem, 60);
    while (stem.size() > 180) stem = text::cp_left(stem, text::cp_length(stem) - 1);
    if (novel.files.size() > 1) stem += "_等" + std::to_string(novel.files.size()) + "份";
    return stem + "_" + std::string(stamp);
}

fs::path write_project(const ImportedNovel& novel, const NewProjectSettings& settings, const fs::path& projects_dir,
                       std::string_view stamp) {
    const std::string name = folder_name(novel, stamp);
    const fs::path folder = projects_dir / name;
    // A name holding a separator would put the folder somewhere other than directly in
    // `projects_dir`. The comparison is of written paths, so `projects_dir` must come without a
    // trailing slash: the parent of "p/x" is "p", which does not equal "p/".
    if (folder.parent_path() != projects_dir) throw ImportError("项目目录名称无效：" + name);
    auto wrap = [&](const std::exception& e) {
        return ImportError("写入项目目录「" + name + "」失败：" + storage::failure_message(e));
    };
    std::error_code ec;
    fs::create_directories(projects_dir, ec);
    if (ec) throw ImportError(storage::file_failure_text(storage::FileAction::write, projects_dir, ec));
    // Creating the folder also claims the name. False without an error code means the folder was
    // already there, and it is refused, so an existing project is not written into.
    if (!fs::create_directory(folder, ec)) {
        if (ec) throw ImportError(storage::file_failure_text(storage::FileAction::write, folder, ec));
        throw ImportError("项目目录已存在：" + name + "，请稍后再试");
    }
    try {
        const fs::path originals = folder / "originals";
        fs::create_directory(originals);
        for (const auto& file : novel.files) {
            const fs::path target = originals / file.filename();
            // Copied under a hidden temporary name and renamed when complete, so a copy broken off
            // midway does not stand under the original's name.
            const fs::path temporary = originals / ("." + file.filename().string() + ".copy");
            std::error_code copy_ec;
            fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, copy_ec);
            // Named as the original it becomes, never as its temporary.
            if (copy_ec) throw storage::FileFailure(storage::FileAction::copy, target, copy_ec);
            // Keeping the modification time is a courtesy: failing to read or set it does not stop
            // the import.
            std::error_code time_ec;
            const auto mtime = fs::last_write_time(file, time_ec);
            if (!time_ec) fs::last_write_time(temporary, mtime, time_ec);
            fs::rename(temporary, target, copy_ec);
            if (copy_ec) throw storage::FileFailure(storage::FileAction::write, target, copy_ec);
        }
        storage::write_text(folder / "source.txt", novel.merged);
        storage::write_json(folder / "config.json", first_config(novel, settings));
        // Written last, so a folder whose status says "ready" already has its originals, text and
        // settings.
        storage::write_json(folder / "status.json", first_status(settings.run_button));
    } catch (const ImportError&) {
        // An ImportError already carries words for the user; wrapping it would put a second
        // failure sentence around the first.
        throw;
    } catch (const std::exception& e) {
        throw wrap(e);
    }
    return folder;
}

std::string success_message(const ImportedNovel& novel, const std::string& run_button) {
    std::string message = "已合并 " + std::to_string(novel.files.size()) + " 个文件\n正文字符数：" +
                          std::to_string(text::cp_length(novel.merged));
    for (const auto& [file, zeros] : novel.dropped_zeros) {
        message += "\n「" + display_name(file) + "」末尾的 " + std::to_string(zeros) +
                   " 个零字节已略去（未下载完的文件常留下这些字节，请核对正文结尾是否完整）";
    }
    // The files read in a supplement of their encoding, told once for each supplement: the first
    // of them by name, and how many.
    for (std::size_t k = 0; k < novel.supplements.size(); ++k) {
        // For the supplements X, Y, X, entry 0 counts two files and is told, entry 1 counts one,
        // and entry 2 is skipped because entry 0 matches before it. The entry at `k` always
        // matches itself, so `files` is at least 1.
        const auto& [file, supplement] = novel.supplements[k];
        bool first = true;
        std::size_t files = 0;
        for (std::size_t j = 0; j < novel.supplements.size(); ++j) {
            if (novel.supplements[j].second != supplement) continue;
            first = first && j >= k;
            ++files;
        }
        if (!first) continue;
        message += "\n「" + display_name(file) + "」" + (files > 1 ? "等 " + std::to_string(files) + " 个文件" : std::string()) +
                   "按 " + supplement + "（香港增补字符集）读取";
    }
    // Told file by file with the line of the first such character, so that the user can find it in
    // the original.
    for (const auto& u : novel.user_defined) {
        message += "\n「" + display_name(u.file) + "」按 " + u.encoding + " 读取，其中 " + std::to_string(u.count) +
                   " 个字是该编码用户自定义区的自造字（第一个在第 " + std::to_string(u.line) +
                   " 行），无法显示，已原样保留为私用区字符，请核对这些字";
    }
    if (!run_button.empty()) return message + "\n\n下一步请点击「" + run_button + "」开始生成。";
    return message + "\n\n下一步请点右上「配置」，在「剧本大模型」中填写模型的服务地址与 API Key（Kimi、GPT 或 DeepSeek），再开始生成。";
}

}  // namespace vantoro::novel_import
