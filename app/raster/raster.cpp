/*
 * Draws shapes and text into a tightly packed RGB buffer and moves that buffer to and from image
 * files. Shapes compute a coverage per pixel and glyphs bring theirs from FreeType; both reach the
 * canvas through Canvas::blend, which does the clipping and mixing. A Mask holds coverage alone,
 * so a shape can be filled, blurred and then composited in one colour. Font calls overwrite the
 * face's single glyph slot, and the JPEG functions turn libjpeg's fatal errors into a jump back to
 * their own setjmp.
 */
#include "app/raster/raster.h"

#include "app/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

namespace vantoro::raster {

namespace {

// Coverage of a pixel by a rounded rectangle (4×4 supersampling at the corners).
std::uint8_t rounded_coverage(const Box& b, int radius, int x, int y) {
    if (x < b.left || x > b.right || y < b.top || y > b.bottom) return 0;
    const double r = std::max(0, radius);
    // The box includes its right and bottom pixels, so its geometric edge lies one further on.
    const double l = b.left, t = b.top, rr = b.right + 1.0, bb = b.bottom + 1.0;
    const bool corner_x = x < l + r || x + 1 > rr - r;
    const bool corner_y = y < t + r || y + 1 > bb - r;
    // Only pixels touching both a horizontal and a vertical corner band can be cut by the arc; the
    // others are fully covered.
    if (r <= 0 || !(corner_x && corner_y)) return 255;
    int inside = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
            const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
            // Clamping a sample to the inner rectangle gives the centre of the nearest corner arc,
            // so one distance test serves all four corners. With a box starting at (0, 0) and
            // radius 2, pixel (0, 0) has 6 of 16 samples inside and returns 6 * 255 / 16 = 95.
            const double cx = std::clamp(px, l + r, rr - r), cy = std::clamp(py, t + r, bb - r);
            if ((px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r) ++inside;
        }
    return static_cast<std::uint8_t>(inside * 255 / 16);
}

}  // namespace

Canvas::Canvas(int width, int height, Rgb fill) : w_(width), h_(height), px_(static_cast<std::size_t>(width) * height * 3) {
    for (std::size_t i = 0; i < px_.size(); i += 3) {
        px_[i] = fill.r;
        px_[i + 1] = fill.g;
        px_[i + 2] = fill.b;
    }
}

// Does no bounds check, unlike blend: x and y must lie on the canvas.
Rgb Canvas::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
    return {px_[i], px_[i + 1], px_[i + 2]};
}

void Canvas::blend(int x, int y, Rgb c, std::uint8_t m) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || m == 0) return;
    const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
    auto mix = [m](std::uint8_t fg, std::uint8_t bg) {
        // Adding 127 rounds to nearest instead of down. Coverage 255 yields exactly the new
        // colour; 200 over 100 at coverage 128 gives 38427 / 255 = 150.
        return static_cast<std::uint8_t>((fg * m + bg * (255 - m) + 127) / 255);
    };
    px_[i] = mix(c.r, px_[i]);
    px_[i + 1] = mix(c.g, px_[i + 1]);
    px_[i + 2] = mix(c.b, px_[i + 2]);
}

void Canvas::fill_rounded(const Box& b, int radius, Rgb colour) {
    for (int y = std::max(0, b.top); y <= std::min(h_ - 1, b.bottom); ++y)
        for (int x = std::max(0, b.left); x <= std::min(w_ - 1, b.right); ++x) blend(x, y, colour, rounded_coverage(b, radius, x, y));
}

// Paints the whole shape in the outline colour, then the fill over it, inset by the width. A box
// 0..9 with radius 8 and width 2 gets an inner box 2..7 with radius 6. If the inset leaves no box,
// only the outline colour shows.
void Canvas::fill_rounded(const Box& b, int radius, Rgb fill, Rgb outline, int width) {
    fill_rounded(b, radius, outline);
    fill_rounded(Box{b.left + width, b.top + width, b.right - width, b.bottom - width}, std::max(0, radius - width), fill);
}

