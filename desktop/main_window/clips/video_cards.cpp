/*
 * Builds episode film cards and fills their cover labels without holding up the GUI thread. A card
 * first shows a cached cover or a drawn placeholder. A missing picture is decoded on a worker
 * pool, and the result goes back through the application's event loop to the labels that asked for
 * it. The maps and cache behind this are shared by the cards and have no lock, so everything
 * except the drawing of the image must stay on the GUI thread. Cards built before their cover file
 * exists are remembered by path until video_cover_made is called for it. The signature functions
 * stand apart and only read file stamps and task records.
 */
#include "desktop/main_window/clips/video_cards.h"

#include "app/values.h"
#include "desktop/main_window/widgets/buttons.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/worker_pool.h"
#include "desktop/video_player.h"

#include <QCache>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <unordered_map>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <system_error>

namespace vantoro::main_window {

namespace fs = std::filesystem;

namespace {

// Whether a record marks its episode's film as older; the episode it names, if any.
// Episode numbers convert as everywhere in the client: true and false give 1 and 0.
std::optional<std::int64_t> unfinished_episode(const Json& record) {
    // A record without a status, or with a status that is not a string, passes the last test and
    // counts as unfinished; only the exact text "completed" rules it out.
    if (!record.is_object()) return std::nullopt;
    auto found = record.find("episode");
    if (found == record.end()) return std::nullopt;
    const auto number = values::to_int(*found);
    if (!number) return std::nullopt;
    auto status = record.find("status");
    if (status != record.end() && status->is_string() && status->get<std::string>() == "completed") return std::nullopt;
    return number;
}

}  // namespace

QString live_video_kind(int episode, const QString& kind, const Json& tasks) {
    if (tasks.is_array()) {
        for (const Json& record : tasks) {
            // One unfinished record is enough: an episode with nine completed clips and one failed
            // clip still gets the suffix.
            if (auto number = unfinished_episode(record); number && *number == episode) return kind + QStringLiteral("·旧版");
        }
    }
    return kind;
}

FilmSignature live_video_signature(const std::vector<FilmRow>& videos, const Json& tasks) {
    // One pass over the records gives every row's live kind, as live_video_kind would.
    std::set<std::int64_t> older;
    // With no rows there is nothing to mark, so the pass over the records is skipped.
    if (tasks.is_array() && !videos.empty())
        for (const Json& record : tasks)
            if (auto number = unfinished_episode(record)) older.insert(*number);
    return live_video_signature(videos, older);
}

// Gives one stamp per row in the order of `videos`, so two signatures compare equal only if the
// rows, their order, the files and the kinds all match. With 3 in `older`, each row of episode 3
// gets the suffix and the other rows keep their kind.
FilmSignature live_video_signature(const std::vector<FilmRow>& videos, const std::set<std::int64_t>& older) {
    FilmSignature out;
    out.reserve(videos.size());
    for (const FilmRow& row : videos) {
        std::int64_t mtime = 0, size = 0;
        struct stat info {};
        // A film that cannot be read keeps (0, 0) and still gets its stamp, so its later
        // appearance changes the signature.
        if (::stat(row.video.c_str(), &info) == 0) {
            // Seconds are widened to 64 bits before the multiplication, and the nanoseconds tell
            // apart two writes within the same second.
            mtime = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            size = static_cast<std::int64_t>(info.st_size);
        }
        const QString kind = older.count(row.episode) ? row.kind + QStringLiteral("·旧版") : row.kind;
        out.emplace_back(row.episode, row.video.string(), mtime, size, kind);
    }
    return out;
}

QImage video_cover_image(const QString& thumb, int width, int height) {
    // Opaque, in the form the screen's pixmaps take, so making the pixmap copies nothing.
    QImage canvas(width, height, QImage::Format_RGB32);
    canvas.fill(QColor("#101410"));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    bool drawn = false;
    const QFileInfo info(thumb);
    if (!thumb.isEmpty() && info.isFile()) {
        const QImage image(thumb);
        if (!image.isNull() && image.width() > 0 && image.height() > 0) {
            // The larger of the two ratios makes the picture fill the canvas and overhang in one
            // direction. A 512x512 picture for 204x268 takes 268/512, not 204/512, and becomes
            // 268x268.
            const double scale = std::max(static_cast<double>(width) / image.width(),
                                          static_cast<double>(height) / image.height());
            const QSize target(static_cast<int>(image.width() * scale), static_cast<int>(image.height() * scale));
            const QImage scaled = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            if (!scaled.isNull()) {
                // The offset is negative on the overhanging side, which crops evenly: (204 - 268)
                // / 2 = -32 cuts 32 columns from the left and 32 from the right.
                painter.drawImage(QPoint((width - scaled.width()) / 2, (height - scaled.height()) / 2), scaled);
                drawn = true;
            }
        }
    }
    // Reached for an empty path, a missing file and a picture that does not decode alike, so the
    // caller gets a usable image in each case.
    if (!drawn) painter.fillRect(QRect(0, 0, width, height), QColor("#1a221a"));
    const double cx = width / 2.0, cy = height / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawEllipse(QRectF(cx - 31, cy - 31, 62, 62));
    painter.setBrush(QColor(200, 255, 36, 235));
    painter.drawEllipse(QRectF(cx - 29, cy - 29, 58, 58));
    // The corners lie at -7, +12 and -7 from the centre, so their mean is within a pixel of it and
    // the triangle looks centred in the circle.
    QPainterPath triangle;
    triangle.moveTo(cx - 7, cy - 11);
    triangle.lineTo(cx + 12, cy);
    triangle.lineTo(cx - 7, cy + 11);
    triangle.closeSubpath();
    painter.fillPath(triangle, QColor("#0d1408"));
    // The painter holds a pointer to the canvas, so painting ends before the image is handed out.
    painter.end();
    return canvas;
}

// Makes a QPixmap, so it belongs on the GUI thread; workers call video_cover_image instead.
QPixmap _video_cover_pixmap(const QString& thumb, int width, int height) {
    return QPixmap::fromImage(video_cover_image(thumb, width, height));
}

namespace {

// The covers of the GUI thread: the placeholders by size, the decoded covers most recently
// shown, the labels waiting for a cover being decoded, and the decoding threads.
struct CoverShelf {
    std::map<std::pair<int, int>, QPixmap> placeholders;
    // Entries are inserted at the default cost of 1, so this holds at most 120 covers and drops
    // the least recently used first.
    QCache<QString, QPixmap> decoded{120};
    // A key is present exactly while its decode is pending; show_video_cover relies on this to
    // start one decode per key.
    std::unordered_map<QString, std::vector<QPointer<QLabel>>> waiting;
    // Cards made while their cover file was missing, by the cover's absolute path.
    std::unordered_map<QString, std::vector<QPointer<QLabel>>> coverless;
    // Counts additions since the start, not cards now held; it only paces the clearing in
    // note_coverless.
    std::size_t coverless_added = 0;
};

CoverShelf& shelf() {
    static CoverShelf shelf;
    return shelf;
}

// Counts decodes, not labels: ten labels waiting for the same key add one.
std::atomic<int>& in_flight() {
    static std::atomic<int> count{0};
    return count;
}

QThreadPool& cover_pool() {
    return desktop::worker_pool("film-covers", 2, [] {});
}

// The reference stays valid because map nodes do not move and no entry is removed.
const QPixmap& placeholder(int width, int height) {
    auto& held = shelf().placeholders;
    auto found = held.find({width, height});
    if (found == held.end()) found = held.emplace(std::make_pair(width, height), _video_cover_pixmap(QString(), width, height)).first;
    return found->second;
}

// Hands a decoded cover to the labels that wait for it (GUI thread).
void deliver(const QString& key, QImage image) {
    auto& waiting = shelf().waiting;
    auto found = waiting.find(key);
    std::vector<QPointer<QLabel>> labels;
    if (found != waiting.end()) {
        // The labels are taken out and the key erased before the image is checked, so after a
        // failed decode the next request for this cover starts a new one.
        labels = std::move(found->second);
        waiting.erase(found);
    }
    in_flight().fetch_sub(1);
    if (image.isNull()) return;
    const QPixmap pixmap = QPixmap::fromImage(std::move(image));
    // The cache owns the heap copy and may delete it at a later insert; the labels are served from
    // the local pixmap, which shares the same pixels.
    shelf().decoded.insert(key, new QPixmap(pixmap));
    // A label destroyed during the decode has become a null QPointer and is passed over.
    for (const QPointer<QLabel>& label : labels)
        if (label) label->setPixmap(pixmap);
}

}  // namespace

void show_video_cover(QLabel* label, const QString& thumb, int width, int height) {
    if (label == nullptr) return;
    const QFileInfo info(thumb);
    if (thumb.isEmpty() || !info.isFile()) {
        label->setPixmap(placeholder(width, height));
        return;
    }
    // The key names the file's version, so a cover made anew is decoded anew.
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(info.absoluteFilePath())
                            .arg(width)
                            .arg(height)
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(info.size());
    // The pointer belongs to the cache, so it is copied into the label at once and not kept.
    if (const QPixmap* known = shelf().decoded.object(key)) {
        label->setPixmap(*known);
        return;
    }
    label->setPixmap(placeholder(width, height));
    auto& waiting = shelf().waiting;
    auto found = waiting.find(key);
    // A decode for this key is already pending, so the label just joins its list.
    if (found != waiting.end()) {
        found->second.emplace_back(label);
        return;
    }
    waiting[key].emplace_back(label);
    in_flight().fetch_add(1);
    // The task captures only values and never the label, since widgets may be touched, or be gone,
    // only on the GUI thread.
    cover_pool().start([key, thumb, width, height] {
        QImage image;
        try {
            image = video_cover_image(thumb, width, height);
        } catch (...) {
            // A null image is still delivered, so the waiting entry and the count are cleared
            // after a failure as well.
            image = QImage();
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) return;
        try {
            // Queued to the application object, so deliver runs in the GUI thread's event loop and
            // not on this worker.
            QMetaObject::invokeMethod(
                app,
                [key, image = std::move(image)]() mutable {
                    try {
                        deliver(key, std::move(image));
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
        } catch (...) {
        }
    });
}

int video_covers_in_flight() { return in_flight().load(); }

namespace {

// The height of a card's cover: a wide cover is shown low, anything else (no cover included) tall.
int cover_height(const QString& thumb) {
    // Reads just the picture's size, not its pixels. 1920x1080 gives 115, while 1080x1920, a
    // square or an unreadable file gives 268.
    const QSize size = thumb.isEmpty() ? QSize() : QImageReader(thumb).size();
    return size.isValid() && size.width() > size.height() ? 115 : 268;
}

// The card's cover label and the card take the shape of a cover of height `cover_h`.
void shape_card(QLabel* cover, int cover_h) {
    cover->setFixedSize(204, cover_h);
    // The extra 64 must match the height set in video_episode_card: a card is 179 high with a wide
    // cover and 332 with a tall one.
    if (QWidget* card = cover->parentWidget()) card->setFixedSize(FILM_CARD_WIDTH, cover_h + 64);
}

// Notes a card whose cover is not there yet; the entries of cards gone are dropped now and then.
void note_coverless(QLabel* cover, const QString& thumb) {
    CoverShelf& held = shelf();
    held.coverless[QFileInfo(thumb).absoluteFilePath()].emplace_back(cover);
    // Clearing on the 256th, 512th and later additions keeps the map from filling with dead labels
    // without walking it for each card.
    if (++held.coverless_added % 256 != 0) return;
    for (auto it = held.coverless.begin(); it != held.coverless.end();) {
        auto& labels = it->second;
        labels.erase(std::remove_if(labels.begin(), labels.end(), [](const QPointer<QLabel>& l) { return l.isNull(); }),
                     labels.end());
        // erase returns the following entry, so the loop goes on without using an invalid
        // iterator.
        it = labels.empty() ? held.coverless.erase(it) : std::next(it);
    }
}

}  // namespace

// Uses up the note even when the file is not there, so it must be called after the cover is in
// place.
void video_cover_made(const QString& thumb) {
    if (thumb.isEmpty()) return;
    auto& coverless = shelf().coverless;
    auto found = coverless.find(QFileInfo(thumb).absoluteFilePath());
    if (found == coverless.end()) return;
    const std::vector<QPointer<QLabel>> labels = std::move(found->second);
    coverless.erase(found);
    if (!QFileInfo(thumb).isFile()) return;
    // Cards made without a cover are 268 tall inside, so a wide picture shrinks them to 115 before
    // it is shown.
    const int cover_h = cover_height(thumb);
    for (const QPointer<QLabel>& label : labels) {
        if (!label) continue;
        shape_card(label, cover_h);
        show_video_cover(label, thumb, 204, cover_h);
    }
}

QPushButton* video_episode_card(int episode, const QString& path, const QString& thumb, const QString& kind,
                                MainWindow* window) {
    // A cover still to be made (the film is newer than the covers) is shown once it exists;
    // looked for first, so a cover made from here on is not missed.
    const bool coverless = !thumb.isEmpty() && !QFileInfo(thumb).isFile();
    const int cover_h = cover_height(thumb);
    auto* card = new PushButton();
    card->setFixedSize(FILM_CARD_WIDTH, cover_h + 64);
    card->setCursor(Qt::PointingHandCursor);
    card->setStyleSheet(QStringLiteral("QPushButton { background:#171d19; border:1px solid #303a32; border-radius:10px; } "
                                       "QPushButton:hover { background:#20291d; }"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(6, 6, 6, 10);
    layout->setSpacing(8);
    auto* cover = new QLabel();
    cover->setAlignment(Qt::AlignCenter);
    // Mouse events pass through the label to the button beneath; otherwise a click on the picture
    // would not play the film. The title needs the same.
    cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    cover->setFixedSize(204, cover_h);
    if (coverless) note_coverless(cover, thumb);
    show_video_cover(cover, thumb, 204, cover_h);
    layout->addWidget(cover, 0, Qt::AlignHCenter);
    // Episode 3 gives "第 03 集 · " and then the kind, which is appended after arg so that a percent
    // sign in it is not taken as a placeholder.
    const QString caption = QStringLiteral("第 %1 集 · ").arg(episode, 2, 10, QLatin1Char('0')) + kind;
    auto* title = new QLabel(caption);
    title->setAlignment(Qt::AlignCenter);
    // The object name is chosen from the text of the kind, so the suffix set by live_video_kind
    // must keep containing these two characters.
    title->setObjectName(kind.contains(QStringLiteral("旧版")) ? QStringLiteral("muted") : QStringLiteral("good"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(title);
    (void)window;
    // With the card as context the connection ends with it; path and caption are captured by value
    // because the arguments do not outlive this call.
    QObject::connect(card, &QPushButton::clicked, card, [card, path, caption] {
        video_player::play_video(path, caption, card);
    });
    card->setToolTip(QStringLiteral("内置播放器播放：") + path);
    return card;
}

}  // namespace vantoro::main_window
