// The catalogue of the services the settings dialog offers (script models,
// video services, image providers, recommended workflows, form option lists),
// the record of one configured service, its configuration checks and the
// connection test.
//
// Labels are display texts and at the same time the values stored as
// `provider` in desktop_config.json; the kind of a video service is read from
// substrings of its label, so the labels must stay exactly as they are.
#pragma once

#include "app/http/http_client.h"
#include "app/json_type.h"

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantoro::providers {

struct ScriptEntry {
    std::string base_url;
    std::string model;
};

struct VideoEntry {
    std::string base_url;
    std::string model;
    std::optional<std::string> workflow_id;  // only two entries carry one
    std::string duration;                     // clip lengths the service accepts
    std::string mode;                         // one line on how the service works
};

struct RecommendedWorkflow {
    std::string name;
    std::string workflow_id;
    std::string url;   // RunningHub only
    std::string note;  // RunningHub only
};

// Ordered label -> entry tables.
const std::vector<std::pair<std::string, ScriptEntry>>& SCRIPT_PROVIDERS();
const std::vector<std::pair<std::string, VideoEntry>>& VIDEO_PROVIDERS();
const ScriptEntry* script_entry(const std::string& label);
const VideoEntry* video_entry(const std::string& label);
// (label, provider id) of the image providers.
const std::vector<std::pair<std::string, std::string>>& IMAGE_PROVIDERS();
const std::vector<RecommendedWorkflow>& RUNNINGHUB_RECOMMENDED();
const std::vector<RecommendedWorkflow>& ZEALMAN_RECOMMENDED();
const std::vector<std::string>& ZEALMAN_ASPECT_RATIOS();
const std::vector<std::string>& AUTODL_API_RESOLUTIONS();

// One configured service. Its text form and `safe_dict` show the key as "***".
struct ProviderConfig {
    std::string provider;
    std::string api_key;
    std::string base_url;
    std::string model;
    std::string workflow_id;
    std::string workflow_json;
    Json extra;  // null when absent

    bool operator==(const ProviderConfig&) const = default;

    // All seven fields in order; api_key "***" when set, "" when empty; extra copied.
    Json safe_dict() const;
    // "ProviderConfig(provider='…', api_key='***', …)".
    std::string to_string() const;
};

std::ostream& operator<<(std::ostream& out, const ProviderConfig& config);

// What is missing for `config` to be usable, as texts for the user; empty
// when it passes. Makes no request.
std::vector<std::string> validate_config(const ProviderConfig& config);

// Checks the configuration, then sends one read-only request to the service
// and returns a one-line success text. Failures are raised with the text for
// the user. `client` is for tests; without it a real one is made.
std::string test_provider(const ProviderConfig& config, std::shared_ptr<http::HttpClient> client = nullptr);

// The plain input values of an API-format workflow file as RunningHub node
// entries {nodeId, fieldName, fieldValue}, in file order.
std::vector<Json> runninghub_node_info(const std::string& workflow_json_path);

}  // namespace vantoro::providers
