// Regenerating one layer of a drama: story development, outline, scripts, storyboards, the
// pilot rebuilt from step 4, the pilot videos (optionally after another video model was
// chosen), the pilot from the current step, and the comparison of source and adaptation.
// Nothing here writes a project file: each action hands a run mode to the launch path.
#include "desktop/main_window/run/regeneration_actions.h"

#include "app/adaptation/tiers.h"
#include "app/values.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/settings/model_dialog.h"
#include "desktop/main_window/run/paid_run_count.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/widgets/tables.h"

#include <QDialog>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

ReviewLauncher& launcher() {
    static ReviewLauncher instance;
    return instance;
}

const QString BUSY = QStringLiteral("任务进行中");

// Tells whether a dialog ended on the Esc key (which reaches the dialog when no control inside
// it used the key) rather than through its close button or a window close.
class EscapeWatch : public QObject {
public:
    explicit EscapeWatch(QDialog& dialog) : _dialog(dialog) {
        dialog.installEventFilter(this);
        connect(&dialog, &QDialog::finished, this, [this] { _ended = true; });
    }
    ~EscapeWatch() override { _dialog.removeEventFilter(this); }
    bool ended_by_escape() const { return _escaped; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &_dialog && event->type() == QEvent::KeyPress && !_ended) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                // The dialog's own close request (it saves); a close it refused leaves the
                // dialog open, and the Esc counts for nothing.
                _dialog.reject();
                _escaped = _ended;
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QDialog& _dialog;
    bool _ended = false;
    bool _escaped = false;
};

bool refused(MainWindow& window, const QString& text) {
    if (window.active_job_id.isEmpty()) return false;
    notice(&window, BUSY, text);
    return true;
}

}  // namespace

void set_review_launcher(ReviewLauncher value) { launcher() = std::move(value); }

void review_launch(MainWindow& window, const QString& mode, bool force_resume, bool ignore_approval,
                   std::optional<bool> pilot_approved) {
    if (launcher()) {
        launcher()(window, mode, force_resume, ignore_approval, pilot_approved);
        return;
    }
    window._launch_pipeline(mode, force_resume, ignore_approval, pilot_approved);
}

namespace {

// What a layer regeneration does to the asset library when its characters or places change:
// the portraits are made again only where a picture service is configured.
QString assets_rebuilt(const QString& condition, const QString& kept, const std::optional<RunServices>& services) {
    const bool pictures = !services || services->pictures != RunServices::Pictures::None;
    return QStringLiteral("资产：") + condition + QStringLiteral("，会自动重建资产库") +
           (pictures ? QStringLiteral("与定妆图") : QString()) + QStringLiteral("；") + kept + QStringLiteral("。\n");
}

// A layer regeneration calls the script model, and the picture service where assets change; no video.
constexpr RunMakes LAYER_RUN{true, true, false};

}  // namespace

QString regen_bible_message(bool recreate, const std::optional<RunServices>& services) {
    const QString steps = recreate ? QStringLiteral("独立构思 → 完全重写 → 核对故事差异 → 整理主线")
                                   : QStringLiteral("按当前改编幅度生成底稿和主线");
    return QStringLiteral("【重生剧情】完整重跑第2步，") + steps +
           QStringLiteral("，再级联大纲与已有集数的剧本、分镜。\n保留：视频不动；旧剧情先归档备份，可对照恢复。\n") +
           assets_rebuilt(QStringLiteral("若新剧情的角色/场景无法命中旧资产"), QStringLiteral("能命中则沿用原图"), services) +
           cost_line(services, LAYER_RUN, false) + QStringLiteral("\n尚未生成逐集剧本时，本次完成到大纲。");
}

void MainWindow::_regen_bible(bool) {
    if (refused(*this, QStringLiteral("请先停止当前任务再重生剧情"))) return;
    const bool recreate =
        adaptation::strength_level(state.is_object() ? state.value("adaptation_strength", Json()) : Json()) ==
        "recreate";
    if (!confirm(this, QStringLiteral("重生剧情"), regen_bible_message(recreate, run_services(*this)),
                 QStringLiteral("确认重生")))
        return;
    force_resume_dir = true;
    review_launch(*this, QStringLiteral("bible_only"), true, true);
}

void MainWindow::_regen_outline(bool) {
    if (refused(*this, QStringLiteral("请先停止当前任务再重生大纲"))) return;
    const std::optional<RunServices> services = run_services(*this);
    if (!confirm(this, QStringLiteral("重生大纲"),
                 QStringLiteral("【重生大纲】复用主线与设定，只按最新规范重生成全剧大纲，并级联已有集数的剧本、分镜。\n"
                                "保留：主线与改写底稿不动；旧大纲先归档备份。\n") +
                     assets_rebuilt(QStringLiteral("若新大纲引入无法命中旧资产的角色/场景"), QStringLiteral("否则沿用原图"), services) +
                     cost_line(services, LAYER_RUN, false) + QStringLiteral("\n尚未生成逐集剧本时，本次完成到大纲。"),
                 QStringLiteral("确认重生")))
        return;
    force_resume_dir = true;
    review_launch(*this, QStringLiteral("outline_only"), true, true);
}

