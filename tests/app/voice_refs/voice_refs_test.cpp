// Voice samples: copies, real ffmpeg conversion, and the failure paths with
// stand-in ffmpeg scripts or none on PATH.
#include "app/asset_images/index.h"
#include "app/asset_images/upload_choice.h"
#include "app/asset_images/uploads.h"
#include "app/json.h"
#include "app/process/runner.h"
#include "app/storage.h"
#include "app/voice_refs/voice_refs.h"
#include "tests/support/forked_child.h"
#include "tests/support/slow_conversion.h"
#include "tests/support/stub_image_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wave_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <csignal>
#include <unistd.h>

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
    // ffmpeg's probe finds audio (a stand-in that says so), and the conversion fails on it: the
    // refusal names the user's file, not ffmpeg's work copy, and quotes none of ffmpeg's log.
    testing::write_file(bin / "ffprobe", "#!/bin/sh\necho '{\"streams\": [{\"codec_type\": \"audio\"}]}'\n");
    fs::permissions(bin / "ffprobe", fs::perms::owner_all);
    const std::string noise(1000, 'e');
    const std::vector<std::string> scripts = {
        "printf '" + noise.substr(0, 700) + "X" + std::string(299, 'z') + "' >&2; exit 1",
        // Exit 0 with an empty output file.
        "for a; do last=$a; done; : > \"${last#file:}\"; echo done >&2; exit 0",
    };
    for (const auto& body : scripts) {
        testing::write_file(bin / "ffmpeg", "#!/bin/sh\n" + body + "\n");
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
        ScopedPath only(bin.path().string() + ":/usr/bin:/bin");
        try {
            import_voice_upload(project.path(), "c1", m4a);
            FAIL();
        } catch (const ConversionError& e) {
            EXPECT_STREQ(e.what(), "「a.m4a」的音频未能转换（文件可能已损坏，或工程所在磁盘空间不足），未绑定。");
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

const std::string CANNOT = "，无法用作角色语音，未绑定；请换一个有声音的音频文件。";

// Two characters whose ids name one file on a disk that folds letter case: the one whose
// sample the folder holds keeps it, whatever the library's order; the other is refused and
// finds no sample of its own.
TEST(VoiceRefs, EachCharacterKeepsItsOwnSampleUnderIdsThatDifferOnlyInCase) {
    struct Case {
        const char* first;   // uploads first
        const char* second;  // uploads next
        bool reordered;  // the library lists the second first once the first's sample is bound
    };
    const std::vector<Case> cases = {
        {"Lin", "LIN", false}, {"lin", "Lin", false}, {"émile", "ÉMILE", false},
        {"σοφία", "ΣΟΦΊΑ", false}, {"Lin", "LIN", true},
    };
    const std::string mine = testing::wave_file(testing::tone_samples());
    const std::string theirs = testing::wave_file(testing::tone_samples().substr(0, 1600));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second + (c.reordered ? " (reordered)" : ""));
        TempDir project, src;
        const Json first{{"id", c.first}, {"name", "林"}};
        const Json second{{"id", c.second}, {"name", "林大"}};
        storage::write_json(project / "04_assets.json", Json{{"characters", Json::array({first, second})}});
        ASSERT_EQ(import_voice_upload(project.path(), c.first, src.write("a.wav", mine)), voice_path(project.path(), c.first));
        if (c.reordered)
            storage::write_json(project / "04_assets.json", Json{{"characters", Json::array({second, first})}});
        try {
            import_voice_upload(project.path(), c.second, src.write("b.wav", theirs));
            ADD_FAILURE() << "bound";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), asset_images::collision_message("林", "林大"));
        }
        EXPECT_EQ(testing::read_file(voice_path(project.path(), c.first)), mine);
        EXPECT_EQ(listing(project / "04_voice_refs"), (std::vector<std::string>{std::string(c.first) + ".wav"}));
        EXPECT_TRUE(find_voice(project.path(), c.first));
        EXPECT_FALSE(find_voice(project.path(), c.second));
    }
}

