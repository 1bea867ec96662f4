// The start of the desktop client: application object, fonts, first window, event loop.
#pragma once

#include <QString>

namespace vantoro::desktop {

// Starts the client with one main window for `project_dir` (a folder path, absolute or
// relative to the working folder; empty: the most recently modified project, or none).
// Returns the event loop's result, or 0 after the notice "工程目录不存在" when the given
// folder is not a directory. Call on the main thread.
int run(const QString& project_dir = {});

}  // namespace vantoro::desktop
