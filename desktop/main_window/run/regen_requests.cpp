// A click on a card's "重生": the prompt-addition dialog over the blurred window, the
// image model check, and one task handed to the regeneration queue.
#include "desktop/main_window/run/regen_requests.h"

#include "app/asset_images/index.h"
#include "app/asset_images/prompts.h"
#include "app/prop_typesetting/layout.h"
#include "app/text.h"
#include "app/values.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/assets/workbench.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

namespace vantoro::main_window {

namespace {

// Calling value() on Json that isn't an object throws, so an entry that isn't an object is
// answered with an empty string first. A missing key reads as null Json, which text_or_empty then
// turns into text.
QString text_of(const Json& object, const char* key) {
    return object.is_object() ? QString::fromStdString(values::text_or_empty(object.value(key, Json()))) : QString();
}

// Trims white space (Unicode, so line breaks and U+3000 too) at both ends.
QString trimmed_addition(const QString& text) {
    return QString::fromStdString(text::trim(text.toStdString()));
}

}  // namespace

QString regen_item_label(const Json& item) {
    QString label = text_of(item, "name");
    // An empty name counts as no name: an entry with name "" and id "c_01" is labelled "c_01".
    if (label.isEmpty()) label = text_of(item, "id");
    if (label.isEmpty()) label = QStringLiteral("未命名资产");
    return label;
}

// The dialog takes one of two forms, fixed here for its whole life: with `chosen` set it shows
// that entry's label, otherwise a combo box over `_items`. request() later tells the forms apart
// by whether asset_combo is null, so the combo must be created only in the second form.
ImageRegenerationDialog::ImageRegenerationDialog(QWidget* parent, std::vector<Json> items, std::optional<Json> chosen)
    : QDialog(parent), selected(std::move(chosen)), _items(std::move(items)) {
    setObjectName(QStringLiteral("modalSurface"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("重生图片"));
    setMinimumWidth(440);
    resize(500, 320);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(new DialogTitleBar(this, windowTitle()));
    auto* body = new QVBoxLayout();
    body->setContentsMargins(22, 16, 22, 18);
    body->setSpacing(8);
    if (selected) {
        auto* name = new QLabel(regen_item_label(*selected));
        // A QLabel guesses the text format by default, so a name holding something like "<b>"
        // would be rendered as markup. Plain text shows it as stored.
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        name->setStyleSheet(QStringLiteral("font-size:16px;font-weight:700"));
        body->addWidget(name);
    } else {
        asset_combo = new IconComboBox(QStringLiteral("layers"));
        // Each row carries its index in `_items` as data, and request() maps back through that
        // number, not through the label. Two entries with the same name therefore stay distinct,
        // as long as `_items` isn't reordered after this loop.
        for (std::size_t i = 0; i < _items.size(); ++i)
            asset_combo->addItem(regen_item_label(_items[i]), static_cast<int>(i));
        // The first entry is preselected, so confirming without touching the list picks it. Both
        // callers in MainWindow return before opening the dialog when their list is empty.
        asset_combo->setCurrentIndex(0);
        body->addWidget(asset_combo);
    }
    auto* caption = new QLabel(QStringLiteral("追加提示词（可选）"));
    body->addWidget(caption);
    prompt_input = new QTextEdit();
    prompt_input->setObjectName(QStringLiteral("imagePromptAddition"));
    // Pasted formatting is dropped on entry, which matches request() reading the field with
    // toPlainText().
    prompt_input->setAcceptRichText(false);
    prompt_input->setPlaceholderText(QStringLiteral("例如：窗边的光更柔和，保留原来的空间布局。"));
    prompt_input->setAccessibleName(caption->text());
    // Tab moves on to the buttons and doesn't put a tab character into the prompt.
    prompt_input->setTabChangesFocus(true);
    prompt_input->setMinimumHeight(100);
    body->addWidget(prompt_input, 1);
    auto* hint = new QLabel(QStringLiteral("文字只追加到本次生成。留空时使用原提示词。"));
    hint->setObjectName(QStringLiteral("muted"));
    hint->setWordWrap(true);
    body->addWidget(hint);
    body->addSpacing(6);
    auto* footer = new QHBoxLayout();
    footer->addStretch();
    auto* cancel = new PushButton(QStringLiteral("取消"), nullptr, {QStringLiteral("close")});
    cancel->setMinimumWidth(80);
    cancel->setFixedHeight(40);
    auto* confirm_button = new PushButton(QStringLiteral("确认重生"), nullptr, {QStringLiteral("restart"), true});
    confirm_button->setObjectName(QStringLiteral("primary"));
    confirm_button->setProperty("compact", true);
    confirm_button->setMinimumWidth(110);
    confirm_button->setFixedHeight(40);
    footer->addWidget(cancel);
    footer->addWidget(confirm_button);
    body->addLayout(footer);
    root->addLayout(body, 1);
    // Both buttons only end the dialog. Nothing is stored on accept, so the caller has to read
    // request() while the dialog object still exists.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_button, &QPushButton::clicked, this, &QDialog::accept);
    prompt_input->setFocus();
}

// Works out the entry from whichever form the constructor built, and falls back to an empty object
// when none can be determined. With three items and row data 2 it returns `_items[2]`.
std::pair<Json, QString> ImageRegenerationDialog::request() const {
    Json item = Json::object();
    if (asset_combo == nullptr) {
        if (selected) item = *selected;
    } else {
        const int index = asset_combo->currentData().toInt();
        // An unset QVariant converts to 0, so index 0 alone doesn't prove that a row exists. With
        // an empty `_items` the size check fails (0 < 0) and the item stays an empty object.
        if (index >= 0 && static_cast<std::size_t>(index) < _items.size()) item = _items[index];
    }
    // An addition made only of white space comes back empty, which _regenerate_asset_image takes
    // as no addition at all.
    return {item, trimmed_addition(prompt_input->toPlainText())};
}

// Runs the dialog modally and returns nothing when it is cancelled. The dialog is built before the
// window is blurred, so an exception from its constructor leaves the window as it was. After that,
// the normal and the throwing path each take the blur off again.
std::optional<std::pair<Json, QString>> MainWindow::_request_image_regeneration(const std::vector<Json>& items,
                                                                                const std::optional<Json>& chosen) {
    ImageRegenerationDialog dialog(this, items, chosen);
    set_blurred(true);
    std::optional<std::pair<Json, QString>> result;
    try {
        if (run_dialog(dialog) == QDialog::Accepted) result = dialog.request();
    } catch (...) {
        set_blurred(false);
        throw;
    }
    set_blurred(false);
    return result;
}

// Offers the characters that have a prompt, asks for the addition and queues one task. A non-empty
// `character_id` must match an offered entry; without an id the user picks from the list.
void MainWindow::_regenerate_character_image(const std::optional<QString>& character_id) {
    // A pending marker that starts with "batch:" makes the click do nothing. Any other pending
    // marker lets it go on to the queue.
    if (_asset_image_pending && _asset_image_pending->startsWith(QStringLiteral("batch:"))) return;
    const QString folder = QString::fromStdString(state_folder());
    std::vector<Json> kept;
    std::optional<Json> chosen;
    asset_images::DuplicateIds duplicates;
    for (Json& item : library_entries(folder, QStringLiteral("characters"))) {
        // A later entry with an id an earlier one has is not offered: its portrait would be the first's.
        if (!duplicate_id_refusal(duplicates, item).isEmpty()) continue;
        if (values::is_empty(item.value("prompt", Json()))) continue;
        // The entry has to be copied into `chosen` before the next line moves it into `kept`;
        // after the move it no longer holds its data.
        if (!chosen && character_id && text_of(item, "id") == *character_id) chosen = item;
        kept.push_back(std::move(item));
    }
    if (kept.empty()) {
        notice(this, QStringLiteral("无法重生"), QStringLiteral("没有可用的人物资产提示词"));
        return;
    }
    // An empty id is let through like a missing one. This message also appears when the entry
    // exists but was left out above for its empty prompt.
    if (character_id && !character_id->isEmpty() && !chosen) {
        notice(this, QStringLiteral("无法重生"), QStringLiteral("未找到此人物资产"));
        return;
    }
    const auto answer = _request_image_regeneration(kept, chosen);
    if (!answer) return;
    const auto& [item, addition] = *answer;
    const QString id = text_of(item, "id");
    const models::ImageConfig cfg = workbench_image_config();
    // A character task needs a configured image model in every case; there is no typeset exception
    // as in _regenerate_asset_image.
    if (!cfg.is_configured()) {
        notice(this, QString::fromUtf8(MODEL_MISSING_TITLE), QString::fromUtf8(MODEL_MISSING_MESSAGE));
        return;
    }
    RegenTask task;
    task.key = QString::fromStdString(asset_images::record_key("characters", id.toStdString()));
    task.kind = QStringLiteral("characters");
    task.id = id;
    task.folder = folder.toStdString();
    task.image_cfg = cfg;
    task.item = item;
    task.prompt_addition = addition.toStdString();
    _enqueue_regen(std::move(task));
}

// Same course as for characters, with two differences: entries without a prompt are offered too,
// and the task carries a prepared record in place of the library entry.
void MainWindow::_regenerate_asset_image(const QString& kind, const std::optional<QString>& asset_id) {
    if (_asset_image_pending && _asset_image_pending->startsWith(QStringLiteral("batch:"))) return;
    const QString folder = QString::fromStdString(state_folder());
    std::vector<Json> items;
    asset_images::DuplicateIds duplicates;
    for (Json& item : library_entries(folder, kind)) {
        // A later entry with an id an earlier one has is not offered: its still would be the first's.
        if (duplicate_id_refusal(duplicates, item).isEmpty()) items.push_back(std::move(item));
    }
    std::optional<Json> chosen;
    for (const Json& item : items) {
        if (asset_id && text_of(item, "id") == *asset_id) {
            chosen = item;
            break;
        }
    }
    if (items.empty()) {
        notice(this, QStringLiteral("无法生成"), QStringLiteral("没有可用的场景或道具资产"));
        return;
    }
    if (asset_id && !asset_id->isEmpty() && !chosen) {
        notice(this, QStringLiteral("无法生成"), QStringLiteral("未找到此资产"));
        return;
    }
    const auto answer = _request_image_regeneration(items, chosen);
    if (!answer) return;
    const auto& [item, addition] = *answer;
    const std::string id = text_of(item, "id").toStdString();
    const models::ImageConfig cfg = workbench_image_config();
    // Starts from the stored record, if there is one, so its other fields are kept. The five
    // assignments below then replace what must follow the current library entry.
    Json record = asset_images::find_record(folder.toStdString(), kind.toStdString(), id).value_or(Json::object());
    record["kind"] = kind.toStdString();
    record["id"] = id;
    record["name"] = item.value("name", Json(""));
    record["prompt"] = asset_images::prompt_for(kind.toStdString(), item);
    // An entry without visible_text writes null here, so text from an earlier record isn't carried
    // over.
    record["visible_text"] = item.value("visible_text", Json());
    // When the record yields a text layout and no addition was typed, the task may be queued
    // without an image model. Typing any addition makes `typeset` false, and the model is then
    // required. The record must be filled in before this line, since text_layout is given the
    // record.
    const bool typeset = addition.isEmpty() && !prop_typesetting::text_layout(record).empty();
    if (!typeset && !cfg.is_configured()) {
        notice(this, QString::fromUtf8(MODEL_MISSING_TITLE), QString::fromUtf8(MODEL_MISSING_MESSAGE));
        return;
    }
    RegenTask task;
    task.key = QString::fromStdString(asset_images::record_key(kind.toStdString(), id));
    task.kind = kind;
    task.id = QString::fromStdString(id);
    task.folder = folder.toStdString();
    task.image_cfg = cfg;
    // The record is moved, so this has to stay behind its last use in text_layout.
    task.record = std::move(record);
    task.prompt_addition = addition.toStdString();
    _enqueue_regen(std::move(task));
}

}  // namespace vantoro::main_window
