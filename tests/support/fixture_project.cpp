/*
 * Builds a project folder from one FixtureProject, step by step up to last_step, with fixed
 * contents, so the same spec and folder give the same data again. The functions ending in _of
 * return the data of one layer and touch no disk; write_pictures makes the media of step 5, and
 * write_fixture_project puts the parts in place. The layers refer to one another through the ids
 * and names of fixture_cast, LOCATIONS and PROPS, and some texts spell those names out, so a
 * change to a list has to be carried through to them.
 */
#include "tests/support/fixture_project.h"

#include "app/raster/raster.h"
#include "app/storage.h"
#include "app/text.h"

#include <cstdio>
#include <fstream>

namespace vantoro::testing {

namespace fs = std::filesystem;

namespace {

// Fills with zeros up to `width` but never cuts: padded(3, 2) is "03" and padded(123, 2) is "123".
std::string padded(int n, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*d", width, n);
    return text;
}

// Fills a file with one repeated byte, enough for code that looks at presence and size but not for
// a player. `size` must not be negative, since the cast to size_t would turn it into a huge
// length.
void write_bytes(const fs::path& path, int size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(static_cast<size_t>(size), '\x42');
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

void put(const fs::path& path, const Json& value) { storage::write_json(path, value); }

// Order matters: scripts and storyboards pick a place by position, and the clip records refer to
// the first one's still.
const std::vector<std::pair<std::string, std::string>> LOCATIONS = {{"l1", "雪夜长街"}, {"l2", "旧宅客厅"}};
const std::vector<std::pair<std::string, std::string>> PROPS = {{"p1", "旧怀表"}, {"p2", "油纸伞"}};

// Episode 1, clip 3 gives "E01_C03". fixture_clip_records puts the same text together itself, so
// both must change together or storyboards and clip records stop matching.
std::string clip_id_of(int episode, int clip) { return "E" + padded(episode, 2) + "_C" + padded(clip, 2); }

// A small picture of one colour.
void write_picture(const fs::path& path, raster::Rgb colour, bool jpeg) {
    fs::create_directories(path.parent_path());
    const raster::Canvas canvas(24, 32, colour);
    if (jpeg) {
        raster::save_jpeg(canvas, path);
    } else {
        raster::save_png(canvas, path);
    }
}

// A quarter second of silence as 16-bit mono PCM at 16 kHz.
void write_wav(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // 4000 samples at 16000 a second last 0.25 s, and at two bytes a sample they take 8000 bytes.
    const std::uint32_t rate = 16000, samples = 4000, data = samples * 2;
    std::string bytes = "RIFF";
    // WAV numbers are little-endian; shifting the lowest byte out first gives that order on any
    // host.
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&](std::uint16_t v) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    // The RIFF size leaves out its own field and the four bytes before it: 36 header bytes plus
    // 8000 of data make 8036, in a file of 8044 bytes.
    u32(36 + data);
    bytes += "WAVEfmt ";
    // The format block is 16 bytes long: PCM, one channel, the sample rate, bytes per second
    // (32000), bytes per sample frame (2) and bits per sample (16). Rate, frame size and bits must
    // agree with one another.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    bytes += "data";
    u32(data);
    // Signed 16-bit samples are silent at zero, so zero bytes serve as the sound.
    bytes.append(data, '\0');
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Json bible_of(const FixtureProject& spec) {
    Json characters = Json::array();
    for (const FixtureCast& c : fixture_cast())
        characters.push_back({{"id", c.id}, {"name", c.name}, {"role", c.id == "c1" ? "主角" : "配角"},
                              {"voice", c.voice}, {"speech_style", "短句，克制"}});
    return Json{{"logline", "雪夜归人"},
                {"title", spec.title},
                {"core_plot", "沈雪在雪夜回到旧宅，揭开父亲失踪的真相。"},
                {"characters", characters},
                {"relationships", Json::array({{{"from", "c1"}, {"to", "c2"}, {"relation", "旧识"}}})}};
}

Json script_of(int episode) {
    Json scenes = Json::array();
    for (int s = 1; s <= 2; ++s) {
        // Scene 1 plays at the first place and scene 2 at the second; more scenes than places
        // would read past the end of LOCATIONS.
        const auto& place = LOCATIONS[static_cast<std::size_t>(s - 1)];
        scenes.push_back({{"scene_id", "S" + padded(s, 2)},
                          {"location", place.second},
                          {"characters", Json::array({"沈雪", "陆川"})},
                          {"action", "雪落无声，两人隔着伞对视。"},
                          {"dialogue", Json::array({{{"speaker", "沈雪"}, {"line", "你终于回来了。"}, {"delivery", "低声"}},
                                                    {{"speaker", "陆川"}, {"line", "我答应过你。"}, {"delivery", "平静"}}})}});
    }
    return Json{{"episode", episode}, {"title", "第" + std::to_string(episode) + "集"}, {"scenes", scenes}};
}

Json board_of(int episode, const FixtureProject& spec) {
    Json clips = Json::array();
    for (int c = 1; c <= spec.clips_per_episode; ++c) {
        const std::string id = clip_id_of(episode, c);
        // Clips alternate between the two places, and the scene number below follows the same
        // remainder: clips 1 and 3 are in S01, clip 2 in S02. No clip names a scene that script_of
        // does not write.
        const auto& place = LOCATIONS[static_cast<std::size_t>((c - 1) % 2)];
        // The times inside a clip have to add up: two shots of 4 s fill its 8 s, the line at 0.5
        // to 2.5 s falls in shot 1 and the one at 4.5 to 6.5 s in shot 2.
        clips.push_back(
            {{"clip_id", id},
             {"scene", "S" + padded((c - 1) % 2 + 1, 2)},
             {"location", place.second},
             {"duration_seconds", 8},
             {"characters", Json::array({"沈雪", "陆川"})},
             {"props", Json::array({PROPS[0].second})},
             {"dramatic_purpose", "重逢"},
             {"video_prompt", "雪夜长街，沈雪回头。"},
             {"shots", Json::array({{{"shot_no", 1}, {"duration_seconds", 4}, {"framing", "中景"}, {"camera", "缓推"},
                                     {"composition", "人物居中"}, {"action", "沈雪回头"}, {"movement", "缓推"},
                                     {"transition", "切"}},
                                    {{"shot_no", 2}, {"duration_seconds", 4}, {"framing", "近景"}, {"camera", "固定"},
                                     {"composition", "过肩"}, {"action", "陆川走近"}, {"movement", "固定"},
                                     {"transition", "切"}}})},
             {"dialogue", Json::array({{{"line_id", id + "-L1"}, {"speaker", "沈雪"}, {"start_second", 0.5},
                                        {"end_second", 2.5}, {"line", "你终于回来了。"}, {"delivery", "低声"},
                                        {"shot_no", 1}},
                                       {{"line_id", id + "-L2"}, {"speaker", "陆川"}, {"start_second", 4.5},
                                        {"end_second", 6.5}, {"line", "我答应过你。"}, {"delivery", "平静"},
                                        {"shot_no", 2}}})}});
    }
    // The episode's length is the sum of its clips: 8 clips of 8 s make 64 s, inside the 60 to 90
    // s that config.json allows.
    return Json{{"episode", episode}, {"title", "第" + std::to_string(episode) + "集"}, {"plan_format", 2},
                {"duration_seconds", 8 * spec.clips_per_episode}, {"clips", clips}};
}

Json library_of() {
    Json characters = Json::array(), locations = Json::array(), props = Json::array();
    for (const FixtureCast& c : fixture_cast())
        characters.push_back({{"id", c.id}, {"name", c.name}, {"visual", c.name + "，黑色长大衣"}, {"voice", c.voice}});
    for (const auto& [id, name] : LOCATIONS) locations.push_back({{"id", id}, {"name", name}, {"visual", name + "，夜景"}});
    for (const auto& [id, name] : PROPS) props.push_back({{"id", id}, {"name", name}, {"visual", name + "，旧物"}});
    return Json{{"characters", characters}, {"locations", locations}, {"props", props}};
}

// Portraits, voice samples and stills, each with its index.
void write_pictures(const fs::path& folder) {
    Json portraits = Json::array();
    // The red part grows by 50 from one portrait to the next (40, then 90), so the cast's pictures
    // differ in content and a mix-up shows.
    std::uint8_t shade = 40;
    for (const FixtureCast& c : fixture_cast()) {
        const fs::path portrait = folder / "04_character_images" / (c.id + ".jpg");
        write_picture(portrait, {shade, 60, 90}, true);
        shade = static_cast<std::uint8_t>(shade + 50);
        // The path is stored with `folder` in front, as the caller gave it, so a project moved
        // afterwards still points to the old place.
        portraits.push_back({{"id", c.id}, {"name", c.name}, {"status", "completed"}, {"path", portrait.string()},
                             {"prompt", c.name + "，定妆照"}});
        write_wav(folder / "04_voice_refs" / (c.id + ".wav"));
    }
    put(folder / "04_character_images.json", portraits);
    Json stills = Json::array();
    // Makes one still and its index entry. The file is named from kind and id, as in
    // locations_l1.png, and fixture_clip_records builds that same name for its references.
    auto add = [&](const char* kind, const char* label, const std::string& id, const std::string& name) {
        const fs::path still = folder / "04_asset_images" / (std::string(kind) + "_" + id + ".png");
        // Blue comes from the number of stills already listed, so the four get 0, 40, 80 and 120;
        // the entry must be added after the picture is written.
        write_picture(still, {90, 110, static_cast<std::uint8_t>(stills.size() * 40)}, false);
        stills.push_back({{"kind", kind}, {"id", id}, {"name", name}, {"label", label}, {"prompt", name + "，设定图"},
                          {"visible_text", nullptr}, {"status", "completed"}, {"path", still.string()}, {"error", ""},
                          {"source", ""}, {"source_name", ""}});
    };
    for (const auto& [id, name] : LOCATIONS) add("locations", "场景", id, name);
    for (const auto& [id, name] : PROPS) add("props", "道具", id, name);
    put(folder / "04_asset_images.json", stills);
}

}  // namespace

const std::vector<FixtureCast>& fixture_cast() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<FixtureCast> cast = {{"c1", "沈雪", "清冷女声"}, {"c2", "陆川", "低沉男声"}};
    return cast;
}

// Only computes the records and writes nothing, so a direct caller gets paths whether or not the
// files exist.
Json fixture_clip_records(const fs::path& folder, const FixtureProject& spec) {
    const std::vector<std::string> statuses = text::split(spec.statuses, ",");
    Json records = Json::array();
    // Runs on across episodes instead of starting again. With the default statuses and 5 clips per
    // episode, episode 2 begins at n = 5, which is "pending". The remainder needs at least one
    // status in the list.
    int n = 0;
    for (int episode = 1; episode <= spec.clip_episodes; ++episode) {
        for (int clip = 1; clip <= spec.clips_per_episode; ++clip, ++n) {
            const std::string status = statuses[static_cast<size_t>(n) % statuses.size()];
            const std::string clip_id = "E" + padded(episode, 2) + "_C" + padded(clip, 2);
            Json record = Json::object();
            record["episode"] = episode;
            record["clip_id"] = clip_id;
            record["clip_index"] = clip;
            record["scene"] = "S" + padded(clip, 2);
            record["duration_seconds"] = 8;
            // Whole sentences are added until the length is reached, so prompt_bytes is a lower
            // bound: the opening has 29 bytes for E01_C01, and one 44-byte sentence takes it to 73
            // when 40 are asked for.
            std::string prompt = "Rainy night street, " + clip_id + ". ";
            while (static_cast<int>(prompt.size()) < spec.prompt_bytes) prompt += "Slow push-in on the heroine under the lamp. ";
            record["prompt"] = prompt;
            record["status"] = status;
            record["provider"] = "autodl_api";
            record["path"] = "";
            // Episode 1, clip 3 gets "task-001003-a1b2c3". A pending record has no task_id key at
            // all, so readers must cope with its absence.
            if (status != "pending") record["task_id"] = "task-" + padded(episode, 3) + padded(clip, 3) + "-a1b2c3";
            // Pending and cancelled match none of these branches and get no remote_status; a
            // cancelled record still has its task id.
            if (status == "completed") {
                // A non-empty path is also the sign by which write_fixture_project knows which
                // clip files to create.
                record["path"] = (folder / "06_video_clips" / (clip_id + ".mp4")).string();
                record["remote_status"] = "SUCCESS";
            } else if (status == "running" || status == "waiting") {
                record["remote_status"] = "RUNNING";
            } else if (status == "failed") {
                record["remote_status"] = "FAILED";
                record["error"] = "远端渲染失败：显存不足";
            }
            if (spec.full_layers) {
                // The planning fields of a clip made from the full layers.
                const Json board = board_of(episode, spec)["clips"][static_cast<std::size_t>(clip - 1)];
                // Comes from the same board_of that fills the storyboards, so line ids such as
                // E01_C01-L1 and their times agree in both.
                record["dialogue"] = board["dialogue"];
                Json refs = Json::array();
                for (const FixtureCast& c : fixture_cast())
                    refs.push_back((folder / "04_character_images" / (c.id + ".jpg")).string());
                refs.push_back((folder / "04_asset_images" / ("locations_" + LOCATIONS[0].first + ".png")).string());
                record["reference_images"] = refs;
                // False for the first clip of an episode, which has no clip before it to continue
                // from.
                record["use_previous_tail"] = clip > 1;
            }
            records.push_back(std::move(record));
        }
    }
    return records;
}

// Settings, status and source text are written whatever last_step is; the later blocks add their
// step's files when it reaches them. Nothing is removed, so a folder filled earlier with a higher
// last_step keeps those files.
fs::path write_fixture_project(const fs::path& folder, const FixtureProject& spec) {
    fs::create_directories(folder);
    Json config = {{"title", spec.title},
                   {"episode_count", spec.episodes},
                   {"episode_seconds_min", 60},
                   {"episode_seconds_max", 90},
                   {"generation_mode", "sample"},
                   {"adaptation_strength", 50},
                   {"visual_style", "真人影视级实拍"},
                   {"video_resolution", "720p"},
                   {"video_aspect_ratio", "9:16"},
                   {"video_concurrency", 2}};
    put(folder / "config.json", config);
    // State, stage and step are taken from the spec and not worked out from last_step, so a caller
    // that stops earlier sets them too if they are to agree.
    put(folder / "status.json", Json{{"id", "fixture0001"},
                                     {"state", spec.state},
                                     {"stage", spec.stage},
                                     {"progress", spec.progress},
                                     {"step", spec.step},
                                     {"message", spec.message}});
    storage::write_text(folder / "source.txt", "第一章\n雪夜。\n");
    if (spec.last_step >= 2) {
        put(folder / "00_adapted_novel.json", Json{{"title", spec.title}, {"adapted_novel", "雪夜。"}});
        put(folder / "01_story_bible.json", spec.full_layers ? bible_of(spec) : Json{{"logline", "雪夜归人"}});
    }
    if (spec.last_step >= 3) {
        Json outline = Json::array();
        // The outline covers all planned episodes, while scripts and storyboards stop at
        // clip_episodes: 48 against 2 by default.
        for (int e = 1; e <= spec.episodes; ++e) outline.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集"}});
        put(folder / "02_outline_plan.json", Json{{"episode_count", spec.episodes}});
        put(folder / "02_series_outline.json", outline);
    }
    if (spec.last_step >= 4) {
        Json index = Json::array();
        for (int e = 1; e <= spec.clip_episodes; ++e) {
            const Json script = spec.full_layers ? script_of(e) : Json{{"episode", e}};
            put(folder / "03_scripts" / ("episode_" + padded(e, 3) + ".json"), script);
            storage::write_text(folder / "03_scripts_txt" / ("第" + std::to_string(e) + "集.txt"), "剧本");
            index.push_back(spec.full_layers ? script : Json{{"episode", e}});
        }
        put(folder / "03_scripts_index.json", index);
    }
    if (spec.last_step >= 5) {
        put(folder / "04_assets.json", spec.full_layers ? library_of() : Json{{"characters", Json::array()}});
        // Pictures and voice samples come with the full layers alone; the placeholder library
        // lists no characters that would need them.
        if (spec.full_layers) write_pictures(folder);
    }
    if (spec.last_step >= 6) {
        Json index = Json::array();
        for (int e = 1; e <= spec.clip_episodes; ++e) {
            const Json board = spec.full_layers ? board_of(e, spec) : Json{{"episode", e}};
            put(folder / "05_storyboards" / ("episode_" + padded(e, 3) + ".json"), board);
            // The index repeats the whole storyboard of each episode, so it has to be built from
            // the same value as the single files.
            index.push_back(board);
        }
        put(folder / "05_storyboards_index.json", index);
    }
    if (spec.last_step >= 7) {
        // One set of records serves both the clip files and the index, so they cannot disagree.
        // The defaults give 16 records, 6 of them completed and therefore with a file.
        const Json records = fixture_clip_records(folder, spec);
        for (const Json& record : records) {
            const std::string path = record.value("path", std::string());
            if (!path.empty()) write_bytes(path, spec.media_bytes);
        }
        put(folder / "06_video_jobs.json", records);
        // Films are counted apart from the clips, so `films` may be above or below clip_episodes.
        for (int e = 1; e <= spec.films; ++e) {
            write_bytes(folder / "07_final_episodes" / ("episode_" + padded(e, 3) + ".mp4"), spec.media_bytes);
        }
        put(folder / "manifest.json",
            Json{{"metrics", {{"episodes", spec.clip_episodes}, {"clips", spec.clip_episodes * spec.clips_per_episode}}}});
    }
    // The ledger does not depend on last_step. The default 40 entries at 0.0125 CNY add up to 0.5
    // CNY.
    Json ledger = Json::array();
    for (int i = 0; i < spec.ledger_entries; ++i) {
        ledger.push_back({{"time", "2026-12-16 20:00:00"},
                          {"stage", "episode_script"},
                          {"model", "gpt-6-sol"},
                          {"input_tokens", 1200},
                          {"output_tokens", 800},
                          {"cost_cny", 0.0125}});
    }
    // With no entries the file is left out, which is a different case for a reader than an empty
    // list.
    if (spec.ledger_entries > 0) put(folder / "cost_ledger.json", ledger);
    return folder;
}

}  // namespace vantoro::testing
