// Making one reference image: the still of a location or prop record
// (reused when already on disk, typeset for a paper prop, else drawn by the
// image service) and the two-stage character sheet of the local provider
// "krea2_local" (a base portrait, then the four-view sheet drawn from it).
#pragma once

#include "app/json_type.h"
#include "app/media/image_request.h"
#include "app/models.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantoro::asset_images {

namespace fs = std::filesystem;

inline constexpr std::string_view BASE_INSTRUCTION =
    "Single full-body front-view portrait of this character, one person, head to toe in frame, neutral background, "
    "even lighting, no panels or text.";

// True when `generate` typesets the record's still here instead of drawing it (a prop page
// with a text layout, and no addition to its prompt): no image service is asked.
bool typeset_here(const Json& record, std::string_view prompt_addition = "");

// Returns the record as updated. Raises on failure and records nothing then.
// Refuses (ValueError) a record whose still file another asset of its kind in
// `assets` (when given) keeps (refuse_still_name_collision): nothing is drawn,
// reused or written then.
Json generate(const fs::path& folder, const models::ImageConfig& image_config, const Json& record, bool force = false,
              std::string_view prompt_addition = "", const media::ImageRequestOptions& options = {},
              const Json& assets = nullptr);

// The base portrait `_base/<sheet name>` beside the sheet: reused when present, else drawn.
fs::path krea_character_base(const models::ImageConfig& config, std::string_view prompt, const fs::path& target,
                             const media::ImageRequestOptions& options = {});
// The four-view sheet at `target`, drawn from the base portrait; the sheet
// request itself carries no prompt (the prompt and the addition go into the
// base portrait only). With a non-blank addition the base is drawn afresh in a per-user temporary folder
// that is removed on every way out.
std::string krea_character_views(const models::ImageConfig& config, std::string_view prompt, const fs::path& target,
                                 std::string_view prompt_addition = "", const media::ImageRequestOptions& options = {});

}  // namespace vantoro::asset_images
