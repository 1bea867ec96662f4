// On-disk cache of small copies of large images. A thumbnail is named by the image's
// resolved path, the requested width and the image file's version (modification time in
// nanoseconds and size), so a replaced image simply gets a new thumbnail. The cache folder
// is "vantoro_thumb_cache" in the per-user cache folder, created owner-only; it keeps at
// most 900 thumbnails (the oldest written are removed first).
//
// A thumbnail `width` wide is that wide and as high as the picture's aspect ratio gives, but
// never higher than twice its width (thumb_size): a strip or a long screenshot is fitted into
// that box instead, so no thumbnail is larger than width x 2 width, whatever the picture.
//
// Thumbnails are upright: a photo's orientation (EXIF) is applied as the image viewer applies
// it, before the thumbnail is made (upright_size / read_upright_at).
//
// Thumbnails are stored where they decode fast: "<key>.jpg" for opaque pictures, "<key>.png"
// for pictures with transparency (a "<key>.png" of an opaque picture written by an earlier
// version is still served). A source is decoded at thumbnail size where its format allows
// (JPEG, PNG), otherwise decoded whole and scaled. A thumbnail that cannot be stored (no
// cache folder, a full disk) is still returned, made again on the next look-up.
//
// `load`, `read_fitted` and the image functions touch no pixmap and may run on any thread;
// the pixmap functions are for the GUI thread. Several threads, windows and processes may share the
// folder: thumbnails are written to a temporary sibling and renamed into place.
#pragma once

#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantoro::thumb_cache {

inline constexpr std::size_t MAX_ENTRIES = 900;

// Version of a source image: from one status query that follows symbolic links.
struct Version {
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
};

// The default cache folder: <per-user cache folder>/vantoro_thumb_cache (not created here).
std::filesystem::path default_cache_dir();

// What one look-up found: the thumbnail (null when there is none) and the source's version
// (none when its status cannot be read); `written` when the thumbnail was made just now.
struct Loaded {
    QImage image;
    std::optional<Version> version;
    bool written = false;
};

class ThumbCache {
public:
    explicit ThumbCache(std::filesystem::path dir, std::size_t max_entries = MAX_ENTRIES);

    // Any thread. The thumbnail of `source` at `width` (thumb_size) as an image ready to
    // become a pixmap (RGB32, or premultiplied ARGB32 when it has transparency). `make`: a
    // missing or damaged thumbnail is made from the source and stored (without a prune: the
    // caller prunes once its batch is done, see prune_if_written); otherwise only an existing
    // thumbnail is read and nothing is written. Null when there is none or the source
    // cannot be decoded.
    Loaded load(const QString& source, int width, bool make) const;

    // GUI thread. The thumbnail of `source` at `width` (thumb_size); made from the source on
    // a miss, then the folder is pruned. A cached file that cannot be loaded is deleted and
    // made again. Null pixmap when the source is missing or cannot be read or decoded.
    QPixmap thumb_pixmap(const QString& source, int width) const;
    // Only a thumbnail that already exists on disk; never decodes the source, never writes.
    QPixmap cached_pixmap(const QString& source, int width) const;

    // The file that holds the thumbnail, or where the thumbnail of an opaque picture would
    // be written when there is none yet; nullopt when the source has no version.
    std::optional<std::filesystem::path> path_for(const QString& source, int width) const;
    // Removes the oldest thumbnails until at most max_entries remain; never throws.
    void prune() const;
    // Prunes when thumbnails were written since the last prune; true when it pruned.
    bool prune_if_written() const;

    const std::filesystem::path& dir() const { return dir_; }

private:
    bool ensure_dir() const;

    std::filesystem::path dir_;
    std::size_t max_entries_;
    // Thumbnails written since the last prune.
    mutable std::atomic<std::size_t> written_{0};
};

// The version of a file, or nullopt when its status cannot be read.
std::optional<Version> version_of(const std::filesystem::path& source);
// The size `reader`'s picture is shown at: its stored size, turned a quarter when its
// orientation turns it. Sets the reader to apply that orientation.
QSize upright_size(QImageReader& reader);
// The picture of `reader` decoded at `shown`, the size it is shown at (as upright_size),
// upright; decoded directly at that size where its format allows (JPEG). Null when unreadable.
QImage read_upright_at(QImageReader& reader, QSize shown);

// Tests: `hook` sees every decode of a source picture before it starts, on the thread that
// decodes, with the file and the size it is decoded at; an exception it throws ends that
// decode as unreadable (null: no hook).
void set_decode_hook(std::function<void(const QString& file, QSize size)> hook);

// The picture of `source` fitted into `box` (Qt::KeepAspectRatio, enlarged when smaller, at
// least 1 x 1), upright, decoded at that size where its format allows; nothing is stored.
// Any thread. Null when unreadable.
QImage read_fitted(const QString& source, QSize box);
// The size the picture of `upright` size has as a thumbnail `width` wide: `width` x
// scaled_height, or, when that is higher than max_thumb_height(width), that high and as wide
// as the aspect ratio gives (rounded half to even, at least 1).
QSize thumb_size(QSize upright, int width);
inline int max_thumb_height(int width) { return 2 * width; }

// 24 lower-case hex characters of
// SHA-1("<resolved path>|<width>|<mtime_ns>|<size>|upright|<max_thumb_height(width)>")
// (thumbnails written before orientation was applied or before their height was bounded
// carry no "|upright" or no bound and are not read).
std::string key(const std::filesystem::path& source, int width, std::int64_t mtime_ns, std::int64_t size);
// Height of a thumbnail `width` wide for a `src_w` x `src_h` image: rounded half to even, >= 1.
int scaled_height(int src_w, int src_h, int width);

// The process-wide cache in default_cache_dir().
const ThumbCache& default_cache();
QPixmap thumb_pixmap(const QString& source, int width);
QPixmap cached_pixmap(const QString& source, int width);

}  // namespace vantoro::thumb_cache
