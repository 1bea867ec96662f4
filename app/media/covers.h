// Covers: a small first-frame JPEG of a clip or an episode film, made once
// with ffmpeg and reused afterwards.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantoro::media {

// The one cover file of a clip: <project>/06_video_clips/thumbnails/<clip
// stem><ext>, wherever the clip itself lies. Touches no file.
std::filesystem::path clip_thumbnail_path(const std::filesystem::path& project, const std::filesystem::path& video,
                                          std::string_view ext = ".jpg");

// Makes sure `thumb` holds a usable (non-empty) cover of `video`, taken at
// `seconds` and scaled to `width` pixels wide; reuses a usable cover unless
// `force`. When the seek run gives nothing, a second run takes the very first
// frame at the video's own size. A cover is written to a temporary sibling
// and only a complete one replaces `thumb`. Returns whether a usable cover is
// on disk at the end; never throws for a missing or failing ffmpeg or a
// file-system error.
bool ensure_video_thumbnail(const std::filesystem::path& video, const std::filesystem::path& thumb, int width = 360,
                            double seconds = 0.0, bool force = false);

// The clip's cover path, after trying once to make the cover.
std::filesystem::path ensure_clip_thumbnail(const std::filesystem::path& project, const std::filesystem::path& video);

}  // namespace vantoro::media
