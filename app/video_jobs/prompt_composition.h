// What the video service is told and shown for one clip: the Chinese clip
// prompt (modes outside the H3 family) or the English H3 prompt with numbered
// picture and audio slots, the reference images in request order, the stills
// of the clip's location and props, the parts of the clip's fingerprint and
// whether the clip continues from the previous clip's tail frame.
// Deterministic: the same inputs always give the same result.
#pragma once

#include "app/h3_reference/reference.h"
#include "app/json_type.h"
#include "app/video_jobs/preparation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::video_jobs {

// The fixed instruction paragraph that opens every Chinese clip prompt.
extern const char* const CHINESE_CLIP_INSTRUCTION;

struct CompositionSettings {
    std::string mode = "manifest";
    std::string model;
    std::string aspect_ratio = "9:16";
    std::string resolution;
    std::string visual_style;
};

// Where a clip's fingerprint holds the resolution setting.
inline constexpr std::size_t RESOLUTION_PART = 5;

struct ClipComposition {
    std::string prompt;
    std::vector<std::string> fingerprint_parts;
    std::vector<std::string> unique_refs;       // reference_images
    Json input_digests = Json::object();        // reference image path -> SHA-256 of its content (files that exist)
    std::vector<std::int64_t> ref_slots;        // reference_slots (H3 family only)
    std::vector<std::string> asset_image_refs;  // stills of the clip's location and props
    std::vector<h3_reference::ReferenceSlot> audio_entries;  // audio_slots (H3 family only)
    bool use_previous_tail = true;
    bool is_h3 = false;
};

// True for clip ids of the form E<digits>_C<digits>.
bool valid_clip_id(std::string_view clip_id);

// Raises std::invalid_argument "第N集分镜的片段编号不合法：<id>" unless the
// clip's `clip_id` is a valid clip id.
void check_clip_id(std::int64_t episode, const Json& clip);

// Composes one clip of `board`. Raises for a clip without `duration_seconds`
// and passes on the errors of the prompt compiler and of reading a reference file.
ClipComposition compose_clip(const VideoRunPreparation& prep, const Json& assets, const Json& board,
                             const Json& clip, const CompositionSettings& settings);

}  // namespace vantoro::video_jobs
