/*
 * Brings a picture file chosen by the user into the project as an asset's still or a character's
 * portrait, in two steps. Staging checks format, choice and name collisions and copies the picture
 * beside its target; placing hands the copy and a completed record to the index writer. Choice and
 * collisions are checked again in the writer's callback, because the library, the index or the
 * choice may have changed in between. A StagedUpload carries the copy from one step to the other
 * and is emptied once placed.
 */
#include "app/project_folders.h"
#include "app/asset_images/uploads.h"

#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/media/service_helpers.h"
#include "app/text.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace vantoro::asset_images {

namespace {

constexpr std::string_view SAME_FILE_MESSAGE = "所选文件就是当前已锁定的图片";

std::string suffix_lower(const fs::path& p) { return text::ascii_lower(p.extension().string()); }

// The checks every picture upload makes before anything is written.
std::string checked_picture_suffix(const fs::path& source) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) throw FileNotFound("图片不存在：" + source.string());
    const std::string suffix = suffix_lower(source);
    // The suffix is checked as well as the content because the target file takes it over.
    if (std::find(IMAGE_SUFFIXES.begin(), IMAGE_SUFFIXES.end(), suffix) == IMAGE_SUFFIXES.end())
        throw ValueError("不支持的图片格式：" + source.extension().string());
    std::ifstream in(source, std::ios::binary);
    std::string head(16, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cuts the buffer to the bytes really read, so the zero padding of a file under 16 bytes is
    // not taken for content.
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (!media::has_image_signature(head))
        throw ValueError("图片内容无法识别（需要 PNG、JPEG 或 WebP）：" + source.filename().string());
    return suffix;
}

// Read afresh on every call, so placing sees library changes made since staging.
Json library_of(const fs::path& folder) { return _read_json(folder / "04_assets.json", Json::object()); }

// The name of the first entry of `list` with `asset_id`, else the id.
std::string listed_name(const Json& assets, std::string_view list, std::string_view id_prefix,
                        std::string_view asset_id) {
    // Only id and name of the entries are used here, so the function that gives each file's stem
    // may return an empty string.
    for (const auto& entry : file_claimants(assets, list, id_prefix, [](const std::string&) { return std::string(); }))
        if (entry.id == asset_id) return entry.name;
    return std::string(asset_id);
}

void refuse_still_upload(const Json& assets, const std::vector<Json>& records, std::string_view kind,
                         std::string_view asset_id) {
    if (auto keeper = still_file_keeper(assets, records, kind, asset_id))
        throw ValueError(collision_message(*keeper, listed_name(assets, kind, kind, asset_id)));
}

void refuse_portrait_upload(const Json& assets, const std::vector<Json>& records, std::string_view asset_id) {
    // Uploads are stored under the safe id, so the collision test must use the Upload form of the
    // name.
    if (auto keeper = portrait_file_keeper(assets, records, asset_id, PortraitName::Upload))
        throw ValueError(collision_message(*keeper, listed_name(assets, "characters", "character", asset_id)));
}

// An upload of which the user chose a later one for the same asset goes nowhere: `kind` ""
// for a portrait.
void refuse_superseded(const UploadChoice& choice, const Json& assets, std::string_view kind,
                       std::string_view asset_id, const std::string& source_name) {
    if (choice.latest()) return;
    const std::string name =
        kind.empty() ? listed_name(assets, "characters", "character", asset_id) : listed_name(assets, kind, kind, asset_id);
    throw Superseded("之后又为「" + name + "」选择了另一张图片，本次选择的「" + source_name + "」未采用");
}

void refuse_superseded(const StagedUpload& upload, const Json& assets) {
    // An upload without a choice has nothing to be compared with and passes.
    if (upload.choice) refuse_superseded(*upload.choice, assets, upload.kind, upload.asset_id, upload.source_name);
}

void refuse_same_file(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // equivalent() compares the files themselves, so another spelling of the path or a link to the
    // target is recognised too. exists() comes first because a first upload has no target yet.
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) throw SameFileError(std::string(SAME_FILE_MESSAGE));
}

// The picture copied once beside `target`; the copy, what would go in place, must be a whole
// image by the check every downloaded picture passes (media::image_is_whole): a cut file
// replaces nothing.
std::unique_ptr<storage::PreparedCopy> whole_picture_copy(const fs::path& source, const fs::path& target) {
    refuse_same_file(source, target);
    auto copy = std::make_unique<storage::PreparedCopy>(source, target);
    // Reads the copy back, not the source, so a source that changes after the copying cannot alter
    // what was checked.
    std::ifstream in(copy->temporary(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad() && media::has_image_signature(bytes) && media::image_is_whole(bytes)) return copy;
    throw ValueError("图片不完整（文件可能只复制或下载了一部分），未替换原有图片：" + source.filename().string());
}

}  // namespace

