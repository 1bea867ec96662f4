// Every shot boundary at which an over-full clip could be cut, with both
// halves built and joined, each measured by the capacity probe. Read-only.
#pragma once

#include "app/storyboard_checks/ledger.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vantoro::storyboard_checks {

// (dead, overflowing, peak, gap, cut), compared element by element.
using SplitKey = std::array<std::int64_t, 5>;

struct SplitCandidate {
    SplitKey key;
    Json left;
    Json right;
};

// Candidates in increasing cut; empty for fewer than two shots or lines
// that cannot be placed.
std::vector<SplitCandidate> _split_candidates(const Json& clip, const Sources& sources, double rate,
                                              const Json& clip_seconds);

}  // namespace vantoro::storyboard_checks
