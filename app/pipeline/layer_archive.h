// Layer archiving: before a run regenerates a layer of a project, the files
// and folders of that layer move into a time-stamped archive folder inside
// the project ("_<layer>_backup_<YYYYmmdd_HHMMSS>"), so they are not picked
// up again as checkpoints and the user can still compare or restore them.
// Deleting happens only when a caller asks for it explicitly.
#pragma once

#include "app/json_type.h"
#include "app/story_comparison.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vantoro::pipeline {

using NameList = std::vector<std::string>;

// File name of the story comparison of step 2.
inline constexpr const char* STORY_COMPARISON_ARTIFACT = story_comparison::ARTIFACT;

// The layer tables: artifacts are entries directly in the project folder,
// folders move whole with their content.
namespace layers {
extern const NameList TEXT_LAYER_ARTIFACTS;
extern const NameList TEXT_LAYER_FOLDERS;
extern const NameList STORYBOARD_ARTIFACTS;
extern const NameList STORYBOARD_FOLDERS;
extern const NameList SCRIPT_LAYER_ARTIFACTS;
extern const NameList SCRIPT_LAYER_FOLDERS;
extern const NameList OUTLINE_LAYER_ARTIFACTS;
extern const NameList OUTLINE_LAYER_FOLDERS;
extern const NameList ADAPTATION_ARTIFACTS;
extern const NameList BIBLE_LAYER_ARTIFACTS;
extern const NameList BIBLE_LAYER_FOLDERS;
extern const NameList ASSET_LAYER_ARTIFACTS;
extern const NameList ASSET_LAYER_FOLDERS;
extern const NameList VIDEO_LAYER_ARTIFACTS;
extern const NameList VIDEO_LAYER_FOLDERS;
extern const NameList UPLOAD_IMAGE_INDEXES;
}  // namespace layers

// Retires the named set of `folder`: artifacts (files or folders) in order,
// then the entries matching each name pattern (sorted), then the folders.
// With `archive` the items move into a new archive folder named
// "<backup_prefix>_<stamp>" (a second archive of the same prefix within one
// second gets "_2", "_3" … so nothing archived is ever replaced); without it
// they are deleted. Returns the retired names in order, folders with a
// trailing "/". The first failure ends the operation with its error.
NameList retire_artifacts(const std::filesystem::path& folder, const NameList& artifacts, const NameList& folders,
                          const std::string& backup_prefix, const NameList& globs = {}, bool archive = true);

NameList reset_text_layer(const std::filesystem::path& folder, bool archive = true);
NameList reset_storyboards(const std::filesystem::path& folder, bool archive = true);
NameList reset_script_layer(const std::filesystem::path& folder, bool archive = true);
NameList reset_outline_layer(const std::filesystem::path& folder, bool archive = true);
NameList reset_bible_layer(const std::filesystem::path& folder, bool archive = true);
NameList reset_asset_layer(const std::filesystem::path& folder, bool archive = true);

// An uploaded portrait or still kept across a sample rebuild.
struct KeptUpload {
    std::string index_name;  // one of UPLOAD_IMAGE_INDEXES
    Json record;             // the index record as read
    std::filesystem::path path;
    std::string content;     // the image bytes
};

// The uploads (records with source exactly "upload") of the two image
// indexes whose image file exists inside the project folder. Images outside
// the project folder are never kept. An index that is not valid JSON raises.
std::vector<KeptUpload> collect_uploaded_images(const std::filesystem::path& root);

// Retires the script, asset and video layers together and puts the user's
// uploaded images and their index records back.
NameList reset_sample_rebuild_layer(const std::filesystem::path& folder, bool archive = true);

}  // namespace vantoro::pipeline
