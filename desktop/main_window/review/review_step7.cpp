// The body of the step-7 result page: the waiting banner of remote clips, the failure
// panel, the note on playable episodes, the pilot decision bar while the pilot waits for
// approval, and the playable episode cards.
#include "app/models.h"
#include "app/values.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/card_grid.h"
#include "desktop/main_window/live/live_views.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/progress_display.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/review/review_files.h"
#include "desktop/main_window/clips/video_cards.h"
#include "desktop/video_catalog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vantoro::main_window {

namespace {

// A missing key, a null and an empty string all come back as an empty QString, so callers need
// only isEmpty() to move on to a fallback. Other kinds go through to_text, so an episode stored as
// a number can still stand in for a clip name.
QString text_of(const Json& record, const char* key) {
    const Json value = record.value(key, Json());
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return {};
    return QString::fromStdString(values::to_text(value));
}

// Where the user checks an unconfirmed submission: AutoDL for its modes (the
// record's video mode, or else its service label), the service's platform otherwise.
QString submission_platform(const Json& record) {
    // Trimming comes first, so a provider made only of blanks counts as absent and the service
    // label decides instead. A provider that has text wins even when it is not one of the three
    // modes below, and the label is then not looked at. The result is a phrase that fills the %1
    // in the guide text of _step7_body.
    std::string mode = text_of(record, "provider").trimmed().toStdString();
    if (mode.empty()) mode = models::video_mode(text_of(record, "provider_label").toStdString());
    const bool autodl = mode == "autodl_api" || mode == "autodl_comfyui" || mode == "zealman";
    return autodl ? QStringLiteral("到 AutoDL 平台") : QStringLiteral("到服务平台");
}

}  // namespace

