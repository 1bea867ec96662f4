#include "tests/support/fixture_project.h"

#include "app/storage.h"
#include "app/text.h"

#include <cstdio>
#include <fstream>

namespace vantoro::testing {

namespace fs = std::filesystem;

namespace {

std::string padded(int n, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*d", width, n);
    return text;
}

void write_bytes(const fs::path& path, int size) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(static_cast<size_t>(size), '\x42');
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

void put(const fs::path& path, const Json& value) { storage::write_json(path, value); }

}  // namespace

Json fixture_clip_records(const fs::path& folder, const FixtureProject& spec) {
    const std::vector<std::string> statuses = text::split(spec.statuses, ",");
    Json records = Json::array();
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
            std::string prompt = "Rainy night street, " + clip_id + ". ";
            while (static_cast<int>(prompt.size()) < spec.prompt_bytes) prompt += "Slow push-in on the heroine under the lamp. ";
            record["prompt"] = prompt;
            record["status"] = status;
            record["provider"] = "autodl_api";
            record["path"] = "";
            if (status != "pending") record["task_id"] = "task-" + padded(episode, 3) + padded(clip, 3) + "-a1b2c3";
            if (status == "completed") {
                record["path"] = (folder / "06_video_clips" / (clip_id + ".mp4")).string();
                record["remote_status"] = "SUCCESS";
            } else if (status == "running" || status == "waiting") {
                record["remote_status"] = "RUNNING";
            } else if (status == "failed") {
                record["remote_status"] = "FAILED";
                record["error"] = "远端渲染失败：显存不足";
            }
            records.push_back(std::move(record));
        }
    }
    return records;
}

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
    put(folder / "status.json", Json{{"id", "fixture0001"},
                                     {"state", spec.state},
                                     {"stage", spec.stage},
                                     {"progress", spec.progress},
                                     {"step", spec.step},
                                     {"message", spec.message}});
    storage::write_text(folder / "source.txt", "第一章\n雪夜。\n");
    if (spec.last_step >= 2) {
        put(folder / "00_adapted_novel.json", Json{{"title", spec.title}, {"adapted_novel", "雪夜。"}});
        put(folder / "01_story_bible.json", Json{{"logline", "雪夜归人"}});
    }
    if (spec.last_step >= 3) {
        Json outline = Json::array();
        for (int e = 1; e <= spec.episodes; ++e) outline.push_back({{"episode", e}, {"title", "第" + std::to_string(e) + "集"}});
        put(folder / "02_outline_plan.json", Json{{"episode_count", spec.episodes}});
        put(folder / "02_series_outline.json", outline);
    }
    if (spec.last_step >= 4) {
        Json index = Json::array();
        for (int e = 1; e <= spec.clip_episodes; ++e) {
            put(folder / "03_scripts" / ("episode_" + padded(e, 3) + ".json"), Json{{"episode", e}});
            storage::write_text(folder / "03_scripts_txt" / ("第" + std::to_string(e) + "集.txt"), "剧本");
            index.push_back({{"episode", e}});
        }
        put(folder / "03_scripts_index.json", index);
    }
    if (spec.last_step >= 5) put(folder / "04_assets.json", Json{{"characters", Json::array()}});
    if (spec.last_step >= 6) {
        Json index = Json::array();
        for (int e = 1; e <= spec.clip_episodes; ++e) {
            put(folder / "05_storyboards" / ("episode_" + padded(e, 3) + ".json"), Json{{"episode", e}});
            index.push_back({{"episode", e}});
        }
        put(folder / "05_storyboards_index.json", index);
    }
    if (spec.last_step >= 7) {
        const Json records = fixture_clip_records(folder, spec);
        for (const Json& record : records) {
            const std::string path = record.value("path", std::string());
            if (!path.empty()) write_bytes(path, spec.media_bytes);
        }
        put(folder / "06_video_jobs.json", records);
        for (int e = 1; e <= spec.films; ++e) {
            write_bytes(folder / "07_final_episodes" / ("episode_" + padded(e, 3) + ".mp4"), spec.media_bytes);
        }
        put(folder / "manifest.json",
            Json{{"metrics", {{"episodes", spec.clip_episodes}, {"clips", spec.clip_episodes * spec.clips_per_episode}}}});
    }
    Json ledger = Json::array();
    for (int i = 0; i < spec.ledger_entries; ++i) {
        ledger.push_back({{"time", "2026-12-16 20:00:00"},
                          {"stage", "episode_script"},
                          {"model", "gpt-6-sol"},
                          {"input_tokens", 1200},
                          {"output_tokens", 800},
                          {"cost_cny", 0.0125}});
    }
    if (spec.ledger_entries > 0) put(folder / "cost_ledger.json", ledger);
    return folder;
}

}  // namespace vantoro::testing
