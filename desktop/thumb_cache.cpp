#include "desktop/thumb_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vantoro::thumb_cache {

namespace fs = std::filesystem;

namespace {

// A temporary file left behind by an interrupted write is removed by a prune once it is
// this old; younger ones may belong to a write in progress elsewhere.
constexpr auto STALE_TEMP_AGE = std::chrono::minutes(10);

std::optional<fs::path> source_path(const QString& source) {
    if (source.isEmpty() || source.contains(QChar(u'\0'))) return std::nullopt;
    return fs::path(source.toStdString());
}

QString to_qstring(const fs::path& p) { return QString::fromStdString(p.string()); }

// Creates `dir` owner-only (0700) when missing, with any missing parents.
bool make_private_dir(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    if (dir.has_parent_path()) {
        fs::create_directories(dir.parent_path(), ec);
        if (ec) return false;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return fs::is_directory(dir, ec);
}

}  // namespace

fs::path default_cache_dir() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (base.isEmpty()) {
        // No per-user cache folder known (no home): a per-user name in the temporary folder.
        return fs::path(QDir::tempPath().toStdString()) / ("vantoro_thumb_cache-" + std::to_string(::getuid()));
    }
    return fs::path(base.toStdString()) / "vantoro_thumb_cache";
}

std::optional<Version> version_of(const fs::path& source) {
    if (source.empty()) return std::nullopt;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) return std::nullopt;
    Version v;
    v.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
    v.size = static_cast<std::int64_t>(st.st_size);
    return v;
}

std::string key(const fs::path& source, int width, std::int64_t mtime_ns, std::int64_t size) {
    std::error_code ec;
    fs::path resolved = fs::canonical(source, ec);
    if (ec) {
        resolved = fs::weakly_canonical(fs::absolute(source, ec), ec);
    }
    const std::string text = resolved.string() + "|" + std::to_string(width) + "|" + std::to_string(mtime_ns) +
                             "|" + std::to_string(size);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex();
    return digest.left(24).toStdString();
}

int scaled_height(int src_w, int src_h, int width) {
    const double exact = static_cast<double>(src_h) * width / src_w;
    // nearbyint rounds in the current mode, which is to-nearest with ties to even.
    return std::max(1, static_cast<int>(std::nearbyint(exact)));
}

ThumbCache::ThumbCache(fs::path dir, std::size_t max_entries) : dir_(std::move(dir)), max_entries_(max_entries) {}

bool ThumbCache::ensure_dir() const { return make_private_dir(dir_); }

std::optional<fs::path> ThumbCache::path_for(const QString& source, int width) const {
    const auto path = source_path(source);
    if (!path) return std::nullopt;
    const auto version = version_of(*path);
    if (!version) return std::nullopt;
    return dir_ / (key(*path, width, version->mtime_ns, version->size) + ".png");
}

QPixmap ThumbCache::cached_pixmap(const QString& source, int width) const {
    const auto target = path_for(source, width);
    std::error_code ec;
    if (!target || !fs::is_regular_file(*target, ec)) return QPixmap();
    return QPixmap(to_qstring(*target));
}

QPixmap ThumbCache::thumb_pixmap(const QString& source, int width) const {
    const auto target = path_for(source, width);
    if (!target) return QPixmap();
    std::error_code ec;
    if (fs::is_regular_file(*target, ec)) {
        QPixmap hit(to_qstring(*target));
        if (!hit.isNull()) return hit;
        // A damaged thumbnail: drop it and make it again below.
        fs::remove(*target, ec);
    }
    if (width <= 0) return QPixmap();

    QImageReader reader(source);
    const QSize full = reader.size();
    if (full.isEmpty() || full.width() <= 0) return QPixmap();
    reader.setScaledSize(QSize(width, scaled_height(full.width(), full.height(), width)));
    const QImage image = reader.read();
    if (image.isNull()) return QPixmap();

    if (!ensure_dir()) return QPixmap();
    // Write a temporary sibling, then rename it over the target, so no reader (in this or
    // another process) ever sees a half-written thumbnail.
    QTemporaryFile temp(to_qstring(dir_ / (target->stem().string() + "-XXXXXX.tmp")));
    if (!temp.open()) return QPixmap();
    const bool saved = image.save(&temp, "PNG") && temp.flush();
    temp.close();
    if (!saved) return QPixmap();  // the temporary file removes itself
    temp.setAutoRemove(false);
    const fs::path temp_path(temp.fileName().toStdString());
    fs::rename(temp_path, *target, ec);
    if (ec) {
        fs::remove(temp_path, ec);
        return QPixmap();
    }
    prune();
    return QPixmap::fromImage(image);
}

void ThumbCache::prune() const {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> thumbs;
    std::vector<fs::path> stale_temps;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    fs::directory_iterator it(dir_, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::directory_entry& entry = *it;
        const std::string ext = entry.path().extension().string();
        if (ext != ".png" && ext != ".tmp") continue;
        if (!entry.is_regular_file(ec) || ec) continue;
        const auto time = entry.last_write_time(ec);
        if (ec) return;  // vanished while listing: leave the rest for the next prune
        if (ext == ".png") thumbs.push_back({entry.path(), time});
        else if (now - time > STALE_TEMP_AGE) stale_temps.push_back(entry.path());
    }
    for (const auto& temp : stale_temps) fs::remove(temp, ec);
    if (thumbs.size() <= max_entries_) return;
    std::stable_sort(thumbs.begin(), thumbs.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    const std::size_t excess = thumbs.size() - max_entries_;
    for (std::size_t i = 0; i < excess; ++i) {
        fs::remove(thumbs[i].path, ec);  // a file already gone is no error
    }
}

const ThumbCache& default_cache() {
    static const ThumbCache cache(default_cache_dir());
    return cache;
}

QPixmap thumb_pixmap(const QString& source, int width) { return default_cache().thumb_pixmap(source, width); }

QPixmap cached_pixmap(const QString& source, int width) { return default_cache().cached_pixmap(source, width); }

}  // namespace vantoro::thumb_cache