StagedUpload stage_upload(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                          const fs::path& source_path, std::optional<UploadChoice> choice) {
    // Taken before the slower checks and the copying, so a choice made during them already
    // outdates this one. A caller that passes its own choice fixes the order at the moment the
    // user picked the file.
    if (!choice) choice = UploadChoice::take(folder, kind, asset_id);
    const std::string suffix = checked_picture_suffix(source_path);
    // Refused before the copy; checked again when the picture goes into place.
    const Json assets = library_of(folder);
    refuse_superseded(*choice, assets, kind, asset_id, source_path.filename().string());
    refuse_still_upload(assets, load_records(folder), kind, asset_id);
    // The kind is part of the name, so stills of different kinds share one folder: safe forms
    // props and p1 with ".png" give "props_p1.png".
    const fs::path target = image_folder(folder) / (_safe_id(kind) + "_" + _safe_id(asset_id) + suffix);
    return StagedUpload{std::string(kind), std::string(asset_id), source_path.filename().string(),
                        whole_picture_copy(source_path, target), std::move(choice)};
}

Json place_upload(const fs::path& folder, StagedUpload& upload) {
    // An empty `picture` means the upload was never staged or has already been placed.
    if (!upload.picture) throw std::logic_error("place_upload: nothing staged");
    Json saved = update_record(folder, upload.kind, upload.asset_id,
                               Json{{"status", "completed"},
                                    {"path", upload.picture->target().string()},
                                    {"error", ""},
                                    {"source", "upload"},
                                    {"source_name", upload.source_name}},
                               *upload.picture, [&](const std::vector<Json>& records) {
                                   // Judges the records the index writer passes in, not a separate
                                   // read. An exception here leaves place_upload before the reset,
                                   // so the caller's StagedUpload still holds its picture.
                                   const Json assets = library_of(folder);
                                   refuse_superseded(upload, assets);
                                   refuse_still_upload(assets, records, upload.kind, upload.asset_id);
                               });
    upload.picture.reset();
    return saved;
}

// Stages and places in one call. No choice is passed, so staging takes a new one, which outdates
// earlier choices for the same asset; the provider is ignored.
Json import_upload(const fs::path& folder, std::string_view kind, std::string_view asset_id,
                   const fs::path& source_path, std::string_view /*provider*/) {
    StagedUpload upload = stage_upload(folder, kind, asset_id, source_path);
    return place_upload(folder, upload);
}

StagedUpload stage_character_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                                    std::optional<UploadChoice> choice) {
    // Portraits count under "portrait", separately from the stills, whose counter goes by their
    // kind.
    if (!choice) choice = UploadChoice::take(folder, "portrait", asset_id);
    const std::string suffix = checked_picture_suffix(source_path);
    const Json assets = library_of(folder);
    refuse_superseded(*choice, assets, "", asset_id, source_path.filename().string());
    refuse_portrait_upload(assets, load_character_records(folder), asset_id);
    const fs::path target = character_folder(folder) / (_safe_id(asset_id) + suffix);
    // The empty kind marks a portrait; refuse_superseded relies on it to look the name up among
    // the characters.
    return StagedUpload{std::string(), std::string(asset_id), source_path.filename().string(),
                        whole_picture_copy(source_path, target), std::move(choice)};
}

// Replacing drops the character's old records, so name and prompt are carried over from the first
// of them when the caller gives none.
fs::path place_character_upload(const fs::path& folder, StagedUpload& upload, std::string_view name,
                                std::string_view prompt) {
    if (!upload.picture) throw std::logic_error("place_character_upload: nothing staged");
    Json previous = Json::object();
    for (const auto& r : load_character_records(folder))
        if (value_text(r.value("id", Json())) == upload.asset_id) {
            previous = r;
            break;
        }
    // The name falls back in steps: the argument, then the old record's name, then the id, so the
    // record is not left without one.
    std::string shown(name);
    if (shown.empty()) shown = value_text(previous.value("name", Json()));
    if (shown.empty()) shown = upload.asset_id;
    std::string kept_prompt(prompt);
    if (kept_prompt.empty()) kept_prompt = value_text(previous.value("prompt", Json()));
    // Copied out now because `picture` is reset before the path is returned.
    const fs::path target = upload.picture->target();
    replace_character_record(folder,
                             Json{{"id", upload.asset_id},
                                  {"name", shown},
                                  {"status", "completed"},
                                  {"path", target.string()},
                                  {"prompt", kept_prompt},
                                  {"source", "upload"},
                                  {"source_name", upload.source_name}},
                             *upload.picture, [&](const std::vector<Json>& records) {
                                 // The same checks as in staging, now on the records read under
                                 // the index's locks; a refusal leaves the old record and portrait
                                 // in place.
                                 const Json assets = library_of(folder);
                                 refuse_superseded(upload, assets);
                                 refuse_portrait_upload(assets, records, upload.asset_id);
                             });
    upload.picture.reset();
    return target;
}

// Stages and places in one call, for callers that do not need to take the choice earlier
// themselves.
fs::path import_character_upload(const fs::path& folder, std::string_view asset_id, const fs::path& source_path,
                                 std::string_view name, std::string_view prompt) {
    StagedUpload upload = stage_character_upload(folder, asset_id, source_path);
    return place_character_upload(folder, upload, name, prompt);
}

}  // namespace vantoro::asset_images
