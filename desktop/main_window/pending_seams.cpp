// Stand-ins for the parts of the window that the asset workbench provides. It replaces
// its lines here when it lands.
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

}  // namespace vantoro::main_window
