// A picture label that opens its picture in the window's viewer: a left press emits the
// picture path and caption while the label names an existing picture file.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

namespace vantoro::main_window {

class ClickableImageLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableImageLabel(QWidget* parent = nullptr);

    // Stores `path` when it names an existing regular file (else ""), and `caption`; the
    // tooltip becomes "点击查看大图" exactly when a path was stored. Pixmap and text stay.
    void set_image(const QString& path, const QString& caption = {});

    QString _image_path;
    QString _caption;

signals:
    void imageClicked(const QString& path, const QString& caption);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

// The in-app picture viewer: the whole picture, fitted to the screen, with its caption as
// the title. Throws std::runtime_error when the picture cannot be read.
class ImageViewerDialog : public QDialog {
    Q_OBJECT
public:
    ImageViewerDialog(QWidget* parent, const QString& path, const QString& caption);
};

}  // namespace vantoro::main_window
