// The thumbnail labels of the step-5 cards and of the live picture grid: a thumbnail the
// memory layer holds is shown at once; every other label shows a placeholder and is queued,
// a card's new picture too. The queue is handed to the window's thumbnail loader, labels in
// view first, so pictures are looked up, decoded and (on a miss) made off the GUI thread;
// the GUI thread only turns each result into a pixmap. A result is placed only on a label
// that still shows its picture (the same path, at the same turn of choices), so a later
// choice always wins; a picture that cannot be drawn says so, with its file name.
#include "desktop/main_window/widgets/image_label.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/main_window/widgets/thumbnails.h"

#include <QFileInfo>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace vantoro::main_window {

namespace {

void set_muted(QLabel* label, bool muted) {
    const QString name = muted ? QStringLiteral("muted") : QString();
    if (label->objectName() == name) return;
    label->setObjectName(name);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// A text in place of the picture: a card label is 96 high, a boxed one keeps its box.
void show_placeholder(QLabel* label, const QString& text, int side = 0) {
    label->clear();
    label->setWordWrap(true);
    label->setText(text);
    set_muted(label, true);
    if (side == 0) label->setFixedHeight(96);
}

void show_thumbnail(QLabel* label, const QPixmap& pixmap, int side) {
    label->setText(QString());
    set_muted(label, false);
    if (side > 0) {
        label->setPixmap(pixmap.width() > side || pixmap.height() > side
                             ? pixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : pixmap);
        return;
    }
    label->setPixmap(pixmap);
    label->setFixedHeight(pixmap.height());
}

// What a look-up found for `path`: its thumbnail, or (null) the word that it cannot be drawn
// with the file's name (shortened in its middle when it is wider than the label).
void show_found(QLabel* label, const QString& path, const QPixmap& pixmap, int side) {
    if (!pixmap.isNull()) {
        show_thumbnail(label, pixmap, side);
        return;
    }
    // The name the user knows the picture by (the file an upload was chosen from), else the file's.
    const QString known = label->property(PICTURE_NAME_PROPERTY).toString();
    const QString name = label->fontMetrics().elidedText(known.isEmpty() ? QFileInfo(path).fileName() : known, Qt::ElideMiddle,
                                                         std::max(40, label->width() - 8));
    show_placeholder(label, QStringLiteral("图片无法显示：") + name, side);
}

// The label still shows the picture `path` chosen at `turn`.
bool still_shows(const QLabel* label, const QString& path, std::uint64_t turn) {
    const auto* clickable = qobject_cast<const ClickableImageLabel*>(label);
    return clickable != nullptr && clickable->_picture_turn == turn && clickable->_image_path == path;
}

// How far a label lies from the visible part of its scroll area, in pixels (0: in view).
// Labels that are not shown, or not inside a scroll area, come after all others.
long long view_distance(const QLabel* label) {
    constexpr long long unseen = std::numeric_limits<long long>::max();
    if (label == nullptr || !label->isVisible()) return unseen;
    const QScrollArea* area = nullptr;
    for (const QWidget* w = label->parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget())
        area = qobject_cast<const QScrollArea*>(w);
    if (area == nullptr) return unseen - 1;
    const QWidget* viewport = area->viewport();
    const QRect placed(label->mapTo(viewport, QPoint(0, 0)), label->size());
    const QRect view = viewport->rect();
    const long long dy = placed.bottom() < view.top()    ? view.top() - placed.bottom()
                         : placed.top() > view.bottom() ? placed.top() - view.bottom()
                                                        : 0;
    const long long dx = placed.right() < view.left()   ? view.left() - placed.right()
                         : placed.left() > view.right() ? placed.left() - view.right()
                                                        : 0;
    return dy + dx;
}

}  // namespace

ThumbLoader& MainWindow::thumb_loader() {
    if (!_thumb_loader) {
        _thumb_loader = std::make_shared<ThumbLoader>(this);
        if (closed()) _thumb_loader->close();
    }
    return *_thumb_loader;
}

QLabel* MainWindow::_image_thumbnail(const QString& path, const QString& caption, bool lazy) {
    auto* label = new ClickableImageLabel();
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(ASSET_THUMB_W);
    label->set_image(path, caption);
    if (lazy && !path.isEmpty() && QFileInfo(path).isFile()) {
        // A lazy label reads nothing here: only what the memory layer holds is shown at once.
        _show_picture(label, path);
    } else {
        const QPixmap pixmap = !lazy && !path.isEmpty() ? _asset_thumb_pixmap(path) : QPixmap();
        if (!pixmap.isNull()) show_thumbnail(label, pixmap, 0);
        else show_placeholder(label, QStringLiteral("未生成 · 可上传"));
    }
    connect(label, &ClickableImageLabel::imageClicked, this, [this, label](const QString& file, const QString& text) {
        _show_image_viewer(file, text, label->property(PICTURE_NAME_PROPERTY).toString());
    });
    return label;
}

void MainWindow::_show_picture(QLabel* photo, const QString& path, int side) {
    auto* label = qobject_cast<ClickableImageLabel*>(photo);
    if (label == nullptr) return;
    if (const auto pixmap = _asset_thumb_in_memory(path)) {
        show_found(label, path, *pixmap, side);
        return;
    }
    show_placeholder(label, QStringLiteral("缩略图加载中…"), side);
    if (!_pending_thumbs) _pending_thumbs.emplace();
    _pending_thumbs->push_back({QPointer<QLabel>(label), path, label->_caption, label->_picture_turn, side});
}

void MainWindow::_set_thumbnail(QLabel* photo, const QString& path, const QString& caption) {
    auto* label = qobject_cast<ClickableImageLabel*>(photo);
    if (label == nullptr || path.isEmpty()) return;
    // The card shows and opens the picture its record names from now on; until its thumbnail
    // is made (off the GUI thread) it shows the placeholder, never the picture before, and a
    // decode of an earlier choice still to come is not placed.
    label->set_image(path, caption);
    label->setProperty(PICTURE_NAME_PROPERTY, QString());  // a new picture is known by its own file
    _show_picture(label, path);
    _process_pending_thumbs();
}

void MainWindow::_process_pending_thumbs() {
    if (closed()) return;
    ThumbLoader& loader = thumb_loader();
    if (!_pending_thumbs || _pending_thumbs->empty()) {
        if (loader.in_flight() == 0) loader.prune_when_idle();
        return;
    }
    int room = loader.capacity() - loader.in_flight();
    if (room <= 0) return;  // the next result to arrive asks again

    // Labels in view first, then by their distance from the view; otherwise queue order.
    std::deque<PendingThumb>& queue = *_pending_thumbs;
    std::vector<std::pair<long long, std::size_t>> order;
    order.reserve(queue.size());
    for (std::size_t i = 0; i < queue.size(); ++i) order.emplace_back(view_distance(queue[i].label), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> taken;
    for (const auto& [distance, index] : order) {
        if (room == 0) break;
        taken.push_back(index);
        const PendingThumb& entry = queue[index];
        // Destroyed while queued, or given another picture since: skipped silently.
        if (!entry.label || !still_shows(entry.label, entry.path, entry.turn)) continue;
        --room;
        loader.request(entry.path, ASSET_THUMB_W,
                       [this, label = entry.label, path = entry.path, turn = entry.turn, side = entry.side](
                           const thumb_cache::Loaded& result, bool current) {
                           const QPixmap pixmap = QPixmap::fromImage(result.image);
                           if (result.version)
                               _remember_asset_thumb(path, ASSET_THUMB_W, result.version->mtime_ns,
                                                     result.version->size, pixmap);
                           // A result for a page built over, a label gone with its page or a
                           // label that shows another choice now changes nothing.
                           if (current && label && still_shows(label, path, turn))
                               show_found(label, path, pixmap, side);
                           _process_pending_thumbs();
                       });
    }
    std::sort(taken.begin(), taken.end());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) queue.erase(queue.begin() + static_cast<long>(*it));
    if (queue.empty() && loader.in_flight() == 0) loader.prune_when_idle();
}

}  // namespace vantoro::main_window
