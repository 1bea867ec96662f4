#include "app/media/covers.h"

#include <gtest/gtest.h>

#include "tests/app/media/media_fixtures.h"

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

std::pair<int, int> picture_size(const fs::path& p) {
    Json info = probe(p);
    const Json* v = stream_of(info, "video");
    // Without a video stream the size is 0x0, so the caller's comparison fails with readable
    // numbers instead of dereferencing null.
    if (!v) return {0, 0};
    return {v->at("width").get<int>(), v->at("height").get<int>()};
}

TEST(ClipThumbnailPath, NamesTheCoverByTheClipStemUnderTheProject) {
    // Just the last extension is dropped, so ep.final.v2.mov keeps its inner dots, and the video's
    // own folder plays no part in the result.
    struct Case {
        fs::path video;
        std::string ext;
        std::string name;
    } cases[] = {
        {"/other/place/E01_C03.mp4", ".jpg", "E01_C03.jpg"},
        {"E01_C03.mp4", ".png", "E01_C03.png"},
        {"/x/ep.final.v2.mov", ".jpg", "ep.final.v2.jpg"},
        {"/x/clip", ".jpg", "clip.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clip_thumbnail_path("/p", c.video, c.ext), fs::path("/p/06_video_clips/thumbnails") / c.name);
    }
    EXPECT_EQ(clip_thumbnail_path("/p", "/x/E02_C01.mp4"), fs::path("/p/06_video_clips/thumbnails/E02_C01.jpg"));
}

class Covers : public ::testing::Test {
protected:
    testing::TempDir dir{"vantoro-covers"};
    // Built from dir, so it has to stay declared after it: members are initialised in declaration
    // order.
    fs::path clip = make_clip(dir / "06_video_clips/E01_C01.mp4");
};

TEST_F(Covers, MakesAScaledJpegOnceAndReusesIt) {
    const fs::path thumb = ensure_clip_thumbnail(dir.path(), clip);
    EXPECT_EQ(thumb, dir / "06_video_clips/thumbnails/E01_C01.jpg");
    ASSERT_TRUE(fs::file_size(thumb) > 0);
    Json info = probe(thumb);
    EXPECT_EQ(stream_of(info, "video")->value("codec_name", ""), "mjpeg");
    // The clip is 540x960, so width 360 gives a height of 960 * 360 / 540 = 640.
    EXPECT_EQ(picture_size(thumb), std::make_pair(360, 640));
    // Nothing but the cover is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(thumb.parent_path()), fs::directory_iterator()), 1);

    StandIns stand_ins;
    stand_ins.add("ffmpeg", "exit 1");
    // Any run would fail now, so true with no recorded run means the existing cover was reused.
    EXPECT_TRUE(ensure_video_thumbnail(clip, thumb));
    EXPECT_TRUE(stand_ins.runs().empty());

    // A forced refresh runs again; when both runs fail no cover is left.
    EXPECT_FALSE(ensure_video_thumbnail(clip, thumb, 360, 0.0, true));
    // One scaled run and one fallback run; the reuse above added none.
    EXPECT_EQ(stand_ins.runs().size(), 2u);
    EXPECT_FALSE(fs::exists(thumb));
}

TEST_F(Covers, ForceRemakesAtTheRequestedWidth) {
    const fs::path thumb = dir / "covers/ep.jpg";
    ASSERT_TRUE(ensure_video_thumbnail(clip, thumb));
    ASSERT_TRUE(ensure_video_thumbnail(clip, thumb, 180, 0.5, true));
    EXPECT_EQ(picture_size(thumb), std::make_pair(180, 320));
}

TEST_F(Covers, SeekPastTheEndFallsBackToTheFullSizeFirstFrame) {
    StandIns stand_ins;
    stand_ins.add("ffmpeg", "exec \"$REAL_FFMPEG\" \"$@\"");
    const fs::path thumb = dir / "covers/late.jpg";
    ASSERT_TRUE(ensure_video_thumbnail(clip, thumb, 360, 30.0));
    EXPECT_EQ(picture_size(thumb), std::make_pair(540, 960));
    auto runs = stand_ins.runs();
    ASSERT_EQ(runs.size(), 2u);
    // Recorded without the program name: fourteen and ten arguments.
    EXPECT_EQ(runs[0].size(), 14u);
    EXPECT_EQ(runs[0][4], "30.0");
    EXPECT_EQ(runs[0][10], "scale=360:-2");
    // The fallback drops the seek and the scale, an option and a value each, so 14 - 4 = 10
    // arguments remain.
    EXPECT_EQ(runs[1].size(), 10u);
    // ffmpeg only ever sees absolute paths, and the cover's temporary sibling
    // keeps its extension.
    EXPECT_EQ(runs[1][4], fs::absolute(clip).string());
    EXPECT_EQ(fs::path(runs[1][9]).extension(), ".jpg");
    EXPECT_EQ(fs::path(runs[1][9]).parent_path(), dir / "covers");
}

TEST_F(Covers, ZeroByteCoverIsReplaced) {
    const fs::path thumb = dir.write("covers/zero.jpg", "");
    // Not forced: the zero size alone must keep the file from counting as a reusable cover.
    ASSERT_TRUE(ensure_video_thumbnail(clip, thumb));
    EXPECT_GT(fs::file_size(thumb), 0u);
}

TEST_F(Covers, NoUsableVideoGivesFalseAndTouchesNothing) {
    const fs::path thumb = dir.write("covers/old.jpg", "old cover");
    StandIns stand_ins;
    stand_ins.add("ffmpeg", "exit 1");
    for (const fs::path& video : {dir.write("empty.mp4", ""), dir / "missing.mp4", dir.path()}) {
        // Forced, so the old cover cannot simply be reused. It survives because the video is
        // checked before the cover is touched, unlike a forced refresh whose runs fail.
        EXPECT_FALSE(ensure_video_thumbnail(video, thumb, 360, 0.0, true)) << video;
    }
    EXPECT_TRUE(stand_ins.runs().empty());
    EXPECT_EQ(dir.read("covers/old.jpg"), "old cover");
}

TEST_F(Covers, WithoutFfmpegNothingIsCreated) {
    testing::TempDir empty_bin;
    // PATH now holds one empty folder, so no ffmpeg is found; the fixture made the clip before
    // this point.
    ScopedPath path(empty_bin.path().string());
    const fs::path thumb = ensure_clip_thumbnail(dir / "project", clip);
    EXPECT_EQ(thumb, dir / "project/06_video_clips/thumbnails/E01_C01.jpg");
    EXPECT_FALSE(fs::exists(dir / "project"));
}

TEST_F(Covers, KilledOrFailingRunLeavesNoPartialCover) {
    // The stand-in writes half a picture and then fails, as a killed run would.
    StandIns stand_ins;
    // The loop leaves the last argument, which is the output path, in the variable last.
    stand_ins.add("ffmpeg", "for last; do :; done; printf 'half' > \"$last\"; exit 1");
    const fs::path thumb = dir / "covers/half.jpg";
    EXPECT_FALSE(ensure_video_thumbnail(clip, thumb));
    EXPECT_TRUE(fs::is_empty(dir / "covers"));
    EXPECT_FALSE(ensure_video_thumbnail(clip, thumb));  // and nothing to reuse on the next call
}

}  // namespace
}  // namespace vantoro::media
