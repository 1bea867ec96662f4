#include "app/media/pictures.h"

#include "app/media/task_record.h"

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <vector>

namespace vantoro::media {

namespace {

constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view JPEG_SIGNATURE("\xFF\xD8\xFF", 3);

bool is_jpeg(std::string_view bytes) { return bytes.substr(0, JPEG_SIGNATURE.size()) == JPEG_SIGNATURE; }

bool is_webp(std::string_view bytes) {
    return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP";
}

// --- PNG: libpng reads every row of every pass, then the chunks up to IEND ---------

struct PngSource {
    std::string_view bytes;
    std::size_t at = 0;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (source->bytes.size() - source->at < count) png_error(png, "cut short");
    std::copy_n(source->bytes.data() + source->at, count, reinterpret_cast<char*>(out));
    source->at += count;
}

void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_ignore(png_structp, png_const_charp) {}

bool png_is_whole(std::string_view bytes) {
    PngSource source{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_ignore);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // Made before the jump point: a failure's jump back here skips no destructor.
    std::vector<png_byte> row;
    bool whole = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, png_read_bytes);
        png_read_info(png, info);
        const int passes = png_set_interlace_handling(png);
        png_read_update_info(png, info);
        row.resize(png_get_rowbytes(png, info));
        const png_uint_32 height = png_get_image_height(png, info);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
        png_read_end(png, nullptr);
        whole = true;
    }
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    return whole;
}

// --- JPEG: libjpeg-turbo decodes every scan and row, then reads the end marker ------

struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool ran_out = false;  // the decoder came to the end of the bytes before the image's end
};

void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Warnings are kept quiet; the one that says the bytes ended early marks a cut picture.
// Others (stray bytes before a marker, a damaged segment in a whole file) leave a picture
// every viewer shows.
void jpeg_message(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegErrors*>(info->err)->ran_out = true;
}

constexpr long JPEG_MEMORY_LIMIT = 1L << 30;

bool jpeg_is_whole(std::string_view bytes) {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = jpeg_fail;
    errors.mgr.emit_message = jpeg_message;
    // Made before the jump point: a failure's jump back here skips no destructor.
    std::vector<JSAMPLE> row;
    bool whole = false;
    if (setjmp(errors.jump) == 0) {
        jpeg_create_decompress(&info);
        // A progressive picture holds all its coefficients at once; one that would need more
        // than this (a header claiming a picture no camera takes) fails instead of taking the
        // memory.
        info.mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<unsigned long>(bytes.size()));
        if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && !errors.ran_out) {
            // Every coefficient is still read; only the output is small.
            info.scale_num = 1;
            info.scale_denom = 8;
            info.dct_method = JDCT_IFAST;
            info.do_fancy_upsampling = FALSE;
            jpeg_start_decompress(&info);
            row.resize(static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components));
            JSAMPROW rows[1] = {row.data()};
            while (info.output_scanline < info.output_height && !errors.ran_out) jpeg_read_scanlines(&info, rows, 1);
            jpeg_finish_decompress(&info);
            whole = !errors.ran_out;
        }
    }
    jpeg_destroy_decompress(&info);
    return whole;
}

// --- WebP: libwebp decodes the still or every frame of an animation -----------------

bool webp_is_whole(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return false;
    if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK) return false;
    if (config.input.has_animation) {
        const WebPData whole{data, bytes.size()};
        WebPAnimDecoderOptions options;
        if (!WebPAnimDecoderOptionsInit(&options)) return false;
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&whole, &options);
        if (decoder == nullptr) return false;
        WebPAnimInfo animation;
        bool ok = WebPAnimDecoderGetInfo(decoder, &animation) != 0;
        std::uint32_t frames = 0;
        while (ok && WebPAnimDecoderHasMoreFrames(decoder)) {
            std::uint8_t* pixels = nullptr;
            int stamp = 0;
            ok = WebPAnimDecoderGetNext(decoder, &pixels, &stamp) != 0;
            if (ok) ++frames;
        }
        WebPAnimDecoderDelete(decoder);
        return ok && frames == animation.frame_count;
    }
    // Every macroblock is still decoded; only the output is small.
    const int width = config.input.width, height = config.input.height;
    if (width <= 0 || height <= 0) return false;
    config.options.use_scaling = 1;
    config.options.scaled_width = std::min(width, 16);
    config.options.scaled_height = std::max(1, static_cast<int>(std::int64_t{height} * config.options.scaled_width / width));
    config.output.colorspace = MODE_RGBA;
    const bool whole = WebPDecode(data, bytes.size(), &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return whole;
}

}  // namespace

bool has_image_signature(std::string_view head, bool png_only) {
    if (head.substr(0, PNG_SIGNATURE.size()) == PNG_SIGNATURE) return true;
    if (png_only) return false;
    return is_jpeg(head) || is_webp(head);
}

bool image_is_whole(std::string_view bytes) {
    if (has_image_signature(bytes, true)) return png_is_whole(bytes);
    if (is_jpeg(bytes)) return jpeg_is_whole(bytes);
    if (is_webp(bytes)) return webp_is_whole(bytes);
    return false;
}

std::string image_media_type(std::string_view bytes) {
    if (has_image_signature(bytes, true)) return "image/png";
    if (is_jpeg(bytes)) return "image/jpeg";
    if (is_webp(bytes)) return "image/webp";
    return {};
}

std::string data_url(std::string_view bytes, std::string_view fallback) {
    std::string type = image_media_type(bytes);
    if (type.empty()) type = fallback;
    std::string out = "data:" + type + ";base64,";
    out += encode_base64(bytes);
    return out;
}

}  // namespace vantoro::media
