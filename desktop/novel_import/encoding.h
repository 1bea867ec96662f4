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

namespace vantoro::novel_import {

// `bytes` as the one reading of text files (detail::read_text) reads a file on its own: the text,
// or nothing where it refuses them.
std::optional<std::string> decode_text(std::string_view bytes);

}  // namespace vantoro::novel_import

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

// The one reading of a text file. A byte-order mark decides: UTF-8 (the mark dropped) or UTF-16
// either way. Without one, in this order: UTF-16 little-endian, then big-endian, by their zero
// bytes, where the code units plausibly are text (a last character U+xx00 of big-endian text is
// kept unless GB 18030 reads the bytes before it as common characters); strict UTF-8; the encoding
// the evidence names (choose_encoding: the universal detector, ICU's detector where it is sure,
// the share of common characters, kana and Hangul) among GBK/GB 18030, Big5 (Big5-HKSCS where the
// codes are that supplement's, CP950), Shift-JIS (CP932), EUC-JP and EUC-KR (CP949), decoded
// strictly; last UTF-16 little-endian without zero bytes where its code units plausibly are text.
// Zero bytes after the end of a text (what a download that reserved the file's size leaves) are
// dropped and counted. Refused, naming the encoding and the place: UTF-8 with bad bytes where no
// other encoding reads them plausibly (far more UTF-8 than anything else, or a short text that
// GB 18030 reads as rare characters and UTF-16 not as text); UTF-8 holding a run of zero bytes (a
// lone NUL is kept); text that one encoding reads but for a few bad bytes, GB 18030's reading not
// taken for it; a legacy text holding a zero byte; a text that begins in the middle of a
// character. Else refused as undecided, garbled or unknown.
// `hint`: the encoding (as the user is told it) that the other files of the same import are in; a
// text that decodes so strictly, with no odd character, is read so.
// `usual`: the encoding the files before it in the same import were found in; a text (of up to
// 64 KB) that reads so by the order of the readings alone is read so without asking the detectors.
TextReading read_text(std::string bytes, std::string_view hint = {}, std::string_view usual = {});

// What the user is told about a text file that is not read.
std::string refusal_message(const fs::path& path, const Refusal& r);

}  // namespace vantoro::novel_import::detail
