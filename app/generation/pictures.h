// The one entry to still images: portraits, view sheets and stills of the
// engine and the window all come from `generate_character_image`, routed by
// the configured provider to ComfyUI on the user's machine, the apiz task
// gateway or an OpenAI-compatible images endpoint.
#pragma once

#include "app/media/image_request.h"
#include "app/models.h"

#include <filesystem>
#include <optional>
#include <string>

namespace vantoro::generation {

// Writes one image for `prompt` to `target` (its folder need not exist) and
// returns the target path as text. `reference` (a base portrait) is used only
// by the local providers, for a view sheet. No prompt (std::nullopt) is not an
// empty text: the local run then leaves the workflow's prompt inputs as they
// are (a view sheet runs on its workflow's own wording); the remote services,
// which always take a text, are sent an empty one. Failures: MediaError (the
// run's cancellation when options.stop asks to stop); the HTTP layer's errors
// where a download or a request itself fails.
std::string generate_character_image(const models::ImageConfig& config, const std::optional<std::string>& prompt,
                                     const std::filesystem::path& target,
                                     const std::optional<std::filesystem::path>& reference = std::nullopt,
                                     const media::ImageRequestOptions& options = {});

}  // namespace vantoro::generation
