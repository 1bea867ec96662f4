/*
 * Builds image prompts by layering text: the library's prompt, the style block, a heading with the
 * sheet layout from a template, and last the identity lock. prompt_for chooses the layers by kind:
 * locations get an indoor or outdoor layout, other kinds only style and lock.
 */
#include "app/asset_images/prompts.h"

#include "app/asset_refs/identity.h"
#include "app/prompts.h"
#include "app/text.h"
#include "app/values.h"
#include "app/visual_style.h"

namespace vantoro::asset_images {

namespace {

constexpr std::string_view CHARACTER_HEADING = "\n\n【出图版式（程序统一追加；资产库 prompt 只写外貌与服装）】\n";
constexpr std::string_view LOCATION_HEADING = "\n\n【出图版式（程序统一追加；资产库 prompt 只写空间结构事实）】\n";

std::string text_of(const Json& v) { return values::text_or_empty(v); }

// Collapses line breaks and runs of blanks to single spaces, so the library's prompt stays one
// paragraph above the blocks that follow.
std::string one_line(const Json& v) { return text::join(text::split_ws(text_of(v)), " "); }

std::string template_text(std::string_view name) { return text::trim(prompts::load(name)); }

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

std::string _style_block(const Json& style_name) {
    if (values::is_empty(style_name)) return "";
    return "\n\n" + std::string(STYLE_MARKER) + "（程序锁定）】" + visual_style::preset(style_name).image_note;
}

// The marker test makes a second call harmless. A prompt that already carries a style block keeps
// it, even when `style_name` names another style.
std::string with_style(const Json& prompt, const Json& style_name) {
    std::string t = text_of(prompt);
    if (values::is_empty(style_name) || t.find(STYLE_MARKER) != std::string::npos) return t;
    return t + _style_block(style_name);
}

Json append_prompt_text(const Json& prompt, std::string_view addition) {
    const std::string add = text::trim(addition);
    // Returns the prompt as the Json it was, so a null prompt stays null instead of turning into
    // "".
    if (add.empty()) return prompt;
    if (values::is_empty(prompt)) return add;
    return text_of(prompt) + "\n\n" + add;
}

std::string character_reference_prompt(const Json& base_prompt, const Json& style_name) {
    // Flattening comes before styling; the other way round the blank line in front of the style
    // block would be lost.
    const std::string base = with_style(one_line(base_prompt), style_name);
    const std::string sheet = template_text("character_reference_sheet.txt");
    if (blank(base)) return asset_refs::lock_asset_identity(sheet);
    return asset_refs::lock_asset_identity(base + std::string(CHARACTER_HEADING) + sheet);
}

// An `interior` flag that can be read decides; any other value falls through to the wording of
// name and prompt.
bool location_is_interior(const Json& item) {
    if (!item.is_object()) return false;
    auto flag = item.find("interior");
    if (flag != item.end()) {
        if (flag->is_boolean()) return flag->get<bool>();
        if (flag->is_string()) {
            const std::string w = text::ascii_lower(text::trim(flag->get<std::string>()));
            for (std::string_view yes : {"true", "1", "yes", "室内", "是"})
                if (w == yes) return true;
            for (std::string_view no : {"false", "0", "no", "户外", "室外", "否"})
                if (w == no) return false;
        }
    }
    const std::string t = text_of(item.value("name", Json())) + " " + text_of(item.value("prompt", Json()));
    auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
    // Outdoor words are tested first and win: "仓库旁的街道" contains the indoor word 仓库, but 街道 makes
    // it outdoor.
    for (auto m : _OUTDOOR_MARKERS)
        if (has(m)) return false;
    for (auto m : _INDOOR_MARKERS)
        if (has(m)) return true;
    const bool door = has("门"), window = has("窗");
    if (door && window) return true;
    // A door or a window alone proves little, so a second sign is needed: "木门和桌子" has 门 and 桌 and
    // counts as indoor.
    if (door || window)
        for (std::string_view w : {"墙", "家具", "桌", "柜", "屋顶", "室内"})
            if (has(w)) return true;
    return false;
}

std::string location_reference_prompt(const Json& base_prompt, const Json& style_name, std::optional<bool> interior) {
    const std::string base = with_style(one_line(base_prompt), style_name);
    // Without a given answer only the prompt text is judged, since no name or flag reaches this
    // function.
    const bool indoor = interior ? *interior : location_is_interior(Json{{"prompt", base_prompt}});
    const std::string sheet =
        template_text(indoor ? "location_reference_sheet.txt" : "location_reference_sheet_outdoor.txt");
    if (blank(base)) return asset_refs::lock_asset_identity(sheet);
    return asset_refs::lock_asset_identity(base + std::string(LOCATION_HEADING) + sheet);
}

std::string prompt_for(std::string_view kind, const Json& item, const Json& style_name) {
    const std::string base = asset_refs::visual_prompt(kind, item);
    // Judges the whole item, because `base` is plain text and no longer carries the `interior`
    // flag.
    if (kind == "locations") return location_reference_prompt(base, style_name, location_is_interior(item));
    return asset_refs::lock_asset_identity(with_style(base, style_name));
}

}  // namespace vantoro::asset_images
