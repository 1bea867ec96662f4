#include "app/media/episode_join.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "app/media/errors.h"
#include "app/storage.h"
#include "tests/app/media/media_fixtures.h"

namespace vantoro::media {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

class EpisodeJoin : public ::testing::Test {
protected:
    testing::TempDir dir{"vantoro-join"};
    fs::path clips_dir = dir / "06_video_clips";
    fs::path target = dir / "07_final_episodes/E01.mp4";

    // Each clip lasts one second, which is where the expected 3.0 seconds of the joined film come
    // from. With audio false the clips carry no audio stream.
    std::vector<fs::path> three_clips(bool audio = true) {
        std::vector<fs::path> clips;
        for (int i = 1; i <= 3; ++i) {
            clips.push_back(make_clip(clips_dir / ("E01_C0" + std::to_string(i) + ".mp4"), 1.0, "540x960", audio));
        }
        return clips;
    }

    // Accepts the target itself or nothing at all, so a test that cares whether the film exists
    // must check that separately. The early return is needed because directory_iterator throws on
    // a missing folder.
    void expect_no_leftovers() const {
        if (!fs::exists(target.parent_path())) return;
        for (const auto& entry : fs::directory_iterator(target.parent_path())) {
            EXPECT_EQ(entry.path(), target) << "left behind: " << entry.path();
        }
    }
};

TEST_F(EpisodeJoin, StreamCopyJoinsThreeClips) {
    auto clips = three_clips();
    StandIns stand_ins;
    stand_ins.add("ffmpeg", "exec \"$REAL_FFMPEG\" \"$@\"");
    EXPECT_EQ(concat_episode(clips, target, clips_dir), target.string());
    Json info = probe(target);
    ASSERT_NE(stream_of(info, "video"), nullptr);
    EXPECT_EQ(stream_of(info, "video")->value("codec_name", ""), "h264");
    EXPECT_EQ(stream_of(info, "video")->value("width", 0), 540);
    EXPECT_EQ(stream_of(info, "video")->value("height", 0), 960);
    ASSERT_NE(stream_of(info, "audio"), nullptr);
    EXPECT_EQ(stream_of(info, "audio")->value("codec_name", ""), "aac");
    EXPECT_NEAR(duration_of(info), 3.0, 0.1);

    auto runs = stand_ins.runs();
    ASSERT_EQ(runs.size(), 1u);
    // Six arguments up to -i, the list file, seven for the streams and the output: 6 + 1 + 7 + 1 =
    // 15.
    ASSERT_EQ(runs[0].size(), 15u);
    EXPECT_EQ(std::vector<std::string>(runs[0].begin(), runs[0].begin() + 6),
              (std::vector<std::string>{"-y", "-f", "concat", "-safe", "0", "-i"}));
    // Starts at 7 to skip the list file, whose path differs between runs. The question mark in
    // 0:a:0? makes audio optional, without which ffmpeg would refuse silent clips.
    EXPECT_EQ(std::vector<std::string>(runs[0].begin() + 7, runs[0].end() - 1),
              (std::vector<std::string>{"-map", "0:v:0", "-map", "0:a:0?", "-sn", "-c", "copy"}));
    EXPECT_EQ(fs::path(runs[0].back()).filename(), "E01.mp4");
    // ffmpeg writes under the final name but in another folder, so a broken run cannot leave half
    // a film beside the episode.
    EXPECT_NE(fs::path(runs[0].back()).parent_path(), target.parent_path());
    expect_no_leftovers();
}

TEST_F(EpisodeJoin, ClipsWithoutAudioJoinWithoutAnAudioStream) {
    concat_episode(three_clips(false), target, clips_dir);
    Json info = probe(target);
    EXPECT_NE(stream_of(info, "video"), nullptr);
    EXPECT_EQ(stream_of(info, "audio"), nullptr);
}

TEST_F(EpisodeJoin, FailedCopyIsReencoded) {
    auto clips = three_clips();
    StandIns stand_ins;
    // The spaces around $* let -c copy match as whole words even at either end. The second run has
    // -c:v and -c:a instead, so it passes through to the real ffmpeg.
    stand_ins.add("ffmpeg", "case \" $* \" in *\" -c copy \"*) echo 'copy refused' >&2; exit 1;; esac\n"
                            "exec \"$REAL_FFMPEG\" \"$@\"");
    concat_episode(clips, target, clips_dir);
    auto runs = stand_ins.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(runs[1].end() - 5, runs[1].end() - 1),
              (std::vector<std::string>{"-c:v", "libx264", "-c:a", "aac"}));
    Json info = probe(target);
    EXPECT_EQ(stream_of(info, "video")->value("codec_name", ""), "h264");
    EXPECT_EQ(stream_of(info, "audio")->value("codec_name", ""), "aac");
    EXPECT_NEAR(duration_of(info), 3.0, 0.15);
    expect_no_leftovers();
}

