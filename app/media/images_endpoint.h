// The client of an OpenAI-compatible images endpoint: one paid picture per
// creating request, its answer kept with the submit marker until the picture
// is saved in place.
#pragma once

#include "app/media/image_request.h"
#include "app/models.h"

#include <filesystem>
#include <string>

namespace vantoro::media {

// Writes one image for `prompt` to `target` through the images endpoint of
// `config` and returns the target path as text. The caller has checked the
// settings and set the stop's scope. Failures: MediaError (the run's
// cancellation when options.stop asks to stop); the HTTP layer's errors where
// a download or a request itself fails.
std::string run_images_endpoint(const models::ImageConfig& config, const std::string& prompt,
                                const std::filesystem::path& target, const ImageRequestOptions& options);

// The images-endpoint route: base_url without trailing "/" + "/images/generations".
std::string images_endpoint_address(const std::string& base_url);
// The images-endpoint request body.
Json images_endpoint_body(const models::ImageConfig& config, const std::string& prompt);

}  // namespace vantoro::media
