/*
 * Typesets one paper prop: render collects the title and lines, checks their limits, finds one
 * font for all of them, measures, draws and saves. Measuring is finished before the canvas or a
 * file exists, so text that does not fit throws without leaving anything on disk. Drawing goes
 * from back to front, each layer covering part of the one before. The finished image replaces the
 * target in one rename, so a failed save leaves an earlier target as it was.
 */
#include "app/prop_typesetting/page.h"

#include "app/media/service_helpers.h"
#include "app/prop_typesetting/fonts.h"
#include "app/prop_typesetting/layout.h"
#include "app/raster/raster.h"
#include "app/text.h"
#include "app/values.h"

#include <fcntl.h>
#include <unistd.h>

namespace vantoro::prop_typesetting {

namespace {

using raster::Box;
using raster::Rgb;

constexpr const char* LIMITS_MESSAGE = "道具标题限 32 字，正文限 8 行、共 240 字。请只填写镜头需要看清的原文。";
constexpr const char* TITLE_TOO_WIDE = "道具标题太宽，请缩短标题。";
constexpr const char* BODY_OVERFLOW = "道具正文排版超出纸面，请缩短需要出镜的原文。";

bool line_break(char32_t c) {
    return c == 0x0a || c == 0x0b || c == 0x0c || c == 0x0d || (c >= 0x1c && c <= 0x1e) || c == 0x85 ||
           c == 0x2028 || c == 0x2029;
}

// Python's str.splitlines: CR LF counts as one boundary.
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::u32string cur;
    const auto cps = text::to_u32(s);
    // Tells a last line without a break from text that ends in one: "a\n" gives one line, "a\n\n"
    // gives two and an empty string none.
    bool any = false;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        any = true;
        if (line_break(cps[i])) {
            if (cps[i] == 0x0d && i + 1 < cps.size() && cps[i + 1] == 0x0a) ++i;
            out.push_back(text::from_u32(cur));
            cur.clear();
            any = false;
        } else {
            cur.push_back(cps[i]);
        }
    }
    if (any) out.push_back(text::from_u32(cur));
    return out;
}

struct Colours {
    Rgb paper, edge, ruling;
};

// A new uniquely named empty file beside `target` with its extension.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        // For page.jpg this is .page-<random>.jpg. It lies in the target's own folder so that the
        // later rename stays within one file system.
        const auto p = target.parent_path() /
                       ("." + target.stem().string() + "-" + media::random_hex(6) + target.extension().string());
        // O_EXCL fails when the name is already taken, so two runs cannot share a file. That case
        // draws a new random name, up to 16 times; other errors throw at once.
        const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return p;
        }
        if (errno != EEXIST)
            throw std::filesystem::filesystem_error("无法创建临时文件", p, std::error_code(errno, std::generic_category()));
    }
    throw std::runtime_error("无法创建临时文件：" + target.string());
}

}  // namespace

