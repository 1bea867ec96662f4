// Placement of the timed lines of one storyboard clip inside its shots.
//
// Every line is made to sit whole inside one shot: the model's timings are
// anchors, not facts. A line that does not fit is repaired in three
// escalating steps: re-placed inside its anchored shot, given seconds
// borrowed from later shots, and last by growing the clip in whole seconds up
// to its ceiling. Only a line that cannot be spoken in any shot (or, with the
// style checks on, a real fault of its wording or cue) becomes an issue.
#pragma once

#include "app/dialogue/issues.h"
#include "app/dialogue/timing.h"
#include "app/json_type.h"

#include <vector>

namespace vantoro::dialogue {

// Absolute time window of one shot, in seconds from the start of the clip.
struct ShotWindow {
    double start = 0.0;
    double end = 0.0;
    bool operator==(const ShotWindow&) const = default;
};

// One window per shot record of the clip's `shots`, in playing order;
// consecutive windows touch. Raises DialogueValueError when a shot duration
// is not a number.
std::vector<ShotWindow> shot_windows(const Json& clip);

struct PlacementOptions {
    double rate = SPEECH_RATE;      // speaking rate, characters per second
    int max_chars = MAX_LINE_CHARS;  // target line length (style checks)
    int clip_seconds = 15;           // configured clip length
    bool style_checks = true;        // also judge length, wording and cues
};

// Places every line of `clip["dialogue"]`, rewriting the lines'
// `start_second` / `end_second` (two decimals) and, where needed, shot
// durations and the clip duration, in place. Returns the issues in the order
// found; the changes stay in the clip whether or not issues are returned.
// Raises DialogueValueError when the clip is no record or a duration of the
// clip or of a shot is not a finite number.
IssueList place_clip_dialogue(Json& clip, const PlacementOptions& options = {});

}  // namespace vantoro::dialogue
