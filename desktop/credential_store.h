// The one place where the desktop client finds, describes and saves the
// access keys of the model and video services.
//
// Keys are looked up, in order, in the process environment, the `.env` of an
// external configuration folder, the `.env` of the program folder, a key file
// in the external folder and a key file in `credentials/` of the program
// folder. Keys are saved only as owner-only key files in `credentials/`.
// Nothing is cached: every call reads the environment and the files anew.
//
// The writing-tool profile `.studio_llm.json` of a folder names a script
// provider, its model and gateway addresses; `automatic_script_config` turns
// it into a keyless script group for the settings file.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::credential_store {

namespace fs = std::filesystem;

// The program folder (follows VANTORO_ROOT) and its key folder.
fs::path ROOT();
fs::path LOCAL_CREDENTIALS();

inline constexpr std::string_view PROFILE_NAME = ".studio_llm.json";

struct ProviderFile {
    std::string_view env;   // environment variable
    std::string_view file;  // key file name
};
// provider id -> (variable, key file), fourteen rows; unknown ids use "custom".
extern const std::vector<std::pair<std::string_view, ProviderFile>> PROVIDER_FILES;
const ProviderFile& provider_file(std::string_view pid);

// The four script-model labels and their ids, in both directions, in order.
extern const std::vector<std::pair<std::string_view, std::string_view>> LABEL_TO_ID;
extern const std::vector<std::pair<std::string_view, std::string_view>> ID_TO_LABEL;

// Default base address per script-model id ("chatgpt", "kimi", "deepseek", "doubao").
const std::vector<std::pair<std::string_view, std::string>>& DEFAULT_BASE_URLS();
std::string default_base_url(std::string_view pid);

// Id of a script-model label (exact match), else "custom".
std::string provider_id(std::string_view label);
// Id whose key a video-service label needs (first matching substring decides).
std::string video_provider_id(std::string_view label);

// The assignments of a dotenv file; empty when missing, unreadable or not UTF-8.
std::map<std::string, std::string> _read_env_file(const fs::path& path);

// The key of `pid`, or nullopt. `external_dir` empty means no external folder.
std::optional<std::string> resolve_key(std::string_view pid, const fs::path& external_dir = {});
// Where the key of `pid` would come from ("环境变量 X", "外部 .env · X",
// "项目 .env · X", "外部配置 .f", "本机配置 .f") or "未配置". Never holds a key.
std::string key_source(std::string_view pid, const fs::path& external_dir = {});

// Stores the trimmed key as `credentials/<key file>` ("key\n"): the folder is
// created owner-only (0700), the file goes through the atomic writer with mode
// 0600 (also over a wider file). A blank value writes nothing. Errors propagate;
// a failed write keeps the previous key file.
void save_local_key(std::string_view pid, std::string_view value);

// The profile object of `directory`, or an empty object.
Json read_profile(const fs::path& directory);
std::string profile_model(std::string_view pid, const fs::path& external_dir = {});
std::string profile_base_url(std::string_view pid, const fs::path& external_dir = {});
// A keyless script group (provider, base_url, model, credential_dir,
// workflow_id, workflow_json) from the profile of `directory`, or an empty object.
Json automatic_script_config(const fs::path& directory);

}  // namespace vantoro::credential_store
