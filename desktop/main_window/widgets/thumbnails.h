// Thumbnails of the asset pages: a memory layer of the 256 most recently used pixmaps over
// the disk thumbnail cache. GUI thread only.
#pragma once

#include "desktop/main_window/widgets/tables.h"

#include <QPixmap>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantoro::main_window {

// How many pixmaps the memory layer keeps.
inline constexpr std::size_t ASSET_THUMB_MEMORY_ENTRIES = 256;

// The disk thumbnail cache, as the window module calls it.
QPixmap _thumb_file(const QString& path, int width);
QPixmap _cached_thumb_file(const QString& path, int width);

// The memory layer: the pixmap of _thumb_file(path, width), kept under the key (path text
// as given, width, mtime_ns, size); null results are kept too. The least recently used
// entry is dropped when a 257th arrives. mtime_ns and size only take part in the key, so
// a file rewritten in place gets a fresh entry.
QPixmap _cached_asset_thumb(const QString& path, int width, std::int64_t mtime_ns, std::int64_t size);

// The thumbnail of a picture file at `width`, made if needed. A file whose status cannot
// be read gives a null pixmap and leaves the memory layer untouched.
QPixmap _asset_thumb_pixmap(const QString& path, int width = ASSET_THUMB_W);

// Only a thumbnail already on disk (null otherwise); never decodes, never writes, and
// does not use the memory layer.
QPixmap _asset_thumb_if_cached(const QString& path, int width = ASSET_THUMB_W);

// What the memory layer holds for the file's current version (one status query, no read;
// a hit becomes the most recent entry); nullopt when it holds nothing for it.
std::optional<QPixmap> _asset_thumb_in_memory(const QString& path, int width = ASSET_THUMB_W);
// Keeps a thumbnail made elsewhere (decoded off the GUI thread) in the memory layer.
void _remember_asset_thumb(const QString& path, int width, std::int64_t mtime_ns, std::int64_t size,
                           const QPixmap& pixmap);

namespace testing {
// Empties the memory layer (tests only).
void clear_asset_thumb_memory();
// How many pixmaps the memory layer holds.
std::size_t asset_thumb_memory_size();
}  // namespace testing

}  // namespace vantoro::main_window
