// A picture label that opens its picture in the window's viewer: a left press emits the
// picture path and caption while the label names an existing picture file.
#pragma once

#include "app/json_type.h"
#include "desktop/main_window/widgets/image_viewer.h"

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

// The reason a portrait or still record gives for its picture not being made: its "error"
// while it is not "completed", else "".
QString picture_failure(const Json& record);

// A card's label without its picture because making it failed: it says so in a word
// ("生成失败 · 可上传") and holds the whole reason as its tooltip. A label that names a
// picture to show, or an empty reason, is left as it is.
void show_picture_failure(ClickableImageLabel* label, const QString& reason);

}  // namespace vantoro::main_window
