// Paid image tasks through the apiz task gateway: one creation, the task id
// kept in a sidecar beside the target before the first query, polling until
// the task ends, then the download onto the target.
//
// A paid task is never created twice for the same target: a later call polls
// the recorded task whatever else its sidecar holds (also after the project
// folder was renamed or moved), and within a call a creation request is sent
// again only when the previous attempt provably created nothing. An image
// counts only when whole; a download cut short is tried again and never kept.
// A call that ends while the task stays recorded names the sidecar and the
// task, and says that deleting the sidecar lets the next call buy a new one.
// The sidecar is written before each creating request leaves, as its submit
// marker ({"task_id": "", "input_fingerprint": <client request id>, "state":
// "submitting"}, see picture_submission.h): a request whose answer never came
// (a time-out, a stop, the program's end) keeps it, and the next call for the
// same picture is told so (MediaSubmissionUnconfirmed naming the file and its
// way out) instead of buying it again.
#pragma once

#include "app/media/image_request.h"
#include "app/models.h"

#include <filesystem>
#include <string>

namespace vantoro::media {

inline constexpr int APIZ_CREATE_ATTEMPTS = 4;
inline constexpr int APIZ_QUERY_LIMIT = 120;
inline constexpr double APIZ_QUERY_PAUSE_SECONDS = 3.0;
inline constexpr int APIZ_DOWNLOAD_ATTEMPTS = 4;

// "<target without extension>.task.json" beside the target.
std::filesystem::path apiz_sidecar_path(const std::filesystem::path& target);

// The target's place as its project knows it, unchanged when the project
// folder is renamed or moved: the name of the target's folder and its own
// name ("04_asset_images/locations_l1.png").
std::string apiz_request_place(const std::filesystem::path& target);

// First 32 hex digits of SHA-256 over the target's place, the model and the
// prompt (one line each): the same for the same picture wherever its project
// lies, so a repeated creation names the same request.
std::string apiz_client_request_id(const std::filesystem::path& target, const std::string& model,
                                   const std::string& prompt);

// The creation body: model, params {prompt, size "1K", quality "low"}, client_request_id.
Json apiz_creation_body(const models::ImageConfig& config, const std::string& prompt,
                        const std::string& client_request_id);

// Runs the task for `target` and returns the target path as text.
std::string generate_apiz_image(const models::ImageConfig& config, const std::string& prompt,
                                const std::filesystem::path& target, const ImageRequestOptions& options = {});

}  // namespace vantoro::media
