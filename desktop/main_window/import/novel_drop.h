// The framed panel of the import page onto which novel files are dragged. It accepts a
// drag only when every local file it brings is a novel file (.txt, .md, .docx) or a Word
// 97-2003 document (.doc, which the import refuses with advice) and reports the dropped
// files in the drag's order.
#pragma once

#include <QFrame>
#include <QStringList>

#include <filesystem>

class QUrl;

namespace vantoro::main_window {

// The path of a local file URL with its bytes kept: a byte that is not part of UTF-8 (a
// name from another system) rides in the text as U+DC80 + byte, which `native_path`
// turns back. Empty for a URL that names no local file.
QString local_file_path(const QUrl& url);
// The file system path of a path text, U+DC80..U+DCFF standing for the bytes 0x80..0xFF.
std::filesystem::path native_path(const QString& path);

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
