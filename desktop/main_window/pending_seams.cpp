// Stand-ins for the parts of the window that other modules provide: the regeneration
// actions and the video player. Each module that lands replaces its lines here.
#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/project_state.h"

#include <QFrame>

namespace vantoro::main_window {

namespace {

void not_connected(QWidget* parent) {
    notice(parent, QStringLiteral("提示"), QStringLiteral("该功能尚未接入本程序"));
}

}  // namespace


void MainWindow::_regen_bible(bool) { not_connected(this); }

void MainWindow::_regen_outline(bool) { not_connected(this); }

void MainWindow::_regen_scripts(bool) { not_connected(this); }

void MainWindow::_generate_story_comparison(bool) { not_connected(this); }




void MainWindow::play_video(const QString&, const QString&) { not_connected(this); }

// The embedded player plays voice samples once it is part of the program.
#if !__has_include("desktop/video_player.h")
void MainWindow::_play_audio(const QString&, const QString&) { not_connected(this); }
#endif

void MainWindow::_refresh_clip_status(const QString&, const QString&, QWidget*) { not_connected(this); }

}  // namespace vantoro::main_window
