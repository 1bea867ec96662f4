// Run controls of the main window: how a run is started (replaceable for tests), the
// displayed percent of a step, the text setter that keeps the client button's rule, and the
// run buttons the state calls for.
#pragma once

#include "app/models.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <string>

class QPushButton;

namespace vantoro::main_window {

class MainWindow;

// Starts a run: the engine's start_pipeline unless a test installed its own starter.
using PipelineStarter = std::function<models::JobStatus(models::ProjectConfig, const std::filesystem::path& resume_dir,
                                                        const std::string& mode)>;
void set_pipeline_starter(PipelineStarter starter);
models::JobStatus start_run(models::ProjectConfig config, const std::filesystem::path& resume_dir, const std::string& mode);

// The integer part of a within-step percent, at most 99 while a run is live.
int shown_percent(double within, const QString& status_state);

// Sets a main button's text through the client button's shortening rule.
void set_button_text(QPushButton* button, const QString& text);

// Shows the right bar's stop, new-project and open-project buttons the window's state calls
// for: hidden only while a finished pilot waits for the decision and no run of the window
// goes. Called when the bar is built, when a run starts and when it ends.
void sync_run_buttons(MainWindow& window);

}  // namespace vantoro::main_window
