// Acceptance of a tidy draft (adaptation strength 0): the model's tidied text
// is used only when code finds it faithful to the source; whenever in doubt
// the source itself stays.
#pragma once

#include "app/json_type.h"
#include "app/text.h"

#include <string>
#include <string_view>
#include <utility>

namespace vantoro::adaptation {

// A number of the text: a run of decimal digits (any script) with an optional
// fraction, or a run of Chinese numerals directly before one of the unit
// characters 年月日岁秒分点集元块笔人 (the unit is not part of the match).
extern const text::Regex TIDY_NUMBERS_RE;

// The smallest share of common adjacent character pairs a draft must keep.
inline constexpr double TIDY_MIN_OVERLAP = 0.86;

// (text to use, reason): the draft `result["adapted_novel"]` exactly as
// returned when the reply says edit_needed true, keeps every number in order
// and keeps the source's letters and digits (or at least 0.86 of its
// character pairs); otherwise `source` with the reason it was kept.
std::pair<std::string, std::string> select_tidy_draft(std::string_view source, const Json& result);

}  // namespace vantoro::adaptation
