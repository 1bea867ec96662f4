// The workbench's results on the GUI thread: a finished or failed picture applied to
// its card, the end of a "全部生成" batch, the status-line report, the thumbnail swap
// and the image provider named by the desktop settings.
#include "app/values.h"
#include "desktop/icons.h"
#include "desktop/main_window/widgets/card_feeder.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/paid_run_count.h"
#include "desktop/main_window/widgets/thumbnails.h"
#include "desktop/main_window/assets/workbench.h"

#include <QFileInfo>
#include <QStyle>

namespace vantoro::main_window {

namespace {

// Applies picture results to the step-5 page on the GUI thread. A single result re-enables its
// card's button, then swaps in the new thumbnail or shows the failure on the card, and a batch
// result does the same for the button of its kind. The handlers share _asset_image_pending, whose
// "batch:" prefix marks a running batch, and _regen_queued_counts. Results of a batch or queue
// change their card without a notice or status line of their own.
QIcon regenerate_icon(int size) { return icons::icon(QStringLiteral("regenerate"), QStringLiteral("#c8ff24"), size); }

// Sets a button's text through the client's text rule when it is one of its buttons.
void set_button_text(QPushButton* button, const QString& text) {
    // QAbstractButton::setText is not virtual, so a call through the QPushButton pointer would
    // bypass the setText of PushButton.
    if (auto* own = qobject_cast<PushButton*>(button)) {
        own->setText(text);
    } else {
        button->setText(text);
    }
}

bool batch_running(const std::optional<QString>& mark) {
    return mark && mark->startsWith(QStringLiteral("batch:"));
}

// Lowers the queue count of `key`; true when the result belonged to the queue.
bool take_queued(std::map<QString, int>& counts, const QString& key) {
    auto found = counts.find(key);
    if (found == counts.end() || found->second <= 0) return false;
    // With a count of 2, the first result leaves 1 and the second erases the entry, both returning
    // true; a third finds no entry and is treated as a single picture.
    if (found->second <= 1) {
        counts.erase(found);
    } else {
        --found->second;
    }
    return true;
}

}  // namespace

QString MainWindow::_image_provider() const {
    const Json settings = workbench_settings();
    // Settings that are no object, or lack an image object or a provider, all end at "ark".
    const Json image = settings.is_object() ? settings.value("image", Json()) : Json();
    if (!image.is_object()) return QStringLiteral("ark");
    const Json provider = image.value("provider", Json());
    if (values::is_empty(provider)) return QStringLiteral("ark");
    return QString::fromStdString(values::text_or_empty(provider));
}

void MainWindow::_show_generation_issue(const QString& message) {
    if (!run_status_label) return;
    // The label takes the first 80 characters, while the tooltip keeps the whole message.
    run_status_label->setText(message.isEmpty() ? QStringLiteral("生成暂停") : message.left(80));
    run_status_label->setToolTip(message);
    run_status_label->setObjectName(QStringLiteral("bad"));
    // Qt does not restyle a widget when its object name changes, so the style must be reapplied
    // for "bad" to show.
    run_status_label->style()->unpolish(run_status_label);
    run_status_label->style()->polish(run_status_label);
}

void MainWindow::_character_image_done(bool ok, const QString& cid, const QString& message) {
    const bool in_batch = batch_running(_asset_image_pending);
    // Taken before any return and also during a batch, so the count drops once for each result.
    const bool in_queue = take_queued(_regen_queued_counts, QStringLiteral("characters:") + cid);
    _image_pending.reset();
    CardFeeder::finish_all();  // every card of the page exists
    auto button = _image_buttons.find(cid);
    if (button != _image_buttons.end() && button->second) {
        button->second->setEnabled(true);
        button->second->setIcon(regenerate_icon(14));
        set_button_text(button->second, ok ? QStringLiteral("重生") : QStringLiteral("重试"));
    }
    // On success the message is the stored picture's path; on failure it is the reason.
    if (ok && QFileInfo(message).isFile()) {
        auto card = _character_image_widgets.find(cid);
        if (card != _character_image_widgets.end() && card->second.photo) {
            QString caption = QString::fromStdString(values::text_or_empty(
                card->second.item.is_object() ? card->second.item.value("name", Json()) : Json()));
            // The caption falls back from the record's name to the one the label already shows,
            // then to the id.
            if (caption.isEmpty()) {
                if (auto* label = qobject_cast<ClickableImageLabel*>(card->second.photo.data()))
                    caption = label->_caption;
            }
            if (caption.isEmpty()) caption = cid;
            _set_thumbnail(card->second.photo, message, caption);
        }
    }
    if (!ok) {
        auto card = _character_image_widgets.find(cid);
        if (card != _character_image_widgets.end())
            show_picture_failure(qobject_cast<ClickableImageLabel*>(card->second.photo.data()), message);
    }
    // Returning here spares a page rebuild and a dialog for each picture of a run.
    if (in_batch || in_queue) return;
    if (ok) {
        if (viewing_step == 5) show_step(5);
        const std::optional<QString> paid = paid_note_for(*this, {message.toStdString()});
        if (!paid) return;  // the window closed during the count
        notice_written(this, QStringLiteral("角色参考图已更新"), message, *paid);
    } else {
        _show_generation_issue(message);
    }
}

void MainWindow::_asset_image_done(bool ok, const QString& key, const QString& message) {
    const bool in_batch = batch_running(_asset_image_pending);
    const bool in_queue = take_queued(_regen_queued_counts, key);
    // A "batch:props" mark differs from any single card's key and stays set, so the batch's later
    // results are still recognised as its own.
    if (_asset_image_pending == key) _asset_image_pending.reset();
    // Cards may still be waiting to be built; without this the look-up below could miss the card.
    CardFeeder::finish_all();  // every card of the page exists
    auto card = _asset_image_widgets.find(key);
    if (card == _asset_image_widgets.end()) return;
    if (QPushButton* button = card->second.button) {
        button->setEnabled(true);
        button->setIcon(regenerate_icon(14));
        set_button_text(button, QStringLiteral("重生"));
        if (!ok) button->setToolTip(message.left(400));
    }
    if (ok && QFileInfo(message).isFile() && card->second.photo) {
        QString caption;
        // Read before _set_thumbnail, which overwrites the label's caption with the one passed in.
        if (auto* label = qobject_cast<ClickableImageLabel*>(card->second.photo.data())) caption = label->_caption;
        _set_thumbnail(card->second.photo, message, caption);
    }
    if (!ok) show_picture_failure(qobject_cast<ClickableImageLabel*>(card->second.photo.data()), message);
    if (!ok && !in_batch && !in_queue) _show_generation_issue(message);
}

void MainWindow::_asset_image_batch_done(const QString& kind, bool ok, const QString& message) {
    // Only the mark of this kind is cleared: the end of "locations" leaves "batch:props" standing.
    if (_asset_image_pending == QStringLiteral("batch:") + kind) _asset_image_pending.reset();
    auto button = _asset_image_batch_buttons.find(kind);
    if (button != _asset_image_batch_buttons.end() && button->second) {
        button->second->setEnabled(true);
        button->second->setIcon(regenerate_icon(15));
        set_button_text(button->second, QStringLiteral("全部生成"));
    }
    // Only portraits need the rebuild here; stills got their thumbnails one by one in
    // _asset_image_done.
    if (kind == QStringLiteral("characters") && ok && viewing_step == 5) show_step(5);
    if (ok) {
        notice_written(this, QStringLiteral("生成完成"), message);
    } else {
        _show_generation_issue(message);
    }
}

}  // namespace vantoro::main_window
