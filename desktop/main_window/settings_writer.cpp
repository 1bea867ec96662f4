#include "desktop/main_window/settings_writer.h"

#include "app/storage.h"
#include "desktop/main_window/model_config.h"

#include <iostream>
#include <mutex>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// JSON equality with numbers compared by value: 50 and 50.0 are equal (a file that holds
// 50.0 is not rewritten as 50), while a text never equals a number ("50" differs from 50).
bool same_value(const Json& a, const Json& b) { return a == b; }

}  // namespace

SettingsWrite write_setting_members(const fs::path& file, const Json& members, SettingsWriteRule rule,
                                    std::string* problem) {
    const auto failed = [&](const std::exception& e) {
        std::cerr << "设置未能写入 " << file.string() << "：" << e.what() << '\n';
        if (problem != nullptr) *problem = e.what();
        return SettingsWrite::Failed;
    };
    try {
        std::lock_guard<std::recursive_mutex> guard(storage::lock());
        std::error_code ec;
        const bool exists = fs::exists(file, ec);
        if (ec) return SettingsWrite::Skipped;
        if (!exists && !rule.create_missing) return SettingsWrite::Skipped;
        Json data = Json::object();
        bool damaged = false;
        if (exists) {
            try {
                data = storage::read_json(file, Json::object());
            } catch (const std::exception&) {
                return SettingsWrite::Skipped;  // unreadable or broken: left untouched
            }
            if (!data.is_object()) {
                if (!rule.replace_non_object) return SettingsWrite::Skipped;
                data = Json::object();
                damaged = true;
            }
        }
        bool differs = false;
        for (auto it = members.begin(); it != members.end(); ++it) {
            auto found = data.find(it.key());
            if (found == data.end() || !same_value(*found, it.value())) {
                differs = true;
                break;
            }
        }
        if (!differs) return SettingsWrite::Unchanged;
        for (auto it = members.begin(); it != members.end(); ++it) data[it.key()] = it.value();
        try {
            // The user's damaged file is kept beside the new one, never overwritten.
            if (damaged) move_damaged_settings(file);
            storage::write_json(file, data);
        } catch (const std::exception& e) {
            return failed(e);
        }
        return SettingsWrite::Written;
    } catch (const std::exception& e) {
        return failed(e);
    }
}

fs::path project_config_file(const std::string& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    const fs::path dir(folder);
    if (!fs::is_directory(dir, ec)) return {};
    const fs::path file = dir / "config.json";
    if (!fs::exists(file, ec)) return {};
    return file;
}

}  // namespace vantoro::main_window
