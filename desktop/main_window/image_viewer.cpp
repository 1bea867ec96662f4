/*
 * Shows one picture file in a frameless dialog, fitted to the primary screen.
 * MainWindow::_show_image_viewer creates the dialog and runs it. The constructor derives a box
 * from the screen, decodes the picture into that box on the calling thread and then lays out the
 * title bar, the picture and the close button. A picture that cannot be read leaves a text with
 * its path in the label, not an exception.
 */
#include "desktop/main_window/image_viewer.h"

#include "app/storage.h"
#include "desktop/main_window/buttons.h"
#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/main_window.h"
#include "desktop/thumb_cache.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace vantoro::main_window {

// The margins leave room around the dialog, and the lower limits win on a small screen: 800 x 400
// gives 680 x 280. Without a screen the result is 1080 x 700.
QSize viewer_fitting_box(const std::optional<QRect>& available) {
    const QRect area = available.value_or(QRect(0, 0, 1200, 860));
    const int max_w = std::max(360, std::min(1180, area.width() - 120));
    const int max_h = std::max(280, std::min(860, area.height() - 160));
    return {max_w, max_h};
}

namespace {

// The picture at the size that fits `box`, decoded directly at that size (the same
// size as scaling the whole picture with Qt::KeepAspectRatio); null when unreadable.
QPixmap fitted_picture(const QString& path, QSize box) {
    QImageReader reader(path);
    const QSize source = thumb_cache::upright_size(reader);
    // Without a usable size, or when the sized decode fails, the code below loads the whole
    // picture and scales it.
    if (source.isValid() && !source.isEmpty()) {
        reader.setQuality(100);
        // The aspect ratio is kept and small pictures are enlarged. For a box of 1180 x 860, a
        // 4000 x 3000 picture becomes 1146 x 860 and a 200 x 100 one 1180 x 590.
        const QImage image = thumb_cache::read_upright_at(reader, source.scaled(box, Qt::KeepAspectRatio));
        if (!image.isNull()) return QPixmap::fromImage(image);
    }
    const QPixmap whole(path);
    if (whole.isNull()) return whole;
    return whole.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

ImageViewerDialog::ImageViewerDialog(QWidget* parent, const QString& path, const QString& caption) : QDialog(parent) {
    setObjectName(QStringLiteral("modalSurface"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    QString title = caption;
    // The window title falls back to the file name and then to a fixed text. The visible title bar
    // below skips the file name.
    if (title.isEmpty()) title = QFileInfo(path).fileName();
    if (title.isEmpty()) title = QStringLiteral("图片查看");
    setWindowTitle(title);

    std::optional<QRect> available;
    if (QScreen* screen = QGuiApplication::primaryScreen()) available = screen->availableGeometry();
    const QSize box = viewer_fitting_box(available);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 14);
    root->setSpacing(0);
    root->addWidget(new DialogTitleBar(this, caption.isEmpty() ? QStringLiteral("图片查看") : caption));
    auto* body = new QVBoxLayout();
    body->setContentsMargins(18, 16, 18, 4);
    _picture = new QLabel();
    _picture->setAlignment(Qt::AlignCenter);
    const QPixmap pixmap = fitted_picture(path, box);
    if (pixmap.isNull()) {
        _picture->setText(QStringLiteral("图片无法读取：") + path);
        _picture->setObjectName(QStringLiteral("muted"));
    } else {
        _picture->setPixmap(pixmap);
    }
    body->addWidget(_picture);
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

void MainWindow::_show_image_viewer(const QString& path, const QString& caption) {
    // The catch keeps a failure from leaving a Qt event handler as an exception and shows it as a
    // notice instead. The dialog lives on the stack, so it is gone when run_dialog returns or
    // throws.
    try {
        ImageViewerDialog dialog(this, path, caption);
        run_dialog(dialog);
    } catch (const std::exception& error) {
        notice(this, QStringLiteral("查看失败"), QString::fromStdString(storage::failure_message(error)));
    }
}

}  // namespace vantoro::main_window
