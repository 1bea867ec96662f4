// The font that draws a paper prop's page: the first candidate file (the
// file named by ZIVAD_ARA_VORI, the Windows fonts SimSun and Microsoft
// YaHei, the Noto CJK collections, PingFang) whose glyphs cover every
// character of the page's text.
#pragma once

#include "app/prop_typesetting/page.h"
#include "app/raster/raster.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::prop_typesetting {

inline constexpr std::string_view NO_FONT_MESSAGE =
    "找不到覆盖道具文字的中文字体。请安装 Noto CJK，或用 ZIVAD_ARA_VORI 指定中文字体文件。";

struct ChosenFont {
    std::string path;
    int face_index = 0;
    raster::Font font;  // loaded at 44 pixels
};

// (file, face index) in the order they are tried, as the environment stands now.
std::vector<std::pair<std::string, int>> font_candidates();
// TypesettingError(NO_FONT_MESSAGE) when no candidate covers `text`.
ChosenFont _fonts(std::string_view text);

}  // namespace vantoro::prop_typesetting
