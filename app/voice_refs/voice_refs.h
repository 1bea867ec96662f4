// Voice samples of characters: `04_voice_refs/<character id>.wav`. A sample is
// bound only when it is a sound the player can read: a ".wav" upload that is a
// WAV file holding sound (a RIFF/WAVE header, a fmt chunk, then a data chunk
// with sound in it) is stored as it is; any other accepted upload (another
// format, or a ".wav" that is no such file, an MP3 renamed for instance) is
// converted by ffmpeg to mono 16 kHz 16-bit PCM, and the result must hold sound.
// A sample is replaced only by a complete file; a refused upload leaves the
// sample bound before.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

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
// Conversion failures (ffmpeg missing, failed, timed out).
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

fs::path voice_dir(const fs::path& folder);
// `04_voice_refs/<asset_id>.wav`, whether or not it exists.
fs::path voice_path(const fs::path& folder, std::string_view asset_id);
// The sample when it is a non-empty regular file (and the id a plain file name).
std::optional<fs::path> find_voice(const fs::path& folder, std::string_view asset_id);
// Stores the chosen audio file as the character's sample and returns its path.
fs::path import_voice_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path);

}  // namespace vantoro::voice_refs
