// The prompts of reference stills and portrait sheets: the library's facts,
// then the locked style block, the sheet layout of the kind (a template file
// beside the program) and the identity lock, each appended at most once.
#pragma once

#include "app/json_type.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantoro::asset_images {

inline constexpr std::string_view STYLE_MARKER = "【全剧统一视觉风格";

inline constexpr std::array<std::string_view, 42> _OUTDOOR_MARKERS = {
    "街道", "街巷", "巷道", "小巷", "院落", "院子里", "庭院", "田野", "农田", "山地", "山林",
    "森林", "密林", "树林", "林间", "荒野", "野外", "水面", "河岸", "溪",   "湖泊", "站台",
    "桥",   "坡地", "山坡", "草地", "芦苇", " road", "天空", "露台", "天台", "官道", "小径",
    "路边", "巷口", "村",   "陵",   "坟",   "雪原", "戈壁", "海岸", "海滩"};
inline constexpr std::array<std::string_view, 19> _INDOOR_MARKERS = {
    "室内", "房间", "厅堂", "密室", "仓库", "档案室", "办公室", "教室内", "病房", "厨房",
    "卧室", "客厅", "走廊", "楼道", "大厅", "酒馆内", "店内",   "屋里",   "屋内"};

// Empty style values give "".
std::string _style_block(const Json& style_name);
std::string with_style(const Json& prompt, const Json& style_name = "");
// The prompt, a blank line and the trimmed addition; a blank addition changes nothing.
Json append_prompt_text(const Json& prompt, std::string_view addition = "");
std::string character_reference_prompt(const Json& base_prompt, const Json& style_name = "");
bool location_is_interior(const Json& item);
std::string location_reference_prompt(const Json& base_prompt, const Json& style_name = "",
                                      std::optional<bool> interior = std::nullopt);
std::string prompt_for(std::string_view kind, const Json& item, const Json& style_name = "");

}  // namespace vantoro::asset_images
