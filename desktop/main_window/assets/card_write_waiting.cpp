/*
 * Keeps a count of pending picture writes per project and card key, and matches each card's note
 * to it. A note shows only while its card has a count and the stalled flag is up; changes to
 * either end in the same per-card redraw, which can be repeated without adding a second note.
 */
#include "desktop/main_window/assets/card_write_waiting.h"

#include "desktop/main_window/frame/main_window.h"

#include <QBoxLayout>
#include <QLabel>

namespace vantoro::main_window {

QString portrait_card_key(const QString& character_id) { return QStringLiteral("characters:") + character_id; }

// Two writes for one card bring its count to 2; the first to end leaves 1, so the note stays until
// the second ends.
void MainWindow::_note_card_writes(const std::string& project, const std::vector<QString>& cards, int change) {
    for (const QString& key : cards) {
        int& count = _card_writes_waiting[{project, key}];
        count = std::max(0, count + change);
        if (count == 0) _card_writes_waiting.erase({project, key});
    }
    // The flag covers all projects, so it falls only once no write is pending in any of them.
    if (_card_writes_waiting.empty()) _card_writes_stalled = false;
    if (project != state_folder()) return;  // the cards of a project the window has left are gone
    for (const QString& key : cards) _show_card_write_waiting(key);
}

void MainWindow::_note_card_writes_stalled() {
    _card_writes_stalled = true;
    const std::string folder = state_folder();
    for (const auto& [card, count] : _card_writes_waiting)
        if (card.first == folder) _show_card_write_waiting(card.second);
}

void MainWindow::_show_card_write_waiting(const QString& key) {
    QLabel* photo = nullptr;
    // An empty id yields the bare prefix, so "characters:7" is looked up as "7".
    const QString prefix = portrait_card_key(QString());
    if (key.startsWith(prefix)) {
        const auto card = _character_image_widgets.find(key.mid(prefix.size()));
        if (card != _character_image_widgets.end()) photo = card->second.photo;
    } else {
        const auto card = _asset_image_widgets.find(key);
        if (card != _asset_image_widgets.end()) photo = card->second.photo;
    }
    if (photo == nullptr || photo->parentWidget() == nullptr) return;
    QWidget* card = photo->parentWidget();
    auto* column = qobject_cast<QBoxLayout*>(card->layout());
    QLabel* note = card->findChild<QLabel*>(QStringLiteral("writeWaiting"), Qt::FindDirectChildrenOnly);
    const bool waiting = _card_writes_stalled && _card_writes_waiting.count({state_folder(), key}) != 0;
    if (!waiting) {
        if (note != nullptr) {
            if (column != nullptr) column->removeWidget(note);
            note->hide();
            note->deleteLater();
            // deleteLater leaves the label a child until the event loop runs; unnamed, it can't be
            // mistaken for a live note if the card must wait again before then.
            note->setObjectName(QString());  // gone for every look-up from now on
        }
        return;
    }
    if (note != nullptr || column == nullptr) return;
    const int at = column->indexOf(photo);
    if (at < 0) return;
    note = new QLabel(QString::fromUtf8(WRITE_WAITING_CARD_TEXT), card);
    note->setObjectName(QStringLiteral("writeWaiting"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("#writeWaiting{color:#f1c46b;background:rgba(241,196,107,0.10);"
                                       "border:1px solid #5b4a26;border-radius:6px;padding:4px 6px;font-size:11px;}"));
    // With the picture at index 0, the note goes in at 1.
    column->insertWidget(at + 1, note);
}

}  // namespace vantoro::main_window
