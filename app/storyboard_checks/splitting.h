// Splitting of over-full clips: a clip whose own dialogue cannot be spoken
// inside one render is cut at its best shot boundary into two clips, within
// the episode's clip count and running-time cap. Changes the board in place.
#pragma once

#include "app/dialogue/timing.h"
#include "app/storyboard_checks/ledger.h"

#include <string>
#include <vector>

namespace vantoro::storyboard_checks {

// Splits over-full clips of `board` and returns one note per split. After
// at least one split every clip is renumbered "E{episode:02}_C{n:02}" and the
// board gets `duration_seconds`; without a split the board is unchanged.
std::vector<std::string> split_overflow_clips(const Json& script, Json& board, double rate, const Json& clip_seconds,
                                              const Json& max_clips,
                                              double max_seconds = dialogue::REPAIR_EPISODE_CEILING);
std::vector<std::string> split_overflow_clips(const Sources& sources, Json& board, double rate,
                                              const Json& clip_seconds, const Json& max_clips,
                                              double max_seconds = dialogue::REPAIR_EPISODE_CEILING);

// What a clip will run once its dialogue is placed, in seconds.
double _expected_seconds(const Json& clip, const Sources& sources, double rate, const Json& clip_seconds);

// The episode number used in clip ids: a whole number of at least 1; a
// missing, zero, negative or unreadable value gives 1.
std::int64_t clip_id_episode(const Json& episode);

// Rewrites every clip object's `clip_id` as "E" + episode (two digits at
// least) + "_C" + its 1-based position (two digits at least).
void _renumber_clips(Json& clips, const Json& episode);

}  // namespace vantoro::storyboard_checks
