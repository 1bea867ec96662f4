// The actions that regenerate one layer of a project or its pilot. They refuse while a job
// of the window runs, ask first, and start the engine only through the window's launch
// path, which tests may replace here to record the arguments.
#pragma once

#include "desktop/main_window/run/paid_run_count.h"

#include <QString>

#include <functional>
#include <optional>

namespace vantoro::main_window {

class MainWindow;

// Called instead of MainWindow::_launch_pipeline by the regeneration actions and the reset
// (mode, force_resume, ignore_approval, pilot_approved); an empty function restores it.
using ReviewLauncher = std::function<void(MainWindow&, const QString& mode, bool force_resume, bool ignore_approval,
                                          std::optional<bool> pilot_approved)>;
void set_review_launcher(ReviewLauncher launcher);
void review_launch(MainWindow& window, const QString& mode, bool force_resume = false, bool ignore_approval = false,
                   std::optional<bool> pilot_approved = std::nullopt);

// The confirmation message of the story development regeneration for a strength value, its
// cost said for the run's picture service (`services`: nothing when unknown).
QString regen_bible_message(bool recreate, const std::optional<RunServices>& services);

}  // namespace vantoro::main_window
