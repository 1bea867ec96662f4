/*
 * Opens a picture in a modal dialog that is laid out before the picture is decoded. One box,
 * computed from the screen, serves both as the placeholder's minimum size and as the size asked of
 * the loader. The loader's callback then replaces the waiting text with the pixmap or a failure
 * text and refits the dialog. MainWindow runs the dialog through run_dialog and turns an exception
 * into a notice.
 */
#include "desktop/main_window/widgets/image_viewer.h"

#include "app/json.h"
#include "app/storage.h"
#include "app/values.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/widgets/dialogs.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/widgets/thumb_loader.h"
#include "desktop/thumb_cache.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vantoro::main_window {

// A 1366 x 728 area gives 1180 x 568, and no screen gives 1080 x 700. The lower limits win over
// the screen: 400 x 300 gives 360 x 280.
QSize viewer_fitting_box(const std::optional<QRect>& available) {
    const QRect area = available.value_or(QRect(0, 0, 1200, 860));
    const int max_w = std::max(360, std::min(1180, area.width() - 120));
    const int max_h = std::max(280, std::min(860, area.height() - 160));
    return {max_w, max_h};
}

QString uploaded_picture_name(const Json& record) {
    if (!record.is_object() || values::text_or_empty(record.value("source", Json())) != "upload") return {};
    return QString::fromStdString(values::text_or_empty(record.value("source_name", Json())));
}

ImageViewerDialog::ImageViewerDialog(QWidget* parent, const QString& path, const QString& caption, const QString& shown_name)
    : QDialog(parent) {
    setObjectName(QStringLiteral("modalSurface"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    QString title = caption;
    if (title.isEmpty()) title = QFileInfo(path).fileName();
    if (title.isEmpty()) title = QStringLiteral("图片查看");
    setWindowTitle(title);

    std::optional<QRect> available;
    if (QScreen* screen = QGuiApplication::primaryScreen()) available = screen->availableGeometry();
    const QSize box = viewer_fitting_box(available);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 14);
    root->setSpacing(0);
    // Without a caption the bar shows the general title, while the window title tries the file
    // name first.
    root->addWidget(new DialogTitleBar(this, caption.isEmpty() ? QStringLiteral("图片查看") : caption));
    auto* body = new QVBoxLayout();
    body->setContentsMargins(18, 16, 18, 4);
    _picture = new QLabel();
    _picture->setAlignment(Qt::AlignCenter);
    _picture->setText(QStringLiteral("图片加载中…"));
    _picture->setObjectName(QStringLiteral("muted"));
    // Every picture is fitted to touch the box: the dialog opens at about its final size.
    _picture->setMinimumSize(box);
    body->addWidget(_picture);
    // Decoded at the size it is shown at, off this thread.
    _loader = std::make_unique<ThumbLoader>(this);
    const QString named = shown_name.isEmpty() ? QFileInfo(path).fileName() : shown_name;
    _loader->request_fitted(path, box, [this, named](const thumb_cache::Loaded& result, bool) {
        // Taken before anything below changes the dialog's size, as it is the point the dialog is
        // centred on again.
        const QPoint centre = geometry().center();
        // The placeholder's minimum has to go first, or adjustSize() could not shrink the dialog
        // to a smaller picture.
        _picture->setMinimumSize(0, 0);
        if (result.image.isNull()) {
            _picture->setText(QStringLiteral("图片无法读取：") + named);
        } else {
            // Dropping the object name takes the label out of the "muted" style, which needs a new
            // polish to show. A failure text keeps that style.
            _picture->setObjectName(QString());
            _picture->style()->unpolish(_picture);
            _picture->style()->polish(_picture);
            _picture->setPixmap(QPixmap::fromImage(result.image));
        }
        // The dialog takes the picture's size, about the place it stood.
        adjustSize();
        // With the centre at (600, 400) and a new size of 401 x 301, the dialog moves to (400,
        // 250). One not yet shown has no place to keep.
        if (isVisible()) move(centre - rect().center());
    });
    root->addLayout(body);
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(18, 8, 18, 0);
    auto* close = new PushButton(QStringLiteral("关闭"), nullptr, {QStringLiteral("close")});
    close->setObjectName(QStringLiteral("primary"));
    close->setFixedWidth(96);
    footer->addWidget(close, 0, Qt::AlignRight);
    root->addLayout(footer);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Ends the loader while _picture still exists, since child widgets are deleted later by the base
// class. Being defined here, it also sees the full ThumbLoader type, which the header only
// declares.
ImageViewerDialog::~ImageViewerDialog() { _loader.reset(); }

// The dialog lives inside the try block, so after an exception it is already destroyed when the
// notice opens.
void MainWindow::_show_image_viewer(const QString& path, const QString& caption, const QString& shown_name) {
    try {
        ImageViewerDialog dialog(this, path, caption, shown_name);
        run_dialog(dialog);
    } catch (const std::exception& error) {
        notice(this, QStringLiteral("查看失败"), QString::fromStdString(storage::failure_message(error)));
    }
}

}  // namespace vantoro::main_window
