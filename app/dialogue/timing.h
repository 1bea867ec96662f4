// The numbers that govern spoken dialogue (speaking rate, line length, clip
// length, clips per episode, margins around lines inside a shot) and the
// small pure operations built on them. Prompts, script checks, storyboard
// checks and the video prompt compiler all read the same values from here.
//
// Every length counts Unicode code points. Every operation is a pure
// function and may be called from any thread.
#pragma once

#include "app/json_type.h"
#include "app/text.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vantoro::dialogue {

// ---- constants ----------------------------------------------------------
inline constexpr double SPEECH_RATE = 3.2;             // characters per second (planning rate)
inline constexpr double SPEECH_HARD_CEILING = 4.0;     // fastest rate ever planned
inline constexpr double DIALOGUE_BUDGET_RATIO = 0.55;  // share of an episode its dialogue may take
inline constexpr double BUFFER_SECONDS = 0.3;          // breathing buffer per line
inline constexpr double LEAD_IN_SECONDS = 0.35;        // free lead-in before a shot's first line
inline constexpr double LINE_GAP_SECONDS = 0.25;       // gap between two lines
inline constexpr double SHOT_EDGE_SECONDS = 0.2;       // clearance from a shot's cut point
inline constexpr double MIN_LINE_SECONDS = 0.8;        // shortest duration of any line
inline constexpr double LATER_SHOT_MIN_SECONDS = 2.0;  // what a later shot keeps when seconds are borrowed
inline constexpr int PRIMARY_CLIP_SECONDS = 15;
inline constexpr int MIN_CLIP_SECONDS = 12;
inline constexpr int MAX_CLIP_SECONDS = 15;
inline constexpr int MIN_CLIPS_PER_EPISODE = 4;
inline constexpr int MAX_CLIPS_PER_EPISODE = 8;
inline constexpr int REPAIR_EPISODE_CEILING = 180;      // seconds
inline constexpr double SPEECH_PER_CLIP_SECONDS = 12.0;
inline constexpr int MAX_LINE_CHARS = 20;
inline constexpr int MAX_CHARS_TOLERANCE = 2;
inline constexpr int MIN_LINE_CHARS = 9;
inline constexpr int MAX_SAME_SPEAKER_RUN = 4;
inline constexpr int STACCATO_MAX_CHARS = 5;

// Source of the spoken-character filter: one character class of white space
// and the punctuation that is not pronounced.
inline constexpr std::string_view PUNCT_PATTERN =
    "[\\s，。！？、；：,.!?;:…—\\-~～“”‘’()（）\\[\\]【】]";

// The compiled filter (compiled once, read-only afterwards).
const text::Regex& punct_regex();

// Raised when a numeric argument cannot be converted (text that holds no
// number, a list, a record, an infinite value where a whole number is needed).
class TimingArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// ---- operations ---------------------------------------------------------

// (MIN_CLIPS_PER_EPISODE, MAX_CLIPS_PER_EPISODE) = (4, 8).
std::pair<int, int> clip_count_range();

// `max_chars` as a whole number plus MAX_CHARS_TOLERANCE (22 by default).
// Throws TimingArgumentError when `max_chars` holds no whole number.
int accepted_max_chars(const Json& max_chars = MAX_LINE_CHARS);

// The characters of a line that are pronounced: the value's text (empty
// values give "", other non-text values their text form) with every
// character of the filter removed.
std::string spoken_text(const Json& value);
std::string spoken_text(std::string_view value);
std::string spoken_text(const std::string& value);
std::string spoken_text(const char* value);

// Code points of the spoken text.
int spoken_length(const Json& value);
int spoken_length(std::string_view value);
int spoken_length(const std::string& value);
int spoken_length(const char* value);

// The planning rate: `rate` lowered to SPEECH_HARD_CEILING. A rate that is
// not a positive finite number falls back to SPEECH_RATE, so no timing
// operation ever divides by zero. Throws TimingArgumentError when `rate`
// holds no number at all.
double speaking_rate(const Json& rate = SPEECH_RATE);
double speaking_rate(double rate);

// Natural duration of a spoken line with its breathing buffer, never below
// MIN_LINE_SECONDS.
double line_seconds(const Json& value, const Json& rate);
double line_seconds(const Json& value, double rate = SPEECH_RATE);

// Longest line (at least 4 characters) that fits a shot of `seconds` clear
// of its cut points. Throws TimingArgumentError for unconvertible or
// non-finite `seconds`.
int max_chars_for(const Json& seconds, const Json& rate);
int max_chars_for(const Json& seconds, double rate = SPEECH_RATE);

// Always PRIMARY_CLIP_SECONDS, whatever it is given.
int normalize_clip_seconds(const Json& value = nullptr);

// Always MAX_CLIP_SECONDS, whatever it is given.
int clip_ceiling(const Json& clip_seconds = nullptr);

// The shortest duration a clip may have: the configured length as a whole
// number, at most MIN_CLIP_SECONDS; a value that holds no whole number gives
// MIN_CLIP_SECONDS. An infinite real throws TimingArgumentError.
int clip_floor(const Json& clip_seconds);

// (clip_floor, clip_ceiling) of `clip_seconds`.
std::pair<int, int> clip_range(const Json& clip_seconds);

// Largest number of clips an automatically expanded episode may have (12).
int repair_clip_ceiling(const Json& clip_seconds = PRIMARY_CLIP_SECONDS);

}  // namespace vantoro::dialogue
