// The window module's shared constants and tables, read by every page.
#pragma once

#include <QString>

#include <filesystem>
#include <map>
#include <utility>
#include <vector>

namespace vantoro::main_window {

// The application folder (same as the brand module's) and the global settings file in it;
// both follow VANTORO_ROOT as the brand module reads it.
const std::filesystem::path& ROOT();
std::filesystem::path CONFIG();

// Width in pixels of the asset cards' thumbnails.
inline constexpr int ASSET_THUMB_W = 190;

// A "stopping" status older than this counts as stale.
inline constexpr int STOPPING_STALE_SECONDS = 120;
// After a stop request the window releases its run controls after this long.
inline constexpr int STOP_RELEASE_DEADLINE_SECONDS = 90;
// A "queued"/"running" status seen only on disk and older than this counts as interrupted.
inline constexpr int STALE_RUNNING_SECONDS = 900;

// Display names of the seven production steps, keys 1..7.
const std::map<int, QString>& STEP_NAMES();
// Regeneration actions the right bar offers for each step ("bible", "outline", "script",
// "storyboard").
const std::map<int, std::vector<QString>>& STEP_ACTIONS();
// Adaptation strengths offered: (value, label), left to right.
const std::vector<std::pair<int, QString>>& STRENGTH_TIERS();
// Episode-duration bands offered as presets: (low, high) seconds.
const std::vector<std::pair<int, int>>& DURATION_PRESETS();
// The two generation modes; "sample" is the default.
const std::vector<QString>& GENERATION_MODES();
const std::map<QString, QString>& MODE_LABELS();
const std::map<QString, QString>& MODE_TOOLTIPS();

}  // namespace vantoro::main_window
