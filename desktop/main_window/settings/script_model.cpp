/*
 * Builds a provider config from already parsed settings and validates that same config, so the
 * check judges the fields and key script_provider_config returns.
 */
#include "desktop/main_window/settings/script_model.h"

#include "desktop/credential_store.h"
#include "desktop/main_window/settings/model_config.h"

#include <filesystem>

namespace vantoro::main_window {

providers::ProviderConfig script_provider_config(const Json& data) {
    const Json script = group_of(data, "script");
    // The normalized id serves only the key lookup; the config below carries the provider text as
    // stored.
    const std::string pid = credential_store::provider_id(member_text(script, "provider"));
    const std::string credential_dir = member_text(script, "credential_dir");
    const auto key = credential_store::resolve_key(pid, credential_dir.empty() ? std::filesystem::path()
                                                                               : std::filesystem::path(credential_dir));
    // Filled by position, so the order must match ProviderConfig's members. An unresolved key
    // becomes an empty string here.
    return providers::ProviderConfig{member_text(script, "provider"), key.value_or(""), member_text(script, "base_url"),
                                     member_text(script, "model"), member_text(script, "workflow_id"),
                                     member_text(script, "workflow_json"), Json()};
}

std::vector<std::string> script_model_problems(const Json& data) {
    // Resolves the key anew on each call.
    return providers::validate_config(script_provider_config(data));
}

}  // namespace vantoro::main_window
