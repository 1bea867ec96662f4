#include "desktop/main_window/widgets/image_label.h"

#include "app/values.h"


#include <QFileInfo>
#include <QMouseEvent>

namespace vantoro::main_window {

ClickableImageLabel::ClickableImageLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void ClickableImageLabel::set_image(const QString& path, const QString& caption) {
    const QFileInfo info(path);
    _image_path = (!path.isEmpty() && info.isFile()) ? path : QString();
    _caption = caption;
    ++_picture_turn;
    setToolTip(_image_path.isEmpty() ? QString() : QStringLiteral("点击查看大图"));
}

void ClickableImageLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !_image_path.isEmpty()) emit imageClicked(_image_path, _caption);
    QLabel::mousePressEvent(event);
}

QString picture_failure(const Json& record) {
    // A still's record that failed reads "pending" once the page has brought the index in line
    // with the library; its error stays until a picture is made.
    if (!record.is_object() || values::text_or_empty(record.value("status", Json())) == "completed") return {};
    return QString::fromStdString(values::text_or_empty(record.value("error", Json())));
}

void show_picture_failure(ClickableImageLabel* label, const QString& reason) {
    if (label == nullptr || reason.isEmpty() || !label->_image_path.isEmpty()) return;
    label->setText(QStringLiteral("生成失败 · 可上传"));
    label->setToolTip(reason);
}

}  // namespace vantoro::main_window
