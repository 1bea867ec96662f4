// The wait for a hosted task: status reads at a fixed pace recorded in the
// task sidecar, progress events, the deadline counted from the submission,
// the download of the finished video.
#pragma once

#include "app/autodl_api/submission.h"

namespace vantoro::autodl_api {

struct WaitContext {
    const models::VideoConfig& config;
    std::string root;
    std::string token;
    std::string task_id;
    std::filesystem::path target;
    std::filesystem::path sidecar;
    Json state;  // the sidecar's content
    http::HttpClient& client;
    const GenerateOptions& options;
};

// Waits for the task and returns the result, or raises (the sidecar kept). A
// task whose clip was downloaded before (the sidecar finished) is fetched
// again without a wait: an answer that gives no clip raises at once, never
// AutoDLAPIPending, and the caller ends the clip naming the sidecar.
media::VideoResult _wait_for_task(WaitContext& context);

// The status request of one task (for the waiting loop and the window).
Json _query_task(http::HttpClient& client, const std::string& root, const std::string& token,
                 const std::string& task_id, std::chrono::milliseconds limit);

}  // namespace vantoro::autodl_api