TEST_F(EpisodeJoin, FailuresKeepTheExistingEpisode) {
    auto clips = three_clips();
    // An episode from an earlier join; its content must come through each failure below unchanged.
    testing::write_file(target, "old episode");
    struct Case {
        std::string body;
        // The prefix plus ffmpeg's log, trailing newline included; an empty log leaves the prefix
        // alone. With two runs the log is the second one's: re-encoding swaps the two arguments -c
        // copy for four, so it reports 15 - 2 + 4 = 17, not 15.
        std::string message;
        std::size_t runs;
    } cases[] = {
        // exits 0 with an empty file: no re-encode
        {"for last; do :; done; : > \"$last\"; echo 'empty' >&2; exit 0", "FFmpeg 合成失败：empty\n", 1},
        {"for last; do :; done; printf half > \"$last\"; echo \"bad $#\" >&2; exit 1", "FFmpeg 合成失败：bad 17\n",
         2},
        {"exit 1", "FFmpeg 合成失败：", 2},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the run count starts from zero.
        StandIns stand_ins;
        stand_ins.add("ffmpeg", c.body);
        try {
            concat_episode(clips, target, clips_dir);
            ADD_FAILURE() << c.body;
        } catch (const MediaError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(stand_ins.runs().size(), c.runs) << c.body;
        EXPECT_EQ(testing::read_file(target), "old episode");
        expect_no_leftovers();
    }
}

// The limit counts characters, not bytes. Each of the 500 Chinese characters takes three bytes in
// UTF-8, so a cut at 500 bytes would keep 166 of them and split another, while the right cut drops
// exactly the 100 leading zeros.
TEST_F(EpisodeJoin, ErrorTailIsTheLast500Characters) {
    auto clips = three_clips();
    StandIns stand_ins;
    // 600 characters of which the last 500 are Chinese.
    stand_ins.add("ffmpeg", "printf '%0100d' 0 >&2; i=0; while [ $i -lt 500 ]; do printf '错' >&2; i=$((i+1)); done; exit 1");
    try {
        concat_episode(clips, target, clips_dir);
        FAIL();
    } catch (const MediaError& e) {
        std::string expected = "FFmpeg 合成失败：";
        for (int i = 0; i < 500; ++i) expected += "错";
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

// ffmpeg that cannot write the film for a file-system reason says so in its log in the system's
// words; the failure is told in the storage wording for the film (a full disk, a read-only
// folder, a file the disk cannot take, no permission), never in the log's English. Any other
// log is kept as it is (above).
TEST_F(EpisodeJoin, AFilmTheDiskCannotTakeIsToldInTheStorageWording) {
    struct Row {
        const char* what;
        std::string ffmpeg;  // the stand-in's body
        int error;
    };
    // The log lines are built with strerror, so they carry this system's own wording for each
    // errno. The text is copied into a std::string at once because strerror may reuse its buffer
    // on the next call.
    const Row rows[] = {
        {"no space", "echo 'av_interleaved_write_frame(): " + std::string(std::strerror(ENOSPC)) + "' >&2; exit 1", ENOSPC},
        {"read-only", "echo 'Error opening output file: " + std::string(std::strerror(EROFS)) + "' >&2; exit 1", EROFS},
        {"a file the disk cannot take", "echo 'Error writing trailer: " + std::string(std::strerror(EFBIG)) + "' >&2; exit 1", EFBIG},
        {"no permission", "echo 'Could not open file: " + std::string(std::strerror(EACCES)) + "' >&2; exit 1", EACCES},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto clips = three_clips();
        StandIns stand_ins;
        stand_ins.add("ffmpeg", row.ffmpeg);
        // Stays empty if nothing is thrown, so a join that wrongly succeeds fails the comparison
        // below.
        std::string told;
        try {
            concat_episode(clips, target, clips_dir);
        } catch (const MediaError& e) {
            told = e.what();
        }
        EXPECT_EQ(told, "FFmpeg 合成失败：" + storage::file_failure_text(storage::FileAction::write, fs::absolute(target), row.error));
        EXPECT_FALSE(fs::exists(target));
        expect_no_leftovers();
    }
}

TEST_F(EpisodeJoin, BadClipListsAreRefusedBeforeAnythingExists) {
    auto clips = three_clips();
    testing::TempDir outside;
    const fs::path foreign = make_clip(outside / "foreign.mp4");
    // The path through ".." begins with the clip folder as text but leads out of it, so a plain
    // prefix comparison would let it in.
    make_clip(dir / "E01_C04.mp4");  // beside the clip folder, reached by ".."
    const fs::path with_break = clips_dir / "E01\nC05.mp4";
    // A real clip with a line break in its name, so the name is the sole ground for refusal. The
    // concat list holds one entry per line, and a break would split the entry.
    fs::copy_file(clips[0], with_break);
    // An empty list, a missing file and a folder given as a clip share one message; the other
    // refusals name the clip by its file name only.
    struct Case {
        std::vector<fs::path> clips;
        std::string message;
    } cases[] = {
        {{}, "集成片缺少视频片段"},
        {{clips[0], clips_dir / "E01_C09.mp4", clips[2]}, "集成片缺少视频片段"},
        {{clips[0], clips_dir}, "集成片缺少视频片段"},
        {{clips[0], clips_dir / ".." / "E01_C04.mp4"}, "集成片片段不在视频目录内：E01_C04.mp4"},
        {{foreign}, "集成片片段不在视频目录内：foreign.mp4"},
        {{clips[0], with_break},
         "集成片片段路径含换行：E01\nC05.mp4"},
    };
    StandIns stand_ins;
    stand_ins.add("ffmpeg", "exit 1");
    for (const Case& c : cases) {
        try {
            concat_episode(c.clips, target, clips_dir);
            ADD_FAILURE() << c.message;
        } catch (const MediaError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Even the episode folder must not be created for a refused list.
        EXPECT_FALSE(fs::exists(target.parent_path())) << c.message;
    }
    EXPECT_TRUE(stand_ins.runs().empty());
}

// A clip folder linked to another disk, with a clip the user linked into it from
// elsewhere: both lie inside the clip folder as written and join.
TEST_F(EpisodeJoin, LinksMadeInsideTheClipFolderJoin) {
    testing::TempDir disk, elsewhere;
    const fs::path linked = dir / "linked_clips";
    fs::create_directory_symlink(disk.path(), linked);
    const std::vector<fs::path> clips = {make_clip(linked / "E01_C01.mp4"), linked / "E01_C02.mp4"};
    // The link target sits outside both the linked folder and its disk, so a check that resolved
    // every link would refuse this clip. It has to exist before the join, which refuses missing
    // files.
    fs::create_symlink(make_clip(elsewhere / "E01_C02.mp4"), clips[1]);
    StandIns stand_ins;
    stand_ins.add("ffmpeg", "exec \"$REAL_FFMPEG\" \"$@\"");
    EXPECT_EQ(concat_episode(clips, target, linked), target.string());
    EXPECT_NEAR(duration_of(probe(target)), 2.0, 0.1);
    expect_no_leftovers();
}

TEST_F(EpisodeJoin, ApostrophesInFolderNamesAreQuotedAndJoin) {
    // A single-quoted string cannot hold an apostrophe, so the quote is closed, an escaped
    // apostrophe added and the quote opened again: it's becomes it'\''s. Spaces need nothing
    // beyond the quotes.
    EXPECT_EQ(concat_list_line("/work/it's/clip.mp4"), "file '/work/it'\\''s/clip.mp4'");
    EXPECT_EQ(concat_list_line("/a b/c.mp4"), "file '/a b/c.mp4'");
    const fs::path odd = dir / "it's a 'test'";
    std::vector<fs::path> clips = {make_clip(odd / "E01_C01.mp4"), make_clip(odd / "E01_C02.mp4")};
    // A relative clip path works as well.
    const fs::path cwd = fs::current_path();
    // The working folder belongs to the whole process, so it must be put back for later tests.
    // EXPECT_NO_THROW catches a failed join, so the line that restores it is still reached.
    fs::current_path(odd);
    std::string result;
    EXPECT_NO_THROW(result = concat_episode({"E01_C01.mp4", clips[1]}, target, "."));
    fs::current_path(cwd);
    EXPECT_NEAR(duration_of(probe(target)), 2.0, 0.1);
    expect_no_leftovers();
}

}  // namespace
}  // namespace vantoro::media
