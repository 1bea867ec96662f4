/*
 * Exercises a thumbnail cache on disk with real picture files in a temporary folder. A source's
 * path, its version and the wanted width give the name of the stored file, and a look-up either
 * reads that file or decodes the source, scales it and stores the result. `cached_pixmap` only
 * reads, `thumb_pixmap` also makes and prunes, and `load` leaves the pruning to a later
 * `prune_if_written`. The tests judge the cache from outside, by picture sizes, folder listings,
 * write times and first bytes, so a needless write or decode shows up as a changed file or a wrong
 * size.
 */
#include "desktop/thumb_cache.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/temp_dir.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace vantoro;
namespace fs = std::filesystem;

namespace {

using vantoro::testing::q;

// A folder that does not exist gives an empty set instead of an exception, because the iterator is
// opened with an error code.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
    return names;
}

// "jpeg" or "png" by the file's signature, "" otherwise.
std::string magic_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Zero-filled, so a file shorter than four bytes, or one that cannot be opened, matches
    // neither signature and gives "".
    char head[4] = {};
    in.read(head, 4);
    // The casts matter where plain char is signed: a 0xFF byte would read as -1 and never equal
    // 0xFF.
    if (static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xD8) return "jpeg";
    if (std::string(head, 4) == "\x89PNG") return "png";
    return "";
}

// gtest builds a new fixture for each test, so each starts without a cache folder. The fixture
// leaves that folder unmade on purpose: several tests check that a look-up did or did not create
// it.
class ThumbCacheTest : public ::testing::Test {
protected:
    // Writes a one-colour picture without an alpha channel, making parent folders as needed; an
    // existing file of that name is overwritten, which the key test uses to change a source. The
    // save is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    fs::path image(const std::string& name, int w, int h, QColor color = QColor("#3a7bd5")) {
        const fs::path p = tmp_ / name;
        fs::create_directories(p.parent_path());
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(color);
        EXPECT_TRUE(img.save(q(p), "PNG"));
        return p;
    }

    // The order of these three members is part of the set-up: each initialiser uses the member
    // before it, and the cache is destroyed before the temporary folder.
    vantoro::testing::TempDir tmp_;
    fs::path cache_dir_ = tmp_ / "cache" / "vantoro_thumb_cache";
    thumb_cache::ThumbCache cache_{cache_dir_};
};

}  // namespace

// Halves round to the even number: 380x5 at 190 gives 2.5 and becomes 2, while 380x7 gives 3.5 and
// becomes 4. No side falls below 1. The height limit is twice the width: 1170x2532 would be 411
// high, so it becomes 380 high and 1170 * 380 / 2532 = 176 wide.
TEST_F(ThumbCacheTest, ThumbnailSizesKeepTheAspectRatio) {
    struct Case {
        int w, h, width, expected_w, expected_h;
    };
    // `width` wide, unless that would be more than twice `width` high: then twice `width`
    // high (a strip or a long screenshot stays inside its card's box).
    for (const Case& c : {Case{1000, 1500, 190, 190, 285}, Case{95, 100, 190, 190, 200}, Case{380, 5, 190, 190, 2},
                          Case{380, 7, 190, 190, 4}, Case{1000, 1, 190, 190, 1}, Case{20000, 1, 190, 190, 1},
                          Case{500, 1000, 190, 190, 380}, Case{1170, 2532, 190, 176, 380},
                          Case{100, 1000, 190, 38, 380}, Case{1, 20000, 190, 1, 380}}) {
        const fs::path src = image("src_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png", c.w, c.h);
        const QPixmap thumb = cache_.thumb_pixmap(q(src), c.width);
        EXPECT_EQ(thumb.size(), QSize(c.expected_w, c.expected_h)) << c.w << "x" << c.h;
        // The stored file is read back as well, so that the returned picture and the one on disk
        // cannot differ in size.
        const QImage stored(q(*cache_.path_for(q(src), c.width)));
        EXPECT_EQ(stored.size(), QSize(c.expected_w, c.expected_h)) << c.w << "x" << c.h;
        EXPECT_EQ(thumb_cache::thumb_size(QSize(c.w, c.h), c.width), QSize(c.expected_w, c.expected_h));
    }
}

