// The shown percent, the percent on the main buttons and the live page's wait chip.
#include "desktop/main_window/progress_display.h"
#include "desktop/main_window/live_views.h"
#include "desktop/main_window/task_facts.h"

#include "app/pipeline/step_progress.h"
#include "app/text.h"
#include "app/values.h"
#include "desktop/main_window/main_window.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace vantoro::main_window {

namespace {

bool live_state(const QString& state) {
    return state == QLatin1String("queued") || state == QLatin1String("running") ||
           state == QLatin1String("stopping");
}

QString field_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    if (it == record.end()) return {};
    return QString::fromStdString(values::text_or_empty(*it));
}

// The two-character name of the step a run's stage belongs to ("逐集剧本" → "剧本"), for a main
// button too narrow for the stage itself; "生成中" for a stage of no step.
QString short_stage_name(const QString& stage) {
    static const std::map<int, QString> names = {{2, QStringLiteral("剧情")}, {3, QStringLiteral("大纲")},
                                                 {4, QStringLiteral("剧本")}, {5, QStringLiteral("资产")},
                                                 {6, QStringLiteral("分镜")}, {7, QStringLiteral("视频")}};
    int step = 1;
    try {
        step = pipeline::step_progress_for(Json(stage.toStdString()), Json(0)).step;
    } catch (const std::exception&) {
    }
    const auto it = names.find(step);
    return it != names.end() ? it->second : QStringLiteral("生成中");
}

// The text of a main button that shows a stage and its percent: the stage when it fits, else the
// short name of its step, so the text is always read whole (never a stage cut to a character);
// only a button too narrow even for that shows the percent alone. The tooltip keeps the whole text.
QString fitted_progress_text(const QAbstractButton* button, const QString& stage, const QString& percent) {
    const QString whole = stage + percent;
    if (button == nullptr || !button->isVisible() || button->width() <= 0) return whole;
    const QFontMetrics metrics(button->font());
    const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 6;
    const int room = button->width() - icon - 32;  // the style's padding and a little air
    const auto fits = [&](const QString& text) { return room > 0 && metrics.horizontalAdvance(text) <= room; };
    if (fits(whole)) return whole;
    const QString short_form = short_stage_name(stage) + percent;
    if (fits(short_form)) return short_form;
    return percent.mid(3);  // " · 99%" → "99%"
}

}  // namespace

int whole_percent(const Json& percent) {
    if (values::is_empty(percent)) return 0;
    const auto value = values::to_float(percent);
    if (!value || !std::isfinite(*value)) return 0;
    const double cut = std::trunc(*value);
    if (cut > 1e9 || cut < -1e9) return 0;
    return static_cast<int>(cut);
}

QString elapsed_text(int seconds) {
    const int minutes = seconds / 60;
    const int rest = seconds % 60;
    if (minutes >= 1) return QStringLiteral("%1分%2秒").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 秒").arg(seconds);
}

std::optional<QString> clip_id_in(const QString& message) {
    static const text::Regex pattern(R"(\b(E\d+_C\d+)\b)");
    const std::string subject = message.toStdString();
    auto match = pattern.search(subject);
    if (!match) return std::nullopt;
    return QString::fromStdString(match->str(1));
}

QString video_progress_text(const Json& tasks, const std::optional<QString>& active_clip_id) {
    return video_progress_text(gather_task_facts(tasks), active_clip_id);
}

int MainWindow::_shown_percent(const Json& percent) const {
    const int value = whole_percent(percent);
    if (live_state(state_text("status_state"))) return std::min(value, 99);
    return value;
}

void MainWindow::_set_primary_progress(const QString& stage, const Json& percent) {
    const QString name = stage.isEmpty() ? QStringLiteral("生成中") : stage;
    const QString tail = QStringLiteral(" · ") + QString::number(_shown_percent(percent)) + QStringLiteral("%");
    if (run_button) {
        run_button->setText(fitted_progress_text(run_button, name, tail));
        run_button->setToolTip(name + tail);
    }
    if (auto* button = qobject_cast<QAbstractButton*>(center_run_button.data())) {
        button->setText(fitted_progress_text(button, name, tail));
        button->setToolTip(name + tail);
    }
}

void MainWindow::_update_wait_chip(const Json& job, bool waiting, int waiting_seconds) {
    if (!wait_chip) return;
    const bool running = field_text(job, "state") == QLatin1String("running");
    wait_chip->setVisible(running);
    if (!running) return;
    if (waiting) {
        const QString clip = field_text(job, "message");
        const auto active = clip_id_in(clip);
        if (wait_label) wait_label->setText(video_progress_text(live_views().task_facts(), active));
        if (wait_seconds) wait_seconds->setText(QStringLiteral("本段已用 ") + elapsed_text(waiting_seconds));
    } else {
        if (wait_label) wait_label->setText(QStringLiteral("正在处理当前任务"));
        const Json step_progress = job.is_object() ? job.value("step_progress", Json()) : Json();
        if (wait_seconds) wait_seconds->setText(QString::number(whole_percent(step_progress)) + QStringLiteral("%"));
    }
    if (wait_dot) wait_dot->setText(_activity_tick % 2 == 0 ? QStringLiteral("●") : QStringLiteral("○"));
}

}  // namespace vantoro::main_window
