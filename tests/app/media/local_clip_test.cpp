#include "app/media/local_clip.h"

#include <gtest/gtest.h>

#include "app/media/covers.h"
#include "app/media/episode_join.h"
#include "app/media/errors.h"
#include "app/process/runner.h"
#include "app/text.h"
#include "tests/app/media/media_fixtures.h"

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using namespace std::chrono_literals;

// The loudest sample of the file's audio in dB (about -91 for digital silence).
double max_volume(const fs::path& p) {
    // volumedetect writes its report to stderr, so the number is read from r.err; the null muxer
    // throws the decoded audio away.
    process::Result r =
        process::run({real_program("ffmpeg"), "-i", p.string(), "-af", "volumedetect", "-f", "null", "-"}, 60s);
    const std::string key = "max_volume: ";
    auto at = r.err.find(key);
    if (at == std::string::npos) return 0.0;
    // stod stops at the first character that is no part of a number, so "-91.0 dB" followed by
    // more log lines still gives -91.0.
    return std::stod(r.err.substr(at + key.size()));
}

// The colour of the frame's middle pixel at `seconds`.
std::vector<int> middle_pixel(const fs::path& p, double seconds = 1.0) {
    // crop without offsets takes the centre, and scaling its 2x2 pixels to 1x1 leaves one pixel.
    // In rgb24 that is three bytes on stdout, so callers check for a size of 3 before indexing.
    process::Result r = process::run({real_program("ffmpeg"), "-v", "error", "-ss", std::to_string(seconds), "-i",
                                      p.string(), "-frames:v", "1", "-vf", "crop=2:2,scale=1:1", "-f", "rawvideo",
                                      "-pix_fmt", "rgb24", "pipe:1"},
                                     60s);
    std::vector<int> rgb;
    // Read as unsigned char, a byte such as 0xf0 becomes 240 instead of a negative number where
    // char is signed.
    for (unsigned char c : r.out) rgb.push_back(c);
    return rgb;
}

Json lines(std::initializer_list<const char*> texts) {
    Json d = Json::array();
    for (const char* t : texts) d.push_back({{"speaker", "林晚"}, {"line", t}});
    return d;
}

TEST(LocalMotionPieces, NarrationTakesTheTrimmedLinesOfObjects) {
    struct Case {
        Json dialogue;
        std::string narration;
    } cases[] = {
        {Json::parse(R"([{"line": "  Hello "}, "plain", {"line": ""}, {"line": "bye"}])"), "Hello bye"},
        {Json::parse(R"([{"line": "a"}, {"line": " \u3000 "}, {"line": "b"}])"), "a  b"},
        {Json::parse(R"([{"line": 3}, {"line": 0}, {"line": null}, {"speaker": "x"}, {"line": false}])"), "3"},
        {Json::parse(R"([{"line": "\u3000你好\n"}])"), "你好"},
        {Json(), ""},
        {Json::parse("{}"), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(local_motion_narration(c.dialogue), c.narration) << c.dialogue;
}

TEST(LocalMotionPieces, PictureIsTheFirstExistingRegularFile) {
    testing::TempDir dir;
    const fs::path a = dir.write("a.png", "x");
    const fs::path b = dir.write("b.png", "y");
    // An empty string, a missing file and a folder are passed over. Then b wins over a because it
    // comes earlier in the list; the names play no part.
    EXPECT_EQ(local_motion_picture({"", (dir / "missing.png").string(), dir.path().string(), b.string(), a.string()}),
              b);
    EXPECT_FALSE(local_motion_picture({}));
    EXPECT_FALSE(local_motion_picture({(dir / "missing.png").string(), dir.path().string()}));
}

class LocalClip : public ::testing::Test {
protected:
    testing::TempDir dir{"vantoro-local"};
    fs::path clips = dir / "06_video_clips";
    // Members are initialised in declaration order, so this initialiser can use dir but must stay
    // below it. The folder in clips is not created here, because rendering has to create it. The
    // still is 4:3, so both the tall and the wide frame have to crop it.
    fs::path still = [this] {
        fs::create_directories(dir / "refs");
        ffmpeg({"-f", "lavfi", "-i", "testsrc=s=800x600", "-frames:v", "1", (dir / "refs/still.png").string()});
        return dir / "refs/still.png";
    }();

    // Directory iteration has no fixed order, so the found names are sorted and `names` must be
    // given sorted too. An exact match also exposes leftover speech, audio or temporary files.
    void expect_only(const fs::path& folder, const std::vector<std::string>& names) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename().string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, names);
    }
};

