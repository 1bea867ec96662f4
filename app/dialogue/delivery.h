// Delivery reading: what a performance cue lets an actor play, and which
// near-homophones of a line the audio must make unmistakable.
#pragma once

#include "app/json_type.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantoro::dialogue {

// What a performance cue lets an actor play.
struct DeliveryDetail {
    int intensity = 1;    // audible level 0-3 (delivery_intensity)
    std::string stress;   // the stressed word, empty when none is named
    std::string pause;    // the word the pause falls on, empty when none is named
    bool ending = false;  // the line ending is directed
    bool pace = false;    // the pace is directed

    // {"intensity", "stress", "pause", "ending", "pace"} in this order.
    Json to_json() const;
    bool operator==(const DeliveryDetail&) const = default;
};

// Audible intensity of a cue: the highest level of the whisper (0), shout (3),
// force (2) and restrained (1) words found in it; 1 when none is found.
int delivery_intensity(const Json& value);
int delivery_intensity_text(std::string_view value);

// The four playable facts of a cue together with its intensity.
DeliveryDetail delivery_detail(const Json& value);
DeliveryDetail delivery_detail_text(std::string_view value);

// The near-homophone pairs whose word occurs in the line, in table order,
// each written as word→heard-as (for example 定金→订金).
std::vector<std::string> homophone_risks(const Json& value);
std::vector<std::string> homophone_risks_text(std::string_view value);

}  // namespace vantoro::dialogue
