/*
 * Resolves what an image request leaves open: a caller's client wins over one shared libcurl
 * client made on first use, and a positive time_limit wins over the service's limit.
 */
#include "app/media/image_request.h"

namespace vantoro::media {

http::HttpClient& ImageRequestOptions::http() const {
    if (client) return *client;
    static const std::shared_ptr<http::HttpClient> shared = http::make_curl_client();
    return *shared;
}

http::Timeouts ImageRequestOptions::timeouts(std::chrono::milliseconds service_limit) const {
    return http::Timeouts::uniform(time_limit.count() > 0 ? time_limit : service_limit);
}

}  // namespace vantoro::media
