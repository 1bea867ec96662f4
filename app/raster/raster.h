// A small raster layer: an RGB canvas, an 8-bit mask, filled (rounded)
// rectangles, horizontal lines, text from a font file and face (FreeType,
// collections included), a Gaussian blur, compositing a colour through a
// mask, and PNG / JPEG (quality 95, no chroma subsampling) output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::raster {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A box (left, top, right, bottom), both corners inside it.
struct Box {
    int left, top, right, bottom;
};

class Canvas {
public:
    Canvas(int width, int height, Rgb fill);
    int width() const { return w_; }
    int height() const { return h_; }
    Rgb at(int x, int y) const;
    void blend(int x, int y, Rgb colour, std::uint8_t coverage);
    void fill_rounded(const Box& box, int radius, Rgb colour);
    // A filled rounded rectangle with an outline of `width` pixels.
    void fill_rounded(const Box& box, int radius, Rgb fill, Rgb outline, int width);
    // A horizontal line of `width` pixels from (x0, y) to (x1, y).
    void hline(int x0, int x1, int y, int width, Rgb colour);
    const std::vector<std::uint8_t>& pixels() const { return px_; }

private:
    int w_, h_;
    std::vector<std::uint8_t> px_;  // RGB rows
};

class Mask {
public:
    Mask(int width, int height);
    int width() const { return w_; }
    int height() const { return h_; }
    std::uint8_t at(int x, int y) const { return v_[static_cast<std::size_t>(y) * w_ + x]; }
    void fill_rounded(const Box& box, int radius, std::uint8_t value);
    // Gaussian blur with the given standard deviation in pixels.
    void gaussian_blur(double sigma);
    // Every canvas pixel becomes colour × m/255 + pixel × (1 − m/255).
    void composite(Canvas& canvas, Rgb colour) const;

private:
    int w_, h_;
    std::vector<std::uint8_t> v_;
};

class FontError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One face of a font file at a pixel size. Not shared between threads.
class Font {
public:
    // FontError when the file cannot be opened or read as a font, or lacks the face.
    Font(const std::filesystem::path& file, int face_index, int pixel_size);
    ~Font();
    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int size() const { return size_; }
    // Advance width of a UTF-8 text in pixels.
    double advance(std::string_view text) const;
    // The rendered 8-bit coverage of one character, row by row (with its width and height first).
    std::vector<std::uint8_t> glyph_mask(char32_t cp) const;
    // Draws text. Anchor "lt": pen start and the top of the glyph box at (x, y);
    // "mm": middle of the advance width and middle between ascender and descender at (x, y).
    void draw(Canvas& canvas, double x, double y, std::string_view text, Rgb colour, std::string_view anchor) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int size_ = 0;
};

void save_png(const Canvas& canvas, const std::filesystem::path& file);
void save_jpeg(const Canvas& canvas, const std::filesystem::path& file, int quality = 95);

// Reading back (tests): the RGB pixels of a PNG or JPEG file, and a JPEG's
// chroma sampling factors (h, v) of its three components.
Canvas load_image(const std::filesystem::path& file);
std::vector<std::pair<int, int>> jpeg_sampling(const std::filesystem::path& file);

}  // namespace vantoro::raster
