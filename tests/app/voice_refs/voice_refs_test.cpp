// Voice samples: copies, real ffmpeg conversion, and the failure paths with
// stand-in ffmpeg scripts or none on PATH.
#include "app/process/runner.h"
#include "app/voice_refs/voice_refs.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace vantoro::voice_refs {
namespace {

using testing::TempDir;

class ScopedPath {
public:
    explicit ScopedPath(const std::string& value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }

private:
    std::string old_;
};

// The files of the sample folder, hidden ones included.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(fs::relative(it->path(), dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(VoiceRefs, PathsLookupAndWavCopy) {
    TempDir project, src;
    EXPECT_EQ(voice_path(project.path(), "c1"), project / "04_voice_refs/c1.wav");
    EXPECT_FALSE(fs::exists(voice_dir(project.path())));
    EXPECT_FALSE(find_voice(project.path(), "c1"));

    {
        ScopedPath none("/nonexistent");  // a WAV upload holding sound starts no process
        const std::string wave = testing::wave_file(testing::tone_samples());
        const fs::path wav = src.write("Voice.WAV", wave);
        EXPECT_EQ(import_voice_upload(project.path(), "c1", wav), project / "04_voice_refs/c1.wav");
        EXPECT_EQ(project.read("04_voice_refs/c1.wav"), wave);
        EXPECT_EQ(find_voice(project.path(), "c1"), project / "04_voice_refs/c1.wav");
        // Without ffmpeg a ".wav" that is no WAV file cannot be read at all; nothing is bound.
        const std::string cannot = "，无法用作角色语音，未绑定；请换一个有声音的音频文件。";
        const std::pair<fs::path, std::string> refused[] = {
            {src.write("empty.wav", ""), "「empty.wav」是空文件（0 字节）" + cannot},
            {src.write("any.wav", "RIFF-any-content"), "「any.wav」不是能播放的音频" + cannot},
            {src.write("silent.wav", testing::wave_file("")), "「silent.wav」里没有声音" + cannot},
        };
        for (const auto& [file, message] : refused) {
            try {
                import_voice_upload(project.path(), "c2", file);
                ADD_FAILURE() << message;
            } catch (const Unplayable& e) {
                EXPECT_EQ(e.what(), message);
            }
            EXPECT_FALSE(find_voice(project.path(), "c2"));
        }
        EXPECT_EQ(listing(project / "04_voice_refs"), (std::vector<std::string>{"c1.wav"}));
    }
    fs::create_directories(project / "04_voice_refs/c3.wav");
    EXPECT_FALSE(find_voice(project.path(), "c3"));
    EXPECT_FALSE(find_voice(project.path(), "../c1"));

    struct Bad {
        fs::path file;
        std::string id;
        std::string message;
    };
    TempDir fresh;
    const std::vector<Bad> bad = {
        {src / "missing.mp3", "c1", "音频文件不存在：" + (src / "missing.mp3").string()},
        {src.write("a.opus", "x"), "c1", "不支持的音频格式：.opus"},
        {src.write("noext", "x"), "c1", "不支持的音频格式："},
        {src.write("b.wav", "x"), "../evil", "角色 ID「../evil」不能用作文件名"},
        {src.write("c.wav", "x"), "a/b", "角色 ID「a/b」不能用作文件名"},
    };
    for (const auto& b : bad) {
        try {
            import_voice_upload(fresh.path(), b.id, b.file);
            FAIL() << b.message;
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), b.message);
        }
    }
    EXPECT_TRUE(fs::is_empty(fresh.path()));
}

TEST(VoiceRefs, RealConversionIsMono16kPcm) {
    if (!process::find_program("ffmpeg") || !process::find_program("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    TempDir project, src;
    const fs::path mp3 = src / "line.mp3";
    auto made = process::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=44100",
                              "-ac", "2", mp3.string()},
                             std::chrono::seconds(60));
    ASSERT_EQ(made.exit_code, 0) << made.err_text();
    testing::write_file(project / "04_voice_refs/c1.wav", "old sample");
    const fs::path out = import_voice_upload(project.path(), "c1", mp3);
    auto probe = process::run({"ffprobe", "-v", "error", "-show_entries", "stream=channels,sample_rate,codec_name", "-of",
                               "default=noprint_wrappers=1", out.string()},
                              std::chrono::seconds(60));
    EXPECT_NE(probe.out.find("codec_name=pcm_s16le"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sample_rate=16000"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("channels=1"), std::string::npos) << probe.out;
    EXPECT_EQ(listing(project / "04_voice_refs"), (std::vector<std::string>{"c1.wav"}));
}

TEST(VoiceRefs, ConversionFailuresKeepTheSampleAndLeaveNothing) {
    TempDir project, src, bin;
    const fs::path m4a = src.write("a.m4a", "not really audio");
    testing::write_file(project / "04_voice_refs/c1.wav", "old sample");
    {
        ScopedPath none(bin.path().string());
        try {
            import_voice_upload(project.path(), "c1", m4a);
            FAIL();
        } catch (const ConversionError& e) {
            EXPECT_STREQ(e.what(), "未找到 ffmpeg，无法转换该音频；请上传 .wav 格式");
        }
    }
    struct Script {
        std::string body;
        std::string message_tail;
    };
    const std::string noise(1000, 'e');
    const std::vector<Script> scripts = {
        {"printf '" + noise.substr(0, 700) + "X" + std::string(299, 'z') + "' >&2; exit 1", "X" + std::string(299, 'z')},
        // Exit 0 with an empty output file.
        {"for a; do last=$a; done; : > \"${last#file:}\"; echo done >&2; exit 0", "done\n"},
    };
    for (const auto& s : scripts) {
        testing::write_file(bin / "ffmpeg", "#!/bin/sh\n" + s.body + "\n");
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        ScopedPath only(bin.path().string() + ":/usr/bin:/bin");
        try {
            import_voice_upload(project.path(), "c1", m4a);
            FAIL();
        } catch (const ConversionError& e) {
            EXPECT_EQ(std::string(e.what()), "音频转换失败：" + s.message_tail);
        }
        EXPECT_EQ(project.read("04_voice_refs/c1.wav"), "old sample");
        EXPECT_EQ(listing(project / "04_voice_refs"), (std::vector<std::string>{"c1.wav"}));
    }
    // A conversion that succeeds with a WAV holding no sound binds nothing either.
    const fs::path silent = src.write("silent.wav", testing::wave_file(""));
    testing::write_file(bin / "ffmpeg", "#!/bin/sh\nfor a; do last=$a; done; cp '" + silent.string() + "' \"${last#file:}\"\n");
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    ScopedPath only(bin.path().string() + ":/usr/bin:/bin");
    try {
        import_voice_upload(project.path(), "c1", m4a);
        FAIL();
    } catch (const Unplayable& e) {
        EXPECT_STREQ(e.what(), "「a.m4a」里没有声音，无法用作角色语音，未绑定；请换一个有声音的音频文件。");
    }
    EXPECT_EQ(project.read("04_voice_refs/c1.wav"), "old sample");
    EXPECT_EQ(listing(project / "04_voice_refs"), (std::vector<std::string>{"c1.wav"}));
}

}  // namespace
}  // namespace vantoro::voice_refs
