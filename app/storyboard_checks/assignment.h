// The single placement rule of a clip's locked lines: every line goes on one
// shot of its own scene, in dialogue order, never back to an earlier shot.
// Read-only: probing, splitting and timing all group lines through it.
#pragma once

#include "app/storyboard_checks/ledger.h"

#include <cstdint>
#include <vector>

namespace vantoro::storyboard_checks {

// One placed line: the clip's own entry (not a copy) and its speech in whole centiseconds.
struct PlacedLine {
    const Json* entry;
    std::int64_t speech;
};

// The placement of one clip. On failure `issues` holds one text and the
// other members are empty. `groups` points into the clip's `dialogue`: the
// clip must not change while the assignment is in use.
struct DialogueAssignment {
    IssueList issues;
    std::vector<double> original;                  // per shot, seconds
    std::vector<std::vector<PlacedLine>> groups;   // per shot, in dialogue order
    std::vector<Json> shot_casts;                  // per shot, the cast with added speakers (arrays)
    std::vector<std::vector<std::string>> added_speakers;
    Json clip_cast = Json::array();
};

// Whole centiseconds a ledger line needs: ceil(line_seconds(text, rate) * 100).
std::int64_t speech_centiseconds(const Json& text, double rate);

// Places the lines of `clip` on its shots. A shot that is not an object reads
// as a shot without fields.
DialogueAssignment _assign_dialogue(const Json& clip, const Sources& sources, double rate);

}  // namespace vantoro::storyboard_checks
