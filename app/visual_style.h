// The one table of visual style presets of a drama (one style for all its
// episodes). Any stored or legacy style value resolves to a preset, so a
// project never runs without a valid style. Pure data, thread safe.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::visual_style {

struct StylePreset {
    std::string name;          // display name and stored value
    std::string medium;        // "live_action", "animation_2d", "animation_3d", "stop_motion"
    std::string medium_label;  // Chinese label of the production form
    std::string h3_phrase;     // English phrase for video prompts
    std::string image_note;    // Chinese note for still and reference-sheet prompts
    std::string rules;         // Chinese consistency rule, one sentence
    bool operator==(const StylePreset&) const = default;
};

// Name of the first preset, "真人影视级实拍".
inline constexpr std::string_view DEFAULT_NAME = "真人影视级实拍";

// The eleven presets in selector order.
const std::vector<StylePreset>& presets();

// Legacy and shorthand values, each mapped to DEFAULT_NAME, in order.
const std::vector<std::pair<std::string, std::string>>& aliases();

// The preset name for any value: its text (empty values give "") with white
// space runs collapsed and ends trimmed; a preset name is kept, anything else
// gives DEFAULT_NAME. Matching is exact (case, full-width forms, inner blanks).
std::string normalize(const Json& value);

// The preset named by `normalize(value)`.
const StylePreset& preset(const Json& value);

// (display name, stored value) pairs for the style selector, in table order.
std::vector<std::pair<std::string, std::string>> choices();

// Six-line style contract for the asset, script and storyboard prompts.
std::string contract(const Json& value);

// Two-line tooltip of the style selector.
std::string tooltip(const Json& value);

std::string h3_phrase(const Json& value);
std::string image_note(const Json& value);

}  // namespace vantoro::visual_style
