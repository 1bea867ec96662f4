/*
 * Writes small projects into temporary directories, runs the preparation calls on them and checks
 * the lookups and boards that come back. One part swaps scene ids on the boards for place names
 * from an episode script; the other gathers portraits, voices, prompts and earlier job records
 * into maps keyed by character or clip. The input rows collide on purpose (repeated ids, a shared
 * alias, a number against its text), because most expectations pin which candidate wins. Malformed
 * boards and an unparsable job list must throw, while absent or empty-like files must not.
 */
#include "app/video_jobs/preparation.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantoro::video_jobs {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::TempDir;

TEST(VideoPreparation, ScenePlacesResolveByIdValueAndType) {
    TempDir project;
    // The last entry is not an object and another has an empty id; the resolver has to step over
    // both without throwing, or the lookups below would never be reached.
    project.write("03_scripts/episode_001.json", R"({"scenes": [
        {"scene_id": "S1", "place": "旧书店"}, {"scene_id": 2, "place": "码头"},
        {"scene_id": "S1", "place": "旧书店后门"}, {"scene_id": "S3", "place": ""}, {"scene_id": "", "place": "空"},
        "not a scene"]})");
    // E01_C02 and E01_C03 ask for the same scene and differ only in type. The second board gives
    // its episode as text, which is accepted, unlike the fractional 1.5 further down.
    const Json boards = Json::parse(R"([
        {"episode": 1, "clips": [{"clip_id": "E01_C01", "scene": "S1"}, {"clip_id": "E01_C02", "scene": "2"},
                                 {"clip_id": "E01_C03", "scene": 2}, {"clip_id": "E01_C04", "scene": "S3"},
                                 {"clip_id": "E01_C05"}]},
        {"episode": "2", "clips": [{"clip_id": "E02_C01", "scene": "S1"}]}])");
    const Json before = boards;
    const Json resolved = resolve_scene_places(project.path(), boards);
    EXPECT_EQ(boards, before);
    const Json& clips = resolved[0]["clips"];
    EXPECT_EQ(clips[0]["scene"], "旧书店后门");  // the later scene of an id wins
    EXPECT_EQ(clips[1]["scene"], "2");          // text does not match the number 2
    EXPECT_EQ(clips[2]["scene"], "码头");
    EXPECT_EQ(clips[3]["scene"], "S3");         // an empty place resolves nothing
    EXPECT_FALSE(clips[4].contains("scene"));
    EXPECT_EQ(resolved[1]["clips"][0]["scene"], "S1");  // episode 2 has no script

    // These boards lack an episode, have a fractional one, or lack clips. They are refused
    // outright instead of being passed through unresolved.
    EXPECT_THROW(resolve_scene_places(project.path(), Json::parse(R"([{"clips": []}])")), std::invalid_argument);
    EXPECT_THROW(resolve_scene_places(project.path(), Json::parse(R"([{"episode": 1.5, "clips": []}])")),
                 std::invalid_argument);
    EXPECT_THROW(resolve_scene_places(project.path(), Json::parse(R"([{"episode": 1}])")), std::invalid_argument);
    // A script that exists but holds an array is an error, whereas the absent script of episode 2
    // above simply left the scene id in place.
    project.write("03_scripts/episode_003.json", "[1]");
    EXPECT_THROW(resolve_scene_places(project.path(), Json::parse(R"([{"episode": 3, "clips": []}])")),
                 std::invalid_argument);
}