TEST_F(ThumbCacheTest, AThumbnailThatCannotBeStoredIsStillMade) {
    const fs::path src = image("a.png", 400, 300);
    // The cache folder cannot be made (a file stands at its place): the picture is shown all
    // the same, and made again next time.
    vantoro::testing::write_file(cache_dir_, "a file, not a folder");
    for (int i = 0; i < 2; ++i) {
        const thumb_cache::Loaded made = cache_.load(q(src), 190, true);
        // 300 * 190 / 400 = 142.5, rounded to the even 142.
        EXPECT_EQ(made.image.size(), QSize(190, 142));
        EXPECT_FALSE(made.written);
    }
    // The file in the way must be left alone, not replaced by a folder.
    EXPECT_TRUE(fs::is_regular_file(cache_dir_));
}

TEST_F(ThumbCacheTest, KeyNamesResolvedPathWidthAndVersion) {
    const fs::path src = image("pics/a.png", 40, 30);
    const auto version = thumb_cache::version_of(src);
    ASSERT_TRUE(version);
    const std::string key = thumb_cache::key(src, 190, version->mtime_ns, version->size);
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Nothing is stored yet, and the path then ends in .jpg. Once a .png stands under the same
    // key, `path_for` answers with that one.
    EXPECT_EQ(*cache_.path_for(q(src), 190), cache_dir_ / (key + ".jpg"));

    // Relative, absolute and linked spellings of one file share one thumbnail.
    fs::create_symlink(src, tmp_ / "link.png");
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it is put back right after the check. An
    // ASSERT in between could return early and leave later tests in a folder that is deleted.
    fs::current_path(tmp_.path());
    EXPECT_EQ(cache_.path_for("pics/a.png", 190), cache_.path_for(q(src), 190));
    fs::current_path(cwd);
    EXPECT_EQ(cache_.path_for(q(tmp_ / "link.png"), 190), cache_.path_for(q(src), 190));
    // Another width, another file.
    EXPECT_NE(cache_.path_for(q(src), 120), cache_.path_for(q(src), 190));
    // A rewritten source (new size) gets a new name.
    image("pics/a.png", 80, 30);
    EXPECT_NE(cache_.path_for(q(src), 190), cache_dir_ / (key + ".png"));
}