// Builds the page from top to bottom in the order the user sees it; each optional block adds
// itself to body.content only when its condition holds. Only the film cards may be made after this
// returns, so whatever their builders need has to be copied into them.
QWidget* MainWindow::_step7_body(QWidget* page, QVBoxLayout* root) {
    // step7_signature makes the same call to decide whether the viewed page is stale. Keep the two
    // alike: a film shown here but not counted there could change without the page being rebuilt.
    const auto episodes = video_catalog::episode_videos(std::filesystem::path(state_folder()), config_read());
    const ScrollBody body = make_scroll_body(12);

    // show_review_page asks for the same list once the page is in the stack and starts the remote
    // timer if it is not empty, so the banner and the polling go together.
    const std::vector<Json>& detached = _detached_remote_running();
    if (!detached.empty()) _add_review_wait_banner(body.content, detached);

    const TaskFacts& facts = live_views().task_facts();
    const Json& tasks = state_tasks();
    // first_failed is an index into the task list, and both ends are checked before it is used.
    // With 4 tasks, an index of 4 or of -1 leaves the panel out even if the failed count is above
    // zero.
    if (facts.failed > 0 && facts.first_failed >= 0 && facts.first_failed < static_cast<std::int64_t>(tasks.size())) {
        const Json& first = tasks[static_cast<std::size_t>(facts.first_failed)];
        QString reason = text_of(first, "error");
        if (reason.isEmpty()) reason = QStringLiteral("未知原因");
        // Three signs mark a submission whose outcome is unknown: the remote status, or either of
        // two phrases in the error text. The placeholder reason set above holds neither phrase, so
        // a task without error text is unconfirmed by its status alone. The choice drives both the
        // headline and the advice.
        const bool unconfirmed = text_of(first, "remote_status") == QLatin1String("SUBMISSION_UNCONFIRMED") ||
                                 reason.contains(QStringLiteral("提交未确认")) ||
                                 reason.contains(QStringLiteral("暂不重复提交"));
        // The clip id names the failure best; the episode is the next choice, and a dash keeps the
        // line readable when the record has neither.
        QString clip = text_of(first, "clip_id");
        if (clip.isEmpty()) clip = text_of(first, "episode");
        if (clip.isEmpty()) clip = QStringLiteral("-");

        QFrame* panel = _panel();
        panel->setObjectName(QStringLiteral("errorPanel"));
        auto* layout = new QVBoxLayout(panel);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(4);
        const QString count = QString::number(facts.failed);
        auto* headline = new QLabel(unconfirmed ? QStringLiteral("提交待确认 · %1 个片段尚未生成").arg(count)
                                                : QStringLiteral("视频生成失败 · %1 个片段未生成").arg(count));
        headline->setObjectName(QStringLiteral("bad"));
        headline->setStyleSheet(QStringLiteral("font-weight:750;font-size:14px"));
        // Joined with + and not with arg(), so a percent sign in the error text is shown as it
        // stands. QChar(0x3000) is the full-width space between clip and reason.
        auto* detail = new QLabel(QStringLiteral("首个失败：") + clip + QChar(0x3000) + reason);
        detail->setObjectName(QStringLiteral("bad"));
        detail->setWordWrap(true);
        // Only the unconfirmed text has a %1, so arg() belongs to that branch alone. That text
        // warns that a retry may be charged again, which is why it must not be swapped with the
        // plain retry advice.
        auto* guide = new QLabel(
            unconfirmed ? QStringLiteral("这是提交结果未确认时的防重复扣费保护，不是内容质量问题；提示词或参考图已变化时，点右上「重试生成」会自动放行旧标记并只补失败片段；"
                                         "内容未变时重试不会重新提交，请先%1核对任务是否已创建，再删除上文所列的提交记录文件后重试（可能再次扣费）。")
                              .arg(submission_platform(first))
                        : QStringLiteral("原因已修复时可点右上「重试生成」，只补失败片段；已成功的片段自动复用。"));
        guide->setObjectName(QStringLiteral("muted"));
        guide->setWordWrap(true);
        layout->addWidget(headline);
        layout->addWidget(detail);
        layout->addWidget(guide);
        body.content->addWidget(panel);
    }

    // One row whose label starts with 样片 is enough to switch the note to the pilot wording.
    bool pilot = false;
    for (const auto& row : episodes)
        if (QString::fromStdString(row.label).startsWith(QStringLiteral("样片"))) pilot = true;
    QString note_text;
    if (pilot) {
        note_text = QStringLiteral("已有 %1 集样片可播放，正在逐集核对剧情和对白；剩余剧集等待确认。").arg(episodes.size());
    } else if (!episodes.empty()) {
        // The order matters: local previews are mentioned only when there is no playable episode,
        // and the last text is used when local_previews_note has nothing to say either.
        note_text = QStringLiteral("点击卡片播放已生成视频。");
    } else if (const auto previews = local_previews_note(facts.completed, facts.real, _video_step_jobs_active())) {
        note_text = *previews;
    } else {
        note_text = QStringLiteral("还没有可播放的视频。");
    }
    auto* note = new QLabel(note_text);
    note->setObjectName(QStringLiteral("muted"));
    note->setWordWrap(true);
    body.content->addWidget(note);

    // The bar depends on the run's status and not on the pilot flag above, so it appears even when
    // no row carries the pilot label. The count n is used only in the three tooltips.
    if (state_text("status_state") == QLatin1String("awaiting_approval")) {
        const QString n = QString::number(_pilot_episode_count());
        const QIcon regen_icon = icons::icon(QStringLiteral("regenerate"), QStringLiteral("#c8ff24"), 15);
        auto* bar = new QHBoxLayout();
        bar->setSpacing(8);
        bar->addStretch();
        auto* rebuild = new PushButton(regen_icon, QStringLiteral("重生样片"));
        rebuild->setObjectName(QStringLiteral("assetAction"));
        rebuild->setToolTip(QStringLiteral("从第4步起按最新规则重做前%1集：剧本→资产与参考图→分镜→样片视频；主线与大纲保留，确认续跑仍待你决定").arg(n));
        connect(rebuild, &QPushButton::clicked, this, [this](bool checked) { _regen_sample_rebuild(checked); });
        auto* switch_model = new _QtPushButton(regen_icon, QStringLiteral("换模型重生视频"));
        switch_model->setObjectName(QStringLiteral("assetAction"));
        switch_model->setToolTip(QStringLiteral("选择视频模型，沿用当前分镜与参考素材，只生成前%1集样片视频").arg(n));
        connect(switch_model, &QPushButton::clicked, this, [this](bool checked) { _switch_model_regen_video(checked); });
        auto* approve = new PushButton(QStringLiteral("确认续跑"), nullptr, {QStringLiteral("play"), true});
        approve->setObjectName(QStringLiteral("approveAction"));
        approve->setToolTip(QStringLiteral("已确认前%1集，继续生成剩余集数").arg(n));
        connect(approve, &QPushButton::clicked, this, [this] { _approve_pilot(); });
        bar->addWidget(rebuild);
        bar->addWidget(switch_model);
        bar->addWidget(approve);
        body.content->addLayout(bar);
    }

    auto* grid = new CardGrid(FILM_CARD_WIDTH, 14);
    body.content->addLayout(grid);
    grid->follow_visible_width(body.area->widget());
    // The first cards go in with the page, the rest on later turns; covers are decoded off
    // the GUI thread.
    CardFeeder& feeder = CardFeeder::of(body.area->widget());
    // The covers of all films are queued in one go before any card is placed, including those of
    // cards that are built on later turns.
    std::vector<FilmRow> films;
    for (const auto& row : episodes) films.push_back({row.episode, row.video, row.cover, QString()});
    live_views().queue_covers(films);
    for (std::size_t i = 0; i < episodes.size(); ++i) {
        const auto& row = episodes[i];
        // The feeder may call this after _step7_body has returned, when episodes and row no longer
        // exist. The captures are therefore copies, already converted to QString; capturing row by
        // reference would leave it dangling.
        feeder.place(
            grid,
            [episode = row.episode, video = QString::fromStdString(row.video.string()),
             cover = QString::fromStdString(row.cover.string()), label = QString::fromStdString(row.label)]() -> QWidget* {
                return video_episode_card(episode, video, cover, label);
            },
            Qt::AlignTop);
    }
    finish_scroll_body(ReviewFrame{page, root}, body);
    return page;
}

}  // namespace vantoro::main_window
