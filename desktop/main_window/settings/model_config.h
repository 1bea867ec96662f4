// The global settings file desktop_config.json and what is built from it:
// reading it without ever overwriting a damaged file (its writes go through the
// one settings writer, settings_writer.h), the automatic completion of the script and video
// groups from the local credentials folder, and the builders of the engine's
// image and video configurations and of the video panel extras. None of this
// needs a dialog.
#pragma once

#include "app/json_type.h"
#include "app/models.h"
#include "desktop/providers.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::main_window {

// A settings file as read: `data` is always an object (empty when the file is
// missing or damaged). `damaged`: the file exists but cannot be read, is not
// UTF-8 JSON (a byte-order mark counts as damage) or is not an object. The data of a file
// that is not damaged holds this process's writes of it that still wait for another program's
// hold (settings_writer.h): what the user chose is what the window shows and a run uses.
struct SettingsFile {
    Json data = Json::object();
    bool exists = false;
    bool damaged = false;
    std::string problem;  // what was wrong with a damaged file
};

SettingsFile read_settings(const std::filesystem::path& file);

// Moves a damaged settings file aside to desktop_config_damaged_<YYYYmmdd_HHMMSS>.json
// (then _2, _3 … on a clash) in the same folder and returns the new path.
// Throws std::filesystem::filesystem_error when the move fails.
std::filesystem::path move_damaged_settings(const std::filesystem::path& file);

// Whether the setting `a` names the folder `b` (a trailing separator and "." steps aside; links
// and relative paths are not resolved). An empty setting names none.
bool same_folder(const std::string& a, const std::filesystem::path& b);

// The text of a stored value: strings as they are, null as "", others in JSON form.
std::string value_text(const Json& value);
// `object[name]` as text ("" when `object` is no object or lacks it).
std::string member_text(const Json& object, const char* name);
// `data[name]` when it is an object, else an empty object.
Json group_of(const Json& data, const char* name);

// Completes desktop_config.json from credentials/ (script group from the
// writing-tool profile, a default Seedance video group when an Ark key exists)
// and creates it when missing, through the settings writer: only the groups it
// completes are written, judged on what the file holds then; another program's
// hold is not waited for (the writer thread makes the write once the file is
// free). Never writes a key. A write that fails raises.
void ensure_automatic_model_config();
// The same for the window's constructor and the launch path: a failure (a
// read-only program folder, a failing credential lookup) is written to
// standard error and reported as false; the launch's own checks then say what
// is missing.
bool run_automatic_model_config() noexcept;

// Every window of the process shows the model settings as desktop_config.json holds them now
// (a settings write that waited has landed). The GUI thread.
void show_model_settings_everywhere();

// The engine's image configuration from the "image" group; the key comes from
// the credential store with the script group's credential folder.
models::ImageConfig image_config(const Json& data, const Json& script_values);

// The engine's video configuration from the "video" group; `video_concurrency`
// is the window state's value.
models::VideoConfig video_config(const Json& data, const Json& script_values, const Json& video_concurrency);

// The panel extras text of a video group for `mode`.
std::string _video_extra(const Json& values, std::string_view mode);

// The models of 配置, each set on a tab of its own.
enum class ModelTab { script, image, video };
// The tab's name as 配置 shows it: "剧本大模型", "人物图片模型", "视频生成模型".
std::string model_tab_name(ModelTab tab);
// What keeps `config` (the model of `tab`) from a run, worded for the notice before the run:
// the texts of providers::validate_config, each naming the model; a missing key also names the
// service and where it is typed ("剧本大模型（GPT · OpenAI Responses）缺少 API Key / Token：请在
// 配置 → 剧本大模型 → API Key / Token 中填写"). Empty when the model is complete.
std::vector<std::string> setup_problems(const providers::ProviderConfig& config, ModelTab tab);

// Short display label and purpose text of a video service label.
std::string _video_provider_label(std::string_view label);
std::string _video_provider_purpose(std::string_view label);

}  // namespace vantoro::main_window
