// Comparison of a clip's planned dialogue with what a speech recogniser heard.
// Pure functions: every planned line is searched over the whole transcript for
// the stretch of its own length that matches best (sequence-matching ratio),
// passes at a fixed similarity, and a failed line names a known near-homophone
// confusion when one explains it.
#pragma once

#include "app/json_type.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vantoro::asr_check {

// Lowest similarity at which a planned line passes.
inline constexpr double ASR_THRESHOLD = 0.78;

// Raised when no local Chinese ASR engine is installed.
class ASRUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Normalised text of any value: empty values give "", every run of characters
// that are neither letters, digits, "_" nor U+4E00..U+9FFF is removed, and the
// rest gets the full Unicode lower-case mapping.
std::string compact(const Json& value);
std::string compact_text(std::string_view value);

// Ratcliff/Obershelp ratio 2*M/(|a|+|b|) over code points; when b has 200 or
// more code points, characters occurring in b more than |b|/100+1 times do not
// seed a matching block (they still extend one).
double similarity_ratio(std::u32string_view a, std::u32string_view b);

// The first near-homophone pair (right, wrong) with right in `expected` and
// wrong in `heard`, as "right/wrong"; "" when none applies.
std::string homophone_class(std::string_view expected, std::string_view heard);

// The best window of the normalised transcript for a normalised line and its
// unrounded ratio.
std::pair<std::string, double> _best_window(std::string_view expected, std::string_view heard);

// Review of one line: {"expected","heard_window","similarity","passed","homophone"}.
Json line_review(const Json& expected, const Json& heard, double threshold = ASR_THRESHOLD);

// The review report of one clip: {"passed","heard","lines","issues"}.
// Segment times that are not numbers raise std::invalid_argument; a
// non-empty argument that is not a list raises std::invalid_argument.
Json audit(const Json& expected_lines, const Json& heard_segments);

}  // namespace vantoro::asr_check
