// Stand-ins for the parts of the window that other modules provide: the right bar and its
// run controls, the novel import page, the resume check and
// the video player. Each module that lands replaces its lines here.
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

QFrame* MainWindow::_rightbar() {
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("rightbar"));
    bar->setFixedWidth(330);
    return bar;
}

void MainWindow::_refresh_step_actions() {}

void MainWindow::_set_episode_shape(std::optional<int> count, std::optional<int> low, std::optional<int> high, bool) {
    if (!state.is_object()) return;
    const EpisodeShape shape = coerce_episode_shape(count ? Json(*count) : state.value("episode_count", Json()),
                                                    low ? Json(*low) : state.value("episode_seconds_min", Json()),
                                                    high ? Json(*high) : state.value("episode_seconds_max", Json()));
    state["episode_count"] = shape.count;
    state["episode_seconds_min"] = shape.low;
    state["episode_seconds_max"] = shape.high;
    state["episode_seconds"] = (shape.low + shape.high) / 2;
}

QWidget* MainWindow::_import_center() { return _review_center(1, false); }

void MainWindow::_select_novel() { not_connected(this); }



void MainWindow::_resume_if_interrupted() {}

void MainWindow::play_video(const QString&, const QString&) { not_connected(this); }

void MainWindow::_refresh_clip_status(const QString&, const QString&, QWidget*) { not_connected(this); }

}  // namespace vantoro::main_window
