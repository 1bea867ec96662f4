// Entry of the desktop client: `vantoro [project folder]`. Only the first argument is read.
#include "desktop/app.h"
#include "desktop/platform.h"
#include "desktop/program_end.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    namespace platform = vantoro::platform;
    // Programs and libraries looked up through PATH are found beside the executable first.
    const QString app_folder = QFileInfo(platform::executable_path()).absolutePath();
    platform::prepend_to_path(app_folder);
    const QString plugins = QDir(app_folder).filePath(QStringLiteral("qt6/qt-plugins"));
    if (QFileInfo(plugins).isDir()) ::setenv("QT_PLUGIN_PATH", plugins.toLocal8Bit().constData(), 1);

    const QString project_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int code = vantoro::desktop::run(project_dir);
    // The windows' writes and workers end within their bounds (desktop/program_end.h); when
    // something of them still runs, the process ends without the global destructors it may
    // still be using.
    if (!vantoro::desktop::end_program()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
