// The references of one hosted-workflow clip: slot lists of pictures and
// voices, each file sent inline as a data URL in the creating request, and
// the previous clip's last frame in the first free picture slot, announced in
// the prompt by the continuation paragraph.
#pragma once

#include "app/autodl_api/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::autodl_api {

struct ReferenceSlot {
    long long slot = 0;
    std::string path;
    bool operator==(const ReferenceSlot&) const = default;
};

// Entries are paths (slot = position) or [slot, path] pairs; only existing
// regular files are kept, in input order. A slot with no integer form throws
// std::invalid_argument.
std::vector<ReferenceSlot> _slots(const Json& value);

// "data:<type>;base64,<bytes>" of the whole file, the type named by the picture's
// own signature (media::data_url), else by its suffix; an http(s) address passes
// unchanged. AutoDLAPIError "参考文件不存在：<path>" for a missing file.
std::string upload_file(const std::string& path, std::string_view param_name, const models::VideoConfig& config,
                        const ClientPtr& client, std::string_view root);

// Media type by the last suffix (case-insensitive), then the system's
// extension table, then "application/octet-stream".
std::string _content_type(const std::filesystem::path& path);

// Writes the last frame of `clip` to `target` (PNG) and returns `target`.
std::filesystem::path _last_frame(const std::filesystem::path& clip, const std::filesystem::path& target);

// The clip's tail-frame file: `target` with its suffix replaced by ".last_frame.png".
std::filesystem::path tail_frame_path(const std::filesystem::path& target);

// For a new submission: fills `body` (already holding prompt, duration,
// resolution and the extra inputs) with the final prompt and the
// ref_image_<n> / ref_audio_<n> entries, continuing from `previous_clip`
// when it is an existing file.
void attach_references(Json& body, const std::vector<ReferenceSlot>& references,
                       const std::vector<ReferenceSlot>& voices, std::string_view prompt,
                       const std::optional<std::filesystem::path>& previous_clip, const std::filesystem::path& target,
                       const models::VideoConfig& config, const ClientPtr& client, std::string_view root);

}  // namespace vantoro::autodl_api
