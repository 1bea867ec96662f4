/*
 * Sets the trimmed label into the fixed anchor text at three places and puts the result in front
 * of a prompt that does not hold it yet.
 */
#include "app/h3_reference/continuation.h"

#include "app/h3_reference/clip_values.h"
#include "app/h3_reference/phrases.h"
#include "app/text.h"

namespace vantoro::h3_reference {

std::string continuation_anchor(const Json& picture_label) {
    const std::string label = text::trim(text_of(picture_label));
    if (label.empty()) return {};
    std::string out(phrases::ANCHOR_AT_ZERO);
    out += label;
    out += phrases::ANCHOR_FIRST_FRAME;
    out += label;
    out += phrases::ANCHOR_DEVELOPS;
    out += label;
    out += phrases::ANCHOR_OPENING_ONLY;
    return out;
}

std::string apply_continuation_anchor(std::string_view prompt, const Json& picture_label) {
    const std::string anchor = continuation_anchor(picture_label);
    // Searches for the anchor without its closing line breaks, so a prompt whose white space after
    // the sentence has changed still counts as anchored and does not get it twice.
    if (anchor.empty() || prompt.find(text::trim(anchor)) != std::string_view::npos) return std::string(prompt);
    return anchor + std::string(prompt);
}

}  // namespace vantoro::h3_reference
