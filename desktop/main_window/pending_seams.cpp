// Stand-ins for the parts of the window that other modules provide: the asset workbench,
// the video step page's waiting banner and the video player. Each module that lands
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

void not_connected(QWidget* parent) {
    notice(parent, QStringLiteral("提示"), QStringLiteral("该功能尚未接入"));
}

// The stand-ins that were here before the result pages keep their wording.
void not_connected_here(QWidget* parent) {
    notice(parent, QStringLiteral("提示"), QStringLiteral("该功能尚未接入本程序"));
}

}  // namespace

// ---- asset workbench (replaced by the asset workbench module) -----------------------------

// The thumbnail label of the asset pages: the picture at the asset thumbnail width, or the
// muted placeholder "未生成 · 可上传" without one; a click opens the picture viewer.
QLabel* MainWindow::_image_thumbnail(const QString& path, const QString& caption, bool) {
    auto* label = new ClickableImageLabel();
    label->setFixedWidth(ASSET_THUMB_W);
    label->setAlignment(Qt::AlignCenter);
    std::error_code ec;
    if (!path.isEmpty() && std::filesystem::is_regular_file(path.toStdString(), ec)) {
        label->setPixmap(_asset_thumb_pixmap(path));
        label->set_image(path, caption);
        connect(label, &ClickableImageLabel::imageClicked, this,
                [this](const QString& file, const QString& title) { _show_image_viewer(file, title); });
    } else {
        label->setObjectName(QStringLiteral("muted"));
        label->setText(QStringLiteral("未生成 · 可上传"));
    }
    return label;
}

// The scene and prop sections: their headings and batch buttons, no cards yet.
void MainWindow::_asset_image_center(QLayout* content, const QString&, const Json&) {
    _asset_image_widgets.clear();
    _asset_image_batch_buttons.clear();
    for (const auto& [kind, title] : {std::pair{QStringLiteral("locations"), QStringLiteral("场景地点")},
                                      std::pair{QStringLiteral("props"), QStringLiteral("关键道具")}}) {
        auto* row = new QHBoxLayout();
        auto* heading = new QLabel(title);
        heading->setObjectName(QStringLiteral("section"));
        row->addWidget(heading);
        row->addStretch();
        auto* batch = new QPushButton(QStringLiteral("全部生成"));
        batch->setObjectName(QStringLiteral("assetAction"));
        connect(batch, &QPushButton::clicked, this, [this] { not_connected(this); });
        row->addWidget(batch);
        _asset_image_batch_buttons[kind] = batch;
        if (auto* box = qobject_cast<QBoxLayout*>(content)) box->addLayout(row);
    }
}

void MainWindow::_process_pending_thumbs() { _pending_thumbs.clear(); }
void MainWindow::_generate_all_character_images() { not_connected(this); }
void MainWindow::_regenerate_character_image(const std::optional<QString>&) { not_connected(this); }
void MainWindow::_upload_character_image(const QString&, const std::optional<Json>&) { not_connected(this); }
void MainWindow::_upload_character_voice(const QString&, const std::optional<Json>&) { not_connected(this); }
void MainWindow::_play_character_voice(const QString&) { not_connected(this); }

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

void MainWindow::_refresh_clip_status(const QString&, const QString&, QWidget*) { not_connected_here(this); }

}  // namespace vantoro::main_window
