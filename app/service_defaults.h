// The default addresses of the remote services the program talks to, in one
// table. Every address is https. The desktop's provider catalogue, the
// credential store's default script addresses and the engine's service
// clients read their defaults from here, so an address changes in one place.
#pragma once

#include <string>
#include <string_view>

namespace vantoro::service_defaults {

struct ServiceAddress {
    std::string_view service;  // short id, e.g. "openai"
    std::string_view origin;   // "https://host[:port]", no trailing "/"
};

// service id -> origin, in a fixed order:
//   "openai"       OpenAI API
//   "moonshot"     Kimi (Moonshot AI) API
//   "deepseek"     DeepSeek API
//   "ark"          Volcengine Ark
//   "zzdh"         字字动画 video API
//   "autodl_api"   AutoDL hosted ComfyUI workflows
//   "autodl_web"   AutoDL public web API (developer instance interface)
//   "apiz"         apiz image service
//   "runninghub"   RunningHub web site
//   "metaso"       Metaso (秘塔) video API
//   "zealman_example"  example Zealman panel address of a rented instance (port 8443)
inline constexpr ServiceAddress SERVICE_ADDRESSES[] = {
    {"openai", "https://api.openai.com"},
    {"moonshot", "https://api.moonshot.cn"},
    {"deepseek", "https://api.deepseek.com"},
    {"ark", "https://ark.cn-beijing.volces.com"},
    {"zzdh", "https://api.zizidonghua.com"},
    {"autodl_api", "https://api.autodl.com"},
    {"autodl_web", "https://www.autodl.com"},
    {"apiz", "https://api.apiz.ai"},
    {"runninghub", "https://www.runninghub.cn"},
    {"metaso", "https://metaso.cn"},
    {"zealman_example", "https://u000000-0000-00000000.westb.seetacloud.com:8443"},
};

// The origin of `service`; throws std::out_of_range for an unknown id.
std::string origin(std::string_view service);

// Origin plus a fixed path, e.g. url("openai", "/v1").
std::string url(std::string_view service, std::string_view path);

}  // namespace vantoro::service_defaults
