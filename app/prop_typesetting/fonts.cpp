/*
 * Tries the candidate fonts in order and keeps the first that has a glyph for each character of
 * the text, white space aside. A file that fails to load is passed over like one with gaps, so the
 * error is raised only once the list has run out.
 */
#include "app/prop_typesetting/fonts.h"

#include "app/text.h"

#include <cstdlib>
#include <set>

namespace vantoro::prop_typesetting {

std::vector<std::pair<std::string, int>> font_candidates() {
    const char* env = std::getenv("ZIVAD_ARA_VORI");
    const char* windir = std::getenv("WINDIR");
    const std::string fonts = std::string(windir ? windir : "C:/Windows") + "/Fonts/";
    // An unset variable gives an empty path, which _fonts skips. The number picks a face within a
    // collection file.
    return {{env ? env : "", 0},
            {fonts + "simsun.ttc", 0},
            {fonts + "msyh.ttc", 0},
            {"/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc", 2},
            {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2},
            {"/System/Library/Fonts/PingFang.ttc", 0}};
}

ChosenFont _fonts(std::string_view page_text) {
    std::set<char32_t> needed;
    for (char32_t cp : text::to_u32(page_text))
        if (!text::is_space(cp)) needed.insert(cp);
    for (const auto& [path, index] : font_candidates()) {
        if (path.empty()) continue;
        std::optional<raster::Font> font;
        try {
            font.emplace(path, index, 44);
        } catch (const raster::FontError&) {
            continue;
        }
        // U+0378 is an unassigned code point, so its mask shows what the font draws for a missing
        // glyph; a character with the same mask counts as not covered.
        const auto missing = font->glyph_mask(U'\u0378');
        bool covers = true;
        for (char32_t cp : needed)
            if (font->glyph_mask(cp) == missing) {
                covers = false;
                break;
            }
        if (covers) return ChosenFont{path, index, std::move(*font)};
    }
    throw TypesettingError(std::string(NO_FONT_MESSAGE));
}

}  // namespace vantoro::prop_typesetting
