// The in-app picture viewer: the picture file itself, scaled to fit the screen's
// available area, under the title bar of the client's frameless dialogs, with one
// "关闭" button. It never hands the file to another program. The picture is decoded at the
// size it is shown at, off the GUI thread (the thumbnail loader's pool); the dialog shows
// "图片加载中…" until it arrives.
#pragma once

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

class ImageViewerDialog : public QDialog {
    Q_OBJECT
public:
    ImageViewerDialog(QWidget* parent, const QString& path, const QString& caption = {});
    ~ImageViewerDialog() override;

    // The label that shows the picture (or the waiting or failure text).
    QLabel* picture() const { return _picture; }

private:
    QLabel* _picture = nullptr;
    // Last: closed and gone first, so no result arrives at a dialog being destroyed.
    std::unique_ptr<ThumbLoader> _loader;
};

}  // namespace vantoro::main_window
