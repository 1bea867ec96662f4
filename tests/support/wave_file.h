// A WAV file's bytes as a recorder writes them, for tests of voice samples.
#pragma once

#include <cstdint>
#include <string>

namespace vantoro::testing {

// The fmt chunk's fields of a WAV file: codec tag (1 PCM, 3 float, 0xFFFE extensible with
// `sub_format` as its codec), channels and bits of a sample.
struct WaveFormat {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    std::uint16_t sub_format = 1;
};

// A RIFF/WAVE header, a fmt chunk (by default mono, 16 kHz, 16-bit PCM), a LIST chunk of
// odd length (so padded) and a data chunk holding `sound`.
inline std::string wave_file(const std::string& sound, const WaveFormat& format = {}) {
    const auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return out;
    };
    const std::uint32_t block = format.channels * ((format.bits + 7u) / 8u);
    std::string fmt = le(format.tag, 2) + le(format.channels, 2) + le(16000, 4) + le(16000 * block, 4) +
                      le(block, 2) + le(format.bits, 2);
    if (format.tag == 0xFFFE)  // size of the extension, valid bits, channel mask, sub-format GUID
        fmt += le(22, 2) + le(format.bits, 2) + le(0, 4) + le(format.sub_format, 2) +
               std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    const std::string list = "INFOISFT" + le(4, 4) + std::string("rec\0x", 5);
    const std::string chunks = "fmt " + le(static_cast<std::uint32_t>(fmt.size()), 4) + fmt + "LIST" + le(static_cast<std::uint32_t>(list.size()), 4) + list +
                               std::string(1, '\0') + "data" + le(static_cast<std::uint32_t>(sound.size()), 4) + sound;
    return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

// 0.1 s of a rising tone in 16-bit samples (3200 bytes), for `wave_file`.
inline std::string tone_samples() {
    std::string sound;
    for (int i = 0; i < 1600; ++i) sound += std::string{static_cast<char>(i * 7), static_cast<char>(i / 64)};
    return sound;
}

}  // namespace vantoro::testing