void MainWindow::_regen_scripts(bool) {
    if (refused(*this, QStringLiteral("请先停止当前任务再重生剧本"))) return;
    if (!confirm(this, QStringLiteral("重生剧本"),
                 QStringLiteral("【重生剧本】复用主线与大纲，按最新对白规范重生成已有集数的剧本和分镜。\n"
                                "保留：剧情主干、人物设定、资产图片与视频不动；旧剧本先归档备份。\n"
                                "范围：只重建磁盘已有集数；费用：只调用文本模型，不出图不出视频。"),
                 QStringLiteral("确认重生")))
        return;
    force_resume_dir = true;
    review_launch(*this, QStringLiteral("script_only"), true, true);
}

void MainWindow::_regen_storyboard(bool) {
    if (refused(*this, QStringLiteral("请先停止当前任务再重生分镜"))) return;
    if (!confirm(this, QStringLiteral("重生分镜"),
                 QStringLiteral("【重生分镜】复用主线、大纲、剧本台词与资产，只重生成已有集数的导演分镜。\n"
                                "保留：剧情与台词一字不改，资产图片与视频不动；旧分镜先归档备份。\n"
                                "范围：只重建磁盘已有集数；费用：只调用文本模型，不出图不出视频。"),
                 QStringLiteral("确认重生")))
        return;
    force_resume_dir = true;
    review_launch(*this, QStringLiteral("storyboard_only"), true, true);
}

namespace {

// The project's saved episode count as config.json's small members hold it (numbers cut toward
// zero); nothing when it is absent or not a number.
std::optional<std::int64_t> saved_episode_count(MainWindow& window) {
    // config.json's small members as the window last read them: the file holds the novel.
    const project_config::Members members =
        config_members(fs::path(window.state_folder().empty() ? "." : window.state_folder()));
    if (!members || !members->is_object() || !members->contains("episode_count")) return std::nullopt;
    const Json& value = (*members)["episode_count"];
    if (value.is_number_float()) {
        const double real = value.get<double>();
        if (!std::isfinite(real)) return std::nullopt;
        return static_cast<std::int64_t>(std::trunc(real));
    }
    return values::to_int(value);
}

// "第3集", "第3集、第4集", "第3集至第20集".
QString episode_span(std::int64_t first, std::int64_t last) {
    if (first == last) return QStringLiteral("第%1集").arg(first);
    if (last == first + 1) return QStringLiteral("第%1集、第%2集").arg(first).arg(last);
    return QStringLiteral("第%1集至第%2集").arg(first).arg(last);
}

}  // namespace

// The rebuild archives every episode's scripts, storyboards and clips, makes the first `planned`
// again and the rest up to the episode count once the pilot is approved: episodes on disk past
// that count are not made again.
QString MainWindow::_scope_note(int planned) {
    const int disk = _disk_episode_count();
    if (disk <= planned) return {};
    // The count the pilot's approval goes on to: the saved one, else the window's, else the default.
    std::optional<std::int64_t> series = saved_episode_count(*this);
    if (!series && state.is_object()) series = values::to_int(state.value("episode_count", Json()));
    const std::int64_t count = std::max<std::int64_t>(planned, series.value_or(models::DEFAULT_EPISODE_COUNT));
    if (count >= disk)
        return QStringLiteral("\n注意：磁盘已有 %1 集，本次先重做前 %2 集，%3在你确认续跑后重做。")
            .arg(disk)
            .arg(planned)
            .arg(episode_span(planned + 1, disk));
    const QString later = count > planned ? QStringLiteral("，%1在你确认续跑后重做；集数为 %2，")
                                                .arg(episode_span(planned + 1, count))
                                                .arg(count)
                                          : QStringLiteral("，");
    return QStringLiteral("\n注意：磁盘已有 %1 集，但本次只会处理前 %2 集").arg(disk).arg(planned) + later +
           QStringLiteral("%1不会被重生。需要全部重生请先把集数设为 %2 或更高。").arg(episode_span(count + 1, disk)).arg(disk);
}

