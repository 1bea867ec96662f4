// The progress texts: the shown percent, the percent on the main buttons and the live page's wait chip.
#include "desktop/main_window/run/progress_display.h"

#include "app/video_jobs/assembly.h"
#include "desktop/main_window/frame/task_facts.h"

#include "app/pipeline/step_progress.h"
#include "app/text.h"
#include "app/values.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStringList>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <vector>

namespace vantoro::main_window {

namespace {

QString field_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    if (it == record.end()) return {};
    return QString::fromStdString(values::text_or_empty(*it));
}

// The two-character name of the step a run's stage belongs to ("逐集剧本" → "剧本"), for a main
// button too narrow for the stage itself even in its smallest font; "生成中" for a stage of no step.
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

// The font sizes (and side paddings) a running main button's text may take, largest first: the
// style sheet's own and the smaller ones its "fit" property selects (style_sheet.cpp).
struct FitStep {
    int pixels;
    int side_padding;
};
constexpr FitStep FIT_STEPS[] = {{17, 14}, {15, 10}, {13, 8}, {12, 6}, {11, 5}};

struct FittedText {
    QString text;
    int fit = 0;  // the index in FIT_STEPS
};

// The text of a main button that shows a stage and its percent: the whole stage in the largest
// font it fits in, measured as the style sheet lays the button out (the text, the glyph and 4 px
// beside it, the side paddings and the 1 px border of a running button, and a little air); else
// the whole stage without its percent; else the short name of its step; only a button too
// narrow even for that shows the percent alone.
// The form and the font are chosen for the stage with its widest percent, " · 100%", so they
// stay while the percent gains digits. The tooltip keeps the whole text.
FittedText fitted_progress_text(const QAbstractButton* button, const QString& stage, const QString& percent) {
    const QString whole = stage + percent;
    if (!button->isVisible() || button->width() <= 0) return {whole, 0};
    const QString widest = QStringLiteral(" · 100%");
    // Only a running main button takes the smaller fonts of the style sheet; any other keeps its own.
    const bool styled = button->objectName() == QLatin1String("primary") && button->property("running").toBool();
    const int steps = styled ? static_cast<int>(std::size(FIT_STEPS)) : 1;
    const int glyph = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    const auto fits = [&](const QString& text, const FitStep& step) {
        QFont font = button->font();
        if (styled) font.setPixelSize(step.pixels);
        const int needed = QFontMetrics(font).horizontalAdvance(text) + glyph + 2 * step.side_padding + 2 + 4;
        return needed <= button->width();
    };
    for (int fit = 0; fit < steps; ++fit)
        if (fits(stage + widest, FIT_STEPS[fit])) return {whole, fit};
    // The stage keeps its own name before it keeps its percent (the progress bar and the
    // tooltip still show that).
    for (int fit = 0; fit < steps; ++fit)
        if (fits(stage, FIT_STEPS[fit])) return {stage, fit};
    const QString short_stage = short_stage_name(stage);
    for (int fit = 0; fit < steps; ++fit)
        if (fits(short_stage + widest, FIT_STEPS[fit])) return {short_stage + percent, fit};
    return {percent.mid(3), 0};  // " · 99%" → "99%"
}

}  // namespace

void show_progress_text(QAbstractButton* button, const QString& stage, const QString& percent);

