// Small pure rules of clip planning: voice descriptions, the per-shot visual
// table, still slot order, reference digests, reuse of earlier clips, the
// picture test and the H3 credit estimate.
#pragma once

#include "app/json_type.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::video_jobs {

// The character's "voice" and "speech_style" (non-empty ones) joined by "；".
std::string bible_voice_description(const Json& character);

// The five shot fields (framing, composition, action, movement, transition)
// as visual actions, joined by "；" with empty places kept.
std::string shot_visual_text(const Json& shot, const Json& lines);

// Each prop direction cleaned as a visual action.
std::vector<std::string> prop_direction_texts(const std::vector<std::string>& prop_states, const Json& lines);

// One attached still: ((kind, asset id), still path).
struct AttachedStill {
    std::string kind;
    std::string asset_id;
    std::string path;
};
// false for location stills, true otherwise (sort ascending, stable).
bool still_slot_order_key(const AttachedStill& still);

// SHA-256 of every path that names an existing regular file, in order.
std::vector<std::string> reference_file_digests(const std::vector<std::string>& unique_refs);

// Same episode, same clip id (exact JSON equality), and the same request: the
// old record's prompt hash, or its request fingerprint (what the mode sends
// the service, REQUEST_FINGERPRINT; a record of an earlier release has none).
// A setting the mode does not send changes the prompt hash, never the
// request, so it makes no finished clip anew.
// The clip record's member that holds generation::request_identity of the clip's
// call as planned (no previous clip handed over): what its mode sends.
inline constexpr const char* REQUEST_FINGERPRINT = "request_fingerprint";
// A planned record's hashes of the same clip at the resolutions its mode does not send; kept
// in memory for the merge with a list whose records carry no request fingerprint yet, never
// written.
inline constexpr const char* SAME_REQUEST_HASHES = "same_request_hashes";

// The clip record's member that holds the content digest of each of its
// reference pictures and voice samples, by path ({path: SHA-256}; files that
// exist): how the count tells which of a clip's inputs changed.
inline constexpr const char* INPUT_DIGESTS = "input_digests";

bool matches_planned_clip(const Json& job, const std::pair<Json, Json>& key, const Json& old);

// At least one of the record's reference_images names an existing regular file.
bool has_reference_file(const Json& record);

// Sum of 12 x whole seconds + 7 per record. A record without duration_seconds
// or with one that is not a number raises std::invalid_argument.
std::int64_t h3_credit_estimate(const Json& pending);

}  // namespace vantoro::video_jobs
