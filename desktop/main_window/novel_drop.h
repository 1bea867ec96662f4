// The framed panel of the import page onto which novel files are dragged. It accepts a
// drag only when every local file it brings is a novel file (.txt, .md, .docx) and
// reports the dropped files in the drag's order.
#pragma once

#include <QFrame>
#include <QStringList>

namespace vantoro::main_window {

class NovelDropFrame : public QFrame {
    Q_OBJECT
public:
    explicit NovelDropFrame(QWidget* parent = nullptr);

signals:
    void filesDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace vantoro::main_window