namespace {

// Fits a main button's progress text again whenever the button's width changes (the window
// resized, the buttons beside it shown), while it still shows that text.
class ProgressRefit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* button = qobject_cast<QAbstractButton*>(watched);
            const auto* resized = static_cast<QResizeEvent*>(event);
            if (button != nullptr && resized->size().width() != resized->oldSize().width() &&
                button->text() == button->property("progressShown").toString()) {
                show_progress_text(button, button->property("progressStage").toString(),
                                   button->property("progressTail").toString());
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void show_progress_text(QAbstractButton* button, const QString& stage, const QString& percent) {
    static ProgressRefit* refit = new ProgressRefit();  // never destroyed: shared by both buttons
    if (!button->property("progressRefit").toBool()) {
        button->setProperty("progressRefit", true);
        button->installEventFilter(refit);
    }
    const FittedText fitted = fitted_progress_text(button, stage, percent);
    if (button->property("fit").toInt() != fitted.fit) {
        button->setProperty("fit", fitted.fit);
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    button->setText(fitted.text);
    button->setToolTip(stage + percent);
    button->setProperty("progressStage", stage);
    button->setProperty("progressTail", percent);
    button->setProperty("progressShown", fitted.text);
}


int whole_percent(const Json& percent) {
    if (values::is_empty(percent)) return 0;
    const auto value = values::to_float(percent);
    if (!value || !std::isfinite(*value)) return 0;
    const double cut = std::trunc(*value);
    if (cut > 1e9 || cut < -1e9) return 0;
    return static_cast<int>(cut);
}

std::optional<QString> local_previews_note(int completed, int real, bool active) {
    if (active || completed <= 0 || real > 0) return std::nullopt;
    return QStringLiteral("本机已合成 %1 个配音片段，各集预览在项目文件夹的 %2/ 中，可用播放器打开；"
                          "成片列表只收录视频服务生成的成片。")
        .arg(completed)
        .arg(QString::fromLatin1(video_jobs::MOTION_PREVIEWS_FOLDER));
}

int failed_pictures_in(const std::string& error) {
    static const text::Regex note(R"(^\S+ (\d+)/\d+ 张未生成)");
    const auto match = note.search(error);
    if (!match) return 0;
    const std::int64_t count = values::to_int(Json(match->str(1))).value_or(0);
    return count > 0 && count < 1000000 ? static_cast<int>(count) : 0;
}

int failed_pictures_of(const Json& record) {
    if (!record.is_object()) return 0;
    if (const auto kept = record.find("failed_pictures"); kept != record.end() && kept->is_number()) {
        const std::int64_t count = values::to_int(*kept).value_or(0);
        return count > 0 && count < 1000000 ? static_cast<int>(count) : 0;
    }
    const Json errors = record.value("errors", Json());
    if (!errors.is_array()) return 0;
    int count = 0;
    for (const Json& error : errors)
        if (error.is_string()) count += failed_pictures_in(error.get<std::string>());
    return count;
}

void take_run_failures(Json& state, const Json& record) {
    if (!state.is_object()) return;
    const Json errors = record.is_object() ? record.value("errors", Json()) : Json();
    state["errors"] = errors.is_array() ? errors : Json::array();
    const Json count = record.is_object() ? record.value("failed_pictures", Json()) : Json();
    if (count.is_number()) {
        state["failed_pictures"] = count;
    } else {
        state.erase("failed_pictures");
    }
}

QString failed_tasks_text(int failed_clips, int failed_pictures) {
    if (failed_pictures <= 0) return QString::number(failed_clips);
    const QString pictures = QStringLiteral("图片 %1").arg(failed_pictures);
    const QString parts = failed_clips > 0 ? QStringLiteral("片段 %1 · ").arg(failed_clips) + pictures : pictures;
    return QString::number(failed_clips + failed_pictures) + QStringLiteral("（") + parts + QStringLiteral("）");
}

QString run_notes_text(const Json& errors, int clips_without_picture) {
    QStringList lines;
    if (errors.is_array())
        for (const Json& error : errors)
            if (error.is_string() && !error.get_ref<const std::string&>().empty())
                lines << QString::fromStdString(error.get<std::string>());
    if (clips_without_picture > 0)
        lines << QStringLiteral("其中 %1 个片段没有参考图，画面为纯色底").arg(clips_without_picture);
    return lines.join(QLatin1Char('\n'));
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

bool live_state(const QString& state) {
    return state == QLatin1String("queued") || state == QLatin1String("running") ||
           state == QLatin1String("stopping");
}

int shown_percent(const Json& percent, const QString& run_state) {
    const int value = whole_percent(percent);
    if (live_state(run_state)) return std::min(value, 99);
    return value;
}

WaitChipTexts wait_chip_texts(const Json& job, bool waiting, int waiting_seconds, const TaskFacts& facts) {
    if (waiting) {
        const auto active = clip_id_in(field_text(job, "message"));
        return {video_progress_text(facts, active), QStringLiteral("本段已用 ") + elapsed_text(waiting_seconds)};
    }
    const Json step_progress = job.is_object() ? job.value("step_progress", Json()) : Json();
    return {QStringLiteral("正在处理当前任务"), QString::number(whole_percent(step_progress)) + QStringLiteral("%")};
}

}  // namespace vantoro::main_window
