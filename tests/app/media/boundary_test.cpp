#include "app/media/boundary.h"

#include <gtest/gtest.h>

#include "app/media/errors.h"
#include "tests/app/media/media_fixtures.h"

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

// A lossless RGB clip (PNG pictures in MOV keep pure white at 255 and every
// frame of a still source identical).
fs::path lossless_clip(const fs::path& path, const std::string& source, const std::string& size = "64x114") {
    // The size follows "=" when the source has no options yet (smptebars=s=...) and ":" when it
    // has some (color=c=black:s=...).
    ffmpeg({"-f", "lavfi", "-i", source + (source.find('=') == std::string::npos ? "=" : ":") + "s=" + size + ":r=15:d=0.5", "-c:v", "png", path.string()});
    return path;
}

TEST(BoundaryDifference, RealClips) {
    testing::TempDir dir;
    const fs::path bars = lossless_clip(dir / "bars.mov", "smptebars", "540x960");
    EXPECT_DOUBLE_EQ(video_join_difference(bars, bars), 0.0);
    const fs::path black = lossless_clip(dir / "black.mov", "color=c=black");
    const fs::path white = lossless_clip(dir / "white.mov", "color=c=white", "540x960");  // sizes need not match
    // Tested in both orders, since a signed or wrapping byte subtraction would pass in only one of
    // them.
    EXPECT_DOUBLE_EQ(video_join_difference(black, white), 255.0);
    EXPECT_DOUBLE_EQ(video_join_difference(white, black), 255.0);
}

TEST(BoundaryDifference, MeanIsRoundedToTwoDecimalsTiesToEven) {
    // The stand-in prints an all-zero frame for the last frame and a frame of
    // `ones` bytes of value 1 for the first frame.
    struct Case {
        // The mean is ones / 21888, where 21888 = 64 x 114 x 3 bytes. The ties are exact in
        // binary: 0.375 gives 0.38, but 0.625 gives 0.62 and 0.125 gives 0.12, where rounding half
        // up would give 0.63 and 0.13.
        int ones;
        double expected;
    } cases[] = {{8208, 0.38}, {13680, 0.62}, {2736, 0.12}, {21888, 1.0}, {0, 0.0}};
    for (const Case& c : cases) {
        StandIns stand_ins;
        stand_ins.add("ffmpeg", "case \"$*\" in *-sseof*) head -c 21888 /dev/zero;; *) head -c " +
                                    std::to_string(c.ones) + " /dev/zero | tr '\\000' '\\001'; head -c " +
                                    std::to_string(21888 - c.ones) + " /dev/zero;; esac");
        EXPECT_DOUBLE_EQ(video_join_difference("/a.mp4", "/b.mp4"), c.expected) << c.ones;
        auto runs = stand_ins.runs();
        // Fatal, because runs[1] is indexed below.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0], (std::vector<std::string>{"-v", "error", "-sseof", "-0.08", "-i", "/a.mp4", "-frames:v",
                                                     "1", "-vf", "scale=64:114", "-f", "rawvideo", "-pix_fmt",
                                                     "rgb24", "pipe:1"}));
        EXPECT_EQ(runs[1][2], "-ss");
        EXPECT_EQ(runs[1][3], "0");
    }
}

TEST(BoundaryDifference, UnreadableFramesRaiseAfterOneRun) {
    testing::TempDir dir;
    const fs::path broken = dir.write("broken.mp4", "not a video at all");
    const fs::path good = make_clip(dir / "good.mp4");
    struct Case {
        std::string body;  // of the stand-in; empty for the real ffmpeg
        fs::path previous;
    } cases[] = {
        {"exec \"$REAL_FFMPEG\" \"$@\"", broken},
        {"head -c 21887 /dev/zero", good},   // one byte short
        {"head -c 21889 /dev/zero", good},   // one byte long
        {"head -c 21888 /dev/zero; exit 1", good},
    };
    for (const Case& c : cases) {
        StandIns stand_ins;
        stand_ins.add("ffmpeg", c.body);
        try {
            video_join_difference(c.previous, good);
            ADD_FAILURE() << c.body;
        } catch (const MediaError& e) {
            EXPECT_STREQ(e.what(), "无法读取片段边界画面，已停止后续视频提交");
        }
        // The previous clip's frame is read first, so its failure, by size or by exit status, must
        // end the call before the next clip is opened.
        EXPECT_EQ(stand_ins.runs().size(), 1u) << c.body;
    }
}

TEST(BoundaryDifference, MissingFfmpegIsTheStartFailure) {
    testing::TempDir empty_bin;
    // With only an empty folder on PATH, ffmpeg cannot be started, which surfaces as a system
    // error and not as the unreadable-frame message.
    ScopedPath path(empty_bin.path().string());
    EXPECT_THROW(video_join_difference("/a.mp4", "/b.mp4"), std::system_error);
}

}  // namespace
}  // namespace vantoro::media
