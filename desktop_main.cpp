// Entry of the desktop client: `vantoro [project folder]`. Only the first argument is read.
#include "app/pipeline/job_thread.h"
#include "app/storyboard_text/board_index.h"
#include "desktop/app.h"
#include "desktop/main_window/asset_uploads.h"
#include "desktop/main_window/clip_list_writes.h"
#include "desktop/main_window/settings_writer.h"
#include "desktop/main_window/storyboard_autosave.h"
#include "desktop/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <chrono>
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
    // What the windows accepted and still waits for another program's hold of its file is
    // written first, all of it within one bound: clip changes, uploads and still-index updates
    // (the pictures and their records), settings, storyboard edits left while their board was held (before
    // the index, which they update), and the index of storyboard edits saved in the last
    // moments. What is still left then is settled later (a clip stop from its marker, a remote
    // status by the next query, the index by the repair when the project is next opened).
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
    const auto left = [&] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    };
    bool written = vantoro::main_window::finish_clip_list_writes(left());
    written = vantoro::main_window::finish_asset_writes(left()) && written;
    written = vantoro::main_window::finish_setting_writes(left()) && written;
    written = vantoro::main_window::finish_board_saves(left()) && written;
    written = vantoro::storyboard_text::flush_all_board_indexes(left()) && written;
    // A run still working when the last window closed is not waited for: its
    // files are written atomically, so ending here loses at most the step in
    // hand, which the next run resumes from its checkpoints. End without the
    // global destructors that the job thread, or a writer still waiting for a
    // lock, may still be using.
    if (!written || vantoro::pipeline::any_job_thread_alive()) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
