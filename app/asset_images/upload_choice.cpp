/*
 * Numbers the choices made for each project folder, kind of file and asset, so that an
 * UploadChoice can tell whether it is still the latest. take() raises the key's counter and
 * latest() compares against it, both under one mutex; the counters last as long as the process.
 */
#include "app/asset_images/upload_choice.h"

#include <map>
#include <mutex>

namespace vantoro::asset_images {

namespace {

std::mutex choices_mutex;
std::map<std::string, std::uint64_t, std::less<>> latest_choices;  // key -> number of its latest choice

std::string choice_key(const std::filesystem::path& folder, std::string_view what, std::string_view asset_id) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) absolute = folder;
    // Normalising gives "a/./b", "a/b" and "a/b/" one key, so different spellings of a folder
    // share a counter.
    std::string key = absolute.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key + '\n' + std::string(what) + '\n' + std::string(asset_id);
}

}  // namespace

UploadChoice UploadChoice::take(const std::filesystem::path& folder, std::string_view what, std::string_view asset_id) {
    std::string key = choice_key(folder, what, asset_id);
    std::lock_guard<std::mutex> guard(choices_mutex);
    // A new key starts at 0, so its first choice gets number 1.
    const std::uint64_t number = ++latest_choices[key];
    return UploadChoice(std::move(key), number);
}

bool UploadChoice::latest() const {
    std::lock_guard<std::mutex> guard(choices_mutex);
    auto it = latest_choices.find(_key);
    return it != latest_choices.end() && it->second == _number;
}

}  // namespace vantoro::asset_images