TEST_F(ThumbCacheTest, MissWritesOnceAndHitReadsOnlyTheThumbnail) {
    const fs::path src = image("a.png", 400, 300);
    // Nothing cached yet: cached_pixmap neither decodes nor creates the folder.
    EXPECT_TRUE(cache_.cached_pixmap(q(src), 190).isNull());
    EXPECT_FALSE(fs::exists(cache_dir_));

    ASSERT_FALSE(cache_.thumb_pixmap(q(src), 190).isNull());
    const fs::path target = *cache_.path_for(q(src), 190);
    EXPECT_EQ(names_in(cache_dir_), std::set<std::string>{target.filename().string()});  // no temporary left
    struct stat st {};
    ASSERT_EQ(::stat(cache_dir_.c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be access for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Make the source undecodable while keeping its version: a hit must not look at it.
    const auto mtime = fs::last_write_time(src);
    // The version is made of the write time and the size, so the garbage has the same length and
    // the old time is set again after the write. Otherwise the key would change and the look-up
    // would be a miss.
    const auto size = fs::file_size(src);
    vantoro::testing::write_file(src, std::string(size, 'x'));
    fs::last_write_time(src, mtime);
    const auto thumb_time = fs::last_write_time(target);
    EXPECT_EQ(cache_.thumb_pixmap(q(src), 190).size(), QSize(190, 142));
    EXPECT_EQ(cache_.cached_pixmap(q(src), 190).size(), QSize(190, 142));
    // An unchanged write time shows that the hit did not store the thumbnail a second time.
    EXPECT_EQ(fs::last_write_time(target), thumb_time);
    EXPECT_EQ(names_in(cache_dir_).size(), 1u);
}

TEST_F(ThumbCacheTest, BrokenThumbnailIsMadeAgain) {
    const fs::path src = image("a.png", 100, 50);
    ASSERT_FALSE(cache_.thumb_pixmap(q(src), 60).isNull());
    const fs::path target = *cache_.path_for(q(src), 60);
    vantoro::testing::write_file(target, "not a png");
    // A thumbnail that cannot be decoded counts as absent for the read-only look-up;
    // `thumb_pixmap` then replaces it under the same name.
    EXPECT_TRUE(cache_.cached_pixmap(q(src), 60).isNull());
    const QPixmap again = cache_.thumb_pixmap(q(src), 60);
    EXPECT_EQ(again.size(), QSize(60, 30));
    EXPECT_EQ(QImage(q(target)).size(), QSize(60, 30));
    EXPECT_EQ(cache_.cached_pixmap(q(src), 60).size(), QSize(60, 30));
}

TEST_F(ThumbCacheTest, UnusableSourcesGiveNullAndWriteNothing) {
    fs::create_directories(tmp_ / "folder.png");
    const fs::path text = tmp_.write("notes.png", "plain text, not an image");
    // The last source has a zero byte inside. The explicit length keeps it in the string, where a
    // plain C string would end at "a".
    for (const QString& source :
         {QString(), q(tmp_ / "missing.png"), q(tmp_ / "folder.png"), q(text), QString::fromUtf8("a\0b", 3)}) {
        EXPECT_TRUE(cache_.thumb_pixmap(source, 190).isNull()) << source.toStdString();
        EXPECT_TRUE(cache_.cached_pixmap(source, 190).isNull()) << source.toStdString();
    }
    EXPECT_FALSE(fs::exists(cache_dir_));
}

TEST_F(ThumbCacheTest, PruneKeepsTheNewest900) {
    fs::create_directories(cache_dir_);
    // The files get times one second apart, old0 being the oldest. The last is at base + 898 s,
    // still well over an hour old, so newly made thumbnails are the newest.
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(2);
    // 899 older thumbnails: adding one more reaches exactly 900 and deletes nothing.
    for (int i = 0; i < 899; ++i) {
        const fs::path p = cache_dir_ / ("old" + std::to_string(i) + ".png");
        vantoro::testing::write_file(p, "x");
        fs::last_write_time(p, base + std::chrono::seconds(i));
    }
    ASSERT_FALSE(cache_.thumb_pixmap(q(image("a.png", 20, 20)), 10).isNull());
    EXPECT_EQ(names_in(cache_dir_).size(), 900u);

    // The 901st file pushes out exactly the oldest one.
    ASSERT_FALSE(cache_.thumb_pixmap(q(image("b.png", 20, 20)), 10).isNull());
    const auto names = names_in(cache_dir_);
    EXPECT_EQ(names.size(), 900u);
    EXPECT_FALSE(names.count("old0.png"));
    EXPECT_TRUE(names.count("old1.png"));
    EXPECT_TRUE(names.count(cache_.path_for(q(tmp_ / "b.png"), 10)->filename().string()));

    // A hit never prunes.
    vantoro::testing::write_file(cache_dir_ / "extra.png", "x");
    // Older than all the others, this file would be the first to go in a prune. The count of 901
    // therefore shows that none ran.
    fs::last_write_time(cache_dir_ / "extra.png", base - std::chrono::hours(1));
    ASSERT_FALSE(cache_.thumb_pixmap(q(tmp_ / "b.png"), 10).isNull());
    EXPECT_EQ(names_in(cache_dir_).size(), 901u);
}

TEST_F(ThumbCacheTest, OpaquePicturesAreStoredAsJpegAndTransparentOnesAsPng) {
    const fs::path opaque = image("opaque.png", 400, 600);
    QImage clear(400, 300, QImage::Format_ARGB32);
    clear.fill(QColor(200, 40, 40, 120));
    const fs::path see_through = tmp_ / "see_through.png";
    ASSERT_TRUE(clear.save(q(see_through), "PNG"));
    QImage solid_alpha(300, 300, QImage::Format_ARGB32);  // an alpha channel, every pixel opaque
    solid_alpha.fill(QColor(10, 200, 40, 255));
    const fs::path solid = tmp_ / "solid_alpha.png";
    ASSERT_TRUE(solid_alpha.save(q(solid), "PNG"));

    struct Case {
        fs::path source;
        const char* suffix;
        const char* format;  // what the file's first bytes say
        bool alpha;
    };
    for (const Case& c : {Case{opaque, ".jpg", "jpeg", false}, Case{see_through, ".png", "png", true},
                          Case{solid, ".jpg", "jpeg", false}}) {
        const thumb_cache::Loaded made = cache_.load(q(c.source), 190, true);
        ASSERT_FALSE(made.image.isNull()) << c.source;
        EXPECT_TRUE(made.written);
        // The picture decides, not the source's format: a source with an alpha channel but no
        // transparent pixel comes back without one.
        EXPECT_EQ(made.image.hasAlphaChannel(), c.alpha) << c.source;
        const fs::path stored = *cache_.path_for(q(c.source), 190);
        EXPECT_EQ(stored.extension(), c.suffix) << c.source;
        EXPECT_EQ(magic_of(stored), c.format) << c.source;
        // A second look-up reads the stored file and writes nothing.
        const thumb_cache::Loaded hit = cache_.load(q(c.source), 190, true);
        EXPECT_FALSE(hit.written);
        EXPECT_EQ(hit.image.size(), made.image.size());
        EXPECT_EQ(hit.image.hasAlphaChannel(), c.alpha);
        // The transparent source was filled with alpha 120, which must survive scaling and
        // storing.
        EXPECT_EQ(qAlpha(hit.image.pixel(5, 5)), c.alpha ? 120 : 255);
    }
    // A PNG thumbnail an earlier version wrote for an opaque picture is still served.
    const fs::path older = image("older.png", 200, 100, QColor("#808000"));
    const auto version = thumb_cache::version_of(older);
    // The cache folder exists by now because the loop above stored into it; saving an image does
    // not create folders.
    const fs::path legacy = cache_dir_ / (thumb_cache::key(older, 190, version->mtime_ns, version->size) + ".png");
    QImage legacy_image(190, 95, QImage::Format_RGB32);
    legacy_image.fill(Qt::blue);
    ASSERT_TRUE(legacy_image.save(q(legacy), "PNG"));
    const thumb_cache::Loaded served = cache_.load(q(older), 190, true);
    EXPECT_FALSE(served.written);
    // The source is olive and the planted thumbnail blue, so the colour tells which of the two was
    // read.
    EXPECT_EQ(served.image.pixel(3, 3), QColor(Qt::blue).rgb());
    EXPECT_EQ(*cache_.path_for(q(older), 190), legacy);
}

TEST_F(ThumbCacheTest, BatchesOfLookUpsArePrunedOnceAtTheirEnd) {
    // A second cache on the same folder with a limit of 5, so that eight pictures are enough to go
    // over it.
    thumb_cache::ThumbCache small(cache_dir_, 5);
    std::vector<fs::path> sources;
    for (int i = 0; i < 8; ++i) sources.push_back(image("batch" + std::to_string(i) + ".png", 40 + i, 30));
    // Only existing thumbnails are read without `make`: nothing is written.
    EXPECT_TRUE(small.load(q(sources[0]), 20, false).image.isNull());
    EXPECT_FALSE(small.prune_if_written());
    // `written` must be true for each source; these eight writes are what makes the next
    // `prune_if_written` run and cut the folder to 5.
    for (const fs::path& source : sources) ASSERT_TRUE(small.load(q(source), 20, true).written);
    EXPECT_EQ(names_in(cache_dir_).size(), 8u);  // no prune inside the batch
    EXPECT_TRUE(small.prune_if_written());
    EXPECT_EQ(names_in(cache_dir_).size(), 5u);
    EXPECT_FALSE(small.prune_if_written());  // nothing written since
    // A thumbnail read from disk is no write.
    for (const fs::path& source : sources) small.load(q(source), 20, true);
    EXPECT_EQ(names_in(cache_dir_).size(), 8u);  // the three pruned ones were made again
    EXPECT_TRUE(small.prune_if_written());
    EXPECT_EQ(names_in(cache_dir_).size(), 5u);
}

TEST_F(ThumbCacheTest, PruneRemovesOnlyStaleTemporaries) {
    fs::create_directories(cache_dir_);
    const fs::path stale = cache_dir_ / "abc-123456.tmp";
    const fs::path fresh = cache_dir_ / "def-654321.tmp";
    vantoro::testing::write_file(stale, "x");
    vantoro::testing::write_file(fresh, "x");
    // Two files are far below the limit of 900, so the stale one goes because of its age and not
    // because of the count. The fresh one could still be in the middle of being written.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    cache_.prune();
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
}

// No fixture here: only the default path is asked for, and no cache is opened in the user's real
// folder.
TEST(ThumbCacheDefaults, LivesInThePerUserCacheFolder) {
    EXPECT_EQ(thumb_cache::MAX_ENTRIES, 900u);
    const fs::path dir = thumb_cache::default_cache_dir();
    EXPECT_EQ(dir.filename(), "vantoro_thumb_cache");
    EXPECT_TRUE(dir.is_absolute());
    EXPECT_NE(dir.parent_path(), fs::temp_directory_path());
}
