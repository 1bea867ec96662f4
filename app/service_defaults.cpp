#include "app/service_defaults.h"

#include <stdexcept>

namespace vantoro::service_defaults {

const ServiceAddress SERVICE_ADDRESSES[10] = {
    {"openai", "https://api.openai.com"},
    {"moonshot", "https://api.moonshot.cn"},
    {"deepseek", "https://api.deepseek.com"},
    {"ark", "https://ark.cn-beijing.volces.com"},
    {"zzdh", "https://api.zizidonghua.com"},
    {"autodl_api", "https://api.autodl.com"},
    {"autodl_web", "https://www.autodl.com"},
    {"apiz", "https://api.apiz.ai"},
    {"runninghub", "https://www.runninghub.cn"},
    {"zealman_example", "https://u000000-0000-00000000.westb.seetacloud.com:8443"},
};

std::string origin(std::string_view service) {
    for (const auto& entry : SERVICE_ADDRESSES)
        if (entry.service == service) return std::string(entry.origin);
    throw std::out_of_range("unknown service: " + std::string(service));
}

std::string url(std::string_view service, std::string_view path) { return origin(service) + std::string(path); }

}  // namespace vantoro::service_defaults
