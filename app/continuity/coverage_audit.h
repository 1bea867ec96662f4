// Audit of the links a storyboard declares to its locked episode script:
// scenes named by shots, payoff references, covered beats and the speakers
// of clip dialogue. Issues block paid video work; warnings are for the eye.
#pragma once

#include "app/json_type.h"

#include <string>
#include <vector>

namespace vantoro::continuity {

struct CoverageReport {
    std::string status = "checked";  // "checked" or "legacy" (the stage adds "stale" and "user_edited")
    std::vector<std::string> issues;
    std::vector<std::string> warnings;  // sorted by code point

    // {"status": ..., "issues": [...], "warnings": [...]}
    Json to_json() const;
};

CoverageReport audit_storyboard_coverage(const Json& script, const Json& board);

}  // namespace vantoro::continuity
