// What an engine or window caller may add to an image request besides the
// configuration, the prompt and the target.
#pragma once

#include "app/http/http_client.h"
#include "app/media/service_helpers.h"

#include <chrono>
#include <memory>

namespace vantoro::media {

struct ImageRequestOptions {
    // Engine runs pass their stop check: every poll, pause, wait and exchange
    // (the creating request and the download too, through http::ScopedStop)
    // then ends soon after a stop. A creating request stopped while it waited
    // for its answer leaves its submit marker (picture_submission.h). Empty
    // (the window): waits run to their end.
    StopCheck stop;
    // The HTTP client to send through; empty: the libcurl client.
    std::shared_ptr<http::HttpClient> client;
    // When positive, replaces the time limit of every service request (tests).
    std::chrono::milliseconds time_limit{0};

    http::HttpClient& http() const;
    http::Timeouts timeouts(std::chrono::milliseconds service_limit) const;
};

}  // namespace vantoro::media
