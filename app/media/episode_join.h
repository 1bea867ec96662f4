// Joins an episode's clips, in order, into one film with ffmpeg's concat
// demuxer: a stream copy first, a re-encode to H.264 and AAC only when the
// copy run fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::media {

// Joins `clips` into `target` and returns the target path as text. Every clip
// must be a regular file (links followed) that lies inside `inputs_root` as
// the folder is written (storage::lies_inside: a clip folder linked to another
// disk holds its clips; a path leading out of it by ".." or elsewhere does not).
// Raises MediaError:
//   "集成片缺少视频片段"                  no clips, or one is not an existing file
//   "集成片片段路径含换行：" + file name   a clip path holds CR or LF
//   "集成片片段不在视频目录内：" + file name a clip lies outside `inputs_root`
//   "FFmpeg 合成失败：" + error tail        the last run failed or left no film
// all of the first three before anything is created. A failure to start
// ffmpeg, a time-out and file-system errors pass through. The work happens in
// a temporary folder beside the target, removed in every case; the target is
// replaced only by a successful join.
std::string concat_episode(const std::vector<std::filesystem::path>& clips, const std::filesystem::path& target,
                           const std::filesystem::path& inputs_root);

// The line of the concat list for one clip path (absolute, links resolved):
// file '<path>' with every apostrophe written as '\''.
std::string concat_list_line(const std::filesystem::path& resolved_clip);

}  // namespace vantoro::media
