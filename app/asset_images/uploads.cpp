#include "app/project_folders.h"
#include "app/asset_images/uploads.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/media/service_helpers.h"
#include "app/text.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <fcntl.h>

namespace vantoro::asset_images {

namespace {

constexpr std::string_view SAME_FILE_MESSAGE = "所选文件就是当前已锁定的图片";

std::string suffix_lower(const fs::path& p) { return text::ascii_lower(p.extension().string()); }

// The checks every picture upload makes before anything is written.
std::string checked_picture_suffix(const fs::path& source) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) throw FileNotFound("图片不存在：" + source.string());
    const std::string suffix = suffix_lower(source);
    if (std::find(IMAGE_SUFFIXES.begin(), IMAGE_SUFFIXES.end(), suffix) == IMAGE_SUFFIXES.end())
        throw ValueError("不支持的图片格式：" + source.extension().string());
    std::ifstream in(source, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (!media::has_image_signature(head))
        throw ValueError("图片内容无法识别（需要 PNG、JPEG 或 WebP）：" + source.filename().string());
    return suffix;
}

Json library_of(const fs::path& folder) { return _read_json(folder / "04_assets.json", Json::object()); }

}  // namespace

void copy_complete(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) throw SameFileError(std::string(SAME_FILE_MESSAGE));
    const fs::path temp =
        target.parent_path() / ("." + target.filename().string() + "." + media::random_hex(6) + ".upload");
    try {
        fs::copy_file(source, temp, fs::copy_options::overwrite_existing);
        fs::permissions(temp, fs::status(source).permissions(), fs::perm_options::replace);
        struct stat st {};
        if (::stat(source.c_str(), &st) == 0) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
        }
        fs::rename(temp, target);
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
}

Json import_upload(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                   const fs::path& source_path, std::string_view /*provider*/) {
    const std::string suffix = checked_picture_suffix(source_path);
    const Json assets = library_of(folder);
    const auto clashes = still_name_collisions(assets);
    if (auto it = clashes.find(record_key(kind, asset_id)); it != clashes.end()) {
        std::string name(asset_id);
        for (const auto& e : assets.value(std::string(kind), Json::array()))
            if (e.is_object() && value_text(e.value("id", Json())) == asset_id && !value_text(e.value("name", Json())).empty())
                name = value_text(e["name"]);
        throw ValueError(collision_message(it->second, name));
    }
    const fs::path dir = image_folder(folder);
    storage::create_folders(dir);
    const fs::path target = dir / (_safe_id(kind) + "_" + _safe_id(asset_id) + suffix);
    copy_complete(source_path, target);
    return update_record(folder, kind, asset_id,
                         Json{{"status", "completed"},
                              {"path", target.string()},
                              {"error", ""},
                              {"source", "upload"},
                              {"source_name", source_path.filename().string()}});
}

fs::path import_character_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                                 std::string_view name, std::string_view prompt) {
    const std::string suffix = checked_picture_suffix(source_path);
    const Json assets = library_of(folder);
    const auto clashes = character_name_collisions(assets);
    if (auto it = clashes.find(std::string(asset_id)); it != clashes.end()) {
        std::string later(name.empty() ? asset_id : name);
        throw ValueError(collision_message(it->second, later));
    }
    const fs::path dir = character_folder(folder);
    storage::create_folders(dir);
    Json previous = Json::object();
    for (const auto& r : load_character_records(folder))
        if (value_text(r.value("id", Json())) == asset_id) {
            previous = r;
            break;
        }
    const fs::path target = dir / (_safe_id(asset_id) + suffix);
    copy_complete(source_path, target);
    std::string shown(name);
    if (shown.empty()) shown = value_text(previous.value("name", Json()));
    if (shown.empty()) shown = std::string(asset_id);
    std::string kept_prompt(prompt);
    if (kept_prompt.empty()) kept_prompt = value_text(previous.value("prompt", Json()));
    replace_character_record(folder, Json{{"id", std::string(asset_id)},
                                          {"name", shown},
                                          {"status", "completed"},
                                          {"path", target.string()},
                                          {"prompt", kept_prompt},
                                          {"source", "upload"},
                                          {"source_name", source_path.filename().string()}});
    return target;
}

}  // namespace vantoro::asset_images