// Of two uploads chosen for one asset in a row, the last chosen is bound: the earlier one,
// finishing later (a long conversion, a picture waiting for its lock), is dropped and says so.
TEST(VoiceRefs, TheLastChosenUploadIsBound) {
    TempDir project, src;
    storage::write_json(project / "04_assets.json", json::parse(R"({
        "characters": [{"id": "c1", "name": "林峰"}], "locations": [{"id": "loc_1", "name": "客厅"}]})"));
    const std::string later = testing::wave_file(testing::tone_samples());
    struct Kind {
        const char* name;
        std::function<void(const fs::path& source, asset_images::UploadChoice choice)> upload;
        fs::path stored;
        std::string earlier_file, later_file, earlier_bytes, later_bytes, dropped;
    };
    const std::string png = testing::png_bytes();
    const std::vector<Kind> kinds = {
        {"voice",
         [&](const fs::path& s, asset_images::UploadChoice choice) { import_voice_upload(project.path(), "c1", s, choice); },
         project / "04_voice_refs/c1.wav", "long.wav", "short.wav", testing::wave_file(testing::tone_samples().substr(0, 800)),
         later, "之后又为「林峰」选择了另一个语音文件，本次选择的「long.wav」未绑定"},
        {"still",
         [&](const fs::path& s, asset_images::UploadChoice choice) {
             auto staged = asset_images::stage_upload(project.path(), "locations", "loc_1", s, choice);
             asset_images::place_upload(project.path(), staged);
         },
         project / "04_asset_images/locations_loc_1.png", "first.png", "second.png", png + "first", png + "second",
         "之后又为「客厅」选择了另一张图片，本次选择的「first.png」未采用"},
        {"portrait",
         [&](const fs::path& s, asset_images::UploadChoice choice) {
             auto staged = asset_images::stage_character_upload(project.path(), "c1", s, choice);
             asset_images::place_character_upload(project.path(), staged);
         },
         project / "04_character_images/c1.png", "first.png", "second.png", png + "first", png + "second",
         "之后又为「林峰」选择了另一张图片，本次选择的「first.png」未采用"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string what = std::string(kind.name) == "voice" ? "voice"
                                 : std::string(kind.name) == "still" ? "locations" : "portrait";
        const std::string id = what == "locations" ? "loc_1" : "c1";
        // Chosen in this order; the later one finishes first.
        const auto earlier = asset_images::UploadChoice::take(project.path(), what, id);
        const auto chosen_last = asset_images::UploadChoice::take(project.path(), what, id);
        kind.upload(src.write(kind.later_file, kind.later_bytes), chosen_last);
        try {
            kind.upload(src.write(kind.earlier_file, kind.earlier_bytes), earlier);
            ADD_FAILURE() << "the earlier upload was bound";
        } catch (const asset_images::Superseded& e) {
            EXPECT_EQ(std::string(e.what()), kind.dropped);
        }
        EXPECT_EQ(testing::read_file(kind.stored), kind.later_bytes);
        // A choice made afterwards binds again.
        kind.upload(src.write(kind.earlier_file, kind.earlier_bytes), asset_images::UploadChoice::take(project.path(), what, id));
        EXPECT_EQ(testing::read_file(kind.stored), kind.earlier_bytes);
    }
}

std::string float_samples(const std::vector<float>& values) {
    std::string out(values.size() * sizeof(float), '\0');
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// A sample is bound only when it holds sound; digital silence, data shorter than a frame and
// samples no decoder reads are refused, and the sample bound before stays.
TEST(VoiceRefs, OnlyASampleThatHoldsSoundIsBound) {
    const bool ffmpeg = process::find_program("ffmpeg").has_value();
    TempDir project, src;
    const auto ffmpeg_made = [&](const std::string& name, const std::vector<std::string>& args) {
        const fs::path out = src / name;
        std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y"};
        command.insert(command.end(), args.begin(), args.end());
        command.push_back(out.string());
        const auto made = process::run(command, std::chrono::seconds(60));
        EXPECT_EQ(made.exit_code, 0) << made.err_text();
        return testing::read_file(out);
    };
    using testing::WaveFormat;
    const WaveFormat u8{1, 1, 8}, stereo{1, 2, 16}, f32{3, 1, 32}, extensible{0xFFFE, 1, 16, 1}, unknown{0x1234, 1, 16};
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        bool bound;
        std::string refusal;  // the message's middle part when refused
        bool needs_ffmpeg = false;
    };
    std::vector<Case> cases = {
        {"16-bit zeros", "zeros16.wav", testing::wave_file(std::string(3200, '\0')), false, "里没有声音"},
        {"8-bit zeros (level 0x80)", "zeros8.wav", testing::wave_file(std::string(1600, '\x80'), u8), false, "里没有声音"},
        {"8-bit data of 0 bytes, a level that never changes", "low8.wav", testing::wave_file(std::string(1600, '\0'), u8),
         false, "里没有声音"},
        {"float zeros, signed ones too", "zerosf.wav", testing::wave_file(float_samples({0.0f, -0.0f, 0.0f, -0.0f}), f32),
         false, "里没有声音"},
        {"extensible 16-bit zeros", "zerosx.wav", testing::wave_file(std::string(3200, '\0'), extensible), false,
         "里没有声音"},
        {"data shorter than one frame", "short.wav", testing::wave_file("\x10\x20\x30", stereo), false, "里没有声音"},
        {"an unknown codec tag", "codec.wav", testing::wave_file(testing::tone_samples(), unknown), false,
         "不是能播放的音频"},
        {"a 16-bit tone", "tone16.wav", testing::wave_file(testing::tone_samples()), true, ""},
        {"an 8-bit tone", "tone8.wav", testing::wave_file(testing::tone_samples(), u8), true, ""},
        {"a float tone", "tonef.wav", testing::wave_file(float_samples({0.0f, 0.25f, -0.25f, 0.0f}), f32), true, ""},
    };
    if (ffmpeg) {
        cases.push_back({"a silent MP3", "silent.mp3",
                         ffmpeg_made("silent.mp3", {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "1"}), false,
                         "里没有声音", true});
        cases.push_back({"an A-law WAV of silence", "alaw_silent.wav",
                         ffmpeg_made("alaw_silent.wav", {"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "1",
                                                         "-c:a", "pcm_alaw"}),
                         false, "里没有声音", true});
        cases.push_back({"an A-law WAV of a tone, stored as it came", "alaw.wav",
                         ffmpeg_made("alaw.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1:sample_rate=8000",
                                                  "-c:a", "pcm_alaw"}),
                         true, "", true});
    }
    const std::string before = testing::wave_file(testing::tone_samples().substr(0, 640));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(project / "04_voice_refs/c1.wav", before);
        const fs::path file = src.write(c.file, c.bytes);
        std::string refused;
        {
            // No process is started for a WAV file read here; the others find the real ffmpeg.
            std::optional<ScopedPath> none;
            if (!c.needs_ffmpeg && c.refusal != "不是能播放的音频") none.emplace("/nonexistent");
            try {
                import_voice_upload(project.path(), "c1", file);
            } catch (const Unplayable& e) {
                refused = e.what();
            }
        }
        if (c.bound) {
            EXPECT_EQ(refused, "");
            EXPECT_EQ(project.read("04_voice_refs/c1.wav"), c.bytes);
        } else {
            EXPECT_EQ(refused, "「" + c.file + "」" + c.refusal + CANNOT);
            EXPECT_EQ(project.read("04_voice_refs/c1.wav"), before);
        }
        EXPECT_EQ(listing(project / "04_voice_refs"), (std::vector<std::string>{"c1.wav"}));
    }
}

