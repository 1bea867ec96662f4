#include "tests/support/picture_forms.h"

#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

namespace vantoro::testing {

namespace {

std::string made(const TempDir& dir, const std::string& command, const std::string& file) {
    const std::string line = "cd '" + dir.path().string() + "' && " + command;
    if (std::system(line.c_str()) != 0) throw std::runtime_error("picture forms: failed: " + command);
    return read_file(dir / file);
}

// An EXIF block (APP1) whose only entry is Orientation = 6 (turn a quarter clockwise to show),
// placed after the JPEG's start marker, as a phone writes it.
std::string with_orientation_6(const std::string& jpeg) {
    const std::string tiff = std::string("MM\0\x2a\0\0\0\x08", 8) + std::string("\0\x01", 2) +
                             std::string("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12) + std::string(4, '\0');
    const std::string segment = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = segment.size() + 2;
    std::string app1 = "\xFF\xE1";
    app1 += static_cast<char>(length >> 8);
    app1 += static_cast<char>(length & 0xFF);
    return jpeg.substr(0, 2) + app1 + segment + jpeg.substr(2);
}

// Where a WebP's RIFF chunk ends, by its header (ImageMagick may write more after it).
std::size_t riff_end(const std::string& webp) {
    std::size_t size = 0;
    for (int i = 7; i >= 4; --i) size = size << 8 | static_cast<unsigned char>(webp.at(static_cast<std::size_t>(i)));
    return 8 + size;
}

// `jpeg` with the size its frame header (SOF) gives set to 65500 x 65500.
std::string claiming_a_huge_size(std::string jpeg) {
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at) {
        const unsigned char marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (static_cast<unsigned char>(jpeg[at]) != 0xFF || (marker != 0xC0 && marker != 0xC2)) continue;
        for (std::size_t i : {at + 5, at + 7}) {
            jpeg[i] = '\xFF';
            jpeg[i + 1] = '\xDC';
        }
        return jpeg;
    }
    throw std::runtime_error("picture forms: no frame header");
}

std::vector<PictureForm> make_forms() {
    TempDir dir("vantoro-picture-forms");
    const std::string jpeg = made(dir, "convert -size 320x240 gradient:'#c04020-#2040c0' -quality 85 photo.jpg", "photo.jpg");
    const std::string progressive = made(dir, "convert photo.jpg -interlace Plane progressive.jpg", "progressive.jpg");
    const std::string png = made(dir, "convert -size 320x240 gradient:'#20a040-#a02040' picture.png", "picture.png");
    const std::string interlaced = made(dir, "convert picture.png -interlace PNG interlaced.png", "interlaced.png");
    const std::string webp = made(dir, "convert photo.jpg -quality 80 photo.webp", "photo.webp");
    const std::string animated =
        made(dir, "convert -delay 10 photo.jpg picture.png -loop 0 animated.webp", "animated.webp");
    const std::string video = made(dir,
                                   "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -c:v libx264 "
                                   "-preset ultrafast -pix_fmt yuv420p motion.mp4",
                                   "motion.mp4");
    // A maker's trailer after the end marker (a phone's own data block).
    const std::string trailer = std::string("\0\0\0\0SEFH", 8) + std::string(300, '\x5a') + "SEFT";
    const std::string turned = with_orientation_6(jpeg);
    const std::string motion = jpeg + video;
    return {
        {"a baseline JPEG", "photo.jpg", jpeg, true, "image/jpeg"},
        {"a progressive JPEG", "progressive.jpg", progressive, true, "image/jpeg"},
        {"a JPEG with a maker's trailer", "trailer.jpg", jpeg + trailer, true, "image/jpeg"},
        {"a motion photo (a video after the JPEG)", "motion.jpg", motion, true, "image/jpeg"},
        {"a JPEG with CR LF after its end marker", "crlf.jpg", jpeg + "\r\n", true, "image/jpeg"},
        {"a photo with EXIF orientation 6", "turned.jpg", turned, true, "image/jpeg"},
        {"a PNG", "picture.png", png, true, "image/png"},
        {"an interlaced PNG", "interlaced.png", interlaced, true, "image/png"},
        {"a PNG named .jpg", "named.jpg", png, true, "image/png"},
        {"a WebP", "photo.webp", webp, true, "image/webp"},
        {"an animated WebP", "animated.webp", animated, true, "image/webp"},
        {"a PNG cut at 60 %", "cut.png", png.substr(0, png.size() * 6 / 10), false, "image/png"},
        {"a 16-byte PNG head", "head.png", png.substr(0, 16), false, "image/png"},
        {"an interlaced PNG cut in half", "half-interlaced.png", interlaced.substr(0, interlaced.size() / 2), false,
         "image/png"},
        {"a PNG cut before its end chunk", "no-end.png", png.substr(0, png.size() - 12), false, "image/png"},
        {"a JPEG cut in half", "half.jpg", jpeg.substr(0, jpeg.size() / 2), false, "image/jpeg"},
        {"a JPEG cut before its end marker", "no-end.jpg", jpeg.substr(0, jpeg.size() - 2), false, "image/jpeg"},
        {"a progressive JPEG cut in half", "half-progressive.jpg", progressive.substr(0, progressive.size() / 2), false,
         "image/jpeg"},
        {"a progressive JPEG whose header claims 65500 x 65500", "huge.jpg", claiming_a_huge_size(progressive), false,
         "image/jpeg"},
        {"a motion photo cut inside its JPEG", "half-motion.jpg", motion.substr(0, jpeg.size() / 2), false,
         "image/jpeg"},
        {"a WebP cut in half", "half.webp", webp.substr(0, webp.size() / 2), false, "image/webp"},
        {"a WebP cut by one byte", "short.webp", webp.substr(0, webp.size() - 1), false, "image/webp"},
        {"an animated WebP cut in its last frame", "half-animated.webp",
         animated.substr(0, riff_end(animated) - riff_end(animated) / 8), false, "image/webp"},
    };
}

}  // namespace

const std::vector<PictureForm>& picture_forms() {
    static const std::vector<PictureForm> forms = make_forms();
    return forms;
}

const PictureForm& picture_form(const std::string& name) {
    for (const PictureForm& form : picture_forms())
        if (form.name == name) return form;
    throw std::invalid_argument("no picture form: " + name);
}

}  // namespace vantoro::testing