TEST(VideoPreparation, LookupsFromLibraryIndexesAndFolders) {
    TempDir project, outside;
    const fs::path p1 = project.write("04_character_images/c1.png", "one");
    const fs::path p1b = project.write("04_character_images/c1_old.png", "old");
    const fs::path p3 = project.write("04_character_images/c3.png", "three");
    const fs::path foreign = outside.write("c4.png", "foreign");
    // The link lies inside the project and its target outside, so c5 tells a check on the path
    // itself from a check on where it leads. c4 names the outside file directly.
    fs::create_symlink(foreign, project / "04_character_images/c5.png");
    // c3 has no record here, so its image can come only from the folder, and its prompt only from
    // the library.
    const Json portraits = Json::array({
        {{"id", "c1"}, {"path", (project / "04_character_images/gone.png").string()}, {"status", "completed"}},
        {{"id", "c1"}, {"path", p1.string()}, {"prompt", ""}, {"status", "failed"}},
        {{"id", "c1"}, {"path", p1b.string()}, {"prompt", "later"}},
        {{"id", "c4"}, {"path", foreign.string()}, {"prompt", "outside"}},
        {{"id", "c5"}, {"path", (project / "04_character_images/c5.png").string()}},
    });
    project.write("04_character_images.json", portraits.dump());
    project.write("04_voice_refs/c01.wav", "wav");
    // The voice map is compared as a whole below, so a "notes" entry made from this file would
    // fail the test.
    project.write("04_voice_refs/notes.txt", "x");
    fs::create_symlink(outside.write("v.wav", "wav"), project / "04_voice_refs/c02.wav");
    // Aliases come as a list for c1 and as bare text for c2. The bare text gives no key: 阿川 is
    // missing from the expected voice cards. c3 has neither voice nor style and gets no card.
    project.write("01_story_bible.json", Json{{"characters", Json::array({
        {{"id", "c1"}, {"name", "林晚"}, {"aliases", {"小晚"}}, {"voice", "清亮"}, {"speech_style", "短句"}},
        {{"id", "c2"}, {"name", "顾川"}, {"aliases", "阿川"}, {"speech_style", "慢"}},
        {{"id", "c3"}, {"name", "老周"}},
    })}}.dump());
    // Four entries shrink to two: the second E01_C01 record replaces the first, and the bare 7 is
    // dropped.
    project.write("06_video_jobs.json", Json::array({
        {{"episode", 1}, {"clip_id", "E01_C01"}, {"status", "failed"}},
        {{"episode", 1}, {"clip_id", "E01_C01"}, {"status", "completed"}},
        {{"episode", "1"}, {"clip_id", "E01_C02"}},
        7,
    }).dump());
    const Json assets = Json::parse(R"({"characters": [
        {"id": "c1", "name": "林晚", "aliases": ["晚晚"], "prompt": "黑发"},
        {"id": "c2", "name": "顾川", "aliases": ["晚晚"], "prompt": "灰西装"},
        {"id": "c3", "name": "老周", "prompt": "白发"},
        {"id": "c4", "name": "外人"}, {"id": "c5", "name": "链接"},
        {"name": "无名", "aliases": ["路人"], "prompt": "无"}]})");

    const VideoRunPreparation prep = build_lookups(project.path(), Json::array(), assets);
    EXPECT_EQ(prep.id_by_name["晚晚"], "c2");  // a shared alias maps to the later character
    // A character without an id is kept under the empty id, which is also where its prompt is
    // found below.
    EXPECT_EQ(prep.id_by_name["路人"], "");
    EXPECT_EQ(prep.character_by_id["c3"]["prompt"], "白发");
    // First record of an id whose file exists wins whatever its status; its empty prompt stays.
    EXPECT_EQ(prep.image_by_id["c1"], p1.string());
    EXPECT_EQ(prep.character_prompts["c1"], "");
    EXPECT_EQ(prep.image_by_id["c3"], p3.string());  // found in the portrait folder
    EXPECT_EQ(prep.character_prompts["c3"], "白发");
    EXPECT_FALSE(prep.image_by_id.contains("c4"));  // outside the project
    // A link the user made inside the project is inside it, wherever it leads.
    EXPECT_EQ(prep.image_by_id["c5"], (project / "04_character_images/c5.png").string());
    EXPECT_EQ(prep.character_prompts["c4"], "");
    EXPECT_EQ(prep.character_prompts[""], "无");
    EXPECT_EQ(prep.voice_by_id, (Json{{"c01", (project / "04_voice_refs/c01.wav").string()},
                                      {"c02", (project / "04_voice_refs/c02.wav").string()}}));
    EXPECT_EQ(prep.voice_cards, (Json{{"c1", "清亮；短句"}, {"林晚", "清亮；短句"}, {"小晚", "清亮；短句"},
                                      {"c2", "慢"}, {"顾川", "慢"}}));
    EXPECT_EQ(prep.stills_by_key.at({"characters", "c1"}), p1.string());
    ASSERT_EQ(prep.previous_by_clip.size(), 2u);
    EXPECT_EQ(prep.previous_by_clip.at(previous_key(1, "E01_C01"))["status"], "completed");
    // The key keeps the type of the episode: a record stored with the text "1" is found with "1"
    // and not with the number 1.
    EXPECT_TRUE(prep.previous_by_clip.count(previous_key("1", "E01_C02")));
    EXPECT_FALSE(prep.previous_by_clip.count(previous_key(1, "E01_C02")));
}

TEST(VideoPreparation, BrokenJobListStopsAndFalsyFilesCountAsDefaults) {
    TempDir project;
    // Valid JSON of the wrong kind ({}, null, 0, and a string as the library) yields empty lookups
    // instead of an error.
    project.write("04_character_images.json", "{}");
    project.write("01_story_bible.json", "null");
    project.write("06_video_jobs.json", "0");
    const VideoRunPreparation prep = build_lookups(project.path(), Json::array(), Json("not a library"));
    EXPECT_TRUE(prep.image_by_id.empty());
    EXPECT_TRUE(prep.previous.empty());
    // Text that cannot be parsed is different: reading it as empty would silently lose the record
    // of earlier jobs.
    project.write("06_video_jobs.json", "[{broken");
    EXPECT_ANY_THROW(build_lookups(project.path(), Json::array(), Json::object()));
}

}  // namespace
}  // namespace vantoro::video_jobs