TEST_F(LocalClip, StillWithTwoLinesRendersAVoicedClip) {
    StandIns stand_ins;
    stand_ins.add("ffmpeg", "exec \"$REAL_FFMPEG\" \"$@\"");
    stand_ins.add("espeak-ng", "cp \"$4\" '" + (dir / "spoken.txt").string() + "'\nexec '" +
                                   real_program("espeak-ng") + "' \"$@\"");
    const fs::path target = clips / "E01_C01.mp4";
    VideoResult result = local_motion_clip("ignored prompt", 8, target,
                                           {(dir / "refs/missing.png").string(), still.string()},
                                           lines({" 你终于来了。", "我们走吧"}));
    // Comparing the whole dump also rules out extra keys, such as without_picture.
    EXPECT_EQ(result.dump(), Json({{"path", target.string()}, {"provider", "local_motion_comic"}}).dump());

    Json info = probe(target);
    const Json* v = stream_of(info, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value("codec_name", ""), "h264");
    EXPECT_EQ(v->value("width", 0), 540);
    EXPECT_EQ(v->value("height", 0), 960);
    EXPECT_EQ(v->value("r_frame_rate", ""), "15/1");
    ASSERT_NE(stream_of(info, "audio"), nullptr);
    EXPECT_EQ(stream_of(info, "audio")->value("codec_name", ""), "aac");
    EXPECT_NEAR(duration_of(info), 8.0, 0.1);
    EXPECT_GT(max_volume(target), -40.0);
    expect_only(clips, {"E01_C01.mp4"});
    EXPECT_EQ(testing::read_file(dir / "spoken.txt"), "你终于来了。 我们走吧");

    auto runs = stand_ins.runs();
    ASSERT_EQ(runs.size(), 2u);
    const std::string txt = (clips / "E01_C01.speech.txt").string();
    const std::string wav = (clips / "E01_C01.wav").string();
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-v", "cmn", "-f", txt, "-w", wav}));
    // The scale covers the frame and the crop trims the excess: 800x600 grows to 1280x960, then
    // loses width down to 540. apad extends short speech with silence and atrim ends it at 8
    // seconds, so the audio fills the clip exactly.
    std::vector<std::string> expected = {
        "-y", "-loop", "1", "-i", still.string(), "-i", wav, "-filter_complex",
        "[0:v]scale=540:960:force_original_aspect_ratio=increase,crop=540:960,zoompan=z='min(zoom+0.0006,1.10)'"
        ":d=1:s=540x960:fps=15[v];[1:a]apad,atrim=0:8[a]",
        "-map", "[v]", "-map", "[a]", "-t", "8", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
        "-r", "15", "-c:a", "aac", "-shortest"};
    ASSERT_EQ(runs[1].size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(runs[1].begin(), runs[1].end() - 1), expected);
    // The last argument is a working name beside the target, not the target itself. It keeps the
    // .mp4 ending because ffmpeg, given no output format, chooses the container from the
    // extension.
    const fs::path output = runs[1].back();
    EXPECT_EQ(output.parent_path(), clips);
    EXPECT_EQ(output.extension(), ".mp4");
    EXPECT_NE(output, target);
}

TEST_F(LocalClip, WideFrameAndPlainColourWithSilence) {
    StandIns stand_ins;
    stand_ins.add("ffmpeg", "exec \"$REAL_FFMPEG\" \"$@\"");
    const fs::path wide = clips / "E01_C02.mp4";
    // A clip over its still says nothing of a picture; one over the plain colour says it had none.
    EXPECT_FALSE(local_motion_clip("", 2, wide, {still.string()}, Json::array(), {960, 540}).contains("without_picture"));
    const Json wide_info = probe(wide);
    const Json* v = stream_of(wide_info, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->value("width", 0), 960);
    EXPECT_EQ(v->value("height", 0), 540);

    const fs::path plain = clips / "E01_C03.mp4";
    EXPECT_EQ(local_motion_clip("", 2, plain, {}, Json(), {540, 960}).value("without_picture", Json()), Json(true));
    Json info = probe(plain);
    EXPECT_NEAR(duration_of(info), 2.0, 0.1);
    std::vector<int> rgb = middle_pixel(plain);
    ASSERT_EQ(rgb.size(), 3u);
    // The colour passes through yuv420p and lossy H.264, so each channel may drift by a few steps.
    const int want[3] = {0x1c, 0x25, 0x24};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], want[i], 3) << i;
    EXPECT_LT(max_volume(plain), -80.0);

    auto runs = stand_ins.runs();
    ASSERT_EQ(runs.size(), 2u);
    // Rendered second, the plain clip is runs[1]. Its null filter changes nothing but still
    // produces the label [v], so the same -map arguments fit both kinds of clip.
    EXPECT_EQ(std::vector<std::string>(runs[1].begin(), runs[1].begin() + 12),
              (std::vector<std::string>{"-y", "-f", "lavfi", "-i", "color=c=0x1c2524:s=540x960:r=15", "-f", "lavfi",
                                        "-i", "anullsrc=r=24000:cl=mono", "-filter_complex",
                                        "[0:v]null[v];[1:a]apad,atrim=0:2[a]", "-map"}));
    // For the wide frame the 800x600 still is scaled by 1.2 to 960x720 and cropped to a height of
    // 540.
    EXPECT_NE(std::find(runs[0].begin(), runs[0].end(),
                        "[0:v]scale=960:540:force_original_aspect_ratio=increase,crop=960:540,zoompan=z='min(zoom+0."
                        "0006,1.10)':d=1:s=960x540:fps=15[v];[1:a]apad,atrim=0:2[a]"),
              runs[0].end());
    expect_only(clips, {"E01_C02.mp4", "E01_C03.mp4"});
}

