// Overflow trimming, the last resort for a clip that is still over-full:
// it loses its least load-bearing lines, one at a time, until it fits.
#pragma once

#include "app/storyboard_checks/ledger.h"
#include "app/text.h"

#include <string>
#include <vector>

namespace vantoro::storyboard_checks {

// The conflict pattern whose matches raise a line's weight.
const text::Regex& _CONFLICT();

// How cheap a line is to lose: conflict per second of speech, raised by 4.0
// in the numerator for a protected line (a scene's opening or closing line).
double _cut_rank(const Json& line, bool keep, double rate);

// Trims every over-full clip of the board; one note per trimmed clip, in clip order.
std::vector<std::string> trim_overflow_dialogue(const Json& script, Json& board, double rate, const Json& clip_seconds);
std::vector<std::string> trim_overflow_dialogue(const Sources& sources, Json& board, double rate,
                                                const Json& clip_seconds);

}  // namespace vantoro::storyboard_checks
