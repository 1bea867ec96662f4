#include "desktop/main_window/image_label.h"

#include "desktop/main_window/dialogs.h"
#include "desktop/main_window/main_window.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <stdexcept>

namespace vantoro::main_window {

ClickableImageLabel::ClickableImageLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void ClickableImageLabel::set_image(const QString& path, const QString& caption) {
    const QFileInfo info(path);
    _image_path = (!path.isEmpty() && info.isFile()) ? path : QString();
    _caption = caption;
    setToolTip(_image_path.isEmpty() ? QString() : QStringLiteral("点击查看大图"));
}

void ClickableImageLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !_image_path.isEmpty()) emit imageClicked(_image_path, _caption);
    QLabel::mousePressEvent(event);
}

ImageViewerDialog::ImageViewerDialog(QWidget* parent, const QString& path, const QString& caption) : QDialog(parent) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) throw std::runtime_error(("无法读取图片：" + path + "\n" + reader.errorString()).toStdString());
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->addWidget(new DialogTitleBar(this, caption.isEmpty() ? QStringLiteral("查看大图") : caption));
    QSize room(1200, 800);
    if (QScreen* screen = QGuiApplication::primaryScreen()) room = screen->availableGeometry().size() * 0.85;
    auto* picture = new QLabel();
    picture->setAlignment(Qt::AlignCenter);
    QPixmap pixmap = QPixmap::fromImage(image);
    if (pixmap.width() > room.width() || pixmap.height() > room.height())
        pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture->setPixmap(pixmap);
    layout->addWidget(picture, 1);
}

void MainWindow::_show_image_viewer(const QString& path, const QString& caption) {
    try {
        ImageViewerDialog dialog(this, path, caption);
        run_dialog(dialog);
    } catch (const std::exception& error) {
        notice(this, QStringLiteral("查看失败"), QString::fromStdString(error.what()));
    }
}

}  // namespace vantoro::main_window
