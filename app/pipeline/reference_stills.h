// Step 5's image run: the character portraits (a pool "character-image")
// and the location and prop stills (a pool "asset-image"), stills first
// under "krea2_local" and portraits first under every other provider. Every
// image is recorded the moment it is finished or has failed, so a stopped
// run resumes without drawing anything twice.
#pragma once

#include "app/json_type.h"
#include "app/pipeline/steps.h"

#include <optional>

namespace vantoro::pipeline {

class Pipeline;

void _generate_reference_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& character_ids,
                                const std::optional<IdSet>& visual_ids);
// The overall percent one batch moves through: the two batches share step 5's picture range
// (47-48), the first batch its lower half.
struct PercentRange {
    double from = 47.0;
    double to = 48.0;
};

// Each batch's pictures that could not be made are counted: a note for the run's closing
// message and an entry of the job's errors say how many of how many, with the first reason;
// the job's failed_pictures (written to status.json) grows by the same number.
void _character_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& allowed_ids,
                       PercentRange range = {});
void _asset_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& allowed_ids,
                   PercentRange range = {});

// The note `_character_images` / `_asset_images` leave when `failed` of `total` pictures of
// the batch `batch` (its stage name) were not made, `first_error` the first one's reason.
std::string failed_pictures_note(const std::string& batch, std::size_t failed, std::size_t total,
                                 const std::string& first_error);

}  // namespace vantoro::pipeline
