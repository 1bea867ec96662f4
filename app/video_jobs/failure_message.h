// The one text with which a run ends when clips failed.
#pragma once

#include "app/json_type.h"

#include <string>

namespace vantoro::video_jobs {

// `failed`: the failed clip records in clip order (at least one expected).
std::string video_failure_message(const Json& failed);

}  // namespace vantoro::video_jobs
