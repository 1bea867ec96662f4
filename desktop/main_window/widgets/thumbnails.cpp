/*
 * Serves pixmaps from a process-wide list ordered by recent use, with a map from key to list node
 * for the look-up. A call that needs a thumbnail first asks the file's status for the key, then
 * tries the list, and only on a miss goes to the disk cache and stores the answer. List and map
 * must change together: each key has exactly one node and one map entry.
 */
#include "desktop/main_window/widgets/thumbnails.h"

#include "desktop/thumb_cache.h"

#include <list>
#include <map>
#include <tuple>
#include <utility>

namespace vantoro::main_window {

namespace {

using Key = std::tuple<QString, int, std::int64_t, std::int64_t>;

// Least-recently-used pixmaps: the front of `order` is the most recent entry.
struct Memory {
    std::list<std::pair<Key, QPixmap>> order;
    // Splicing a list node leaves its iterator valid, so moving an entry to the front needs no
    // change here.
    std::map<Key, std::list<std::pair<Key, QPixmap>>::iterator> index;
};

Memory& memory() {
    static Memory m;
    return m;
}

// An engaged result may hold a null pixmap, a remembered failure; only nullopt means a miss.
std::optional<QPixmap> recall(const Key& key) {
    Memory& m = memory();
    auto found = m.index.find(key);
    if (found == m.index.end()) return std::nullopt;
    m.order.splice(m.order.begin(), m.order, found->second);
    return found->second->second;
}

void remember(const Key& key, const QPixmap& pixmap) {
    Memory& m = memory();
    // A key already held is updated in its node; a second node would leave the map pointing at
    // just one of them.
    if (auto found = m.index.find(key); found != m.index.end()) {
        found->second->second = pixmap;
        m.order.splice(m.order.begin(), m.order, found->second);
        return;
    }
    m.order.emplace_front(key, pixmap);
    m.index[key] = m.order.begin();
    while (m.order.size() > ASSET_THUMB_MEMORY_ENTRIES) {
        // The map entry goes first, because its key is read from the node that pop_back destroys.
        m.index.erase(m.order.back().first);
        m.order.pop_back();
    }
}

std::optional<thumb_cache::Version> version_of_text(const QString& path) {
    // File system calls end a path at its first NUL, so such text would name another file.
    if (path.isEmpty() || path.contains(QChar(u'\0'))) return std::nullopt;
    return thumb_cache::version_of(std::filesystem::path(path.toStdString()));
}

}  // namespace

QPixmap _thumb_file(const QString& path, int width) { return thumb_cache::thumb_pixmap(path, width); }

QPixmap _cached_thumb_file(const QString& path, int width) { return thumb_cache::cached_pixmap(path, width); }

QPixmap _cached_asset_thumb(const QString& path, int width, std::int64_t mtime_ns, std::int64_t size) {
    const Key key{path, width, mtime_ns, size};
    if (auto hit = recall(key)) return *hit;
    QPixmap pixmap = _thumb_file(path, width);
    remember(key, pixmap);
    return pixmap;
}

std::optional<QPixmap> _asset_thumb_in_memory(const QString& path, int width) {
    const auto version = version_of_text(path);
    if (!version) return std::nullopt;
    return recall(Key{path, width, version->mtime_ns, version->size});
}

void _remember_asset_thumb(const QString& path, int width, std::int64_t mtime_ns, std::int64_t size,
                           const QPixmap& pixmap) {
    remember(Key{path, width, mtime_ns, size}, pixmap);
}

QPixmap _asset_thumb_pixmap(const QString& path, int width) {
    const auto version = version_of_text(path);
    if (!version) return QPixmap();
    return _cached_asset_thumb(path, width, version->mtime_ns, version->size);
}

QPixmap _asset_thumb_if_cached(const QString& path, int width) { return _cached_thumb_file(path, width); }

namespace testing {

void clear_asset_thumb_memory() {
    memory().order.clear();
    memory().index.clear();
}

std::size_t asset_thumb_memory_size() { return memory().order.size(); }

}  // namespace testing

}  // namespace vantoro::main_window