void render(const Json& record, const std::filesystem::path& target) {
    const std::string layout = text_layout(record);
    const Json spec = record.is_object() && record.contains("visible_text") && record["visible_text"].is_object()
                          ? record["visible_text"]
                          : Json::object();
    Json title_value = spec.value("title", Json());
    // An empty title falls back to the record's name.
    if (values::is_empty(title_value)) title_value = record.is_object() ? record.value("name", Json()) : Json();
    const std::string title = values::is_empty(title_value) ? std::string() : text::trim(values::to_text(title_value));
    std::vector<std::string> lines;
    const Json raw = spec.value("lines", Json());
    if (raw.is_array())
        for (const auto& entry : raw) {
            if (!entry.is_string()) continue;
            for (const auto& piece : split_lines(entry.get<std::string>())) {
                std::string t = text::trim(piece);
                if (!t.empty()) lines.push_back(std::move(t));
            }
        }
    std::size_t body_chars = 0;
    for (const auto& l : lines) body_chars += text::cp_length(l);
    // Lengths are counted in code points, after trimming and without blank lines. The title must
    // be a single line because it is drawn as one; an empty body is allowed and gives a page to be
    // filled with ruling.
    if (title.empty() || split_lines(title).size() != 1 || text::cp_length(title) > 32 || lines.size() > 8 ||
        body_chars > 240)
        throw TypesettingError(LIMITS_MESSAGE);

    std::string all = title;
    for (const auto& l : lines) all += l;
    ChosenFont chosen = _fonts(all);

    // Any other layout, the empty string included, is drawn as a document.
    const bool ledger = layout == "ledger";
    const std::string prompt = record.is_object() ? values::text_or_empty(record.value("prompt", Json())) : std::string();
    // A ledger takes the aged colours in any case, a document only when its prompt holds one of
    // these words.
    bool aged = ledger;
    for (const char* word : {"泛黄", "发黄", "做旧", "米黄"})
        if (prompt.find(word) != std::string::npos) aged = true;
    const Colours colours = aged ? Colours{{232, 216, 176}, {181, 157, 113}, {182, 154, 113}}
                                 : Colours{{246, 244, 237}, {184, 181, 172}, {187, 187, 179}};
    const Rgb ink{47, 41, 35};

    // Title size and body rows are settled before anything is drawn.
    int title_size = 68;
    raster::Font title_font(chosen.path, chosen.face_index, title_size);
    // Tries 68, 66 and so on down to 24 pixels; a title still wider than 670 at 24 is refused.
    while (title_font.advance(title) > 670 && title_size > 24) {
        title_size -= 2;
        title_font = raster::Font(chosen.path, chosen.face_index, title_size);
    }
    if (title_font.advance(title) > 670) throw TypesettingError(TITLE_TOO_WIDE);
    struct Row {
        std::string text;
        int y;
    };
    std::vector<Row> rows;
    int y = 370;
    for (const auto& line : lines) {
        std::string row;
        for (char32_t cp : text::to_u32(line)) {
            const std::string ch = text::from_cp(cp);
            // Breaks between characters, not words, measuring the whole row with the next
            // character added. The check for an empty row keeps a single glyph wider than 660 from
            // producing an empty row before it.
            if (!row.empty() && chosen.font.advance(row + ch) > 660) {
                rows.push_back({row, y});
                row.clear();
                y += 62;
            }
            row += ch;
        }
        rows.push_back({row, y});
        y += 62;
    }
    // y is already the place of the next row: 12 rows end at 370 + 12 × 62 = 1114 and fit, 13 give
    // 1176 and do not. The character limit alone does not ensure this, since 240 full-width
    // characters at 15 a row need 16 rows.
    if (y > 1175) throw TypesettingError(BODY_OVERFLOW);

    raster::Canvas page(1080, 1440, Rgb{224, 225, 219});
    raster::Mask shadow(1080, 1440);
    shadow.fill_rounded(Box{117, 119, 981, 1345}, 16, 112);
    shadow.gaussian_blur(16);
    shadow.composite(page, Rgb{71, 69, 61});
    if (ledger) {
        page.fill_rounded(Box{98, 97, 972, 1320}, 18, Rgb{49, 61, 75});
        page.fill_rounded(Box{110, 111, 148, 1307}, 0, Rgb{66, 76, 87});
    }
    page.fill_rounded(Box{133, 116, 956, 1306}, 8, colours.edge);
    page.fill_rounded(Box{121, 105, 943, 1295}, 8, colours.paper, colours.edge, 2);
    // 532 is the middle of the paper, (121 + 943) / 2, and also of the ruling from 200 to 864.
    title_font.draw(page, 532, 253, title, ink, "mm");
    page.hline(200, 864, 323, 2, colours.ruling);
    for (const auto& r : rows) chosen.font.draw(page, 200, r.y, r.text, ink, "lt");
    // A document is ruled only when it has no body. Ruling starts below the last row: after two
    // single-row lines y is 494, which puts the lines at 529, 591 and on to 1149.
    if (ledger || lines.empty())
        for (int b = y + 35; b < 1191; b += 62) page.hline(200, 864, b, 2, colours.ruling);

    const auto temp = temporary_beside(target);
    try {
        // The extension alone picks the format, in either case of letters; anything but .png is
        // written as JPEG.
        if (text::ascii_lower(target.extension().string()) == ".png")
            raster::save_png(page, temp);
        else
            raster::save_jpeg(page, temp, 95);
        std::filesystem::rename(temp, target);
    } catch (...) {
        // With an error code, a failed removal cannot replace the exception being passed on.
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        throw;
    }
}

}  // namespace vantoro::prop_typesetting
