// The sentence that binds a previous clip's tail frame, attached as one more
// picture reference, to the first frame of the next clip. Pure; any thread.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>

namespace vantoro::h3_reference {

// The anchor sentence for the trimmed label, ending with two line breaks;
// "" for an empty label.
std::string continuation_anchor(const Json& picture_label);

// The anchor in front of the prompt, once: a prompt that already holds the
// sentence for this label anywhere is returned unchanged, as is the prompt for
// an empty label. Anchors for other labels stack, the later first.
std::string apply_continuation_anchor(std::string_view prompt, const Json& picture_label);

}  // namespace vantoro::h3_reference
