#include "desktop/main_window/widgets/thumbnails.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/temp_dir.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;

using vantoro::testing::q;

// One temporary folder for the whole program: the disk thumbnail cache behind the memory
// layer is the process-wide one, so it is pointed into this folder before its first use.
const vantoro::testing::TempDir& scratch() {
    static const vantoro::testing::TempDir dir("vantoro-thumbs");
    static const bool cache_home_set = [] {
        ::setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
        return true;
    }();
    (void)cache_home_set;
    return dir;
}

fs::path picture(const std::string& name, int w, int h) {
    const fs::path p = scratch().path() / name;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor("#5a8f3c"));
    EXPECT_TRUE(image.save(q(p), "PNG"));
    return p;
}

class AssetThumbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch();
        testing::clear_asset_thumb_memory();
    }
};

TEST_F(AssetThumbsTest, MemoryLayerServesRepeatsAndEvictsTheLeastRecentlyUsed) {
    const fs::path first = picture("first.png", 40, 20);
    const QPixmap a = _asset_thumb_pixmap(q(first));
    ASSERT_EQ(a.size(), QSize(ASSET_THUMB_W, 95));
    EXPECT_EQ(_asset_thumb_pixmap(q(first)).cacheKey(), a.cacheKey());  // the same pixmap, from memory
    EXPECT_EQ(testing::asset_thumb_memory_size(), 1u);

    // 256 more combinations push `first` out; an entry used since stays.
    const fs::path other = picture("other.png", 40, 20);
    const QPixmap kept = _asset_thumb_pixmap(q(other), 10);
    for (int width = 11; width < 11 + 255; ++width) {
        if (width == 200) {
            EXPECT_EQ(_asset_thumb_pixmap(q(other), 10).cacheKey(), kept.cacheKey());
        }
        ASSERT_FALSE(_asset_thumb_pixmap(q(other), width).isNull());
    }
    EXPECT_EQ(testing::asset_thumb_memory_size(), ASSET_THUMB_MEMORY_ENTRIES);
    EXPECT_EQ(_asset_thumb_pixmap(q(other), 10).cacheKey(), kept.cacheKey());
    const QPixmap reloaded = _asset_thumb_pixmap(q(first));
    EXPECT_NE(reloaded.cacheKey(), a.cacheKey());  // read again from the disk cache
    EXPECT_EQ(reloaded.size(), a.size());
}

TEST_F(AssetThumbsTest, ARewrittenFileGetsAFreshThumbnail) {
    const fs::path p = picture("portrait.png", 40, 20);
    EXPECT_EQ(_asset_thumb_pixmap(q(p)).size(), QSize(190, 95));
    picture("portrait.png", 40, 40);
    EXPECT_EQ(_asset_thumb_pixmap(q(p)).size(), QSize(190, 190));
}

TEST_F(AssetThumbsTest, MissingFilesAndUncachedPicturesGiveNull) {
    EXPECT_TRUE(_asset_thumb_pixmap(q(scratch().path() / "missing.png")).isNull());
    EXPECT_EQ(testing::asset_thumb_memory_size(), 0u);

    const fs::path p = picture("still.png", 60, 30);
    EXPECT_TRUE(_asset_thumb_if_cached(q(p)).isNull());  // nothing on disk yet, nothing made
    EXPECT_TRUE(_asset_thumb_if_cached(q(p)).isNull());
    ASSERT_FALSE(_asset_thumb_pixmap(q(p)).isNull());
    EXPECT_EQ(_asset_thumb_if_cached(q(p)).size(), QSize(190, 95));
    EXPECT_EQ(testing::asset_thumb_memory_size(), 1u);
}

}  // namespace
}  // namespace vantoro::main_window
