// ComfyUI on a rented AutoDL instance: the root address of the instance's
// ComfyUI, typed by the user or found through AutoDL's developer instance
// interface (the instance snapshot's WebUI-6006 domain).
#pragma once

#include "app/autodl_comfyui/workflow.h"
#include "app/http/http_client.h"

#include <memory>
#include <string>
#include <string_view>

namespace vantoro::autodl_comfyui {

// The typed address without trailing "/" (ComfyWorkflowError when it is no
// http(s) address with a host); without one, "https://" + the snapshot's
// `service_6006_domain`. A domain that is not a bare host with an optional
// port counts as absent. HTTP failures and a non-JSON reply pass unchanged.
std::string service_url(std::string_view base_url, std::string_view instance_id, std::string_view developer_token,
                        http::HttpClient& client);

}  // namespace vantoro::autodl_comfyui
