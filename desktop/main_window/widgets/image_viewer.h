// The in-app picture viewer: the picture file itself, scaled to fit the screen's
// available area, under the title bar of the client's frameless dialogs, with one
// "关闭" button. It never hands the file to another program. The picture is decoded at the
// size it is shown at, off the GUI thread (the thumbnail loader's pool); the dialog shows
// "图片加载中…" until it arrives.
#pragma once

#include "app/json_type.h"

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QLabel;

namespace vantoro::main_window {

// The box a picture is fitted into for an available screen area (none: no screen, taken
// as 1200 x 860): width max(360, min(1180, w - 120)), height max(280, min(860, h - 160)).
QSize viewer_fitting_box(const std::optional<QRect>& available);

class ThumbLoader;

// The property of a picture label that holds the name the user knows its picture by (the
// file an upload was chosen from); empty: the stored file's own name.
inline constexpr const char* PICTURE_NAME_PROPERTY = "pictureName";

// That name for a portrait or still record: the chosen file's name of an upload, else "".
QString uploaded_picture_name(const Json& record);

class ImageViewerDialog : public QDialog {
    Q_OBJECT
public:
    // A picture that cannot be read is named by `shown_name` (the file an upload was chosen
    // from), else by its file name; never by the program's whole path of its copy.
    ImageViewerDialog(QWidget* parent, const QString& path, const QString& caption = {}, const QString& shown_name = {});
    ~ImageViewerDialog() override;

    // The label that shows the picture (or the waiting or failure text).
    QLabel* picture() const { return _picture; }

private:
    QLabel* _picture = nullptr;
    // Last: closed and gone first, so no result arrives at a dialog being destroyed.
    std::unique_ptr<ThumbLoader> _loader;
};

}  // namespace vantoro::main_window
