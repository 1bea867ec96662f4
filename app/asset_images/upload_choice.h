// The user's choices of a file for one asset's picture, portrait or voice sample, in the order
// they were made. Of two uploads chosen for one asset in a row, only the last one goes in place:
// an earlier one still being copied, converted or waiting for a lock is dropped when it comes to
// its rename (Superseded), and says so.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantoro::asset_images {

// An upload dropped because a later one was chosen for the same asset file; nothing changed.
class Superseded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UploadChoice {
public:
    // A new choice for the `what` ("locations", "props", "portrait", "voice") of `asset_id` in
    // the project `folder`, taken when the user chooses the file: every earlier choice of the
    // same is outdated from now on.
    static UploadChoice take(const std::filesystem::path& folder, std::string_view what, std::string_view asset_id);
    // Whether no later choice of the same was taken since. Checked under the lock of the file's
    // place, right before the rename.
    bool latest() const;

private:
    UploadChoice(std::string key, std::uint64_t number) : _key(std::move(key)), _number(number) {}
    std::string _key;
    std::uint64_t _number = 0;
};

}  // namespace vantoro::asset_images
