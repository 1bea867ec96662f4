// One clip made the way a user's run makes it: through generate_video, first
// with MiniMax H3 on the apiz gateway, then with zizidonghua H3 continuing
// from that clip with two references.
#include "app/json.h"
#include "tests/app/paid_video/paid_video_fixture.h"

#include <cstdlib>

namespace vantoro::media::paid {
namespace {

// Only ffprobe's exit status counts, since its output goes to /dev/null. The single quotes keep a
// path with spaces together as one argument.
bool ffprobe_accepts(const fs::path& clip) {
    const std::string cmd = "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + clip.string() + "' > /dev/null";
    return std::system(cmd.c_str()) == 0;
}

TEST(PaidVideoUserPath, MinimaxThenZzdhThroughTheDispatcher) {
    ScopedHooks hooks;
    testing::ScopedFakeClock fake;
    testing::TempDir project;
    const fs::path clips = project / "06_video_clips";

    StubVideoService apiz(VideoProtocol::apiz);
    // The first status query gets "running" and the second "completed", so the dispatcher has to
    // poll past an unfinished answer.
    apiz.script("task-1", {apiz.running(), apiz.completed("task-1")});
    models::VideoConfig c;
    c.mode = "minimax_h3";
    c.base_url = apiz.base_url();
    c.api_key = KEY;
    const VideoResult first = generation::generate_video(c, "雨夜，少女回头", 8, clips / "E01_C01.mp4");
    EXPECT_EQ(first["provider"], "minimax_h3");
    EXPECT_TRUE(ffprobe_accepts(clips / "E01_C01.mp4"));
    EXPECT_EQ(json::parse(slurp(clips / "E01_C01.task.json"))["state"], "downloaded");

    StubVideoService zzdh(VideoProtocol::zzdh);
    const fs::path a = project.write("assets/a.png", "AAA");
    const fs::path b = project.write("assets/b.png", "BBB");
    // The same config is reused with a new mode and address, so api_key is still KEY for the
    // second service.
    c.mode = "zzdh_h3";
    c.base_url = zzdh.base_url();
    const VideoResult second = generation::generate_video(c, "她转身离开", 8, clips / "E01_C02.mp4", {a.string(), b.string()},
                                              [] { return false; }, nullptr, clips / "E01_C01.mp4");
    EXPECT_EQ(second["provider"], "zzdh_h3");
    EXPECT_EQ(zzdh.creation_requests().at(0).json()["mode"], "fl2v");
    // Three images from two references: the first clip supplies the opening frame, and a.png and
    // b.png follow it. That frame is also why the mode is "fl2v".
    EXPECT_EQ(zzdh.creation_requests().at(0).json()["reference_images"].size(), 3u);
    EXPECT_TRUE(ffprobe_accepts(clips / "E01_C02.mp4"));
    EXPECT_EQ(json::parse(slurp(clips / "E01_C02.zzdh.task.json"))["state"], "downloaded");
    // The scan comes last and covers the whole project folder, so a key left behind by either run
    // would show.
    EXPECT_TRUE(files_holding(project.path(), KEY).empty());
}

}  // namespace
}  // namespace vantoro::media::paid
