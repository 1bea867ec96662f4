// Cached file fingerprints: the SHA-256 of a file's content, read from disk
// once per file version. The cache key is (normalised path text, size,
// modification time in ns), so a file rewritten at the same path gets a fresh
// fingerprint without any invalidation step. Thread safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantoro::hashing {

// Most entries the process-wide cache keeps (least recently used dropped first).
inline constexpr std::size_t CACHE_CAPACITY = 2048;

// Lower-case hexadecimal SHA-256 (64 characters) of the file at `path`.
// A missing or unreadable file raises std::filesystem::filesystem_error and
// caches nothing.
std::string file_sha256(const std::filesystem::path& path);

// Lower-case hexadecimal SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

// The path text used in the cache key: separators unified, empty and "."
// components dropped, no trailing separator; not made absolute, links and
// ".." left as they are.
std::string cache_path_text(const std::filesystem::path& path);

// Number of times a file was actually opened and read (tests).
std::uint64_t read_count();

}  // namespace vantoro::hashing
