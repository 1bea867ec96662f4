// The cover of a finished clip: a first-frame JPEG in 06_video_clips/thumbnails
// under the clip's stem, whatever service rendered the clip.
#pragma once

#include "app/json_type.h"

#include <filesystem>

namespace vantoro::video_jobs {

// Makes the cover of a "completed" record whose clip file exists and is not
// empty; a cover older than its clip (the clip was rendered again) is made
// anew, a current one is left alone. A cover that cannot be made (file access,
// ffmpeg missing, failing or too slow) is no error: the clip simply has no
// cover until a later call. Changes nothing in the record.
void _sync_clip_thumbnail(const std::filesystem::path& project_dir, const Json& record);

}  // namespace vantoro::video_jobs
