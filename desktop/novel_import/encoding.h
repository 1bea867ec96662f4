// Choosing the encoding a text file without a byte-order mark is written in, and decoding it
// strictly: the one ordered reading of text files, and the words of a refusal.
#pragma once

#include "desktop/novel_import.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::novel_import::detail {

// Why a text file is not read: nothing reads it, it is damaged or cut off in an encoding it is
// plainly in (at `line` and `offset`, the first bad byte), or several encodings read it.
struct Refusal {
    // garbled: every reading holds more than a trace of characters the writer did not write;
    // `possible` names those that came closest.
    // zero_byte: a text in one encoding holds a zero byte, or UTF-8 text a run of them (at `line`
    // and `offset`; `zeros` in a row there).
    enum class Kind { unknown, damaged, cut, cut_at_start, undecided, garbled, zero_byte } kind = Kind::unknown;
    std::string encoding;  // as the user is told it
    std::size_t line = 1, offset = 0, runs = 1, zeros = 1;
    std::vector<std::string> possible;
};

// What the bytes of a text file read as: the text, or why not, and how many zero bytes after its
// end were dropped.
struct TextReading {
    std::optional<std::string> text;
    Refusal refusal;
    std::size_t dropped_zeros = 0;
    // Of a text read in an encoding chosen by evidence: that encoding as the user is told it, how
    // many characters above ASCII the text holds, and the characters of the encoding's
    // user-defined area it holds (which no font shows) with the line of the first.
    std::string encoding;
    // The supplement of that encoding the text was read in, as the user is told it (Big5-HKSCS), or "".
    std::string supplement;
    std::size_t characters = 0;
    std::size_t user_defined = 0, user_defined_line = 0;
};

// The one reading of a text file. A byte-order mark decides (UTF-8, UTF-16 either way). Without
// one: UTF-16 little-endian by its zero bytes, when its code units plausibly are text; strict UTF-8;
// then the encoding that the evidence names (choose_encoding) among GBK/GB 18030, Big5, Shift-JIS,
// EUC-JP and EUC-KR, decoded strictly; UTF-16 little-endian that holds no zero byte. Zero bytes
// after the end of a text (what a download that reserved the file's size leaves) are dropped and
// counted. Bytes that are not UTF-8 are refused as damaged UTF-8 only where no encoding reads them
// plausibly (far more UTF-8 than anything else, or a short text that GB 18030 reads as rare
// characters and UTF-16 not as text); bytes that one encoding reads but for a few bad ones are
// refused naming that encoding and the first bad byte.
// `hint`: the encoding (as the user is told it) that the other files of the same import are in; a
// text that decodes so strictly, with no odd character, is read so.
// `usual`: the encoding the files before it in the same import were found in; a text (of up to
// 64 KB) that reads so by the order of the readings alone is read so without asking the detectors.
TextReading read_text(std::string bytes, std::string_view hint = {}, std::string_view usual = {});

// What the user is told about a text file that is not read.
std::string refusal_message(const fs::path& path, const Refusal& r);

}  // namespace vantoro::novel_import::detail