void MainWindow::_regen_sample_rebuild(bool) {
    if (refused(*this, QStringLiteral("请先停止当前任务再重生样片"))) return;
    if (state_text("source").isEmpty()) {
        _select_novel();
        return;
    }
    const int n = _pilot_episode_count();
    int planned = n;
    if (const std::optional<std::int64_t> count = saved_episode_count(*this))
        planned = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(n, *count)));
    const QString p = QString::number(planned);
    const PaidRunCount paid = rebuild_paid_run(*this, planned);
    const QString message =
        QStringLiteral("【重生样片】从第4步（逐集剧本）开始，按最新规则重做前 %1 集：\n"
                       "剧本与台词 → 资产库与参考图 → 导演分镜 → 样片视频。\n"
                       "保留：改写底稿、主线与大纲（第1-3步）不动；旧的第4-7步结果先归档备份，可对照恢复。\n"
                       "完成后仍停在前 %1 集，等你确认后再续跑剩余集数。\n")
            .arg(p) +
        cost_line(paid.services, true, true) + _scope_note(planned);
    if (!confirm(this, QStringLiteral("重生样片"), with_paid_count(message, paid), QStringLiteral("重生样片")))
        return;
    force_resume_dir = true;
    review_launch(*this, QStringLiteral("sample_rebuild"), true, true, false);
}

void MainWindow::_regen_sample(bool, const QString& video_label) {
    if (refused(*this, QStringLiteral("请先停止当前任务再重生样片"))) return;
    const int n = _pilot_episode_count();
    QString message;
    if (!video_label.isEmpty()) message = QStringLiteral("已保存的视频配置：") + video_label + QLatin1Char('\n');
    message += QStringLiteral("沿用当前分镜、剧本与已有参考素材，只生成前 %1 集样片视频。\n"
                              "已有样片会随生成进度更新，完成后等待确认续跑。\n")
                   .arg(n);
    const QString title = video_label.isEmpty() ? QStringLiteral("重生样片视频") : QStringLiteral("换模型重生视频");
    const PaidRunCount paid = count_paid_run(*this, false);
    if (paid.window_gone) return;
    // The saved storyboards and pictures are used as they are: the run makes video only.
    message += cost_line(paid.services, RunMakes{false, false, true}, false);
    if (!confirm(this, title, with_paid_count(message, paid), QStringLiteral("开始生成"))) return;
    force_resume_dir = true;
    review_launch(*this, QStringLiteral("sample_only"), true, true, false);
}

void MainWindow::_switch_model_regen_video(bool) {
    if (refused(*this, QStringLiteral("请先停止当前任务再切换模型"))) return;
    set_blurred(true);
    Json video;
    bool accepted = false;
    bool escaped = false;
    try {
        ModelDialog dialog(this, true);
        const EscapeWatch watch(dialog);
        accepted = run_dialog(dialog) == QDialog::Accepted;
        escaped = watch.ended_by_escape();
        if (accepted) video = dialog.values(dialog.video);
    } catch (const std::exception& e) {
        std::cerr << "无法打开模型配置：" << e.what() << '\n';
        accepted = false;
    }
    set_blurred(false);
    // Esc saves as every close does, and cancels the regeneration it was opened for.
    if (!accepted || escaped) return;
    const std::string provider = values::text_or_empty(video.value("provider", Json()));
    QString target = QString::fromStdString(values::text_or_empty(video.value("workflow_id", Json())));
    if (target.isEmpty()) target = QString::fromStdString(values::text_or_empty(video.value("model", Json())));
    QString label = QString::fromStdString(_video_provider_label(provider));
    if (!target.isEmpty()) label += QStringLiteral(" · ") + target;
    _regen_sample(false, label);
}

void MainWindow::_generate_or_regen_sample(bool) {
    if (refused(*this, QStringLiteral("请先停止当前任务再生成样片"))) return;
    if (state_text("source").isEmpty()) {
        _select_novel();
        return;
    }
    const int step = _current_action_step();
    const int n = _pilot_episode_count();
    if (step >= 5) {
        _regen_sample(false);
        return;
    }
    const auto name = STEP_NAMES().find(step);
    const QString step_name = name != STEP_NAMES().end() ? name->second : QString();
    const PaidRunCount paid = count_paid_run(*this, false);
    if (paid.window_gone) return;
    const QString message = QStringLiteral("【生成样片】从第 %1 步（%2）生成前 %3 集完整样片。\n"
                                           "范围：前 %3 集的文本、资产与视频，完成后暂停等你确认；确认后再补剩余集数。\n")
                                .arg(step)
                                .arg(step_name)
                                .arg(n) +
                            cost_line(paid.services, false, true);
    if (!confirm(this, QStringLiteral("生成样片"), with_paid_count(message, paid), QStringLiteral("生成样片")))
        return;
    review_launch(*this, QStringLiteral("full"), false, true, false);
}

void MainWindow::_generate_story_comparison(bool) {
    const QString status = state_text("status_state");
    if (!active_job_id.isEmpty() || status == QLatin1String("queued") || status == QLatin1String("running") ||
        status == QLatin1String("stopping")) {
        notice(this, BUSY, QStringLiteral("请等当前任务结束后再补生成对比。"));
        return;
    }
    review_launch(*this, QStringLiteral("comparison_only"), true, true);
}

}  // namespace vantoro::main_window
