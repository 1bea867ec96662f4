// AutoDL hosted ComfyUI workflows: the client's constants, the resolution
// tiers a hosted workflow accepts, the checks of the video settings it reads
// (service address, token, extra inputs), the public input description of a
// workflow, and the error family every hosted-workflow operation raises.
//
//   AutoDLAPIError                 any failure of the hosted-workflow client
//   ├─ AutoDLAPICancelled          the caller asked to stop
//   ├─ AutoDLAPIPending            the paid task still exists; waiting stopped
//   ├─ AutoDLAPIUnconfirmed        the creating request may have been accepted
//   ├─ AutoDLAPIPaidClipMissing    a clip paid for and downloaded before is gone and
//   │                              its task did not give it again; never bought again by itself
//   └─ _AutoDLReadUnavailable      a known task stayed unreadable
#pragma once

#include "app/http/http_client.h"
#include "app/json_type.h"
#include "app/models.h"

#include "app/redaction.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantoro::autodl_api {

class AutoDLAPIError : public std::runtime_error {
public:
    // The message is scrubbed of keys, whatever reply it was built from.
    explicit AutoDLAPIError(const std::string& message) : std::runtime_error(redaction::redact(message)) {}
    explicit AutoDLAPIError(const char* message) : AutoDLAPIError(std::string(message)) {}
};

class AutoDLAPICancelled : public AutoDLAPIError {
public:
    using AutoDLAPIError::AutoDLAPIError;
};

class AutoDLAPIPending : public AutoDLAPIError {
public:
    AutoDLAPIPending(const std::string& message, std::string task_id, std::string status,
                     std::int64_t elapsed_seconds)
        : AutoDLAPIError(message), task_id(std::move(task_id)), status(redaction::redact(status)),
          elapsed_seconds(elapsed_seconds) {}
    std::string task_id;
    std::string status;
    std::int64_t elapsed_seconds = 0;
};

class AutoDLAPIUnconfirmed : public AutoDLAPIError {
public:
    using AutoDLAPIError::AutoDLAPIError;
};

class AutoDLAPIPaidClipMissing : public AutoDLAPIError {
public:
    using AutoDLAPIError::AutoDLAPIError;
};

class _AutoDLReadUnavailable : public AutoDLAPIError {
public:
    using AutoDLAPIError::AutoDLAPIError;
};

using ClientPtr = std::shared_ptr<http::HttpClient>;

// The service's default address (https, no path): a setting of the program.
std::string DEFAULT_BASE();
inline constexpr std::string_view DEFAULT_WORKFLOW = "minimax_h3_zm_u24";
inline constexpr std::string_view DEFAULT_RESOLUTION = "768p竖";
inline constexpr int MAX_IMAGES = 9;
inline constexpr int MAX_AUDIOS = 3;
inline constexpr std::array<std::string_view, 2> SUPPORTED_TIERS = {"480p", "768p"};

inline constexpr std::string_view SECURE_ADDRESS_MESSAGE = "AutoDL API 地址须使用 https（本机地址除外）";

// (project tier, aspect ratio) -> hosted resolution label. The hosted
// workflows render at most 768p, so "720p" and "1080p" both map there.
std::string resolution_for(const Json& requested, const Json& aspect_ratio = "9:16");

// The tier actually rendered, for display: "480p", or e.g. "720p → 768p（工作流上限）".
std::string effective_resolution(const Json& requested, const Json& aspect_ratio = "9:16");

// The configured address (or the default) trimmed and without trailing "/";
// AutoDLAPIError when it is not an http(s) address with a host.
std::string service_url(std::string_view base_url = {});

// The address from `service_url`, refused with SECURE_ADDRESS_MESSAGE when it
// is plain http to a host other than this machine (the token would travel in
// the clear).
std::string secure_service_url(std::string_view base_url = {});

// The ComfyUI-group API token, trimmed; AutoDLAPIError when blank.
std::string _token(const models::VideoConfig& config);

// The extra workflow inputs (a JSON object, members in written order).
Json _extra_inputs(const models::VideoConfig& config);

// The workflow's public input description (`data` of the reply, or an empty
// object). HTTP failures and non-JSON bodies pass unconverted.
Json workflow_rules(std::string_view workflow_id = DEFAULT_WORKFLOW, std::string_view base_url = {},
                    ClientPtr client = nullptr);

}  // namespace vantoro::autodl_api
