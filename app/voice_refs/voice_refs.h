// Voice samples of characters: `04_voice_refs/<character id>.wav`. A sample is
// bound only when it holds sound: a whole frame that differs from the first (a
// level that never changes, digital zero included, is silence). A ".wav" upload
// of PCM or float samples holding sound is stored as it is; a ".wav" of another
// codec is stored as it is when ffmpeg decodes sound from it; any other accepted
// upload (another format, or a ".wav" that is no WAV file, an MP3 renamed for
// instance) is converted by ffmpeg to mono 16 kHz 16-bit PCM, and the result must
// hold sound. What ffmpeg's probe (ffprobe) finds no audio stream in, a photo or a
// text under an audio name, is refused before it is converted; every refusal names
// the user's file, never the work copy, and quotes no ffmpeg log. A sample is
// replaced only by a complete file; a refused upload leaves the sample bound before.
//
// Each sample belongs to its character alone, by the file-owner rule of pictures and
// portraits (asset_images::asset_file_keeper): a sample file another character keeps
// (ids compared as a case-insensitive disk compares names) is neither written nor
// found. Of two uploads chosen for one character in a row the last one is bound
// (asset_images::UploadChoice): an earlier one still converting is dropped
// (asset_images::Superseded). Both are checked again under the samples' locks
// right before the rename.
#pragma once

#include "app/asset_images/upload_choice.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vantoro::voice_refs {

namespace fs = std::filesystem;

inline constexpr std::string_view VOICE_FOLDER = "04_voice_refs";
inline constexpr std::array<std::string_view, 6> AUDIO_SUFFIXES = {".wav", ".mp3", ".m4a", ".aac", ".flac", ".ogg"};
inline constexpr std::string_view FILE_FILTER = "音频文件 (*.wav *.mp3 *.m4a *.aac *.flac *.ogg);;所有文件 (*)";
inline constexpr std::string_view FFMPEG_MISSING_MESSAGE = "未找到 ffmpeg，无法转换该音频；请上传 .wav 格式";
inline constexpr std::string_view TIMEOUT_MESSAGE = "音频转换超时（180 秒），已停止转换";

class FileNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class ValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// An upload that holds no sound the player can read (empty, unreadable, silent):
// nothing is bound.
class Unplayable : public ValueError {
public:
    using ValueError::ValueError;
};
// Conversion failures (ffmpeg missing, failed on audio its probe found, timed out).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

fs::path voice_dir(const fs::path& folder);
// `04_voice_refs/<asset_id>.wav`, whether or not it exists.
fs::path voice_path(const fs::path& folder, std::string_view asset_id);
// The sample when it is a non-empty regular file named exactly `<asset_id>.wav` (and the id
// a plain file name).
std::optional<fs::path> find_voice(const fs::path& folder, std::string_view asset_id);
// Stores the chosen audio file as the character's sample and returns its path. `choice` is the
// user's choice of the file, taken when it was chosen (taken here when none is given).
fs::path import_voice_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                             std::optional<asset_images::UploadChoice> choice = std::nullopt);

// Removes what conversions of a program that was killed left in the samples' folder: each
// hidden work folder ".converting-<12 hex>" whose owner marker ("<folder>.owner", locked by the
// conversion while it lives) no process holds, or that has no marker that can be tested and is
// older than a conversion lives (ten minutes), and a marker left without its folder. A
// conversion in hand, of this process or another, is left alone. Returns what was removed;
// failures are skipped. Every upload calls it before its own work.
std::vector<fs::path> remove_abandoned_conversions(const fs::path& folder);
// The same on a thread of its own (a window opens the project); returns at once.
void remove_abandoned_conversions_later(const fs::path& folder);

// The program's end: stops every conversion in hand (its ffmpeg killed, its work folder
// removed, nothing bound: the upload ends with ConversionError "程序正在结束，「<file>」的语音转换
// 已停止，未绑定。") and refuses every later one; then waits at most `limit` for them, and for
// the sweeps above, to end. False when some were still running (told on standard error).
bool cancel_conversions(std::chrono::milliseconds limit);

}  // namespace vantoro::voice_refs
