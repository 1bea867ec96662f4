// What the project knows of a picture's bytes, asked of the libraries made for them:
// its kind by its signature, whether it is whole (its decoder, libpng, libjpeg-turbo or
// libwebp, reads it to its end), and the data URL that carries it inline.
#pragma once

#include <string>
#include <string_view>

namespace vantoro::media {

// True when `head` starts with the PNG signature (or, unless `png_only`, a
// JPEG or WebP signature).
bool has_image_signature(std::string_view head, bool png_only = false);

// True when `bytes` hold a whole PNG, JPEG or WebP picture: its decoder reads every
// row (every frame of an animated WebP) and the image's end (a PNG's IEND chunk, a
// JPEG's end marker, the length a WebP's RIFF header gives) without running out of
// bytes. Bytes after the image's end (a maker's trailer, the video of a motion photo)
// belong to no picture and change nothing; a picture cut anywhere, or bytes that are
// no picture its decoder reads, are not whole.
bool image_is_whole(std::string_view bytes);

// The media type the bytes' signature names: "image/png", "image/jpeg" or
// "image/webp"; empty for anything else.
std::string image_media_type(std::string_view bytes);

// "data:<type>;base64,<bytes in Base64>": the type is the one the bytes' own
// signature names (image_media_type), `fallback` when they carry none.
std::string data_url(std::string_view bytes, std::string_view fallback);

}  // namespace vantoro::media
