#include "app/project_folders.h"
#include "app/voice_refs/voice_refs.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/uploads.h"
#include "app/media/service_helpers.h"
#include "app/storage.h"
#include "app/process/runner.h"
#include "app/text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace vantoro::voice_refs {

namespace {

bool plain_id(std::string_view id) {
    try {
        asset_images::check_plain_file_id(id);
        return true;
    } catch (const asset_images::ValueError&) {
        return false;
    }
}

std::uint32_t little_endian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

enum class Wave { sound, silent, other };

// What `path` holds as a WAV file: `sound` for a RIFF/WAVE header, a fmt chunk
// naming channels and a rate, then a data chunk with sound in the file;
// `silent` for the same with nothing in its data chunk; `other` for anything
// else (no WAV file, or one only ffmpeg may read).
Wave read_wave(const fs::path& path) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    if (ec || !in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return Wave::other;
    bool fmt = false;
    std::uint64_t at = sizeof head;
    // Recorders put a few chunks before the data; a file of endless little chunks is left to ffmpeg.
    for (int chunk = 0; chunk < 64 && at + 8 <= size; ++chunk) {
        unsigned char header[8];
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return Wave::other;
        const std::uint32_t length = little_endian(header + 4, 4);
        at += sizeof header;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            unsigned char format[16];
            if (length < sizeof format || !in.read(reinterpret_cast<char*>(format), sizeof format)) return Wave::other;
            fmt = little_endian(format + 2, 2) > 0 && little_endian(format + 4, 4) > 0;  // channels, samples a second
            if (!fmt) return Wave::other;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!fmt) return Wave::other;
            const std::uint64_t rest = size - at;
            // A writer that could not go back to fill in the length leaves 0 or the
            // largest length: players read such a chunk to the end of the file.
            const std::uint64_t held =
                length == 0 || length == 0xFFFFFFFFu ? rest : std::min<std::uint64_t>(length, rest);
            return held > 0 ? Wave::sound : Wave::silent;
        }
        at += length + (length & 1u);  // chunks are padded to an even length
    }
    return Wave::other;
}

Unplayable unplayable(const fs::path& source, std::string_view why) {
    return Unplayable("「" + source.filename().string() + "」" + std::string(why) +
                      "，无法用作角色语音，未绑定；请换一个有声音的音频文件。");
}

constexpr std::string_view EMPTY = "是空文件（0 字节）";
constexpr std::string_view UNREADABLE = "不是能播放的音频";
constexpr std::string_view SILENT = "里没有声音";

}  // namespace

fs::path voice_dir(const fs::path& folder) { return folder / std::string(VOICE_FOLDER); }

fs::path voice_path(const fs::path& folder, std::string_view asset_id) {
    return voice_dir(folder) / (std::string(asset_id) + ".wav");
}

std::optional<fs::path> find_voice(const fs::path& folder, std::string_view asset_id) {
    if (!plain_id(asset_id)) return std::nullopt;
    const fs::path p = voice_path(folder, asset_id);
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    auto size = fs::file_size(p, ec);
    if (ec || size == 0) return std::nullopt;
    return p;
}

fs::path import_voice_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path) {
    std::error_code ec;
    if (!fs::is_regular_file(source_path, ec)) throw FileNotFound("音频文件不存在：" + source_path.string());
    const std::string suffix = text::ascii_lower(source_path.extension().string());
    if (std::find(AUDIO_SUFFIXES.begin(), AUDIO_SUFFIXES.end(), suffix) == AUDIO_SUFFIXES.end())
        throw ValueError("不支持的音频格式：" + source_path.extension().string());
    if (!plain_id(asset_id)) throw ValueError("角色 ID「" + std::string(asset_id) + "」不能用作文件名");

    const fs::path dir = voice_dir(folder);
    const fs::path target = voice_path(folder, asset_id);
    if (target.parent_path() != dir) throw ValueError("角色 ID「" + std::string(asset_id) + "」不能用作文件名");
    if (fs::file_size(source_path, ec) == 0 && !ec) throw unplayable(source_path, EMPTY);
    // A ".wav" that is no WAV file holding sound may still be a sound ffmpeg reads (an MP3
    // renamed): it is converted like any other format, so the sample is a WAV file.
    const bool wav = suffix == ".wav";
    const Wave as_wave = wav ? read_wave(source_path) : Wave::other;
    if (as_wave == Wave::silent) throw unplayable(source_path, SILENT);
    // Without ffmpeg, or when ffmpeg cannot read it either, a ".wav" holds no sound to be read.
    const auto no_ffmpeg = [&] {
        if (wav) throw unplayable(source_path, UNREADABLE);
        throw ConversionError(std::string(FFMPEG_MISSING_MESSAGE));
    };
    if (as_wave != Wave::sound && !process::find_program("ffmpeg")) no_ffmpeg();
    storage::create_folders(dir);
    if (as_wave == Wave::sound) {
        asset_images::copy_complete(source_path, target);
        return target;
    }

    // ffmpeg works in a hidden sub-folder; only a complete result replaces the sample.
    const fs::path work = dir / (".converting-" + media::random_hex(6));
    storage::create_folders(work);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(dir, e);
        }
    } cleanup{work};
    const fs::path upload = fs::absolute(work / (std::string(asset_id) + ".upload" + suffix));
    const fs::path converted = fs::absolute(work / (std::string(asset_id) + ".wav"));
    try {
        fs::copy_file(source_path, upload, fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& e) {
        throw storage::FileFailure(storage::FileAction::copy, target, e.code());  // named as the sample, not the work copy
    }

    process::Result result;
    try {
        result = process::run({"ffmpeg", "-y", "-i", "file:" + upload.string(), "-ac", "1", "-ar", "16000", "-c:a",
                               "pcm_s16le", "file:" + converted.string()},
                              std::chrono::seconds(180));
    } catch (const process::TimedOut&) {
        throw ConversionError(std::string(TIMEOUT_MESSAGE));
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) no_ffmpeg();
        throw;
    }
    const bool made = fs::is_regular_file(converted, ec) && fs::file_size(converted, ec) > 0 && !ec;
    if (result.exit_code != 0 || !made) {
        if (wav) throw unplayable(source_path, UNREADABLE);
        const std::string err = result.err_text();
        throw ConversionError("音频转换失败：" + text::cp_right(err, 300));
    }
    if (read_wave(converted) != Wave::sound) throw unplayable(source_path, SILENT);
    std::error_code placed;
    fs::rename(converted, target, placed);
    if (placed) throw storage::FileFailure(storage::FileAction::write, target, placed);
    return target;
}

}  // namespace vantoro::voice_refs