// What ffmpeg's probe finds no sound in is refused by the user's file name, in Chinese, before
// any work is done; real speech of every accepted form (and an MP3 with its cover picture, a
// film's sound named ".m4a") is bound. Neither leaves anything but the sample behind.
TEST(VoiceRefs, AFileWithoutSoundIsRefusedByItsNameAndSpeechOfEveryFormIsBound) {
    if (!process::find_program("ffmpeg") || !process::find_program("ffprobe") || !process::find_program("espeak-ng"))
        GTEST_SKIP() << "no ffmpeg or espeak-ng";
    TempDir project, src;
    const fs::path speech = src / "speech.wav";
    const auto spoken = process::run({"espeak-ng", "-v", "cmn", "-w", speech.string(), "你好，我是林峰。"},
                                     std::chrono::seconds(60));
    ASSERT_EQ(spoken.exit_code, 0) << spoken.err_text();
    const auto ffmpeg_made = [&](const std::string& name, std::vector<std::string> args) {
        const fs::path out = src / name;
        args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
        args.push_back(out.string());
        const auto result = process::run(args, std::chrono::seconds(60));
        EXPECT_EQ(result.exit_code, 0) << name << ": " << result.err_text();
        return out;
    };
    const auto made = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), {"-i", speech.string()});
        return ffmpeg_made(name, args);
    };
    // A photo as a camera saves it, then the same bytes under an audio name.
    const fs::path cover = ffmpeg_made("cover.jpg", {"-f", "lavfi", "-i", "testsrc=s=320x240", "-frames:v", "1"});
    fs::copy_file(cover, src / "photo.m4a");
    struct Case {
        fs::path file;
        std::string refusal;  // the message's middle part; empty: bound
    };
    const std::vector<Case> cases = {
        {src / "photo.m4a", "不是能播放的音频"},
        {src.write("picture.ogg", testing::png_bytes()), "不是能播放的音频"},
        {src.write("notes.mp3", "第一章　林峰推开门，屋里没有人。\n"), "不是能播放的音频"},
        {src.write("empty.flac", ""), "是空文件（0 字节）"},
        {made("speech.mp3", {"-c:a", "libmp3lame"}), ""},
        {made("speech.m4a", {"-c:a", "aac"}), ""},
        {made("speech.aac", {"-c:a", "aac", "-f", "adts"}), ""},
        {made("opus.ogg", {"-c:a", "libopus"}), ""},
        {made("vorbis.ogg", {"-c:a", "libvorbis"}), ""},
        {made("speech.flac", {"-c:a", "flac"}), ""},
        {made("float.wav", {"-c:a", "pcm_f32le"}), ""},
        {made("stereo24.wav", {"-ac", "2", "-ar", "48000", "-c:a", "pcm_s24le"}), ""},
        {made("mulaw.wav", {"-ar", "8000", "-c:a", "pcm_mulaw"}), ""},
        {made("renamed_mp3.wav", {"-c:a", "libmp3lame", "-f", "mp3"}), ""},
        {made("with_cover.mp3", {"-i", cover.string(), "-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-c:v", "copy",
                                 "-id3v2_version", "3", "-disposition:v", "attached_pic"}),
         ""},
        {made("film.m4a", {"-f", "lavfi", "-i", "color=c=blue:s=64x64:d=1", "-shortest", "-c:a", "aac", "-c:v",
                           "libx264", "-f", "mp4"}),
         ""},
    };
    const std::string before = testing::wave_file(testing::tone_samples().substr(0, 640));
    for (const auto& c : cases) {
        const std::string name = c.file.filename().string();
        SCOPED_TRACE(name);
        testing::write_file(project / "04_voice_refs/c1.wav", before);
        std::string refused;
        try {
            import_voice_upload(project.path(), "c1", c.file);
        } catch (const std::exception& e) {
            refused = e.what();
        }
        if (c.refusal.empty()) {
            EXPECT_EQ(refused, "");
            EXPECT_NE(project.read("04_voice_refs/c1.wav"), before);
        } else {
            EXPECT_EQ(refused, "「" + name + "」" + c.refusal + CANNOT);
            EXPECT_EQ(project.read("04_voice_refs/c1.wav"), before);
            // Refused before anything is written: a project without samples gets no folder either.
            TempDir fresh;
            EXPECT_THROW(import_voice_upload(fresh.path(), "c1", c.file), Unplayable);
            EXPECT_TRUE(fs::is_empty(fresh.path()));
        }
        EXPECT_EQ(listing(project / "04_voice_refs"), (std::vector<std::string>{"c1.wav"}));
    }
}

