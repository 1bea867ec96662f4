// English rendering of the Chinese direction left in a compiled H3 prompt.
// Every stretch outside the protected spans (dialogue, reference tags, speaker
// ids, shot labels, times, the identity-lock line, section headers) that holds
// Chinese goes to the caller's translation callback in one batch; accepted
// replies replace the stretch in place, unfit ones keep it and leave an issue
// line. Best effort: raises nothing of its own.
#pragma once

#include "app/json_type.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::h3_reference {

// Receives the requested object (keys "1", "2", ... in order of first
// appearance, each a distinct fragment text) and returns any JSON value; an
// object keyed like the request with English texts is what is used. Whatever
// it throws reaches the caller of english_h3_prompt.
using TranslateFn = std::function<Json(const Json& requested)>;

// The prompt with every accepted translation in place. The callback is called
// exactly once when there is a fragment, never otherwise. Issue lines are
// appended to `issues` (when given) in key order, after the callback returned.
std::string english_h3_prompt(std::string_view prompt, const TranslateFn& translate,
                              std::vector<std::string>* issues = nullptr);

// The first placeholder word of a reply ("unreadable text", "???", ...) as
// found, or "".
std::string translation_issue(const Json& value);

// The reply with placeholder words replaced by fixed wording; a reply without
// any is returned unchanged.
std::string repair_translation(const Json& value);

}  // namespace vantoro::h3_reference
