/*
 * Makes one model request for the story bible, then cleans and checks the reply in place before
 * returning it. The source's fingerprint drives the replacement of leftover amounts, and the
 * resolution check runs last, so it judges the text as it will be returned.
 */
#include "app/pipeline/story_bible.h"

#include "app/adaptation/fingerprints.h"
#include "app/adaptation/tiers.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/renaming.h"
#include "app/pipeline/step_files.h"
#include "app/quality_gates/outline_checks.h"
#include "app/text.h"
#include "app/values.h"

#include <stdexcept>

namespace vantoro::pipeline {

Json _build_bible(Pipeline& p, const std::string& adapted_source, const std::optional<Json>& rename_plan) {
    Json plan;
    if (rename_plan) {
        plan = *rename_plan;
    } else {
        // Only an absent plan leads to the file; a plan that was given is used as it is, even when
        // empty.
        plan = read_step_json(p.dir, RENAME_MAP_FILE, Json::object());
        if (values::is_empty(plan)) plan = Json::object();
    }
    Json raw = p.call("story_bible.txt",
                      {{"title", p.cfg.title},
                       {"genre", p.cfg.genre},
                       {"character_rename_map", plan},
                       {"source", adapted_source}},
                      BIBLE_SCHEMA, BIBLE_TOKENS);
    if (!raw.is_object()) throw std::invalid_argument("主线未通过深度改编质量门：模型未返回 JSON 对象");
    if (!adaptation::needs_fingerprint_rewrite(Json(p.cfg.adaptation_strength))) return raw;

    adaptation::SourceFingerprint fingerprint = adaptation::source_fingerprint(std::string_view(p.cfg.source_text));
    // Amounts that the adapted novel itself uses are taken out of the fingerprint, so they are not
    // replaced in the bible.
    for (const auto& own : adaptation::money_terms(std::string_view(adapted_source))) fingerprint.amounts.erase(own);
    for (const char* key : {"logline", "theme", "tone"}) {
        auto it = raw.find(key);
        if (it != raw.end() && it->is_string())
            *it = adaptation::sanitize_fingerprints(it->get_ref<const std::string&>(), fingerprint);
    }
    auto resolution = raw.find("series_resolution");
    if (resolution != raw.end() && resolution->is_object())
        *resolution = adaptation::sanitize_fingerprints_value(*resolution, fingerprint);

    // A reply without series_resolution is checked as null, because raw.end() must not be
    // dereferenced.
    const Json none;
    const auto issues = quality_gates::resolution_issues(resolution != raw.end() ? *resolution : none);
    if (!issues.empty()) throw std::invalid_argument("改编主线尚未收束：" + text::join(issues, "；"));
    return raw;
}

}  // namespace vantoro::pipeline
