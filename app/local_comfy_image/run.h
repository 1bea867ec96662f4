// One image from ComfyUI on the user's own machine: the workflow is loaded,
// given the prompt (and, for a view sheet, the uploaded reference portrait),
// submitted, waited for, and its first output image stored as a checked PNG.
#pragma once

#include "app/http/http_client.h"
#include "app/media/image_request.h"
#include "app/models.h"

#include "app/redaction.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantoro::local_comfy_image {

inline constexpr double WAIT_BUDGET_SECONDS = 900.0;
inline constexpr std::chrono::seconds REQUEST_TIME_LIMIT{15};
inline constexpr double HISTORY_POLL_SECONDS = 1.0;
inline constexpr int REQUEST_ATTEMPTS = 3;
inline constexpr const char* UPLOAD_SUBFOLDER = "vantoro_refs";

// A file of the run could not be read or written (the reference portrait,
// the target). Its message is user-facing.
class ImageFileError : public std::runtime_error {
public:
    // The message is scrubbed of keys, whatever reply it was built from.
    explicit ImageFileError(const std::string& message) : std::runtime_error(redaction::redact(message)) {}
    explicit ImageFileError(const char* message) : ImageFileError(std::string(message)) {}
};

// Sends one request through `action` with the recovery rules of the run: a
// read (`read_only`) is tried again after 1 s and 2 s on a retryable status
// (408, 429, 500, 502, 503, 504) or a transport failure; a submission only
// when the connection was never made. Pauses go through the process clock and
// end early with the run's cancellation when `stop` asks.
http::Response _request_with_recovery(const std::function<http::Response()>& action, bool read_only = false,
                                      const media::StopCheck& stop = {});

// Renders one image into `target` and returns the target path as text. With no
// prompt (std::nullopt, unlike an empty text) the workflow's prompt inputs stay
// as they are and no prompt text node is needed.
// Failures: std::invalid_argument with the user-facing message, ImageFileError
// for files, the run's cancellation when options.stop asks.
std::string generate(const models::ImageConfig& config, const std::optional<std::string>& prompt,
                     const std::filesystem::path& target,
                     const std::optional<std::filesystem::path>& reference = std::nullopt,
                     const media::ImageRequestOptions& options = {});

}  // namespace vantoro::local_comfy_image
