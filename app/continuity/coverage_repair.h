// Adds the payoff references a storyboard left out, without any model call:
// a beat lands on the last shot with visible action of its own scene, or,
// when that scene has none, on the first later shot whose action and clip
// purpose share at least two ideograph pairs with the beat's twist and payoff.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <set>
#include <string>

namespace vantoro::continuity {

struct CoveredPayoffRefs {
    std::set<std::int64_t> direct;    // cited by a shot of the beat's own scene with visible action
    std::set<std::int64_t> deferred;  // cited by a shot with visible action of a later scene
    std::set<std::string> staged;     // script scene ids that some shot names
};

// Which beats the board already covers; reads both records, writes neither.
CoveredPayoffRefs covered_payoff_refs(const Json& script, const Json& board);

// Repairs `board` in place and returns the number of references added. A
// board without `coverage_version` is never changed. On a board of
// `plan_format` 2, citations of a beat already covered in its own scene are
// dropped from shots of earlier scenes.
int repair_storyboard_coverage(const Json& script, Json& board);

}  // namespace vantoro::continuity
