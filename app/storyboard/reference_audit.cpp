/*
 * Audits a run's storyboards against the asset library and writes what it finds as one report. The
 * caller may pass a still table; otherwise one is built here from the stills the boards use plus
 * the character portraits. Two validation passes over the same boards then separate general issues
 * from absent stills.
 */
#include "app/storyboard/reference_audit.h"

#include "app/asset_images/clip_refs.h"
#include "app/asset_images/portraits.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <string>

namespace vantoro::storyboard {

namespace fs = std::filesystem;

asset_refs::StillMap reference_audit_stills(const fs::path& project, const Json& assets, const Json& storyboards) {
    asset_refs::StillMap table;
    for (auto& [key, path] : asset_images::reference_images(project, assets, storyboards, REFERENCE_AUDIT_STILL_LIMIT))
        table[key] = path;
    if (!assets.is_object()) return table;
    auto characters = assets.find("characters");
    if (characters == assets.end() || !characters->is_array()) return table;
    for (const auto& entry : *characters) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        // Ids that are empty, or are arrays or objects, cannot name a portrait; a numeric id is
        // turned into text so it can serve as a key.
        if (id == entry.end() || values::is_empty(*id) || id->is_structured()) continue;
        const std::string key = id->is_string() ? id->get<std::string>() : values::to_text(*id);
        if (auto portrait = asset_images::character_image_path(project, key))
            table[{"characters", key}] = portrait->string();
    }
    return table;
}

Json _write_reference_audit(pipeline::Pipeline& p, const Json& storyboards, const Json& assets,
                            const asset_refs::StillMap* stills_by_key, bool video_preflight) {
    asset_refs::StillMap built;
    if (stills_by_key == nullptr) {
        built = reference_audit_stills(p.dir, assets, storyboards);
        stills_by_key = &built;
    }
    Json issues = Json::array();
    for (auto& issue : asset_refs::validate_storyboards(storyboards, assets, stills_by_key, false))
        issues.push_back(std::move(issue));
    Json missing = Json::array();
    // With stills required the validator may return the general issues again, so only texts
    // holding the missing-still fragment are kept from this pass.
    for (auto& issue : asset_refs::validate_storyboards(storyboards, assets, stills_by_key, true))
        if (text::contains(issue, asset_refs::MISSING_STILL_FRAGMENT)) missing.push_back(std::move(issue));

    // Both sizes are read before the arrays are moved into the report; read afterwards, they would
    // no longer describe the lists.
    const auto count = static_cast<long long>(issues.size());
    const auto missing_count = static_cast<long long>(missing.size());
    Json report = {{"issues", std::move(issues)},
                   {"count", count},
                   {"missing_stills", std::move(missing)},
                   {"missing_still_count", missing_count}};
    // Progress comes before the write because it can raise on a stop, which leaves the previous
    // report file as it was.
    if (count > 0 || missing_count > 0) {
        p.status(video_preflight ? "视频生成准备" : "引用校验", video_preflight ? 90 : 89,
                 "引用/配时 " + std::to_string(count) + " 处，缺参考图 " + std::to_string(missing_count) +
                     " 处，详见 05_reference_audit.json");
    }
    storage::write_json(p.dir / REFERENCE_AUDIT_FILE, report);
    return report;
}

}  // namespace vantoro::storyboard
