// The script model a run uses: desktop_config.json's "script" group with its key from the
// credential store, and whether it passes the checks a run's start makes.
#pragma once

#include "app/json_type.h"
#include "desktop/providers.h"

#include <string>
#include <vector>

namespace vantoro::main_window {

// The script model of the settings `data` (desktop_config.json as read), its key resolved.
providers::ProviderConfig script_provider_config(const Json& data);

// What keeps that model from starting a run; empty when it can.
std::vector<std::string> script_model_problems(const Json& data);

}  // namespace vantoro::main_window
