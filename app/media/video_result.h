// The map every video backend returns once the clip file is written: text
// values under "task_id", "url", "path" and "provider", each backend setting
// its own keys in its own order. The pipeline copies it key by key into the
// clip's job record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/json_type.h"

namespace vantoro::media {

// An object of text values in the order the backend set them.
using VideoResult = Json;

// The keys the backend of a video mode sets, in order; empty for a mode
// without a backend of its own (such as "manifest").
const std::vector<std::string_view>& video_result_keys(std::string_view mode);

// The "provider" value the backend of a mode sets; empty when it sets none.
// The local still-image clip ("motion_comic") labels itself
// "local_motion_comic".
std::string_view video_result_provider(std::string_view mode);

// The result of `mode` with its keys in order: path, and task_id and url
// where the mode sets them, and the mode's provider label. Values the mode
// does not set are ignored.
VideoResult make_video_result(std::string_view mode, const std::string& path, const std::string& task_id = {},
                              const std::string& url = {});

// The mark a clip's result and record carry when the clip was drawn over the plain background
// because none of its pictures could be read ("without_picture": true, set only then).
inline constexpr const char* WITHOUT_PICTURE = "without_picture";

// The members of a finished clip's record that a later run keeps with the clip when it keeps
// the clip itself: its state and file, the task and service that made it, its subtitle check
// and how it was made (the without_picture mark).
const std::vector<std::string_view>& kept_clip_keys();

}  // namespace vantoro::media