// An hour-long MP3 and an ffmpeg in `bin` that converts it at playing speed: a real conversion
// that stays in hand.
fs::path hour_long_mp3(const TempDir& src, const TempDir& bin) {
    testing::write_playing_speed_ffmpeg(bin.path());
    return testing::hour_long_mp3(src.path());
}

// The entries of the samples' folder that a conversion leaves ("." names), once one is
// converting: its work folder holds the output ffmpeg has opened. Empty after a minute without.
std::vector<std::string> conversion_in_hand(const fs::path& project) {
    for (int i = 0; i < 6000; ++i) {
        std::error_code ec;
        for (fs::directory_iterator it(project / "04_voice_refs", ec), end; !ec && it != end; it.increment(ec))
            if (fs::exists(it->path() / "c1.wav", ec)) {
                std::vector<std::string> hidden;
                for (const auto& name : listing(project / "04_voice_refs"))
                    if (name.front() == '.' && name.find('/') == std::string::npos) hidden.push_back(name);
                return hidden;
            }
        usleep(10000);
    }
    return {};
}

// A program killed while it converts leaves its work folder; the next upload, or the project's
// opening, removes it, while a conversion that another program has in hand stays. A folder
// without an owner marker (left by an earlier version) goes once it is older than any
// conversion lives, and a marker left without its folder goes.
TEST(VoiceRefs, WhatAKilledConversionLeftIsRemovedAndALiveOneIsNot) {
    if (!process::find_program("ffmpeg") || !process::find_program("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    TempDir src, bin;
    const fs::path hour = hour_long_mp3(src, bin);
    const std::string sample = testing::wave_file(testing::tone_samples());
    const fs::path tone = src.write("tone.wav", sample);
    struct Row {
        const char* name;
        std::function<void(const fs::path& project)> sweep;
    };
    const std::vector<Row> rows = {
        {"the next upload", [&](const fs::path& project) { import_voice_upload(project, "c2", tone); }},
        {"the project's opening", [](const fs::path& project) { remove_abandoned_conversions(project); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir project;
        testing::write_file(project / "04_voice_refs/c1.wav", sample);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
            try {
                import_voice_upload(project.path(), "c1", hour);
            } catch (...) {
            }
            ::_exit(0);
        }
        const auto hidden = conversion_in_hand(project.path());
        ASSERT_FALSE(hidden.empty()) << "no conversion started";
        // Another program's conversion in hand is left alone.
        EXPECT_TRUE(remove_abandoned_conversions(project.path()).empty());
        ::kill(child, SIGKILL);
        EXPECT_EQ(testing::wait_child(child), -1);
        for (const auto& name : hidden) EXPECT_TRUE(fs::exists(project / "04_voice_refs" / name)) << name;
        row.sweep(project.path());
        std::vector<std::string> left = listing(project / "04_voice_refs");
        left.erase(std::remove(left.begin(), left.end(), "c2.wav"), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"c1.wav"}));
        EXPECT_EQ(project.read("04_voice_refs/c1.wav"), sample);
    }
    TempDir project;
    const fs::path old_folder = project / "04_voice_refs/.converting-0123456789ab";
    const fs::path young_folder = project / "04_voice_refs/.converting-ba9876543210";
    testing::write_file(old_folder / "c1.upload.mp3", "partial");
    testing::write_file(young_folder / "c1.upload.mp3", "partial");
    fs::last_write_time(old_folder, fs::file_time_type::clock::now() - std::chrono::minutes(11));
    // A marker whose owner was killed before it made its folder, held by no process.
    const fs::path lone_marker = project.write("04_voice_refs/.converting-aaaaaaaaaaaa.owner", "");
    std::vector<fs::path> removed = remove_abandoned_conversions(project.path());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<fs::path>{old_folder, lone_marker}));
    EXPECT_EQ(listing(project / "04_voice_refs"),
              (std::vector<std::string>{".converting-ba9876543210", ".converting-ba9876543210/c1.upload.mp3"}));
}

