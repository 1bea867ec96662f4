// Stand-ins for the parts of the window that other modules provide: the video step page's
// waiting banner and the video player. Each module that lands
// replaces its lines here.
#include "app/values.h"
#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/image_label.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/project_state.h"
#include "desktop/main_window/tables.h"
#include "desktop/main_window/thumbnails.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>

namespace vantoro::main_window {

namespace {

// The stand-ins that were here before the result pages keep their wording.
void not_connected_here(QWidget* parent) {
    notice(parent, QStringLiteral("提示"), QStringLiteral("该功能尚未接入本程序"));
}

}  // namespace

// ---- video step page (replaced by the video step page module) ------------------------------

// The waiting banner of clips that still render remotely: dot, progress text and note.
void MainWindow::_add_review_wait_banner(QLayout* content, const std::vector<Json>& records) {
    auto* chip = new QFrame();
    chip->setObjectName(QStringLiteral("waitChip"));
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto* dot = new QLabel(QStringLiteral("●"));
    dot->setObjectName(QStringLiteral("waitDot"));
    QString clip;
    if (!records.empty() && records.front().is_object())
        clip = QString::fromStdString(values::text_or_empty(records.front().value("clip_id", Json())));
    auto* progress = new QLabel(QStringLiteral("远端仍在生成 %1 个片段 · %2").arg(records.size()).arg(clip));
    progress->setObjectName(QStringLiteral("waitLabel"));
    progress->setWordWrap(true);
    auto* note = new QLabel(QStringLiteral("当前已有任务提交服务器，等待完成后可继续"));
    note->setObjectName(QStringLiteral("waitSeconds"));
    note->setWordWrap(true);
    row->addWidget(dot);
    row->addWidget(progress, 1);
    row->addWidget(note);
    _review_wait_dot = dot;
    _review_wait_progress = progress;
    _review_wait_note = note;
    content->addWidget(chip);
}

void MainWindow::play_video(const QString&, const QString&) { not_connected_here(this); }

// The embedded player plays voice samples once it is part of the program.
#if !__has_include("desktop/video_player.h")
void MainWindow::_play_audio(const QString&, const QString&) { not_connected_here(this); }
#endif

void MainWindow::_refresh_clip_status(const QString&, const QString&, QWidget*) { not_connected_here(this); }

}  // namespace vantoro::main_window
