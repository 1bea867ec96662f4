// Step 5's asset library `04_assets.json`: the model request that builds it
// with its two payload reducers, the pilot's asset scope, and the library
// rules of the run modes that sync or refuse instead of building.
#pragma once

#include "app/json_type.h"
#include "app/pipeline/steps.h"

#include <array>
#include <string>
#include <string_view>

namespace vantoro::pipeline {

class Pipeline;

inline constexpr std::array<std::string_view, 3> ASSET_KINDS = {"characters", "locations", "props"};

inline constexpr std::string_view NO_LIBRARY_MESSAGE = "资产模型未返回可用的资产库";
inline constexpr std::string_view SAMPLE_ONLY_MISSING_LIBRARY = "没有可用的资产库（04_assets.json），请先重生文本层";
inline constexpr std::string_view UNRESOLVED_ASSET_ISSUE = "无法解析到唯一资产";

// Raised for a reply that is not a usable library.
class AssetLibraryError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Per script: episode, summary (first 220 characters), asset_refs and of each
// scene its place, characters and props.
Json _asset_digest(const Json& scripts);
// Per outline card: episode, title and the joined story fields (first 1200 characters).
Json _outline_asset_hint(const Json& outline);
// One model call ("assets.txt"); the reply unchanged, or AssetLibraryError.
Json _build_assets(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts);

// The ids of each kind that the first `episode_limit` episodes need: named in
// a pilot script (id, name or an alias of two or more characters) or first
// appearing within the limit.
AssetScope pilot_asset_scope(const Json& assets, const Json& scripts, const Json& episode_limit);

// "storyboard_only", "script_only", "bible_only", "outline_only": the stored
// library when it is a non-empty object, else one built now and written.
// Reports (stage, percent, message) before a build.
Json sync_asset_library(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                        const std::string& stage, double percent, const std::string& message);
// "sample_only": the stored library, or a failure with SAMPLE_ONLY_MISSING_LIBRARY.
Json require_asset_library(Pipeline& p);
// How many of the storyboard issues say a mention resolves to no single asset
// (the upstream modes rebuild the library when this is above zero and a
// library existed before the run).
std::size_t unresolved_asset_issues(const Json& storyboards, const Json& assets);
// The upstream modes' rebuild: reports its progress, archives the asset
// layer, builds the library anew and writes it.
Json rebuild_asset_library(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                           std::size_t issue_count);

}  // namespace vantoro::pipeline
