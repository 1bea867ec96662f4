#include "tests/support/desktop/photo_pictures.h"

#include "desktop/thumb_cache.h"

#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QThread>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace vantoro::testing {

namespace fs = std::filesystem;

namespace {

// A picture of `size` with detail in every pixel: a 512 x 512 tile of gradients and noise,
// repeated (cheap to make, as slow to decode as a photo of that size).
QImage detailed(QSize size) {
    QImage tile(512, 512, QImage::Format_RGB32);
    unsigned seed = 12345;
    for (int y = 0; y < tile.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < tile.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 31);
            line[x] = qRgb((x / 2 + noise) & 255, (y / 2 + noise) & 255, ((x ^ y) + noise) & 255);
        }
    }
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const auto* from = reinterpret_cast<const QRgb*>(tile.constScanLine(y % tile.height()));
        for (int x = 0; x < image.width(); x += tile.width())
            std::memcpy(line + x, from, sizeof(QRgb) * std::min(tile.width(), image.width() - x));
    }
    return image;
}

bool write(const QImage& image, const fs::path& file, const char* format, bool progressive) {
    QImageWriter writer(QString::fromStdString(file.string()), format);
    if (std::strcmp(format, "jpeg") == 0) {
        writer.setQuality(85);
        writer.setProgressiveScanWrite(progressive);
    } else {
        writer.setCompression(1);
    }
    return writer.write(image);
}

struct Made {
    fs::path folder;
    std::vector<PhotoPicture> pictures;
    Made() {
        // Inside the test program's own home when it has one (removed with it however the
        // program ends), else in the temporary folder.
        const char* home = std::getenv("VANTORO_TEST_HOME");
        std::error_code ec;
        const fs::path base = home != nullptr && fs::is_directory(home, ec) ? fs::path(home) : fs::temp_directory_path();
        std::string templ = (base / "vantoro-photos-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("no folder for the photos");
        folder = templ;
        const QSize photo(8660, 5774);
        const QImage big = detailed(photo);
        auto add = [&](const char* name, const char* file, QSize size, bool drawable) {
            pictures.push_back({name, folder / file, size, drawable});
        };
        if (!write(big, folder / "photo.jpg", "jpeg", false) || !write(big, folder / "progressive.jpg", "jpeg", true) ||
            !write(big, folder / "photo.png", "png", false))
            throw std::runtime_error("the photos could not be written");
        add(PHOTO_JPEG_50MP, "photo.jpg", photo, true);
        add(PHOTO_PROGRESSIVE_50MP, "progressive.jpg", photo, true);
        add(PHOTO_PNG_50MP, "photo.png", photo, true);
        const QImage strip = detailed(QSize(1, 20000));
        if (!write(strip, folder / "strip.png", "png", false)) throw std::runtime_error("the strip could not be written");
        add(PHOTO_STRIP, "strip.png", QSize(1, 20000), true);
        // A PNG of 2000 x 1500 cut after its header and a little of its rows.
        const fs::path whole = folder / "whole.png";
        if (!write(detailed(QSize(2000, 1500)), whole, "png", false)) throw std::runtime_error("no PNG to cut");
        std::string bytes;
        {
            std::ifstream in(whole, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        fs::remove(whole);
        std::ofstream(folder / "cut.png", std::ios::binary) << bytes.substr(0, 4096);
        add(PHOTO_CUT, "cut.png", QSize(2000, 1500), false);
    }
    ~Made() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

bool& made_once() {
    static bool once = false;
    return once;
}

Made& made() {
    static Made pictures;
    made_once() = true;
    return pictures;
}

}  // namespace

const std::vector<PhotoPicture>& photo_pictures() { return made().pictures; }

const PhotoPicture& photo_picture(const std::string& name) {
    for (const PhotoPicture& picture : photo_pictures())
        if (picture.name == name) return picture;
    throw std::out_of_range("no photo form " + name);
}

void remove_photo_pictures() {
    if (!made_once()) return;
    std::error_code ec;
    fs::remove_all(made().folder, ec);
}

void place_photo(const PhotoPicture& picture, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    fs::remove(target, ec);
    fs::create_hard_link(picture.file, target, ec);
    if (ec) fs::copy_file(picture.file, target, fs::copy_options::overwrite_existing);
}

DecodeLog::DecodeLog(long long refused_pixels) : state_(std::make_shared<State>()) {
    thumb_cache::set_decode_hook([state = state_, refused_pixels](const QString& file, QSize size) {
        const bool gui = QCoreApplication::instance() != nullptr &&
                         QThread::currentThread() == QCoreApplication::instance()->thread();
        std::unique_lock<std::mutex> guard(state->mutex);
        state->decodes.push_back({file, size, gui});
        if (static_cast<long long>(size.width()) * size.height() > refused_pixels)
            throw std::runtime_error("decode refused: too large");
        if (!state->held.isEmpty() && file == state->held) {
            state->held.clear();
            state->waiting = true;
            state->released.wait(guard, [&] { return state->open; });
            state->waiting = false;
        }
    });
}

DecodeLog::~DecodeLog() {
    release();
    thumb_cache::set_decode_hook(nullptr);
}

std::vector<DecodeLog::Decode> DecodeLog::of(const QString& file) const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    std::vector<Decode> out;
    for (const Decode& decode : state_->decodes)
        if (decode.file == file) out.push_back(decode);
    return out;
}

std::vector<DecodeLog::Decode> DecodeLog::all() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->decodes;
}

void DecodeLog::hold(const QString& file) {
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->held = file;
    state_->open = false;
}

bool DecodeLog::holding() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->waiting;
}

void DecodeLog::release() {
    {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->open = true;
        state_->held.clear();
    }
    state_->released.notify_all();
}

}  // namespace vantoro::testing
