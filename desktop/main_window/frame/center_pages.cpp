// The centre page stack: which page is the live page, keeping it in step with the job's
// phase, and moving between a step's results and the live page.
#include "app/values.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/title_bar.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/project_state.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTimer>

namespace vantoro::main_window {

namespace {

bool is_live(const QString& status) {
    return status == QLatin1String("queued") || status == QLatin1String("running");
}

// Takes a page out of the stack now and deletes it once control is back in the event loop,
// so a page whose own widget started the change is not destroyed under its signal.
void retire_page(QStackedWidget* stack, QWidget* page) {
    if (page == nullptr) return;
    if (stack != nullptr) stack->removeWidget(page);
    page->hide();
    page->deleteLater();
}

}  // namespace

Json MainWindow::_live_signature(const QString& status, int step) {
    if (step == 7) {
        const TaskFacts& facts = live_views().task_facts();
        const bool active = is_live(status) || !_detached_remote_running().empty();
        return Json::array({"video", active, status.toStdString(), facts.total, facts.completed});
    }
    if (is_live(status)) return Json::array({"running"});
    // The page of clips still running remotely names how many there are.
    const std::size_t remote = _detached_remote_running().size();
    if (remote > 0) return Json::array({"remote", remote});
    return Json::array({"step", step});
}

QWidget* MainWindow::_center() {
    const QString status = state_text("status_state");
    const int step = state_step();
    // Every caller puts the page in the centre stack: the live pages are made there.
    if (step == 7) return _video_step_center(center_stack);
    if (is_live(status)) return _running_center(center_stack);
    if (!_detached_remote_running().empty()) return _remote_running_center(center_stack);
    if (step == 1) return _import_center();
    if (step == 2) return _plot_development_center();
    if (step == 3) return _story_graph_center();
    return _review_center(step, false);
}

void MainWindow::_sync_live_center(const std::optional<QString>& status_state, std::optional<int> step) {
    if (viewing_step) return;
    if (center_stack == nullptr || center_stack->currentWidget() != live_center.data()) return;
    const QString status = status_state && !status_state->isEmpty() ? *status_state : QStringLiteral("idle");
    const int phase_step = step && *step != 0 ? *step : 1;
    const Json signature = _live_signature(status, phase_step);
    if (_live_center_signature && *_live_center_signature == signature) return;
    if (!state.is_object()) state = Json::object();
    state["status_state"] = status.toStdString();
    state["step"] = phase_step;
    QPointer<QWidget> old = live_center;
    // Nobody updates the old page's widgets through these fields any more.
    center_run_button.clear();
    center_percent.clear();
    center_progress.clear();
    QWidget* page = _center();
    retire_page(center_stack, old);
    live_center = page;
    center_stack->addWidget(page);
    center_stack->setCurrentWidget(page);
    _live_center_signature = signature;
    _refresh_step_actions();
}

void MainWindow::show_step(int step) {
    const QString stage_text = run_status_label ? run_status_label->text() : state_text("stage");
    const int live_step = _stage_step(stage_text);
    const std::optional<int> runtime = state_runtime_step().value_or(live_step);
    if (is_live(state_text("status_state")) && step == live_step) {
        viewing_step.reset();
        _update_step_visual(step, runtime);
        if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(false);
        if (center_stack && live_center) center_stack->setCurrentWidget(live_center);
        return;
    }
    if (!_step_available(step)) return;
    viewing_step = step;
    _update_step_visual(step, runtime);
    _refresh_step_actions();
    if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(false);
    _rebuild_review_center(step);
}

void MainWindow::show_live_progress() {
    viewing_step.reset();
    if (center_stack && live_center) center_stack->setCurrentWidget(live_center);
    if (title_bar && title_bar->overview_button) title_bar->overview_button->setChecked(false);
    const int fallback = state_step();
    const int live_step = _reported_step(state.is_object() ? state.value("runtime_step", Json()) : Json(),
                                         state_text("stage"), fallback);
    _sync_live_center(state_text("status_state"), live_step);
    _update_step_visual(live_step, live_step);
    _refresh_step_actions();
}

}  // namespace vantoro::main_window
