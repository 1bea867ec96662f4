// The H3 reference prompt of one storyboard clip: six English sections with
// stable picture and audio reference slots, subject and speaker labels, the
// shot timeline with timed dialogue, standing rules and the identity lock.
// Pure: reads only its arguments; any number of threads may call it at once.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantoro::h3_reference {

inline constexpr std::size_t MAX_IMAGE_SLOTS = 9;
inline constexpr std::size_t MAX_AUDIO_SLOTS = 3;

// One attached reference file. The prompt names it "<Picture N>" or
// "<Audio N>" with N = slot_index + 1.
struct ReferenceSlot {
    std::int64_t slot_index = 0;
    std::string path;
    bool operator==(const ReferenceSlot&) const = default;
};

struct H3Reference {
    std::string prompt;                 // the six sections and the English identity lock
    std::vector<ReferenceSlot> images;  // ascending slots, at most MAX_IMAGE_SLOTS
    std::vector<ReferenceSlot> audio;   // ascending slots, at most MAX_AUDIO_SLOTS
};

// Everything but the clip and its portraits. Maps are JSON objects keyed by
// character asset id; null counts as an empty map. `image_slots` and
// `voice_slots` replace the stable slots when they are not null (an empty
// object included).
struct H3ReferenceOptions {
    Json voice_by_id;          // id -> voice sample file
    Json character_prompts;    // id -> appearance description
    Json image_slots;          // id -> picture slot
    Json voice_slots;          // id -> audio slot
    Json assets;               // the series' asset library
    Json voice_descriptions;   // id -> written voice, for subjects without a sample
    std::string aspect_ratio = "9:16";
    std::string style_name;
    std::string resolution;
};

// Slots numbered 0, 1, ... over the keys of `by_id` sorted by code point,
// as an object id -> slot.
Json _stable_slots(const Json& by_id);

// Compiles the clip. `image_by_id` maps a character asset id to its portrait.
// Raises H3ValueError for a duration, start or end that is no finite number,
// a negative duration, a slot that is no whole number of 0 or more, and for a
// subject that an explicitly passed image_slots leaves without a slot. An id
// that an explicit voice_slots leaves out is no voice: it gets no audio entry,
// and its subject line carries its written voice description instead.
H3Reference compile_h3_reference(const Json& clip, const Json& image_by_id, const H3ReferenceOptions& options = {});

}  // namespace vantoro::h3_reference
