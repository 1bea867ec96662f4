// The location and prop sections of the step-5 page: a header with "全部生成" and a grid
// of cards, as many to a row as the page's width holds, each with a lazy thumbnail, its name, "重生" and "上传".
#include "app/asset_images/index.h"
#include "app/file_lock.h"
#include "app/project_paths.h"
#include "app/values.h"
#include "desktop/icons.h"
#include "desktop/main_window/assets/asset_uploads.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/card_grid.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/widgets/image_viewer.h"
#include "desktop/main_window/assets/workbench.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vantoro::main_window {

namespace {

QString text_of(const Json& object, const char* key) {
    return object.is_object() ? QString::fromStdString(values::text_or_empty(object.value(key, Json()))) : QString();
}

PushButton* action_button(const QString& icon_name, const QString& text, int size) {
    auto* button = new PushButton(workbench_icon(icon_name, size), text);
    button->setObjectName(QStringLiteral("assetAction"));
    return button;
}

}  // namespace

void MainWindow::_asset_image_center(QLayout* content, const QString& folder, const Json& assets) {
    // Without a project folder there is no still index to bring in line (and none to write).
    // The window does not wait for the index: while another program (or a writer of this one
    // waiting for it) holds it, the page shows the index as it stands, the asset-index writer
    // brings it in line, and the page is built again once it has.
    std::vector<Json> records;
    if (!folder.isEmpty()) {
        const std::string project = folder.toStdString();
        const std::string provider = _image_provider().toStdString();
        try {
            const storage::NoWaitScope no_wait;
            records = asset_images::build_records(project, assets, provider);
        } catch (const storage::LockBusy&) {
            records = asset_images::load_records(project);
            workbench();
            queue_asset_write(project, _workbench, nullptr,
                              [project, assets, provider](const AssetWriteTurn& turn) -> std::function<void(MainWindow&)> {
                                  turn.run([&] { asset_images::build_records(project, assets, provider); });
                                  return [project](MainWindow& w) {
                                      if (w.viewing_step == 5 && w.state_folder() == project) w.show_step(5);
                                  };
                              });
        }
    }
    _asset_image_widgets.clear();
    _asset_image_batch_buttons.clear();
    const std::pair<const char*, const char*> sections[] = {{"locations", "场景地点"}, {"props", "关键道具"}};
    for (const auto& [kind_text, title] : sections) {
        const QString kind = QString::fromUtf8(kind_text);
        std::vector<const Json*> own;
        for (const Json& record : records)
            if (text_of(record, "kind") == kind) own.push_back(&record);
        if (own.empty()) continue;
        auto* header = new QHBoxLayout();
        auto* heading = new QLabel(QString::fromUtf8(title));
        heading->setObjectName(QStringLiteral("section"));
        header->addWidget(heading);
        header->addStretch();
        auto* batch = action_button(QStringLiteral("regenerate"), QStringLiteral("全部生成"), 15);
        connect(batch, &QPushButton::clicked, this, [this, kind] { _generate_all_asset_images(kind); });
        _asset_image_batch_buttons[kind] = batch;
        header->addWidget(batch);
        if (auto* box = qobject_cast<QBoxLayout*>(content)) {
            box->addLayout(header);
        } else {
            auto* holder = new QWidget();
            holder->setLayout(header);
            content->addWidget(holder);
        }
        auto* grid = new CardGrid(STILL_CARD_WIDTH, 12);
        if (auto* box = qobject_cast<QBoxLayout*>(content)) {
            box->addLayout(grid);
        } else {
            auto* holder = new QWidget();
            holder->setLayout(grid);
            content->addWidget(holder);
        }
        if (content->parentWidget() != nullptr) grid->follow_visible_width(content->parentWidget());
        // Cards beyond the first screenful are built and placed on later turns (see CardFeeder).
        CardFeeder* feeder = content->parentWidget() != nullptr ? &CardFeeder::of(content->parentWidget()) : nullptr;
        asset_images::DuplicateIds duplicates;
        for (std::size_t i = 0; i < own.size(); ++i) {
            // A later record of an id (a later library entry with that id) shows its asset, but its
            // still is the first entry's: its actions say why, and its card is not the id's.
            const QString duplicate = duplicate_id_refusal(duplicates, *own[i]);
            const auto make = [this, kind, folder, record = *own[i], duplicate]() -> QWidget* {
                const QString id = text_of(record, "id");
                // The stored still read inside the project (found there after a move).
                const QString path = QString::fromStdString(storage::resolve_project_path_text(
                    folder.toStdString(), values::text_or_empty(record.value("path", Json()))));
                QString name = text_of(record, "name");
                if (name.isEmpty()) name = id;
                QFrame* card = _panel();
                card->setFixedWidth(STILL_CARD_WIDTH);
                auto* column = new QVBoxLayout(card);
                column->setContentsMargins(8, 8, 8, 8);
                QLabel* photo = _image_thumbnail(QFileInfo(path).exists() ? path : QString(), name, true);
                photo->setProperty(PICTURE_NAME_PROPERTY, uploaded_picture_name(record));
                if (duplicate.isEmpty())
                    show_picture_failure(qobject_cast<ClickableImageLabel*>(photo), picture_failure(record));
                column->addWidget(photo);
                auto* caption = new QLabel(name);
                caption->setAlignment(Qt::AlignCenter);
                caption->setObjectName(QStringLiteral("section"));
                column->addWidget(caption);
                auto* actions = new QHBoxLayout();
                actions->setSpacing(6);
                auto* regenerate = action_button(QStringLiteral("regenerate"), QStringLiteral("重生"), 14);
                auto* upload = action_button(QStringLiteral("upload"), QStringLiteral("上传"), 14);
                actions->addWidget(regenerate);
                actions->addWidget(upload);
                column->addLayout(actions);
                if (!duplicate.isEmpty()) {
                    connect(regenerate, &QPushButton::clicked, this,
                            [this, duplicate] { notice(this, QStringLiteral("无法生成"), duplicate); });
                    connect(upload, &QPushButton::clicked, this,
                            [this, duplicate] { notice(this, QStringLiteral("无法上传"), duplicate); });
                    regenerate->setToolTip(duplicate);
                    upload->setToolTip(duplicate);
                    return card;
                }
                connect(regenerate, &QPushButton::clicked, this, [this, kind, id] { _regenerate_asset_image(kind, id); });
                connect(upload, &QPushButton::clicked, this, [this, kind, id] { _upload_asset_images(kind, id); });
                const QString key = QString::fromStdString(asset_images::record_key(kind.toStdString(), id.toStdString()));
                _asset_image_widgets[key] = StillCard{regenerate, photo, upload};
                _show_card_write_waiting(key);
                return card;
            };
            if (feeder != nullptr) {
                feeder->place(grid, make);
            } else {
                grid->add_card(make());
            }
        }
    }
}

}  // namespace vantoro::main_window
