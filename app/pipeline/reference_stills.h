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
void _character_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& allowed_ids);
void _asset_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& allowed_ids);

}  // namespace vantoro::pipeline
