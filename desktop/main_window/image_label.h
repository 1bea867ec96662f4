// A picture label that opens its picture in the window's viewer: a left press emits the
// picture path and caption while the label names an existing picture file.
#pragma once

#include "desktop/main_window/image_viewer.h"

#include <QLabel>
#include <QString>

#include <cstdint>

namespace vantoro::main_window {

class ClickableImageLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableImageLabel(QWidget* parent = nullptr);

    // Stores `path` when it names an existing regular file (else ""), and `caption`; the
    // tooltip becomes "点击查看大图" exactly when a path was stored. Pixmap and text stay.
    // Every call is a new choice of picture: it counts one more turn.
    void set_image(const QString& path, const QString& caption = {});

    QString _image_path;
    QString _caption;
    // Choices of picture so far: a decode asked for at one turn is placed only while the
    // label is still at that turn, so a later choice always wins.
    std::uint64_t _picture_turn = 0;

signals:
    void imageClicked(const QString& path, const QString& caption);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace vantoro::main_window
