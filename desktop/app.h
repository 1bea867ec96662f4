// The start of the desktop client: application object, fonts, first window, event loop.
#pragma once

#include <QString>

namespace vantoro::desktop {

// Starts the client with one main window for `project_dir` (a folder path, absolute or
// relative to the working folder; empty: the most recently modified project, or none).
// Returns the event loop's result, or 0 after the notice "工程目录不存在" when the given
// folder is not a directory. Call on the main thread.
int run(const QString& project_dir = {});

// Installs Qt's own Chinese translations (file dialogs, standard buttons, the editors'
// context menus, media errors) on the running application: qtbase_zh_CN and
// qtmultimedia_zh_CN from Qt's translation folder, else from "translations" beside the
// executable. Returns how many catalogues were installed; calling it again installs none.
int load_qt_translations();

}  // namespace vantoro::desktop
