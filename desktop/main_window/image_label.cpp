/*
 * Keeps a picture path if it names an existing file and turns a left press on the label into
 * imageClicked with that path.
 */
#include "desktop/main_window/image_label.h"


#include <QFileInfo>
#include <QMouseEvent>

namespace vantoro::main_window {

ClickableImageLabel::ClickableImageLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void ClickableImageLabel::set_image(const QString& path, const QString& caption) {
    const QFileInfo info(path);
    // The file is checked only now; one deleted later still has its path emitted on a press.
    _image_path = (!path.isEmpty() && info.isFile()) ? path : QString();
    _caption = caption;
    ++_picture_turn;
    setToolTip(_image_path.isEmpty() ? QString() : QStringLiteral("点击查看大图"));
}

void ClickableImageLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !_image_path.isEmpty()) emit imageClicked(_image_path, _caption);
    QLabel::mousePressEvent(event);
}

}  // namespace vantoro::main_window
