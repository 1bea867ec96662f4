// The thumbnail labels of the step-5 cards: made lazily from the disk thumbnail cache,
// the rest filled two per turn of the event loop.
#include "desktop/main_window/image_label.h"
#include "desktop/main_window/main_window.h"
#include "desktop/main_window/thumbnails.h"

#include <QFileInfo>
#include <QStyle>
#include <QTimer>

namespace vantoro::main_window {

namespace {

// Builds clickable picture labels and later fills those whose thumbnail was not ready.
// _image_thumbnail shows a pixmap at once or sets a placeholder, queueing the label in
// _pending_thumbs if its source file exists. Queueing starts nothing: the filling begins when
// _process_pending_thumbs is called, which then re-arms itself until the queue is empty.
void show_placeholder(QLabel* label, const QString& text) {
    label->setText(text);
    label->setObjectName(QStringLiteral("muted"));
    label->setFixedHeight(96);
}

}  // namespace

QLabel* MainWindow::_image_thumbnail(const QString& path, const QString& caption, bool lazy) {
    auto* label = new ClickableImageLabel();
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(ASSET_THUMB_W);
    QPixmap pixmap;
    if (!path.isEmpty()) pixmap = lazy ? _asset_thumb_if_cached(path) : _asset_thumb_pixmap(path);
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setFixedHeight(pixmap.height());
    } else if (lazy && !path.isEmpty() && QFileInfo(path).isFile()) {
        show_placeholder(label, QStringLiteral("缩略图加载中…"));
        if (!_pending_thumbs) _pending_thumbs.emplace();
        // The QPointer turns null when the label is deleted, so an entry may outlive its card.
        _pending_thumbs->push_back({QPointer<QLabel>(label), path, caption});
    } else {
        show_placeholder(label, QStringLiteral("未生成 · 可上传"));
    }
    label->set_image(path, caption);
    connect(label, &ClickableImageLabel::imageClicked, this,
            [this](const QString& file, const QString& text) { _show_image_viewer(file, text); });
    return label;
}

void MainWindow::_process_pending_thumbs() {
    if (!_pending_thumbs || _pending_thumbs->empty()) return;
    // Entries leave the queue before any pixmap is made, so the loop below does not depend on the
    // queue staying unchanged.
    std::vector<PendingThumb> batch;
    for (int i = 0; i < 2 && !_pending_thumbs->empty(); ++i) {
        batch.push_back(std::move(_pending_thumbs->front()));
        _pending_thumbs->pop_front();
    }
    for (const PendingThumb& entry : batch) {
        if (!entry.label) continue;
        const QPixmap pixmap = _asset_thumb_pixmap(entry.path);
        // A null pixmap leaves the placeholder standing, and the entry is not queued again.
        if (pixmap.isNull() || !entry.label) continue;
        entry.label->setText(QString());
        entry.label->setObjectName(QString());
        // Qt does not restyle a widget when its object name changes; without this the "muted" look
        // would stay.
        entry.label->style()->unpolish(entry.label);
        entry.label->style()->polish(entry.label);
        entry.label->setPixmap(pixmap);
        entry.label->setFixedHeight(pixmap.height());
    }
    // Five entries take three turns: 2, 2, then 1.
    if (_pending_thumbs && !_pending_thumbs->empty()) {
        QTimer::singleShot(0, this, [this] { _process_pending_thumbs(); });
    }
}

}  // namespace vantoro::main_window
