// The body of the step-5 result page: one card per character of the asset library with
// its portrait and the picture and voice actions, then the scene and prop picture
// sections. The cards are registered with the window so the asset workbench can update
// them while the page is shown.
#include "app/asset_images/portraits.h"
#include "app/values.h"
#include "app/voice_refs/voice_refs.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/card_grid.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/assets/card_write_waiting.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/widgets/image_viewer.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/frame/project_state.h"
#include "desktop/main_window/review/review_files.h"
#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/main_window/assets/workbench.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// GUI time a later turn of the page spends on placing cards.
constexpr int STEP5_FEED_BUDGET_MS = 8;

QIcon accent_icon(const char* name, int size) { return workbench_icon(QString::fromLatin1(name), size); }

PushButton* action_button(const char* icon, const QString& text, int size) {
    auto* button = new PushButton(accent_icon(icon, size), text);
    button->setObjectName(QStringLiteral("assetAction"));
    return button;
}

QString present_text(const Json& entry, const char* key) {
    const Json value = entry.value(key, Json());
    if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) return {};
    return QString::fromStdString(values::to_text(value));
}

}  // namespace

QWidget* MainWindow::_step5_body(QWidget* page, QVBoxLayout* root) {
    // A new page: the old page's queue is dropped and its results still to come are stale.
    _pending_thumbs.emplace();
    thumb_loader().next_page();
    const fs::path folder(state_folder());
    const QString folder_text = QString::fromStdString(folder.string());
    const Json library = project_files::read(folder / "04_assets.json", Json::object());
    // Entries without an id carry the engine's positional id ("character_003").
    const std::vector<Json> characters = library_entries(folder_text, QStringLiteral("characters"));

    const ScrollBody body = make_scroll_body(14);
    auto* heading = new QHBoxLayout();
    auto* section = new QLabel(QStringLiteral("角色定妆图"));
    section->setObjectName(QStringLiteral("section"));
    heading->addWidget(section);
    heading->addStretch();
    PushButton* batch = action_button("regenerate", QStringLiteral("全部生成"), 15);
    _character_batch_button = batch;
    connect(batch, &QPushButton::clicked, this, [this] { _generate_all_character_images(); });
    heading->addWidget(batch);
    body.content->addLayout(heading);

    auto* grid = new CardGrid(STILL_CARD_WIDTH, 12);
    body.content->addLayout(grid);
    grid->follow_visible_width(body.area->widget());
    // Cards beyond the first screenful are built and placed on later turns (see CardFeeder);
    // those of a page built before are not made any more.
    CardFeeder::cancel_all();
    CardFeeder& feeder = CardFeeder::of(body.area->widget());
    // The turns that place cards also lay out the page and apply arriving thumbnails.
    feeder.set_turn_budget(STEP5_FEED_BUDGET_MS);
    feeder.set_wait_for_first_paint(true);
    _image_buttons.clear();
    _character_image_widgets.clear();
    // Every character's portrait found with one read of the portrait index and one listing
    // of its folder, for the cards made now and later.
    std::vector<std::string> character_ids;
    for (const Json& entry : characters) character_ids.push_back(present_text(entry, "id").toStdString());
    const std::vector<Json> records = asset_images::load_character_records(folder);
    // The file each uploaded portrait was chosen from, for a picture that cannot be drawn.
    auto uploaded = std::make_shared<std::map<std::string, QString>>();
    // Why each portrait that could not be made failed, for its card.
    auto failures = std::make_shared<std::map<std::string, QString>>();
    for (const Json& record : records) {
        const std::string id = values::text_or_empty(record.value("id", Json()));
        if (const QString chosen = uploaded_picture_name(record); !chosen.isEmpty()) uploaded->emplace(id, chosen);
        if (const QString reason = picture_failure(record); !reason.isEmpty()) failures->emplace(id, reason);
    }
    auto portraits = std::make_shared<const std::map<std::string, std::optional<fs::path>>>(
        asset_images::character_image_paths(folder, character_ids, records));
    asset_images::DuplicateIds duplicates;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        // A later entry with an id an earlier one has shows its character, but the id's portrait
        // and voice are the first entry's: its actions say why, and its card is not the id's.
        const QString duplicate = duplicate_id_refusal(duplicates, characters[i]);
        feeder.place(grid, [this, entry = characters[i], folder, portraits, uploaded, failures, duplicate]() -> QWidget* {
            const QString cid = present_text(entry, "id");
            const auto found = portraits->find(cid.toStdString());
            const std::optional<fs::path> portrait =
                found == portraits->end() || !duplicate.isEmpty() ? std::nullopt : found->second;
            QFrame* card = _panel();
            card->setFixedWidth(STILL_CARD_WIDTH);
            auto* card_layout = new QVBoxLayout(card);
            card_layout->setContentsMargins(8, 8, 8, 8);
            QString name = present_text(entry, "name");
            if (name.isEmpty()) name = cid;
            QLabel* photo = _image_thumbnail(portrait ? QString::fromStdString(portrait->string()) : QString(), name, true);
            if (const auto chosen = uploaded->find(cid.toStdString()); portrait && chosen != uploaded->end())
                photo->setProperty(PICTURE_NAME_PROPERTY, chosen->second);
            if (const auto failed = failures->find(cid.toStdString()); duplicate.isEmpty() && failed != failures->end())
                show_picture_failure(qobject_cast<ClickableImageLabel*>(photo), failed->second);
            card_layout->addWidget(photo);
            auto* caption = new QLabel(name);
            caption->setAlignment(Qt::AlignCenter);
            caption->setObjectName(QStringLiteral("section"));
            card_layout->addWidget(caption);

            auto* picture_row = new QHBoxLayout();
            picture_row->setSpacing(6);
            PushButton* regen = action_button("regenerate", QStringLiteral("重生"), 14);
            PushButton* upload = action_button("upload", QStringLiteral("上传"), 14);
            picture_row->addWidget(regen);
            picture_row->addWidget(upload);
            card_layout->addLayout(picture_row);

            auto* voice_row = new QHBoxLayout();
            voice_row->setSpacing(6);
            const bool bound = duplicate.isEmpty() && voice_refs::find_voice(folder, cid.toStdString()).has_value();
            PushButton* voice_upload = action_button("upload", QStringLiteral("上传语音"), 14);
            voice_upload->setToolTip(QStringLiteral("上传该角色的语音作为配音音色参考；不上传则按角色设定文字描述配音"));
            PushButton* voice_play = action_button("play", QStringLiteral("播放音频"), 14);
            voice_play->setEnabled(bound);
            voice_play->setToolTip(bound ? QStringLiteral("播放已绑定的角色语音") : QStringLiteral("该角色尚未绑定语音"));
            voice_row->addWidget(voice_upload);
            voice_row->addWidget(voice_play);
            card_layout->addLayout(voice_row);

            if (!duplicate.isEmpty()) {
                const std::pair<PushButton*, QString> refused[] = {
                    {regen, QStringLiteral("无法生成")}, {upload, QStringLiteral("无法上传")},
                    {voice_upload, QStringLiteral("无法上传")}};
                for (const auto& [button, title] : refused) {
                    button->setToolTip(duplicate);
                    connect(button, &QPushButton::clicked, this,
                            [this, title = title, duplicate] { notice(this, title, duplicate); });
                }
                return card;
            }
            connect(regen, &QPushButton::clicked, this, [this, cid] { _regenerate_character_image(cid); });
            connect(upload, &QPushButton::clicked, this, [this, cid, entry] { _upload_character_image(cid, entry); });
            connect(voice_upload, &QPushButton::clicked, this,
                    [this, cid, entry] { _upload_character_voice(cid, entry); });
            connect(voice_play, &QPushButton::clicked, this, [this, cid] { _play_character_voice(cid); });
            _image_buttons[cid] = regen;
            _character_image_widgets[cid] = CharacterCard{regen, photo, upload, entry, voice_upload, voice_play};
            _show_card_write_waiting(portrait_card_key(cid));
            return card;
        });
    }
    _asset_image_center(body.content, folder_text, library);
    _asset_image_batch_buttons[QStringLiteral("characters")] = _character_batch_button;
    finish_scroll_body(ReviewFrame{page, root}, body);
    if (_pending_thumbs && !_pending_thumbs->empty()) QTimer::singleShot(0, this, [this] { _process_pending_thumbs(); });
    // Cards built on later turns queue their thumbnails then.
    feeder.set_after_turn([this] {
        if (_pending_thumbs && !_pending_thumbs->empty()) _process_pending_thumbs();
    });
    return page;
}

}  // namespace vantoro::main_window