void Canvas::hline(int x0, int x1, int y, int width, Rgb colour) {
    // Centres the thickness on y, with the extra row of an even width above it: y 10 covers rows 9
    // to 11 at width 3, and 9 to 10 at width 2.
    const int top = y - width / 2;
    for (int yy = top; yy < top + width; ++yy)
        for (int x = x0; x <= x1; ++x) blend(x, yy, colour, 255);
}

Mask::Mask(int width, int height) : w_(width), h_(height), v_(static_cast<std::size_t>(width) * height, 0) {}

void Mask::fill_rounded(const Box& b, int radius, std::uint8_t value) {
    for (int y = std::max(0, b.top); y <= std::min(h_ - 1, b.bottom); ++y)
        for (int x = std::max(0, b.left); x <= std::min(w_ - 1, b.right); ++x) {
            const int cov = rounded_coverage(b, radius, x, y);
            // Replaces the old value instead of adding to it, while pixels with no coverage keep
            // what they had.
            if (cov) v_[static_cast<std::size_t>(y) * w_ + x] = static_cast<std::uint8_t>(value * cov / 255);
        }
}

namespace {

// One box-blur pass of half-width r along rows (stride 1) or columns, by running sums.
void box_pass(std::vector<float>& v, int w, int h, int r, bool rows) {
    const int n = rows ? w : h, lines = rows ? h : w;
    std::vector<float> line(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
    const float scale = 1.0f / static_cast<float>(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        auto idx = [&](int i) { return rows ? static_cast<std::size_t>(l) * w + i : static_cast<std::size_t>(i) * w + l; };
        for (int i = 0; i < n; ++i) line[static_cast<std::size_t>(i)] = v[idx(i)];
        // Reads past either end repeat the edge value, so the blur does not fade towards the
        // border.
        auto at = [&](int i) { return line[static_cast<std::size_t>(std::clamp(i, 0, n - 1))]; };
        float acc = 0;
        for (int i = -r; i <= r; ++i) acc += at(i);
        for (int i = 0; i < n; ++i) {
            out[static_cast<std::size_t>(i)] = acc * scale;
            // Slides the window from i - r .. i + r to the next position, so the cost per pixel
            // does not grow with r.
            acc += at(i + r + 1) - at(i - r);
        }
        for (int i = 0; i < n; ++i) v[idx(i)] = out[static_cast<std::size_t>(i)];
    }
}

}  // namespace

// Three successive box blurs whose widths match the Gaussian's variance.
void Mask::gaussian_blur(double sigma) {
    if (sigma <= 0) return;
    const int passes = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    // Box widths must be odd to have a centre pixel, so the two candidates are the odd numbers
    // around the ideal width.
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    // Solves for how many passes take the lower width so that the summed variance comes closest to
    // sigma squared. Sigma 2 has ideal width 4.12, so lower is 3 and upper 5; m is 1.5, rounded to
    // 2, which gives radii 1, 1 and 2.
    const double m = (12.0 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes) /
                     (-4.0 * lower - 4.0);
    const int count_lower = static_cast<int>(std::lround(m));
    // Works in floats through all passes so that rounding to bytes happens once, at the end.
    std::vector<float> f(v_.begin(), v_.end());
    for (int i = 0; i < passes; ++i) {
        const int r = ((i < count_lower ? lower : upper) - 1) / 2;
        box_pass(f, w_, h_, r, true);
        box_pass(f, w_, h_, r, false);
    }
    for (std::size_t i = 0; i < v_.size(); ++i)
        v_[i] = static_cast<std::uint8_t>(std::clamp(std::lround(f[i]), 0L, 255L));
}

// Aligns both at the top left and touches only the area they share, so the sizes may differ.
void Mask::composite(Canvas& canvas, Rgb colour) const {
    for (int y = 0; y < std::min(h_, canvas.height()); ++y)
        for (int x = 0; x < std::min(w_, canvas.width()); ++x) canvas.blend(x, y, colour, at(x, y));
}

struct Font::Impl {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~Impl() {
        // The face belongs to the library and must be released before it.
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

// A throw from the body still destroys impl_, which releases whatever was already opened. FreeType
// calls return nonzero on failure.
Font::Font(const std::filesystem::path& file, int face_index, int pixel_size) : impl_(std::make_unique<Impl>()), size_(pixel_size) {
    if (FT_Init_FreeType(&impl_->lib)) throw FontError("字体库无法初始化");
    if (FT_New_Face(impl_->lib, file.c_str(), face_index, &impl_->face)) throw FontError("无法读取字体：" + file.string());
    if (FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(pixel_size))) throw FontError("字体不支持该字号：" + file.string());
}
// Defaulted here, where Impl is complete, because unique_ptr needs the full type to delete it.
Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

double Font::advance(std::string_view s) const {
    double total = 0;
    for (char32_t cp : text::to_u32(s)) {
        if (FT_Load_Char(impl_->face, cp, FT_LOAD_DEFAULT)) continue;
        // FreeType gives advances in 1/64 pixel: 640 means 10 pixels. Characters that fail to load
        // add nothing, matching draw, which skips them.
        total += impl_->face->glyph->advance.x / 64.0;
    }
    return total;
}

std::vector<std::uint8_t> Font::glyph_mask(char32_t cp) const {
    std::vector<std::uint8_t> out;
    // An empty result means the character could not be rendered; an empty bitmap still gives its
    // two size bytes.
    if (FT_Load_Char(impl_->face, cp, FT_LOAD_RENDER)) return out;
    const FT_Bitmap& bm = impl_->face->glyph->bitmap;
    out.push_back(static_cast<std::uint8_t>(bm.width & 0xff));
    out.push_back(static_cast<std::uint8_t>(bm.rows & 0xff));
    for (unsigned row = 0; row < bm.rows; ++row)
        for (unsigned col = 0; col < bm.width; ++col) out.push_back(bm.buffer[row * static_cast<unsigned>(bm.pitch) + col]);
    return out;
}

void Font::draw(Canvas& canvas, double x, double y, std::string_view s, Rgb colour, std::string_view anchor) const {
    const auto cps = text::to_u32(s);
    double baseline;
    double pen = x;
    if (anchor == "mm") {
        const double asc = impl_->face->size->metrics.ascender / 64.0, desc = impl_->face->size->metrics.descender / 64.0;
        // Descender is negative and y grows downwards. With ascender 20, descender -6 and y 50 the
        // baseline is 57, so the text spans 37 to 63, centred on 50.
        baseline = y + (asc + desc) / 2;
        pen = x - advance(s) / 2;
    } else {
        // Any anchor but "mm" lands here. The highest glyph top of this text sets the baseline;
        // glyphs without ink, such as spaces, do not count.
        int top = 0;
        for (char32_t cp : cps)
            if (!FT_Load_Char(impl_->face, cp, FT_LOAD_DEFAULT)) {
                FT_Glyph_Metrics& m = impl_->face->glyph->metrics;
                if (m.width > 0) top = std::max(top, static_cast<int>(m.horiBearingY / 64));
            }
        baseline = y + top;
    }
    for (char32_t cp : cps) {
        if (FT_Load_Char(impl_->face, cp, FT_LOAD_RENDER)) continue;
        const FT_GlyphSlot g = impl_->face->glyph;
        // Only the drawing position is rounded; pen keeps its fraction, so errors do not add up
        // along the text. The bitmap offsets run right from the pen and up from the baseline.
        const int ox = static_cast<int>(std::lround(pen)) + g->bitmap_left;
        const int oy = static_cast<int>(std::lround(baseline)) - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col)
                canvas.blend(ox + static_cast<int>(col), oy + static_cast<int>(row), colour,
                             g->bitmap.buffer[row * static_cast<unsigned>(g->bitmap.pitch) + col]);
        pen += g->advance.x / 64.0;
    }
}

namespace {
// Closes the handle on every exit, including the throws that follow a libjpeg error.
struct File {
    std::FILE* f;
    explicit File(const std::filesystem::path& p, const char* mode) : f(std::fopen(p.c_str(), mode)) {
        if (!f) throw std::filesystem::filesystem_error("无法打开文件", p, std::error_code(errno, std::generic_category()));
    }
    ~File() {
        if (f) std::fclose(f);
    }
};

struct JpegError {
    // Must stay the first member: jpeg_fail casts libjpeg's pointer to mgr back to the whole
    // struct.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// libjpeg requires error_exit not to return, and its default handler ends the process.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
}  // namespace

void save_png(const Canvas& canvas, const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(canvas.width());
    image.height = static_cast<png_uint_32>(canvas.height());
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng the rows are packed without padding, as Canvas stores them.
    if (!png_image_write_to_file(&image, file.c_str(), 0, canvas.pixels().data(), 0, nullptr))
        throw std::runtime_error("PNG 写入失败：" + file.string());
}

void save_jpeg(const Canvas& canvas, const std::filesystem::path& file, int quality) {
    File out(file, "wb");
    jpeg_compress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    // Set before the compressor is created, since creation can fail too; info is zeroed, so
    // destroying it is valid even then.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        throw std::runtime_error("JPEG 写入失败：" + file.string());
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out.f);
    info.image_width = static_cast<JDIMENSION>(canvas.width());
    info.image_height = static_cast<JDIMENSION>(canvas.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs in_color_space set first, and overwrites quality and sampling, so both are set after
    // it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // The defaults halve the chroma resolution; factors of 1 for each component keep it full.
    for (int c = 0; c < 3; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    const auto& px = canvas.pixels();
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(px.data() + static_cast<std::size_t>(info.next_scanline) * canvas.width() * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // File ignores the result of fclose, so write errors still pending must be caught here.
    if (std::fflush(out.f) != 0 || std::ferror(out.f)) throw std::runtime_error("JPEG 写入失败：" + file.string());
}

// Tries PNG first and treats a file that libpng cannot begin to read as JPEG, whatever its
// extension.
Canvas load_image(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, file.c_str())) {
        image.format = PNG_FORMAT_RGB;
        Canvas c(static_cast<int>(image.width), static_cast<int>(image.height), Rgb{});
        auto& px = const_cast<std::vector<std::uint8_t>&>(c.pixels());
        // With no background given, libpng blends transparent pixels onto the buffer's content,
        // here the black fill.
        if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) throw std::runtime_error("PNG 读取失败");
        return c;
    }
    File in(file, "rb");
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error("图片读取失败：" + file.string());
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in.f);
    jpeg_read_header(&info, TRUE);
    // Reading the header picks a default output space, so the RGB request must come between it and
    // the start of decompression.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Canvas c(static_cast<int>(info.output_width), static_cast<int>(info.output_height), Rgb{});
    auto& px = const_cast<std::vector<std::uint8_t>&>(c.pixels());
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = px.data() + static_cast<std::size_t>(info.output_scanline) * info.output_width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return c;
}

// Reads the header only and decodes no pixels. A libjpeg error gives an empty list, but a file
// that cannot be opened throws. Files from save_jpeg give (1, 1) three times.
std::vector<std::pair<int, int>> jpeg_sampling(const std::filesystem::path& file) {
    File in(file, "rb");
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    std::vector<std::pair<int, int>> out;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return {};
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, in.f);
    jpeg_read_header(&info, TRUE);
    for (int c = 0; c < info.num_components; ++c) out.emplace_back(info.comp_info[c].h_samp_factor, info.comp_info[c].v_samp_factor);
    jpeg_destroy_decompress(&info);
    return out;
}

}  // namespace vantoro::raster
