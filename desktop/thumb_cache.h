// On-disk cache of small PNG copies of large images. A thumbnail is named by the image's
// resolved path, the requested width and the image file's version (modification time in
// nanoseconds and size), so a replaced image simply gets a new thumbnail. The cache folder
// is "vantoro_thumb_cache" in the per-user cache folder, created owner-only; it keeps at
// most 900 thumbnails (the oldest written are removed first).
//
// GUI thread only (creates pixmaps). Several windows and processes may share the folder:
// thumbnails are written to a temporary sibling and renamed into place.
#pragma once

#include <QPixmap>
#include <QString>

#include <cstdint>
#include <filesystem>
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

class ThumbCache {
public:
    explicit ThumbCache(std::filesystem::path dir, std::size_t max_entries = MAX_ENTRIES);

    // The thumbnail of `source` at `width` pixels wide (height by aspect ratio, at least 1);
    // made from the source on a miss. A cached file that cannot be loaded is deleted and
    // made again. Null pixmap when the source is missing or cannot be read or decoded, or
    // the thumbnail cannot be stored.
    QPixmap thumb_pixmap(const QString& source, int width) const;
    // Only a thumbnail that already exists on disk; never decodes the source, never writes.
    QPixmap cached_pixmap(const QString& source, int width) const;

    // The file that holds (or would hold) the thumbnail; nullopt when the source has no version.
    std::optional<std::filesystem::path> path_for(const QString& source, int width) const;
    // Removes the oldest thumbnails until at most max_entries remain; never throws.
    void prune() const;

    const std::filesystem::path& dir() const { return dir_; }

private:
    bool ensure_dir() const;

    std::filesystem::path dir_;
    std::size_t max_entries_;
};

// The version of a file, or nullopt when its status cannot be read.
std::optional<Version> version_of(const std::filesystem::path& source);
// 24 lower-case hex characters of SHA-1("<resolved path>|<width>|<mtime_ns>|<size>").
std::string key(const std::filesystem::path& source, int width, std::int64_t mtime_ns, std::int64_t size);
// Height of a thumbnail `width` wide for a `src_w` x `src_h` image: rounded half to even, >= 1.
int scaled_height(int src_w, int src_h, int width);

// The process-wide cache in default_cache_dir().
const ThumbCache& default_cache();
QPixmap thumb_pixmap(const QString& source, int width);
QPixmap cached_pixmap(const QString& source, int width);

}  // namespace vantoro::thumb_cache
