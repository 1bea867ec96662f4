// The program's end while a voice upload converts: the program (its own entry, driven) closes
// its window once the conversion is in hand, ends by itself, and leaves no work folder and no
// sample behind, with no notice claiming the voice bound.
#include "tests/desktop/asset_workbench/helpers.h"

#include "app/voice_refs/voice_refs.h"
#include "tests/support/desktop/driven_program.h"
#include "tests/support/slow_conversion.h"

#include <gtest/gtest.h>

namespace {

using namespace vantoro;
using namespace vantoro::testing;

TEST(WorkbenchVoiceEnd, TheProgramsEndStopsAConversionInHandAndLeavesNothing) {
    if (!process::find_program("ffmpeg") || !process::find_program("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    Workbench bench;
    bench.window.reset();  // the program opens its own window on the project
    TempDir source, bin;
    const fs::path hour = hour_long_mp3(source.path());
    write_playing_speed_ffmpeg(bin.path());
    QProcessEnvironment env = driven_environment();
    env.insert(QStringLiteral("VANTORO_DRIVE_VOICE"), q(hour));
    env.insert(QStringLiteral("VANTORO_DRIVE_CHARACTER"), QStringLiteral("su_wan"));
    env.insert(QStringLiteral("PATH"), q(bin.path()) + QStringLiteral(":") + env.value(QStringLiteral("PATH")));
    const DrivenEnd end = run_driven_program(VANTORO_CLOSING_DRIVER, q(bench.folder), env, 40000);
    ASSERT_TRUE(end.started);
    EXPECT_TRUE(ended_by_itself(end));
    const std::string& said = end.said;
    EXPECT_EQ(said.find("notice:"), std::string::npos) << said;
    EXPECT_NE(said.find("已停止 1 个语音转换"), std::string::npos) << said;
    EXPECT_EQ(names_in(voice_refs::voice_dir(bench.folder)), std::vector<std::string>{}) << said;
}

}  // namespace
