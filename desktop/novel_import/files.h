// What every reader of an import shares: a file's bytes read safely, a name as the user reads it,
// and small helpers over valid UTF-8 text.
#pragma once

#include "desktop/novel_import.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantoro::novel_import::detail {

// `s` lower-cased by Unicode's root rules (UTF-8).
std::string lower(std::string_view s);
// The file-name part of a path written as text.
std::string file_name_of(std::string_view name);
// A file name as the user reads it: bytes that are not UTF-8 (a name from another system)
// show as U+FFFD; the file itself keeps its name.
std::string display_name(const fs::path& path);
// A size in whole MB, as the user is told it.
std::string mebibytes(std::uintmax_t bytes);
// The whole file, read only when it is an ordinary file: a pipe, a device or a socket is
// refused before anything could wait on it, and a file past `cap` bytes is refused. Raises
// ImportError.
std::string read_bytes(const fs::path& path, std::uintmax_t cap);
// The code point at byte `i` of valid UTF-8 text and, in `len`, its length in bytes.
char32_t cp_at(std::string_view s, std::size_t i, std::size_t& len);
// True when valid UTF-8 text holds nothing but white space.
bool is_blank(std::string_view s);
// Removes leading and trailing Unicode white space of valid UTF-8 text without copying it.
void trim_in_place(std::string& s);

}  // namespace vantoro::novel_import::detail
