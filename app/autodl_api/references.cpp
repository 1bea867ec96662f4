#include "app/autodl_api/references.h"
#include "app/json.h"

#include "app/h3_reference/continuation.h"
#include "app/media/tail_frame.h"
#include "app/media/pictures.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/text.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace fs = std::filesystem;

namespace vantoro::autodl_api {

namespace {

std::string text_of(const Json& value) {
    if (value.is_null()) return "None";
    if (value.is_string()) return value.get<std::string>();
    return json::dump_line(value);
}

long long slot_of(const Json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) return static_cast<long long>(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const std::string t = text::trim(value.get<std::string>());
        long long n = 0;
        const char* first = t.data();
        if (!t.empty() && t.front() == '+') ++first;
        const auto [end, ec] = std::from_chars(first, t.data() + t.size(), n);
        if (ec == std::errc() && end == t.data() + t.size() && first != end) return n;
    }
    throw std::invalid_argument("参考槽位不是整数：" + text_of(value));
}

bool is_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

// The system's extension table (/etc/mime.types), read once.
const std::unordered_map<std::string, std::string>& system_types() {
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> t;
        std::ifstream in("/etc/mime.types");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line.front() == '#') continue;
            std::istringstream words(line);
            std::string type, ext;
            if (!(words >> type)) continue;
            while (words >> ext) t.emplace(text::ascii_lower(ext), type);
        }
        return t;
    }();
    return table;
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw storage::FileFailure(storage::FileAction::read, path, errno ? errno : EIO);
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    std::string bytes;
    if (!ec) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(bytes.data(), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    // Whatever the file grew by since its size was taken.
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw storage::FileFailure(storage::FileAction::read, path, EIO);
    return bytes;
}

}  // namespace

std::vector<ReferenceSlot> _slots(const Json& value) {
    std::vector<ReferenceSlot> out;
    if (!value.is_array()) {
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return out;
        return _slots(Json::array({value}));
    }
    long long i = 0;
    for (const Json& entry : value) {
        ReferenceSlot pair;
        if (entry.is_array() && entry.size() == 2) {
            pair.slot = slot_of(entry[0]);
            pair.path = text_of(entry[1]);
        } else {
            pair.slot = i;
            pair.path = text_of(entry);
        }
        ++i;
        if (is_file(pair.path)) out.push_back(std::move(pair));
    }
    return out;
}

std::string _content_type(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "application/octet-stream";
    const std::string suffix = text::ascii_lower(name.substr(dot));
    static const std::map<std::string, std::string, std::less<>> known = {
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".webp", "image/webp"},
        {".mp3", "audio/mpeg"}, {".wav", "audio/wav"},   {".flac", "audio/flac"}};
    if (const auto it = known.find(suffix); it != known.end()) return it->second;
    const auto& table = system_types();
    if (const auto it = table.find(suffix.substr(1)); it != table.end()) return it->second;
    return "application/octet-stream";
}

std::string upload_file(const std::string& path, std::string_view, const models::VideoConfig&, const ClientPtr&,
                        std::string_view) {
    const std::string raw = text::trim(path);
    const std::string lower = text::ascii_lower(raw);
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0) return raw;
    if (!is_file(path)) throw AutoDLAPIError("参考文件不存在：" + path);
    return media::data_url(read_whole(path), _content_type(path));
}

fs::path _last_frame(const fs::path& clip, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(clip, ec)) throw AutoDLAPIError("上一片段不存在：" + clip.string());
    if (!media::extract_tail_frame(clip, target)) throw AutoDLAPIError("无法提取上一片段的结尾帧");
    return target;
}

fs::path tail_frame_path(const fs::path& target) {
    fs::path p = target;
    p.replace_extension(".last_frame.png");
    return p;
}

void attach_references(Json& body, const std::vector<ReferenceSlot>& references,
                       const std::vector<ReferenceSlot>& voices, std::string_view prompt,
                       const std::optional<fs::path>& previous_clip, const fs::path& target,
                       const models::VideoConfig& config, const ClientPtr& client, std::string_view root) {
    std::map<long long, std::string> image_map;
    for (const ReferenceSlot& r : references) image_map[r.slot] = r.path;

    std::string final_prompt(prompt);
    std::error_code ec;
    if (previous_clip && fs::is_regular_file(*previous_clip, ec)) {
        const fs::path frame = _last_frame(*previous_clip, tail_frame_path(target));
        for (long long n = 0; n < MAX_IMAGES; ++n) {
            if (image_map.count(n)) continue;
            image_map[n] = frame.string();
            final_prompt = h3_reference::apply_continuation_anchor(prompt, "<Picture " + std::to_string(n + 1) + ">");
            break;
        }
    }
    if (!image_map.empty() && !image_map.count(0)) image_map[0] = image_map.begin()->second;

    body["prompt"] = final_prompt;
    for (const auto& [slot, path] : image_map) {
        if (slot >= MAX_IMAGES) continue;
        const std::string key = "ref_image_" + std::to_string(slot);
        body[key] = upload_file(path, key, config, client, root);
    }
    std::vector<ReferenceSlot> ordered = voices;
    std::stable_sort(ordered.begin(), ordered.end(), [](const ReferenceSlot& a, const ReferenceSlot& b) {
        return a.slot != b.slot ? a.slot < b.slot : a.path < b.path;
    });
    for (const ReferenceSlot& v : ordered) {
        if (v.slot >= MAX_AUDIOS) continue;
        const std::string key = "ref_audio_" + std::to_string(v.slot);
        body[key] = upload_file(v.path, key, config, client, root);
    }
}

}  // namespace vantoro::autodl_api
