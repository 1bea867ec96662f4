// Product names, tagline, brand mark locations and the main window's title format.
// The one place these are defined; every window text that names the product reads them here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vantoro::brand {

inline constexpr char APP_NAME[] = "Vantoro";
inline constexpr char APP_NAME_ALT[] = "Vantorin";
inline constexpr char APP_NAME_EN[] = "VANTORIX";
inline constexpr char APP_TAGLINE[] = "智能创作 · 批量生成 · 连续性控制 · 一键成片";
// Fields {app}, {project} and {suffix}; the dash is U+2014 with one space on each side.
inline constexpr char WINDOW_TITLE[] = "{app} — {project}{suffix}";

// The application folder (holds brand/, prompts/, skills/, projects/ ...), absolute with
// links resolved: `VANTORO_ROOT` when set and not empty, otherwise the source folder
// compiled into the build. Never depends on the working folder. The variable is read on
// every call (it is storage::root), so tests may point it elsewhere; the
// returned reference stays valid for the life of the process.
const std::filesystem::path& root();
// root()/"brand", root()/"brand"/"vantmark.png", root()/"brand"/"vantmark.ico".
// Plain joins: nothing checks that they exist.
const std::filesystem::path& brand_dir();
const std::filesystem::path& icon_png();
const std::filesystem::path& icon_ico();

// WINDOW_TITLE filled with its three fields; `suffix` follows the project title directly.
std::string window_title(std::string_view app, std::string_view project, std::string_view suffix);

}  // namespace vantoro::brand