TEST_F(LocalClip, NarrationLongerThanTheClipIsCut) {
    const fs::path target = clips / "E02_C01.mp4";
    local_motion_clip("", 1, target, {},
                      lines({"这是一段很长很长的旁白，它远远超过了这个片段的时长，所以必须在片段结束时被截断。"}));
    Json info = probe(target);
    EXPECT_NEAR(duration_of(info), 1.0, 0.1);
    // The audio stream is measured separately, so a container of the right length cannot hide
    // speech that has another one.
    EXPECT_NEAR(std::stod(stream_of(info, "audio")->value("duration", "0")), 1.0, 0.1);
}

TEST_F(LocalClip, FailuresNameTheirCause) {
    const fs::path target = clips / "E03_C01.mp4";
    // Rows follow the order of the work: finding ffmpeg, speaking, rendering. A speech failure
    // leaves the text file behind, while a render failure leaves nothing, not even a half-written
    // clip. `for last; do :; done` leaves the last argument in $last, which is the output path for
    // both programs. The program's stderr goes into the message with its newline kept.
    struct Case {
        std::string ffmpeg_body;  // empty: no ffmpeg on PATH
        std::string espeak_body;  // empty: no espeak-ng on PATH
        std::string message;
        std::vector<std::string> left;  // beside the target afterwards
    } cases[] = {
        {"", "exit 0", "本地动态剧需要 FFmpeg", {}},
        {"exit 0", "", "本地配音失败：未找到语音合成程序 espeak-ng", {"E03_C01.speech.txt"}},
        {"exit 0", "echo 'no voice' >&2; exit 1", "本地配音失败：no voice\n", {"E03_C01.speech.txt"}},
        {"exit 0", "exit 0", "本地配音失败：", {"E03_C01.speech.txt"}},  // exits 0 but writes no audio
        {"for last; do :; done; printf half > \"$last\"; echo broken >&2; exit 1", "for last; do :; done; : > \"$last\"",
         "本地动态剧渲染失败：broken\n", {}},
        {"exit 0", "for last; do :; done; : > \"$last\"", "本地动态剧渲染失败：", {}},  // no clip written
    };
    for (const Case& c : cases) {
        fs::remove_all(clips);
        testing::TempDir bin;
        StandIns stand_ins;
        // Declared after stand_ins, whose constructor must find the real ffmpeg and ffprobe while
        // the full PATH is in place. Being destroyed first, it also puts PATH back in the right
        // order. The scripts manage without a PATH because they use shell builtins.
        ScopedPath only(stand_ins.bin().string());  // nothing else on PATH
        if (!c.ffmpeg_body.empty()) stand_ins.add("ffmpeg", c.ffmpeg_body);
        if (!c.espeak_body.empty()) stand_ins.add("espeak-ng", c.espeak_body);
        try {
            local_motion_clip("", 2, target, {}, lines({"台词"}));
            ADD_FAILURE() << c.message;
        } catch (const MediaError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // A missing ffmpeg is noticed before the clip folder is created.
        if (c.message == "本地动态剧需要 FFmpeg") {
            EXPECT_FALSE(fs::exists(clips));
        } else {
            expect_only(clips, c.left);
        }
    }
}

TEST_F(LocalClip, ThreeClipsBecomeAPreviewEpisodeWithACover) {
    std::vector<fs::path> rendered;
    for (int i = 1; i <= 3; ++i) {
        const fs::path target = clips / ("E01_C0" + std::to_string(i) + ".mp4");
        // The middle clip has no dialogue, so the join has to handle a silent clip between two
        // voiced ones.
        VideoResult r = local_motion_clip("", 2, target, {still.string()}, i == 2 ? Json() : lines({"好", "走"}));
        rendered.emplace_back(r["path"].get<std::string>());
    }
    const fs::path episode = dir / "07_motion_previews/E01.mp4";
    const std::string joined = concat_episode(rendered, episode, clips);
    const fs::path cover = dir / "07_motion_previews/thumbnails/E01.jpg";
    ASSERT_TRUE(ensure_video_thumbnail(joined, cover));
    Json info = probe(episode);
    EXPECT_NEAR(duration_of(info), 6.0, 0.2);
    EXPECT_EQ(stream_of(info, "video")->value("codec_name", ""), "h264");
    EXPECT_EQ(stream_of(info, "audio")->value("codec_name", ""), "aac");
    // ffprobe lists a still image as a video stream. The temporary probe result lives until the
    // end of this statement, so the pointer into it stays valid.
    EXPECT_EQ(stream_of(probe(cover), "video")->value("width", 0), 360);
}

}  // namespace
}  // namespace vantoro::media
