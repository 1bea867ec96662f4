/*
 * Keeps the bytes of a dragged file's name intact on the way from URL to path text and back to the
 * file system, even where they are not UTF-8. `local_file_path` makes the text and `native_path`
 * undoes it, so the two must agree on the same range of code units. The frame checks names twice:
 * the drag is taken up only if all its local files pass, and the drop filters again before it
 * emits the paths.
 */
#include "desktop/main_window/import/novel_drop.h"

#include "app/text.h"
#include "desktop/novel_import.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace vantoro::main_window {

namespace {

// Other URLs are skipped without a word, so a mixed drag is judged by its local files alone.
QStringList local_files(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << local_file_path(url);
    }
    return paths;
}

// A Word 97-2003 document is let through as well: the import tells how to make it readable.
bool is_novel(const QString& path) { return novel_import::is_import_name(path.toStdString()); }

}  // namespace

QString local_file_path(const QUrl& url) {
    if (!url.isLocalFile()) return {};
    // The fully encoded path is plain ASCII, so Latin-1 loses nothing and percent decoding gives
    // back the raw bytes.
    const QByteArray raw = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const std::string_view bytes(raw.constData(), static_cast<std::size_t>(raw.size()));
    if (text::is_valid_utf8(bytes)) return url.toLocalFile();
    QString out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one,
        // such as 0x80 or 0xC0.
        const std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b < 0xE0 ? 2 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xF0 && b < 0xF5 ? 4 : 0;
        if (len > 0 && i + len <= bytes.size() && text::is_valid_utf8(bytes.substr(i, len))) {
            out += QString::fromUtf8(bytes.data() + i, static_cast<qsizetype>(len));
            i += len;
        } else {
            // A single byte is carried over and the scan resumes right after it: 0xFF becomes
            // U+DCFF.
            out += QChar(static_cast<char16_t>(0xDC00 + b));
            ++i;
        }
    }
    return out;
}

std::filesystem::path native_path(const QString& path) {
    std::string bytes;
    qsizetype run = 0;  // start of the pending run of ordinary text
    auto flush = [&](qsizetype end) {
        bytes += QStringView(path).mid(run, end - run).toUtf8().toStdString();
        run = end + 1;
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path.at(i).unicode();
        // A low surrogate after a high one is half of an ordinary character: U+1F480 is D83D DC80
        // and must stay whole.
        const bool paired = i > 0 && path.at(i - 1).isHighSurrogate();
        if (u >= 0xDC80 && u <= 0xDCFF && !paired) {
            flush(i);
            bytes += static_cast<char>(u - 0xDC00);
        }
    }
    flush(path.size());
    return std::filesystem::path(bytes);
}

NovelDropFrame::NovelDropFrame(QWidget* parent) : QFrame(parent) { setAcceptDrops(true); }

void NovelDropFrame::dragEnterEvent(QDragEnterEvent* event) {
    const QStringList paths = local_files(event->mimeData());
    if (paths.isEmpty()) return;
    for (const QString& path : paths) {
        if (!is_novel(path)) return;
    }
    event->acceptProposedAction();
}

void NovelDropFrame::dropEvent(QDropEvent* event) {
    QStringList accepted;
    for (const QString& path : local_files(event->mimeData())) {
        if (is_novel(path)) accepted << path;
    }
    if (accepted.isEmpty()) return;
    emit filesDropped(accepted);
    event->acceptProposedAction();
}

}  // namespace vantoro::main_window
