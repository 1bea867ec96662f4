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
#include <mutex>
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
                             "|" + std::to_string(size) + "|upright|" + std::to_string(max_thumb_height(width));
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex();
    return digest.left(24).toStdString();
}

namespace {

// Never destroyed: a decode may run while the process ends.
std::mutex& decode_hook_mutex() {
    static auto* const m = new std::mutex;
    return *m;
}

std::function<void(const QString&, QSize)>& decode_hook() {
    static auto* const hook = new std::function<void(const QString&, QSize)>;
    return *hook;
}

bool turned_a_quarter(const QImageReader& reader) {
    return (reader.transformation() & QImageIOHandler::TransformationRotate90) != 0;
}

}  // namespace

QSize upright_size(QImageReader& reader) {
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    return turned_a_quarter(reader) ? stored.transposed() : stored;
}

void set_decode_hook(std::function<void(const QString& file, QSize size)> hook) {
    std::lock_guard<std::mutex> guard(decode_hook_mutex());
    decode_hook() = std::move(hook);
}

QImage read_upright_at(QImageReader& reader, QSize shown) {
    std::function<void(const QString&, QSize)> hook;
    {
        std::lock_guard<std::mutex> guard(decode_hook_mutex());
        hook = decode_hook();
    }
    if (hook) {
        try {
            hook(reader.fileName(), shown);
        } catch (...) {
            return QImage();
        }
    }
    reader.setAutoTransform(true);
    // The reader scales the picture as stored, then turns it.
    reader.setScaledSize(turned_a_quarter(reader) ? shown.transposed() : shown);
    return reader.read();
}

int scaled_height(int src_w, int src_h, int width) {
    const double exact = static_cast<double>(src_h) * width / src_w;
    // nearbyint rounds in the current mode, which is to-nearest with ties to even.
    return std::max(1, static_cast<int>(std::nearbyint(exact)));
}

QSize thumb_size(QSize upright, int width) {
    if (upright.isEmpty() || width <= 0) return {};
    const int height = scaled_height(upright.width(), upright.height(), width);
    const int bound = max_thumb_height(width);
    if (height <= bound) return {width, height};
    return {scaled_height(upright.height(), upright.width(), bound), bound};
}

QImage read_fitted(const QString& source, QSize box) {
    if (source.isEmpty() || source.contains(QChar(u'\0')) || box.isEmpty()) return {};
    QImageReader reader(source);
    const QSize full = upright_size(reader);
    if (!full.isEmpty()) {
        reader.setQuality(100);
        QImage image = read_upright_at(reader, full.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        if (!image.isNull()) return image;
    }
    // A reader that cannot tell the size first: the whole picture (within Qt's allocation
    // limit), then scaled.
    QImageReader whole(source);
    const QImage image = read_upright_at(whole, QSize());
    if (image.isNull()) return image;
    return image.scaled(image.size().scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

ThumbCache::ThumbCache(fs::path dir, std::size_t max_entries) : dir_(std::move(dir)), max_entries_(max_entries) {}

bool ThumbCache::ensure_dir() const { return make_private_dir(dir_); }

namespace {

// Suffixes of stored thumbnails, in the order a look-up tries them.
constexpr const char* STORED_SUFFIXES[] = {".jpg", ".png"};
// JPEG quality of stored opaque thumbnails: indistinguishable at thumbnail size.
constexpr int JPEG_QUALITY = 90;

fs::path with_suffix(const fs::path& stem, const char* suffix) {
    fs::path file = stem;
    file += suffix;
    return file;
}

bool has_transparency(const QImage& image) {
    if (!image.hasAlphaChannel()) return false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) != 255) return true;
    }
    return false;
}

// The form a pixmap takes without a further conversion.
QImage display_ready(QImage image) {
    if (image.isNull()) return image;
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    return image;
}

}  // namespace

std::optional<fs::path> ThumbCache::path_for(const QString& source, int width) const {
    const auto path = source_path(source);
    if (!path) return std::nullopt;
    const auto version = version_of(*path);
    if (!version) return std::nullopt;
    const fs::path stem = dir_ / key(*path, width, version->mtime_ns, version->size);
    std::error_code ec;
    for (const char* suffix : STORED_SUFFIXES) {
        const fs::path file = with_suffix(stem, suffix);
        if (fs::is_regular_file(file, ec)) return file;
    }
    return with_suffix(stem, STORED_SUFFIXES[0]);
}

Loaded ThumbCache::load(const QString& source, int width, bool make) const {
    Loaded out;
    const auto path = source_path(source);
    if (!path) return out;
    out.version = version_of(*path);
    if (!out.version) return out;
    const fs::path stem = dir_ / key(*path, width, out.version->mtime_ns, out.version->size);
    std::error_code ec;
    for (const char* suffix : STORED_SUFFIXES) {
        const fs::path file = with_suffix(stem, suffix);
        if (!fs::is_regular_file(file, ec)) continue;
        QImage hit(to_qstring(file));
        if (!hit.isNull()) {
            out.image = display_ready(std::move(hit));
            return out;
        }
        if (!make) return out;
        // A damaged thumbnail: drop it and make it again below.
        fs::remove(file, ec);
    }
    if (!make || width <= 0) return out;

    // The reader decodes JPEG and PNG directly at (about) the target size; other formats
    // are decoded whole and scaled smoothly. The picture is turned as it is shown.
    QImageReader reader(source);
    const QSize shown = thumb_size(upright_size(reader), width);
    if (shown.isEmpty()) return out;
    QImage image = read_upright_at(reader, shown);
    if (image.isNull()) return out;
    const bool transparent = has_transparency(image);
    if (!transparent && image.hasAlphaChannel()) image.convertTo(QImage::Format_RGB32);
    // What cannot be stored is shown all the same (and made again next time).
    out.image = display_ready(image);

    if (!ensure_dir()) return out;
    const fs::path target = with_suffix(stem, transparent ? ".png" : ".jpg");
    // Write a temporary sibling, then rename it over the target, so no reader (in this or
    // another process or thread) ever sees a half-written thumbnail.
    QTemporaryFile temp(to_qstring(dir_ / (stem.filename().string() + "-XXXXXX.tmp")));
    if (!temp.open()) return out;
    const bool saved = (transparent ? image.save(&temp, "PNG") : image.save(&temp, "JPEG", JPEG_QUALITY)) &&
                       temp.flush();
    temp.close();
    if (!saved) return out;  // the temporary file removes itself
    temp.setAutoRemove(false);
    const fs::path temp_path(temp.fileName().toStdString());
    fs::rename(temp_path, target, ec);
    if (ec) {
        fs::remove(temp_path, ec);
        return out;
    }
    written_.fetch_add(1, std::memory_order_relaxed);
    out.written = true;
    return out;
}

QPixmap ThumbCache::cached_pixmap(const QString& source, int width) const {
    return QPixmap::fromImage(load(source, width, false).image);
}

QPixmap ThumbCache::thumb_pixmap(const QString& source, int width) const {
    Loaded loaded = load(source, width, true);
    if (loaded.written) prune_if_written();
    return QPixmap::fromImage(std::move(loaded.image));
}

bool ThumbCache::prune_if_written() const {
    if (written_.exchange(0, std::memory_order_relaxed) == 0) return false;
    prune();
    return true;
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
        if (ext != ".png" && ext != ".jpg" && ext != ".tmp") continue;
        if (!entry.is_regular_file(ec) || ec) continue;
        const auto time = entry.last_write_time(ec);
        if (ec) return;  // vanished while listing: leave the rest for the next prune
        if (ext != ".tmp") thumbs.push_back({entry.path(), time});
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
