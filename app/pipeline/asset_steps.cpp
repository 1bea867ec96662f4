// Step 5 plugged into the steps of a real run.
#include "app/asset_images/index.h"
#include "app/asset_images/portraits.h"
#include "app/pipeline/asset_library.h"
#include "app/pipeline/reference_stills.h"
#include "app/pipeline/steps.h"

namespace vantoro::pipeline {

Json BuiltinSteps::build_assets(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts) {
    return _build_assets(p, bible, outline, scripts);
}

AssetScope BuiltinSteps::pilot_asset_scope(const Json& assets, const Json& scripts, int episode_limit) {
    // The qualifier is needed: inside the member, the unqualified name finds the member itself and
    // hides the free function. The limit is wrapped because the free function takes it as Json; 3
    // becomes the JSON number 3.
    return pipeline::pilot_asset_scope(assets, scripts, Json(episode_limit));
}

void BuiltinSteps::generate_reference_images(Pipeline& p, const Json& assets,
                                             const std::optional<IdSet>& character_ids,
                                             const std::optional<IdSet>& visual_ids) {
    // Both optionals go on as they came, so an absent set stays distinct from an empty one.
    _generate_reference_images(p, assets, character_ids, visual_ids);
}

std::optional<std::filesystem::path> BuiltinSteps::character_image_path(const std::filesystem::path& project_dir,
                                                                         const std::string& character_id) {
    return asset_images::character_image_path(project_dir, character_id);
}

Json BuiltinSteps::load_asset_image_records(const std::filesystem::path& project_dir) {
    // Starts as an array so that a project without records gives [] and not null. The records keep
    // the order in which they were loaded.
    Json out = Json::array();
    for (auto& r : asset_images::load_records(project_dir)) out.push_back(std::move(r));
    return out;
}

}  // namespace vantoro::pipeline
