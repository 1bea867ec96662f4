// The Zealman panel client's shared part: its errors and constants, AutoDL's
// developer instance interface (instance list and snapshot), discovery of the
// panels of the user's rented instances, the panel address check and the list
// of workflows saved in a panel.
//
// Every operation that takes an optional HTTP client uses the given one
// unchanged; without one it makes its own (30 s limits, redirects followed),
// used for that operation only.
#pragma once

#include "app/http/http_client.h"
#include "app/json_type.h"

#include "app/redaction.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::zealman {

class ZealmanError : public std::runtime_error {
public:
    // The message is scrubbed of keys, whatever reply it was built from.
    explicit ZealmanError(const std::string& message) : std::runtime_error(redaction::redact(message)) {}
    explicit ZealmanError(const char* message) : ZealmanError(std::string(message)) {}
};

class ZealmanCancelled : public ZealmanError {
public:
    using ZealmanError::ZealmanError;
};

// The accepted panel task still runs; the wait stopped (task file kept).
class ZealmanPending : public ZealmanError {
public:
    ZealmanPending(const std::string& message, std::string task_id)
        : ZealmanError(message), task_id(std::move(task_id)) {}
    std::string task_id;
};

// The submit request may have been accepted: its reply was lost. The submit
// marker stays, and the same input is not sent again by itself.
class ZealmanUnconfirmed : public ZealmanError {
public:
    using ZealmanError::ZealmanError;
};

// A clip paid for and downloaded before is gone and its task did not give it
// again: the task file stays, and the clip is never bought again by itself.
class ZealmanPaidClipMissing : public ZealmanError {
public:
    using ZealmanError::ZealmanError;
};

inline constexpr std::string_view DEFAULT_ASPECT_RATIO = "9:16 (Portrait Widescreen)";

// The base address of AutoDL's developer instance interface (https origin +
// "/api/v1/adl_dev/dev/instance/pro").
std::string _AUTODL_API();

// Tests only: points the developer interface at another origin (a stub on
// 127.0.0.1); an empty text restores the real one.
void set_autodl_origin_for_tests(std::string origin);

using ClientPtr = std::shared_ptr<http::HttpClient>;

// The panel address trimmed and without trailing "/"; ZealmanError when it is
// not an http(s) address with a host.
std::string service_url(std::string_view base_url);

// The objects of `data.list` of the first page (at most 100) of the instance list.
std::vector<Json> autodl_instances(std::string_view token, ClientPtr client = nullptr);

// The `data` object of an instance snapshot, or an empty object on any failure.
Json autodl_snapshot(std::string_view token, std::string_view instance_uuid, ClientPtr client = nullptr);

// One record per usable instance: instance_uuid, panel_url, comfy_url, status,
// application_name, region (in this order).
std::vector<Json> discover_panel(std::string_view token, bool running_only = true, ClientPtr client = nullptr);

// The workflows saved in a panel (objects only, panel order).
std::vector<Json> list_workflows(std::string_view base_url, ClientPtr client = nullptr);

// The text of a JSON value as these operations put it into fields and messages
// (strings as they are, null as "", everything else in its JSON form).
std::string value_text(const Json& value);

}  // namespace vantoro::zealman
