/*
 * Resolves service ids by linear search of a constant table, building each address as a new
 * string.
 */
#include "app/service_defaults.h"

#include <stdexcept>

namespace vantoro::service_defaults {

std::string origin(std::string_view service) {
    for (const auto& entry : SERVICE_ADDRESSES)
        if (entry.service == service) return std::string(entry.origin);
    throw std::out_of_range("unknown service: " + std::string(service));
}

// Nothing is inserted at the join, so `path` must bring its own leading "/".
std::string url(std::string_view service, std::string_view path) { return origin(service) + std::string(path); }

}  // namespace vantoro::service_defaults
