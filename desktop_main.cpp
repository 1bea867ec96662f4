// Entry of the desktop client: `vantoro [project folder]` (desktop::read_command_line: "-h" and
// "--help" print the usage text, an unknown option ends with exit code 2).
#include "desktop/app.h"
#include "desktop/platform.h"
#include "desktop/program_end.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    namespace platform = vantoro::platform;
    // Programs and libraries looked up through PATH are found beside the executable first.
    const QString app_folder = QFileInfo(platform::executable_path()).absolutePath();
    platform::prepend_to_path(app_folder);
    const QString plugins = QDir(app_folder).filePath(QStringLiteral("qt6/qt-plugins"));
    if (QFileInfo(plugins).isDir()) ::setenv("QT_PLUGIN_PATH", plugins.toLocal8Bit().constData(), 1);

    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const vantoro::desktop::CommandLine command = vantoro::desktop::read_command_line(arguments);
    if (command.action == vantoro::desktop::CommandLine::Action::help) {
        std::fputs(vantoro::desktop::usage_text().toUtf8().constData(), stdout);
        return 0;
    }
    if (command.action == vantoro::desktop::CommandLine::Action::refuse) {
        std::fprintf(stderr, "%s\n", command.message.toUtf8().constData());
        return 2;
    }
    const int code = vantoro::desktop::run(command.project_dir);
    // The windows' writes and workers end within their bounds (desktop/program_end.h); when
    // something of them still runs, the process ends without the global destructors it may
    // still be using.
    if (!vantoro::desktop::end_program()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
