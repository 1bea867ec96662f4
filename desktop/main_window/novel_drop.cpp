#include "desktop/main_window/novel_drop.h"

#include "desktop/novel_import.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace vantoro::main_window {

namespace {

QStringList local_files(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    return paths;
}

bool is_novel(const QString& path) { return novel_import::is_novel_name(path.toStdString()); }

}  // namespace

NovelDropFrame::NovelDropFrame(QWidget* parent) : QFrame(parent) { setAcceptDrops(true); }

void NovelDropFrame::dragEnterEvent(QDragEnterEvent* event) {
    const QStringList paths = local_files(event->mimeData());
    if (paths.isEmpty()) return;
    for (const QString& path : paths) {
        if (!is_novel(path)) return;
    }
    event->acceptProposedAction();
}

void NovelDropFrame::dropEvent(QDropEvent* event) {
    QStringList accepted;
    for (const QString& path : local_files(event->mimeData())) {
        if (is_novel(path)) accepted << path;
    }
    if (accepted.isEmpty()) return;
    emit filesDropped(accepted);
    event->acceptProposedAction();
}

}  // namespace vantoro::main_window
