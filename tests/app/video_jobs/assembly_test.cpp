#include "app/json.h"
#include "app/video_jobs/assembly.h"

#include "app/storage.h"
#include "tests/app/media/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace vantoro::video_jobs {
namespace {

namespace fs = std::filesystem;
namespace fx = media::fixtures;
using vantoro::testing::TempDir;

struct Project {
    TempDir dir;
    models::VideoConfig video;

    // Clips go into 06_video_clips because the join refuses a clip from elsewhere.
    fs::path clip(const std::string& name, double seconds = 0.6) {
        return fx::make_clip(dir / ("06_video_clips/" + name), seconds, "540x960");
    }
    // Episode and index are Json rather than int so that a test can also pass a wrong type, such
    // as "二".
    static Json job(Json episode, Json index, const std::string& id, const fs::path& path,
                    const char* status = "completed") {
        return Json{{"episode", episode}, {"clip_index", index}, {"clip_id", id}, {"status", status},
                    {"path", path.string()}};
    }
    Json list(const char* name = "07_final_episodes.json") { return storage::read_json(dir / name); }
};

TEST(EpisodeAssembly, JoinsInClipOrderIntoAPlayableFilmWithItsCover) {
    Project p;
    const fs::path one = p.clip("episode_003_E03_C01.mp4", 0.6);
    const fs::path two = p.clip("episode_003_E03_C02.mp4", 1.0);
    fx::StandIns bin;
    bin.add("ffmpeg", "exec \"$REAL_FFMPEG\" \"$@\"");
    // Clip 2 is listed before clip 1, so the film's order has to come from clip_index, not from
    // the position in the array.
    const Json jobs = Json::array({Project::job(3, 2, "E03_C02", two), Project::job(3, 1, "E03_C01", one)});
    _assemble_episodes(p.dir.path(), p.video, jobs);

    const Json list = p.list();
    ASSERT_EQ(list.size(), 1u);
    const Json& entry = list[0];
    // Prints the whole entry on failure, since a failed one carries its reason in "error".
    ASSERT_EQ(entry["status"], "completed") << entry.dump();
    const fs::path film = p.dir / "07_final_episodes/episode_003.mp4";
    EXPECT_EQ(entry["path"], film.string());
    EXPECT_EQ(entry["thumbnail"], (p.dir / "07_final_episodes/thumbnails/episode_003.jpg").string());
    // Each input starts with the clip's path and its size in bytes; a later call compares these
    // records to decide whether to join again.
    ASSERT_EQ(entry["inputs"].size(), 2u);
    EXPECT_EQ(entry["inputs"][0][0], one.string());
    EXPECT_EQ(entry["inputs"][1][0], two.string());
    EXPECT_EQ(entry["inputs"][0][1], static_cast<std::int64_t>(fs::file_size(one)));
    // Checks the order of the keys as well as their names, as they are written to the list file.
    EXPECT_EQ((std::vector<std::string>{"episode", "status", "path", "thumbnail", "inputs"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& [k, v] : entry.items()) keys.push_back(k);
                  return keys;
              }());

    const Json probe = fx::probe(film);
    const Json* video = fx::stream_of(probe, "video");
    const Json* audio = fx::stream_of(probe, "audio");
    // Stops here when a stream is missing, because the pointers are dereferenced below.
    ASSERT_TRUE(video && audio);
    EXPECT_EQ((*video)["codec_name"], "h264");
    EXPECT_EQ((*audio)["codec_name"], "aac");
    EXPECT_EQ((*video)["width"], 540);
    EXPECT_EQ((*video)["height"], 960);
    // 0.6 s plus 1.0 s; the margin leaves room for rounding to whole frames and audio packets.
    EXPECT_NEAR(fx::duration_of(probe), 1.6, 0.2);
    EXPECT_GT(fs::file_size(p.dir / "07_final_episodes/thumbnails/episode_003.jpg"), 0u);

    // Nothing changed: no join, no new cover, the same list.
    const std::size_t runs = bin.runs().size();
    _assemble_episodes(p.dir.path(), p.video, jobs);
    EXPECT_EQ(bin.runs().size(), runs);
    EXPECT_EQ(p.list(), list);

    // A clip made again: joined again. The film gone while the list says complete: joined again.
    fs::last_write_time(two, fs::last_write_time(two) + std::chrono::seconds(5));
    // Path and size of the clip are unchanged; its modification time alone, five seconds later,
    // has to trigger the join.
    _assemble_episodes(p.dir.path(), p.video, jobs);
    EXPECT_GT(bin.runs().size(), runs);
    EXPECT_NE(p.list()[0]["inputs"], list[0]["inputs"]);
    // A new baseline, so that the join just made isn't counted for the next step.
    const std::size_t rejoined = bin.runs().size();
    // The film is emptied, not deleted, while the list still says completed with matching inputs.
    // Finding the file in place is therefore not enough to skip the join.
    fs::resize_file(film, 0);
    _assemble_episodes(p.dir.path(), p.video, jobs);
    EXPECT_GT(bin.runs().size(), rejoined);
    EXPECT_GT(fs::file_size(film), 0u);
}

TEST(EpisodeAssembly, IncompleteAndFailingEpisodesAndTheListFile) {
    Project p;
    const fs::path a = p.clip("episode_001_E01_C01.mp4");
    // A list holding an object with "episodes": its entries are used, ignored ones dropped.
    storage::write_json(p.dir / "07_final_episodes.json",
                        Json{{"episodes", Json::array({Json{{"episode", 9}, {"status", "completed"}, {"path", "x"}},
                                                       Json{{"episode", "2"}}, Json("junk"),
                                                       Json{{"episode", 4}, {"status", "failed"}, {"error", "旧"}},
                                                       Json{{"episode", 4}, {"status", "failed"}, {"error", "新"}}})}});
    fx::StandIns bin;
    bin.add("ffmpeg", "exec \"$REAL_FFMPEG\" \"$@\"");
    Json jobs = Json::array();
    // Clip 3 is failed, which gives the 4/5 in the expected message; the episode is not joined
    // from the remaining clips.
    for (int i = 1; i <= 5; ++i)
        jobs.push_back(Project::job(2, i, "E02_C0" + std::to_string(i), a, i == 3 ? "failed" : "completed"));
    // Episode 1: a clip outside the clip folder; the join refuses it.
    TempDir outside;
    // A real, playable clip, so its location is the sole reason for the refusal.
    const fs::path far = fx::make_clip(outside / "x.mp4", 0.5);
    jobs.push_back(Project::job(1, 1, "E01_C01", far));
    _assemble_episodes(p.dir.path(), p.video, jobs);

    const Json list = p.list();
    // Episodes 1 and 2 come from the jobs, 4 and 9 from the old list, sorted by number. The entry
    // with "2" as a string and the junk text are gone.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]["episode"], 1);
    EXPECT_EQ(list[0]["status"], "failed");
    EXPECT_EQ(list[0]["error"], "集成片片段不在视频目录内：x.mp4");
    // Compared as a whole: an incomplete episode has no path, thumbnail or inputs.
    EXPECT_EQ(list[1], (Json{{"episode", 2}, {"status", "failed"}, {"error", "视频片段不完整：4/5"}}));
    // Episode 4 was listed twice; the later entry wins.
    EXPECT_EQ(list[2]["error"], "新");
    // An old entry stays even though no job names its episode.
    EXPECT_EQ(list[3]["episode"], 9);
    // Both failures are found before ffmpeg is started.
    EXPECT_TRUE(bin.runs().empty());

    // Empty jobs: the list is rewritten as read.
    _assemble_episodes(p.dir.path(), p.video, Json::array());
    EXPECT_EQ(p.list(), list);

    // Errors of the whole call write nothing.
    const std::string before = p.dir.read("07_final_episodes.json");
    // The first job lacks its path and clip_id, the second has a text as index, the third a text
    // as episode. Such a job fails the whole call instead of marking one episode as failed.
    for (const Json& bad : {Json{{"episode", 1}, {"clip_index", 1}, {"status", "completed"}},
                            Project::job(1, "二", "E01_C01", a), Project::job("一", 1, "E01_C01", a)}) {
        EXPECT_ANY_THROW(_assemble_episodes(p.dir.path(), p.video, Json::array({bad}))) << bad.dump();
        // Compared as raw text, so even a rewrite with equal content but other formatting would
        // show.
        EXPECT_EQ(p.dir.read("07_final_episodes.json"), before);
    }
    // A list that can't be parsed stops the call and stays on disk as it was; treating it as empty
    // would overwrite its entries.
    p.dir.write("07_final_episodes.json", "{broken");
    EXPECT_THROW(_assemble_episodes(p.dir.path(), p.video, Json::array({Project::job(1, 1, "E01_C01", a)})),
                 json::ParseError);
    EXPECT_EQ(p.dir.read("07_final_episodes.json"), "{broken");
}

TEST(EpisodeAssembly, MotionComicPreviewsAndACoverThatCannotBeMade) {
    Project p;
    // This mode changes both the list file and the output folder, from 07_final_episodes to
    // 07_motion_previews.
    p.video.mode = "motion_comic";
    const fs::path a = p.clip("episode_001_E01_C01.mp4");
    fx::StandIns bin;
    // Every join runs; every cover run fails.
    bin.add("ffmpeg", "case \"$*\" in *.jpg*) exit 1;; esac; exec \"$REAL_FFMPEG\" \"$@\"");
    _assemble_episodes(p.dir.path(), p.video, Json::array({Project::job(1, 1, "E01_C01", a)}));
    const Json list = p.list("07_motion_previews.json");
    ASSERT_EQ(list.size(), 1u);
    // A missing cover doesn't fail the episode, because the film itself was made.
    EXPECT_EQ(list[0]["status"], "completed");
    // The cover's path is recorded although the file doesn't exist, so a reader of the list must
    // check for it.
    EXPECT_EQ(list[0]["thumbnail"], (p.dir / "07_motion_previews/thumbnails/episode_001.jpg").string());
    EXPECT_GT(fs::file_size(p.dir / "07_motion_previews/episode_001.mp4"), 0u);
    EXPECT_FALSE(fs::exists(p.dir / "07_motion_previews/thumbnails/episode_001.jpg"));
    EXPECT_FALSE(fs::exists(p.dir / "07_final_episodes.json"));
}

}  // namespace
}  // namespace vantoro::video_jobs
