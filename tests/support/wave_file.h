// A WAV file's bytes as a recorder writes them, for tests of voice samples.
#pragma once

#include <cstdint>
#include <string>

namespace vantoro::testing {

// A RIFF/WAVE header, a fmt chunk (mono, 16 kHz, 16-bit PCM), a LIST chunk of
// odd length (so padded) and a data chunk holding `sound`.
inline std::string wave_file(const std::string& sound) {
    const auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        return out;
    };
    const std::string fmt = le(1, 2) + le(1, 2) + le(16000, 4) + le(32000, 4) + le(2, 2) + le(16, 2);
    const std::string list = "INFOISFT" + le(4, 4) + std::string("rec\0x", 5);
    const std::string chunks = "fmt " + le(16, 4) + fmt + "LIST" + le(static_cast<std::uint32_t>(list.size()), 4) + list +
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
