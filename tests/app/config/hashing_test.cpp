/*
 * Checks a file fingerprint cache from outside: file_sha256 gives the digest, and read_count shows
 * whether a call had to read the file. Each test writes its files into its own temporary folder.
 * Earlier calls in the same process count too, so the tests compare differences of the counter. An
 * entry belongs to one path text, size and modification time, and the tests change these to see
 * when a file is read again. The last tests cover eviction, parallel callers and the path text
 * itself.
 */
#include "app/hashing.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace h = vantoro::hashing;
using vantoro::testing::TempDir;
using vantoro::testing::write_file;

namespace {

constexpr const char* EMPTY_SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* ABC_SHA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The nanoseconds count from the file clock's own epoch, which depends on the standard library, so
// the numbers in the tests serve as distinct stamps and not as dates.
void set_mtime(const fs::path& p, std::int64_t ns) {
    fs::last_write_time(p, fs::file_time_type(std::chrono::nanoseconds(ns)));
}

TEST(FileFingerprint, ValuesAndSingleRead) {
    TempDir dir;
    write_file(dir / "empty.bin", "");
    write_file(dir / "abc.txt", "abc");
    EXPECT_EQ(h::file_sha256(dir / "empty.bin"), EMPTY_SHA);

    const auto before = h::read_count();
    EXPECT_EQ(h::file_sha256(dir / "abc.txt"), ABC_SHA);
    EXPECT_EQ(h::file_sha256(dir / "abc.txt"), ABC_SHA);
    EXPECT_EQ(h::file_sha256((dir / "abc.txt").string()), ABC_SHA);
    // Three calls, one of them with plain text instead of a path, cost one read because they share
    // one entry.
    EXPECT_EQ(h::read_count() - before, 1u);

    // Another spelling of the same file is another entry (read again), same value.
    fs::path relative = fs::relative(dir / "abc.txt");
    EXPECT_EQ(h::file_sha256(relative), ABC_SHA);
    EXPECT_EQ(h::read_count() - before, 2u);
    // "." components and doubled separators are the same spelling.
    EXPECT_EQ(h::file_sha256(dir.path().string() + "/./abc.txt"), ABC_SHA);
    EXPECT_EQ(h::file_sha256(dir.path().string() + "//abc.txt"), ABC_SHA);
    EXPECT_EQ(h::read_count() - before, 2u);
}

TEST(FileFingerprint, LargeFileIsReadInPieces) {
    TempDir dir;
    // The length, 3145735 bytes, is odd and so no multiple of an even buffer size: the last piece
    // is a short one.
    write_file(dir / "big.bin", std::string(3 * 1024 * 1024 + 7, 'x'));
    // SHA-256 of 3 MiB + 7 bytes of 'x', computed independently.
    EXPECT_EQ(h::file_sha256(dir / "big.bin"), "2d4e7639119cfc09b3615864bd82ef299c4d26e3524a23a31fc37185216617f1");
}

TEST(FileFingerprint, NewVersionIsReadAgainSameStampIsNot) {
    TempDir dir;
    const fs::path p = dir / "img.png";
    write_file(p, "abc");
    // The stamp is set after the write, because writing moves it to the current time.
    set_mtime(p, 1'700'000'000'123'456'789LL);
    EXPECT_EQ(h::file_sha256(p), ABC_SHA);

    // Same size, same mtime to the nanosecond: the old fingerprint stays.
    write_file(p, "xyz");
    set_mtime(p, 1'700'000'000'123'456'789LL);
    EXPECT_EQ(h::file_sha256(p), ABC_SHA);

    // A new mtime alone gives the new content's fingerprint.
    set_mtime(p, 1'700'000'000'123'456'790LL);
    EXPECT_NE(h::file_sha256(p), ABC_SHA);

    // A new size at the old mtime, too.
    write_file(p, "");
    set_mtime(p, 1'700'000'000'123'456'789LL);
    EXPECT_EQ(h::file_sha256(p), EMPTY_SHA);
}

TEST(FileFingerprint, MissingFileRaisesAndCachesNothing) {
    TempDir dir;
    const fs::path p = dir / "later.txt";
    EXPECT_THROW(h::file_sha256(p), fs::filesystem_error);
    write_file(p, "abc");
    // This would still throw if the failed call had left an entry behind.
    EXPECT_EQ(h::file_sha256(p), ABC_SHA);
}

TEST(FileFingerprint, LeastRecentlyUsedVersionIsEvicted) {
    TempDir dir;
    const fs::path first = dir / "first.txt", other = dir / "other.txt";
    write_file(first, "abc");
    write_file(other, "abc");
    h::file_sha256(first);
    const auto before = h::read_count();
    // 2048 further distinct versions push `first` out of the cache.
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(h::CACHE_CAPACITY); ++i) {
        set_mtime(other, 1'600'000'000'000'000'000LL + i);
        h::file_sha256(other);
    }
    // Every pass set a new stamp, so every pass had to read the file once.
    EXPECT_EQ(h::read_count() - before, h::CACHE_CAPACITY);
    h::file_sha256(first);
    EXPECT_EQ(h::read_count() - before, h::CACHE_CAPACITY + 1);

    // A lookup counts as a use: a recently asked entry survives the same push.
    const fs::path kept = dir / "kept.txt";
    write_file(kept, "abc");
    h::file_sha256(kept);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(h::CACHE_CAPACITY) - 1; ++i) {
        set_mtime(other, 1'500'000'000'000'000'000LL + i);
        h::file_sha256(other);
        if (i == 1000) h::file_sha256(kept);
    }
    const auto mid = h::read_count();
    h::file_sha256(kept);
    EXPECT_EQ(h::read_count(), mid);
}

TEST(FileFingerprint, ConcurrentCallersAgree) {
    TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 8; ++i) {
        files.push_back(dir / ("f" + std::to_string(i)));
        write_file(files.back(), std::string(1000 + i, 'a'));
    }
    // Only files[3] is cached before the threads start; the other seven are first read while the
    // threads compete.
    const std::string expected = h::file_sha256(files[3]);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                for (const auto& f : files) h::file_sha256(f);
                if (h::file_sha256(files[3]) != expected) ++mismatches;
            }
        });
    }
    // The threads hold references to locals of this test, so they must end before it returns and
    // before the counter is judged.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(FileFingerprint, CachePathText) {
    EXPECT_EQ(h::cache_path_text("a/./b//c/"), "a/b/c");
    // ".." stays in the text: if x is a symbolic link, /x/../y and /y can be different files.
    EXPECT_EQ(h::cache_path_text("/x/../y"), "/x/../y");
    EXPECT_EQ(h::cache_path_text("./"), ".");
}

}  // namespace
