// The in-app picture viewer: the picture file itself, scaled to fit the screen's
// available area, under the title bar of the client's frameless dialogs, with one
// "关闭" button. It never hands the file to another program.
#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QLabel;

namespace vantoro::main_window {

// The box a picture is fitted into for an available screen area (none: no screen, taken
// as 1200 x 860): width max(360, min(1180, w - 120)), height max(280, min(860, h - 160)).
QSize viewer_fitting_box(const std::optional<QRect>& available);

class ImageViewerDialog : public QDialog {
    Q_OBJECT
public:
    ImageViewerDialog(QWidget* parent, const QString& path, const QString& caption = {});

    // The label that shows the picture (or the failure text).
    QLabel* picture() const { return _picture; }

private:
    QLabel* _picture = nullptr;
};

}  // namespace vantoro::main_window
