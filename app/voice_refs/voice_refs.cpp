#include "app/project_folders.h"
#include "app/voice_refs/voice_refs.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/asset_images/uploads.h"
#include "app/media/service_helpers.h"
#include "app/process/runner.h"
#include "app/text.h"

#include <algorithm>
#include <chrono>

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
    storage::create_folders(dir);
    const fs::path target = voice_path(folder, asset_id);
    if (target.parent_path() != dir) throw ValueError("角色 ID「" + std::string(asset_id) + "」不能用作文件名");
    if (suffix == ".wav") {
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
    fs::copy_file(source_path, upload, fs::copy_options::overwrite_existing);

    if (!process::find_program("ffmpeg")) throw ConversionError(std::string(FFMPEG_MISSING_MESSAGE));
    process::Result result;
    try {
        result = process::run({"ffmpeg", "-y", "-i", "file:" + upload.string(), "-ac", "1", "-ar", "16000", "-c:a",
                               "pcm_s16le", "file:" + converted.string()},
                              std::chrono::seconds(180));
    } catch (const process::TimedOut&) {
        throw ConversionError(std::string(TIMEOUT_MESSAGE));
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            throw ConversionError(std::string(FFMPEG_MISSING_MESSAGE));
        throw;
    }
    const bool made = fs::is_regular_file(converted, ec) && fs::file_size(converted, ec) > 0 && !ec;
    if (result.exit_code != 0 || !made) {
        const std::string err = result.err_text();
        throw ConversionError("音频转换失败：" + text::cp_right(err, 300));
    }
    fs::rename(converted, target);
    return target;
}

}  // namespace vantoro::voice_refs
