// The identity lock and the base prompts of reference stills.
//
// The completed reference images of an asset are the only source of truth for
// how it looks; the lock is a fixed paragraph (Chinese for image prompts,
// English for video prompts) appended once to a prompt so that no style word
// can redesign a person, a prop or a location. Pure text functions.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>

namespace vantoro::asset_refs {

inline constexpr std::string_view IDENTITY_LOCK_MARKER_ZH = "【角色与道具身份锁（最高优先级）】";
inline constexpr std::string_view IDENTITY_LOCK_ZH =
    "角色与道具身份锁（最高优先级，覆盖任何视觉风格、美术提示词或画面描述）：已完成的人物、道具、场景参考图是唯一外观事实源。"
    "严禁改变人物脸型/五官比例/年龄感/发型发缝/发色/体型/服装层级/配饰与色板；严禁改变道具的形状、材质、颜色、尺寸、标识与持有/交接状态；"
    "场景的空间拓扑、地标、主光方向与左右站位也必须照参考图。视觉风格只允许改变表面材质、色彩倾向、光线质感与渲染方式；"
    "当风格词与身份事实冲突时，一律以身份锁和参考图为准，不得重画、替换、美化成另一个人或另一件道具。";
inline constexpr std::string_view IDENTITY_LOCK_MARKER_EN = "[ASSET IDENTITY LOCK - HIGHEST PRIORITY]";
inline constexpr std::string_view IDENTITY_LOCK_EN =
    "ASSET IDENTITY LOCK - HIGHEST PRIORITY, OVERRIDING ANY VISUAL STYLE, ART DIRECTION OR PROMPT: completed "
    "character, prop and location reference images are the only source of truth. Never change a character's face, "
    "facial proportions, age, hairstyle, parting, hair color, body type, wardrobe layers, accessories or color "
    "palette. Never change a prop's shape, material, color, size, markings, or who holds it / whether it has been "
    "handed over. Keep the locked location topology, landmarks, light direction and actor blocking. Visual style may "
    "ONLY change surface material, color grading, lighting texture and rendering medium. When style words conflict "
    "with identity facts, always obey the identity lock and the reference images; do not redesign, replace, or "
    "beautify the person or prop into a different one.";

inline constexpr std::string_view LOCATION_FRAMING =
    "真实短剧场景设定照，竖构图，广角完整展示空间布局、主要家具、入口、主光方向；空场，无人物、文字或水印。保留有构图作用的招牌外形，文字区留白。";
inline constexpr std::string_view PROP_FRAMING =
    "真实影视道具定妆照，单件物品完整入镜，清晰展示固定颜色、材质、形状和细节；纯净中性背景，无人物、文字或水印。标签、封面和印刷区域只保留形状、材质或线格，留白，不生成仿字笔画。";

// The prompt with the identity lock as its last paragraph: two line breaks,
// the marker, one blank and the lock. A prompt that already holds the marker
// of that language anywhere is returned unchanged; an empty or blank prompt
// gives the marker and the lock alone.
std::string lock_asset_identity(const Json& prompt, bool english = false);
std::string lock_asset_identity(std::string_view prompt, bool english = false);
inline std::string lock_asset_identity(const std::string& prompt, bool english = false) {
    return lock_asset_identity(std::string_view(prompt), english);
}
inline std::string lock_asset_identity(const char* prompt, bool english = false) {
    return lock_asset_identity(std::string_view(prompt), english);
}

// The base prompt of a location's or a prop's reference still: appearance
// (or the name), continuity rules, the framing sentence of the kind and
// "避免：" with the negative prompt, non-empty parts joined with "。".
// Only the kind "locations" gets the location framing.
std::string visual_prompt(std::string_view kind, const Json& item);

}  // namespace vantoro::asset_refs
