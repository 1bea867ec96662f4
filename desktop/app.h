// The start of the desktop client: application object, fonts, first window, event loop.
#pragma once

#include <QString>
#include <QStringList>

namespace vantoro::desktop {

// What the command line `vantoro [项目目录]` asks for. "-h" and "--help" ask for the usage text;
// any other argument that starts with "-" is refused (a folder of such a name is given as
// "./-name", or after "--"); only the first folder is read.
struct CommandLine {
    enum class Action { run, help, refuse };
    Action action = Action::run;
    QString project_dir;
    QString message;  // refuse: what is wrong, with the usage line
};
CommandLine read_command_line(const QStringList& arguments);  // the arguments after the program's name
// The usage text "--help" prints.
QString usage_text();

// Why no window can be opened here, in the user's words, or empty: on Linux, the platform Qt
// would load is X11 (QT_QPA_PLATFORM unset or "xcb") and no X display can be reached (DISPLAY
// unset or refusing), with no Wayland display to use instead. Platforms without a display
// (offscreen, minimal, vnc …) and systems without X are not judged here.
QString display_problem();

// Starts the client with one main window for `project_dir` (a folder path, absolute or
// relative to the working folder; empty: the most recently modified project, or none).
// Returns the event loop's result, or 0 after the notice "工程目录不存在" when the given
// folder is not a directory. When no window can be opened (display_problem, or Qt failing to
// start its platform) it writes why to standard error and returns 1, never aborting. Call on the
// main thread.
int run(const QString& project_dir = {});

// Installs Qt's own Chinese translations (file dialogs, standard buttons, the editors'
// context menus, media errors) on the running application: qtbase_zh_CN and
// qtmultimedia_zh_CN from Qt's translation folder, else from "translations" beside the
// executable. Returns how many catalogues were installed; calling it again installs none.
int load_qt_translations();

}  // namespace vantoro::desktop