// The program's end stops a conversion in hand: its ffmpeg is killed, its work folder removed,
// nothing is bound and the upload says so; an upload after the end converts nothing. (In a
// child process: the end is for good.)
TEST(VoiceRefs, TheProgramsEndStopsAConversionAndBindsNothing) {
    if (!process::find_program("ffmpeg") || !process::find_program("ffprobe")) GTEST_SKIP() << "no ffmpeg";
    TempDir project, src, bin;
    const fs::path hour = hour_long_mp3(src, bin);
    const std::string sample = testing::wave_file(testing::tone_samples());
    testing::write_file(project / "04_voice_refs/c1.wav", sample);
    const fs::path told = src / "told.txt";
    const int code = testing::run_forked([&] {
        setenv("PATH", (bin.path().string() + ":/usr/bin:/bin").c_str(), 1);
        std::string message;
        std::thread upload([&] {
            try {
                import_voice_upload(project.path(), "c1", hour);
            } catch (const ConversionError& e) {
                message = e.what();
            }
        });
        const bool converting = !conversion_in_hand(project.path()).empty();
        const bool ended = cancel_conversions(std::chrono::seconds(60));
        upload.join();
        message += "\n";
        try {
            import_voice_upload(project.path(), "c1", hour);
        } catch (const ConversionError& e) {
            message += e.what();
        }
        testing::write_file(told, message);
        return converting && ended ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    const std::string ended = "程序正在结束，「hour.mp3」的语音转换已停止，未绑定。";
    EXPECT_EQ(testing::read_file(told), ended + "\n" + ended);
    EXPECT_EQ(listing(project / "04_voice_refs"), (std::vector<std::string>{"c1.wav"}));
    EXPECT_EQ(project.read("04_voice_refs/c1.wav"), sample);
}

}  // namespace
}  // namespace vantoro::voice_refs
