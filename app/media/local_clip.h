// The local voiced still-image clip: one still with a slow push-in (or a
// plain dark frame), the clip's lines spoken by text-to-speech, joined by
// ffmpeg into an H.264 and AAC clip of the clip's length. No service, no
// remote task.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json_type.h"
#include "app/media/video_result.h"
#include "app/process/runner.h"

namespace vantoro::media {

// The narration of a clip: the trimmed "line" of every dialogue entry that is
// an object with a non-empty "line", joined with single spaces. A dialogue
// that is not a list counts as an empty one.
std::string local_motion_narration(const Json& dialogue);

// The picture of a clip: the first entry that names an existing regular file.
std::optional<std::filesystem::path> local_motion_picture(const std::vector<std::string>& reference_paths);

// Speaks the UTF-8 text in `text_file` into the WAV file `wav_file` (90 s at
// most) and returns the run's exit code and outputs. A missing speech program
// raises MediaError "本地配音失败：未找到语音合成程序 espeak-ng"; a time-out passes
// through.
process::Result speak_to_wav(const std::filesystem::path& text_file, const std::filesystem::path& wav_file);

// Renders the clip into `target` and returns {"path", "provider":
// "local_motion_comic"}. `prompt` is accepted for the common call shape and
// not used. The narration goes to "<stem>.speech.txt" and "<stem>.wav"
// beside the target, removed once ffmpeg has finished. The clip is written to
// a temporary sibling and replaces the target only when complete.
// MediaError: "本地动态剧需要 FFmpeg", "本地配音失败：…", "本地动态剧渲染失败：…".
VideoResult local_motion_clip(std::string_view prompt, int duration, const std::filesystem::path& target,
                              const std::vector<std::string>& reference_paths, const Json& dialogue,
                              std::pair<int, int> frame_size = {540, 960});

}  // namespace vantoro::media
