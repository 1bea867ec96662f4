// The dialogue contract paragraph: the numbers of the dialogue timing
// contract and the program's fixed writing rules for dialogue, as one Chinese
// paragraph for the script and storyboard models. The same limits are later
// enforced by the program's own checks and repairs.
#pragma once

#include "app/dialogue/timing.h"
#include "app/json_type.h"

#include <stdexcept>
#include <string>

namespace vantoro::dialogue {

// Raised when `rate` or `max_chars` is not a number.
class ContractArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The paragraph for a clip length, speaking rate (characters per second) and
// longest line (characters). `clip_seconds` reaches the text only through
// clip_ceiling, so every value gives the same text. `rate` is printed as
// given (not lowered to the hard ceiling): a real in %g form, an integer as
// its digits. Pure; 1,713 code points with the defaults.
std::string contract(const Json& clip_seconds = PRIMARY_CLIP_SECONDS, const Json& rate = SPEECH_RATE,
                     const Json& max_chars = MAX_LINE_CHARS);

// The dialogue-direction skill document without its front matter, trimmed.
// Reads the skill each time; a missing or unreadable document raises.
std::string skill_text();

}  // namespace vantoro::dialogue
