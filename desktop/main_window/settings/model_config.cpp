/*
 * Turns the settings object into the engine's image and video configurations, and completes the
 * stored file when its script or video group is unfinished. Data enters through read_settings, and
 * the builders then pick groups and members through group_of and member_text, which answer with
 * empty values instead of failing. API keys are looked up in the credential store by provider and
 * folder, so the folder stored in a group decides which key a run gets. Completion works
 * differently: it hands a function to the settings writer, which applies it to the file's content
 * at the time of writing. The MainWindow methods at the end only forward to these free functions.
 */
#include "desktop/main_window/settings/model_config.h"
#include "app/json.h"

#include "app/clock.h"
#include "app/local_comfy_image/workflow.h"
#include "app/service_defaults.h"
#include "app/storage.h"
#include "app/text.h"
#include "desktop/credential_store.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/main_window/widgets/tables.h"
#include "desktop/providers.h"

#include <QApplication>

#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace vantoro::main_window {

namespace cs = credential_store;
using models::ImageConfig;
using models::VideoConfig;

namespace {

// Normalizing a path keeps a final slash, so "/a/b/" and "/a/b" would still differ without this
// step. The size check leaves the root "/" as it is.
std::string without_trailing_separators(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

// Compares text only, so neither folder has to exist: "/a/x/../keys/" normalizes to "/a/keys/" and
// then matches "/a/keys".
bool same_folder(const std::string& a, const fs::path& b) {
    if (a.empty()) return false;
    return without_trailing_separators(fs::path(a).lexically_normal().string()) ==
           without_trailing_separators(b.lexically_normal().string());
}

std::string value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return json::dump_line(value);
}

// A missing member, a null and a stored "" all come back as the same empty text, which is why
// callers choose their fallbacks with empty().
std::string member_text(const Json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto it = object.find(name);
    return it == object.end() ? std::string() : value_text(*it);
}

// Returns a copy: changing the result does not change `data`, so a completed group has to be
// assigned back.
Json group_of(const Json& data, const char* name) {
    if (data.is_object()) {
        const auto it = data.find(name);
        if (it != data.end() && it->is_object()) return *it;
    }
    return Json::object();
}

SettingsFile read_settings(const fs::path& file) {
    SettingsFile out;
    std::error_code ec;
    const auto status = fs::status(file, ec);
    if (!fs::exists(status)) {
        // Waiting writes are merged in even without a file, so `data` can hold members while
        // `exists` is still false.
        out.data = with_waiting_changes(file, Json::object());
        return out;
    }
    out.exists = true;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buf;
    // Streaming a buffer that yields no characters sets the fail bit, so a file of zero bytes is
    // reported here as unreadable and never reaches the parser.
    if (fs::is_directory(status) || !in || !(buf << in.rdbuf()) || in.bad()) {
        out.damaged = true;
        out.problem = "无法读取";
        return out;
    }
    const std::string content = buf.str();
    if (!text::is_valid_utf8(content)) {
        out.damaged = true;
        out.problem = "不是 UTF-8 文本";
        return out;
    }
    try {
        Json value = json::parse(content);
        // Valid JSON such as [1] counts as damage too, because the rest of the code looks up named
        // groups in an object.
        if (!value.is_object()) {
            out.damaged = true;
            out.problem = "内容不是 JSON 对象";
            return out;
        }
        // A change of this window that waits for another program's hold is shown and used.
        out.data = with_waiting_changes(file, std::move(value));
    } catch (const json::ParseError& e) {
        // `data` is still the empty object here, since it is assigned only after parsing and the
        // object check have succeeded.
        out.damaged = true;
        out.problem = std::string("不是有效的 JSON（") + e.what() + "）";
    }
    return out;
}

fs::path move_damaged_settings(const fs::path& file) {
    const std::string stamp = timestamps::local_format_now("%Y%m%d_%H%M%S");
    const std::string base = file.stem().string() + "_damaged_" + stamp;
    fs::path target = file.parent_path() / (base + ".json");
    // The stamp is only as fine as one second, so a second move within it needs a suffix, starting
    // at _2. A free name is searched first because a rename can replace an existing file without
    // notice.
    for (int n = 2; fs::exists(target); ++n) target = file.parent_path() / (base + "_" + std::to_string(n) + ".json");
    fs::rename(file, target);
    return target;
}

void ensure_automatic_model_config() {
    const fs::path file = CONFIG();
    const fs::path local = cs::LOCAL_CREDENTIALS();
    std::error_code ec;
    // Without the local credentials folder this stays empty, and the script group is then left as
    // it is.
    const Json detected = fs::exists(local, ec) ? cs::automatic_script_config(local) : Json::object();
    // Decided on what the file holds when it is written: a group another window or program set
    // meanwhile is judged as it stands, and every other member stays.
    const auto complete_groups = [local, detected](Json& data) {
        // The lambda holds its own copies of `local` and `detected`, because a write that has to
        // wait may run it after this function has returned.
        bool changed = false;
        const Json script = group_of(data, "script");
        const std::string provider = member_text(script, "provider");
        // All four conditions must hold. A script group that names another credential folder is
        // therefore incomplete, even if its provider, model and key are in order.
        const bool complete = same_folder(member_text(script, "credential_dir"), local) && !provider.empty() &&
                              !member_text(script, "model").empty() &&
                              cs::resolve_key(cs::provider_id(provider), local).has_value();
        // The detected group replaces the stored one whole, without merging members. The
        // comparison keeps an identical group from being reported as a change.
        if (!complete && !detected.empty() && data.value("script", Json()) != detected) {
            data["script"] = detected;
            changed = true;
        }
        const Json video = group_of(data, "video");
        // Only an empty provider triggers the default. A video group that names a provider is not
        // touched, even when its other members are empty.
        if (member_text(video, "provider").empty() && cs::resolve_key("video_ark", local)) {
            const std::string label = "火山方舟 · Seedance 2.0";
            const providers::VideoEntry* entry = providers::video_entry(label);
            Json group = Json::object();
            group["provider"] = label;
            group["base_url"] = entry->base_url;
            group["model"] = entry->model;
            group["workflow_id"] = "";
            group["workflow_json"] = "";
            // video_config prefers this folder over the script group's, so the key found above is
            // still found if the script group later points elsewhere.
            group["credential_dir"] = local.string();
            data["video"] = group;
            changed = true;
        }
        return changed;
    };
    // A missing file is made; a damaged one is moved aside and replaced.
    SettingsWriteRule rule;
    rule.create_missing = true;
    rule.replace_non_object = true;
    rule.replace_unreadable = true;
    // Receives the text for the exception below. Only Failed throws, so a write that is still
    // waiting counts as success for the caller.
    std::string problem;
    // Another program's hold is never waited for here (the window's start and a run's launch):
    // the settings writer completes the file once it is free.
    if (store_setting_change(file, complete_groups, rule, &problem, {}, show_model_settings_everywhere) ==
        SettingsWrite::Failed)
        throw std::runtime_error(problem);
}

// An exception leaving a noexcept function ends the process, so both handlers are needed; the
// second takes whatever does not derive from std::exception.
bool run_automatic_model_config() noexcept {
    try {
        ensure_automatic_model_config();
        return true;
    } catch (const std::exception& e) {
        std::cerr << "自动模型配置失败：" << e.what() << '\n';
    } catch (...) {
        std::cerr << "自动模型配置失败\n";
    }
    return false;
}

// Chooses one of three ways: a local workflow service, apiz, or the key stored under video_ark.
// Each way fills only the members it needs and leaves the others at ImageConfig's defaults.
ImageConfig image_config(const Json& data, const Json& script_values) {
    const Json group = group_of(data, "image");
    const std::string provider = member_text(group, "provider");
    ImageConfig config;
    // The local services return before any credential lookup, so no key is required, and their
    // concurrency is fixed at 1.
    if (provider == "comfyui_local" || provider == "krea2_local") {
        const std::string base = member_text(group, "base_url");
        config.provider = provider;
        config.base_url = base.empty() ? std::string(local_comfy_image::DEFAULT_URL) : base;
        config.workflow_json = member_text(group, "workflow_json");
        config.character_views_workflow = member_text(group, "character_views_workflow");
        config.model = "";
        config.concurrency = 1;
        return config;
    }
    const fs::path folder = member_text(script_values, "credential_dir");
    // With no provider chosen, an existing apiz key decides: if both keys exist apiz wins, and if
    // only video_ark exists the last branch is used. A different named provider never ends up here
    // by way of its key.
    const bool apiz = provider == "apiz" || (provider.empty() && cs::resolve_key("apiz", folder).has_value());
    if (apiz) {
        const std::string key = cs::resolve_key("apiz", folder).value_or("");
        const std::string base = member_text(group, "base_url");
        const std::string model = member_text(group, "model");
        // Choosing apiz without a key still yields a filled configuration, but a disabled one.
        config.enabled = !key.empty();
        config.provider = "apiz";
        config.base_url = base.empty() ? service_defaults::origin("apiz") : base;
        config.model = model.empty() ? "apiz/gpt-image-2.5-flare" : model;
        config.api_key = key;
        return config;
    }
    // The group's base_url and model are not read on this way; only the key and the enabled flag
    // are set.
    const std::string key = cs::resolve_key("video_ark", folder).value_or("");
    config.enabled = !key.empty();
    config.api_key = key;
    return config;
}

VideoConfig video_config(const Json& data, const Json& script_values, const Json& video_concurrency) {
    const Json group = group_of(data, "video");
    const std::string label = member_text(group, "provider");
    std::string folder = member_text(group, "credential_dir");
    // The group's own folder comes first; the script group's folder serves groups that store none.
    if (folder.empty()) folder = member_text(script_values, "credential_dir");
    VideoConfig config;
    // The mode is derived from the label and must be set before the extras are built, because it
    // decides which members the aspect ratio is written to.
    config.mode = models::video_mode(label);
    config.provider = label;
    config.base_url = member_text(group, "base_url");
    config.model = member_text(group, "model");
    config.api_key = cs::resolve_key(cs::video_provider_id(label), folder).value_or("");
    config.workflow_id = member_text(group, "workflow_id");
    config.workflow_json = member_text(group, "workflow_json");
    config.panel_extra = _video_extra(group, config.mode);
    config.concurrency = models::normalize_video_concurrency(video_concurrency);
    return config;
}

// Merges the typed extras with the aspect ratio, which overwrites typed members of the same name.
// For mode zealman, a typed "seed" and a ratio of "9:16" give an object with seed, aspect_ratio
// and aspect_ratio_2, the last two both "9:16".
std::string _video_extra(const Json& values, std::string_view mode) {
    const std::string raw = text::trim(member_text(values, "panel_extra"));
    Json extra = Json::object();
    if (!raw.empty()) {
        try {
            Json parsed = json::parse(raw);
            // Text that parses to something other than an object, such as [1], is dropped, and the
            // ratio is still applied to an empty object.
            if (parsed.is_object()) extra = std::move(parsed);
        } catch (const json::ParseError&) {
            // Text that does not parse is passed on unchanged apart from trimming, and the ratio
            // is not added to it.
            return raw;
        }
    }
    const std::string ratio = text::trim(member_text(values, "aspect_ratio"));
    if (mode == "zealman" && !ratio.empty()) {
        extra["aspect_ratio"] = ratio;
        extra["aspect_ratio_2"] = ratio;
    }
    // This mode takes the stored aspect_ratio text under the name "resolution".
    if (mode == "autodl_api" && !ratio.empty()) extra["resolution"] = ratio;
    // No extras give an empty text, not "{}".
    return extra.empty() ? std::string() : json::dump_line(extra);
}

std::string model_tab_name(ModelTab tab) {
    switch (tab) {
        case ModelTab::script: return "剧本大模型";
        case ModelTab::image: return "人物图片模型";
        case ModelTab::video: return "视频生成模型";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

std::vector<std::string> setup_problems(const providers::ProviderConfig& config, ModelTab tab) {
    const std::string name = model_tab_name(tab);
    std::string service = tab == ModelTab::video ? _video_provider_label(config.provider) : config.provider;
    // Also covers a video group without a provider, because _video_provider_label returns an empty
    // label unchanged.
    if (service.empty()) service = "未选择接入方式";
    std::vector<std::string> out;
    for (const std::string& problem : providers::validate_config(config)) {
        // Matched by exact text: if validate_config words this problem differently, the message
        // falls back to the general form and loses the hint where to type the key.
        if (problem == "缺少 API Key / Token") {
            out.push_back(name + "（" + service + "）缺少 API Key / Token：请在 配置 → " + name +
                          " → API Key / Token 中填写");
        } else {
            out.push_back(name + "（" + service + "）" + problem);
        }
    }
    return out;
}

// The first match wins, so the order matters: the plain AutoDL test must stay behind the more
// specific ones, or it would take their labels. An unknown label is shown as it is.
std::string _video_provider_label(std::string_view label) {
    if (text::contains(label, "纯 API")) return "AutoDL · H3（U24）";
    if (text::contains(label, "Zealman")) return "云端 · 自选生成方案";
    // The two ways to an AutoDL instance of one's own keep names of their own in the list.
    if (text::contains(label, "AutoDL") && text::contains(label, "实例 ComfyUI")) return "云端 · 自有实例 ComfyUI";
    if (text::contains(label, "AutoDL") && text::contains(label, "自建视频服务")) return "云端 · 自建视频服务（旧配置）";
    if (text::contains(label, "AutoDL")) return "云端 · 自有服务";
    return std::string(label);
}

// Tests the full stored label, not the short one from _video_provider_label; the last sentence
// serves every label without a match.
std::string _video_provider_purpose(std::string_view label) {
    if (text::contains(label, "本地配音动态剧")) return "制作本地配音预览。";
    if (text::contains(label, "纯 API")) return "使用 AutoDL 的 ComfyUI 分组 Token。用于多图、多音频参考生视频。";
    if (text::contains(label, "字字动画")) return "使用字字动画平台的 API Token。根据分镜生成视频片段，并按集整理成片。";
    if (text::contains(label, "Zealman")) return "根据分镜、参考图和声音生成视频片段，保持人物与场景连续。";
    return "根据分镜生成视频片段，并按集整理成片。";
}

void show_model_settings_everywhere() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<MainWindow*>(widget);
        // Top-level widgets also include dialogs and popups, for which the cast gives null.
        if (window == nullptr) continue;
        // Caught per window, so a failure in one does not keep the remaining windows from being
        // refreshed.
        try {
            window->_show_model_settings();
        } catch (const std::exception& e) {
            std::cerr << "无法显示模型配置：" << e.what() << '\n';
        }
    }
}

// ---- the window's entry points ------------------------------------------------------

void MainWindow::_ensure_automatic_model_config() { ensure_automatic_model_config(); }

ImageConfig MainWindow::_image_config(const Json& data, const Json& script_values) {
    return image_config(data, script_values);
}

VideoConfig MainWindow::_video_config(const Json& data, const Json& script_values) const {
    // When the state has no such member, null is passed on and normalize_video_concurrency settles
    // the number.
    const Json concurrency = state.is_object() && state.contains("video_concurrency") ? state["video_concurrency"] : Json();
    return video_config(data, script_values, concurrency);
}

}  // namespace vantoro::main_window
