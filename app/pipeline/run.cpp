// Pipeline::run: the body of one job. It performs the common preamble, hands
// the regeneration modes to their runners, carries out the full and the
// text-layer chains itself, and turns a stop into "cancelled" and any other
// failure into "failed" with status.json and error.log written.
#include "app/pipeline/error_report.h"
#include "app/pipeline/clip_jobs.h"
#include "app/video_jobs/assembly.h"
#include "app/video_jobs/failure_message.h"
#include "app/asset_images/index.h"
#include "app/http/http_client.h"
#include "app/media/ffmpeg_files.h"
#include "app/redaction.h"
#include "app/settings_members.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/stop_signals.h"
#include "app/project_folders.h"
#include "app/project_paths.h"
#include "app/storage.h"
#include "app/storyboard_text/board_index.h"
#include "app/values.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

namespace fs = std::filesystem;

namespace vantoro::pipeline {

namespace {

constexpr int OUTLINE_BATCH_SIZE = 12;
constexpr std::chrono::seconds STALE_TEMPORARY_AGE{10 * 60};
constexpr const char* RUN_STOPPED_MESSAGE = "任务已停止，当前阶段及检查点均已保留";
constexpr const char* CLIPS_STOPPED_MESSAGE = "本地任务已停止；远端已提交任务仍可能继续，任务编号已保留";

std::string num(long long v) { return std::to_string(v); }

// What a stopped run says: that it stopped, then every clip whose creating request may have
// bought a task (one the stop left unanswered, or an earlier one still open), each with the
// file that now blocks it and the way out, in the words of the run's failure message.
std::string stopped_run_message(const fs::path& dir) {
    std::vector<std::string> held;
    try {
        held = video_jobs::unconfirmed_clips(storage::read_json(dir / VIDEO_JOBS_FILE, Json::array()));
    } catch (const std::exception&) {
        // A clip list that cannot be read names nothing; its rows still name their files.
    }
    if (held.empty()) return RUN_STOPPED_MESSAGE;
    return std::string(RUN_STOPPED_MESSAGE) + "；" +
           video_jobs::unconfirmed_clips_note(held, video_jobs::UnconfirmedAmong::alone);
}

std::string episode_file(const char* folder, int episode) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/episode_%03d.json", folder, episode);
    return name;
}

std::string text_of(const Json& v) {
    if (v.is_null()) return "";
    return v.is_string() ? v.get<std::string>() : values::to_text(v);
}

}  // namespace

void Pipeline::run() {
    enter("Pipeline.run（模式 " + mode + "）");
    // The ledger's earlier entries, read here when its creation found the file's lock taken
    // (the run is built on the window's thread, which never waits for another program): the
    // cap counts them before the first request.
    ledger->load_existing();
    // An upload killed between its picture's rename and its index's: the index now says
    // what its placing record says, so the run (and any layer it archives) reads a picture
    // and a record that agree.
    try {
        asset_images::settle_placings(dir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "素材图片索引未能在运行前整理：%s\n", error.what());
    }
    // A writer killed mid-write (a crash, a forced quit) leaves its temporary
    // sibling behind; this run holds the folder, so an old one is nobody's.
    storage::remove_stale_temporaries(dir, STALE_TEMPORARY_AGE);
    // The same for an ffmpeg render or episode join of a killed run: its
    // programs ended with it (see app/process), so an old partial is nobody's.
    media::remove_stale_partials(dir, STALE_TEMPORARY_AGE);
    // And for a download cut off by a kill (clips, stills, portraits).
    http::remove_stale_downloads(dir, STALE_TEMPORARY_AGE);
    // Storyboards saved from the review page reach the index in the background: the run
    // (and whatever layer it archives) starts from an index that holds every saved edit.
    try {
        storyboard_text::flush_board_index(dir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "分镜索引未能在运行前更新：%s\n", error.what());
    }
    if (mode == MODE_COMPARISON_ONLY) {
        try {
            steps->run_comparison_only(*this);
        } catch (const StepUnavailable& missing) {
            // The comparison run records its own end in the registry only.
            REGISTRY.update(job.id, {{"state", "failed"}, {"message", missing.what()}});
        }
        return;
    }
    try {
        clear_stop_signal(dir);
        REGISTRY.update(job.id, {{"state", "running"}});
        if (mode == MODE_SAMPLE_REBUILD || mode == MODE_SAMPLE_ONLY) cfg.pilot_approved = false;
        {
            // The run's start record: its own members, and of the settings the user chooses
            // only those the file lacks, so a change the user made while the run waited to
            // start is kept (the run goes on with what it began with).
            Json record = cfg.to_stored_json();
            record["episode_count"] = _requested_episode_count;
            storage::update_members(dir / "config.json", storage::start_record_change(record),
                                    storage::whole_file_rule());
        }
        storage::write_text(dir / "original_source.txt", cfg.source_text);

        if (mode == MODE_SAMPLE_REBUILD) {
            enter("样片重生");
            steps->run_sample_rebuild(*this);
        } else if (mode == MODE_SAMPLE_ONLY) {
            enter("样片生成");
            steps->run_sample_only(*this);
        } else if (mode == MODE_STORYBOARD_ONLY) {
            enter("分镜重生");
            steps->run_storyboard_only(*this);
        } else if (mode == MODE_SCRIPT_ONLY) {
            enter("剧本重生");
            steps->run_script_only(*this);
        } else if (mode == MODE_BIBLE_ONLY) {
            enter("故事圣经重生");
            steps->run_upstream_text(*this, "bible");
        } else if (mode == MODE_OUTLINE_ONLY) {
            enter("大纲重生");
            steps->run_upstream_text(*this, "outline");
        } else {
            run_full_or_text();
        }
    } catch (const PipelineCancelled&) {
        handle_cancelled();
    } catch (const std::exception& error) {
        handle_failure(error);
    }
    // Soft issues noted while their file could not be locked go in before the run lets go.
    try {
        _write_soft_issues();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "软问题未能写入：%s\n", error.what());
    }
}

void Pipeline::run_full_or_text() {
    const bool text_only = mode == MODE_TEXT_ONLY;
    if (text_only) {
        enter("文本层归档");
        NameList removed = reset_text_layer(dir);
        status("文本层重生", 0,
               "已清理 " + num(static_cast<long long>(removed.size())) +
                   " 项旧文本检查点，正在按最新规范重生成大纲/剧本/台词/分镜");
    } else if (!cfg.pilot_approved) {
        enter("样片视频检查点");
        if (auto saved = _pilot_video_checkpoint()) {
            status("视频生成准备", 90, "复用已完成的样片资产与分镜，继续第7步");
            enter("第7步 视频生成");
            _finish_video_run(saved->first, saved->second);
            return;
        }
    }

    enter("第2步 剧情发展");
    auto [rename_plan, bible] = steps->run_adaptation_and_bible(*this);

    enter("第3步 全剧大纲");
    status("全剧大纲", 8,
           "规划 " + num(cfg.episode_count) + " 集因果与钩子（分批生成，每批≤" + num(OUTLINE_BATCH_SIZE) + "集）");
    Json draft = steps->generate_outline(*this, bible);
    Json outline = steps->enforce_naming(*this, draft, rename_plan);
    storage::write_json(dir / "02_series_outline.json", outline);

    const bool pilot_active = !cfg.pilot_approved && cfg.episode_count > cfg.pilot_episodes;
    const int active_count =
        pilot_active ? cfg.pilot_episodes : static_cast<int>(outline.is_array() ? outline.size() : 0);

    enter("第4步 逐集剧本");
    Json scripts = steps->scripts(*this, bible, outline, active_count);

    enter("第5步 资产库");
    status("资产库", 47, "提取角色、场景、道具并建立稳定ID（覆盖全剧）");
    Json assets = checkpoint("04_assets.json", [&] { return steps->build_assets(*this, bible, outline, scripts); });

    if (!text_only) {
        enter("第5步 参考图");
        std::optional<IdSet> character_ids, visual_ids;
        if (pilot_active) {
            AssetScope scope = steps->pilot_asset_scope(assets, scripts, active_count);
            character_ids = scope["characters"];
            IdSet visual = scope["locations"];
            visual.insert(scope["props"].begin(), scope["props"].end());
            visual_ids = std::move(visual);
        }
        steps->generate_reference_images(*this, assets, character_ids, visual_ids);
    }

    enter("第6步 导演分镜");
    Json storyboards = steps->storyboards(*this, bible, outline, scripts, assets, false);
    steps->review_active_continuity(*this, outline, scripts, storyboards, false);

    if (text_only) {
        Json metrics = _metrics(storyboards);
        write_manifest(metrics, true);
        const long long episodes = metrics["episodes"].get<long long>();
        if (pilot_active) {
            status("试产文本层已就绪", 100,
                   "已生成前 " + num(episodes) +
                       " 集的大纲/剧本/台词/分镜（试产）；资产库已覆盖全剧。保持「样片模式」即可生成前 " +
                       num(cfg.pilot_episodes) + " 集视频，确认后可继续生成剩余集数。");
        } else {
            status("文本层已重生", 100,
                   "已重生成 " + num(episodes) + " 集的大纲/剧本/台词/分镜；未生成任何图片或视频。可继续生成样片或全片。");
        }
        set_job_state({{"state", "awaiting_video"}, {"metrics", metrics}});
        return;
    }

    if (!cfg.pilot_approved) {
        Json metrics = _metrics(storyboards);
        const std::string ready = "前 " + num(std::min(cfg.episode_count, cfg.pilot_episodes)) + " 集剧本";
        std::string said;
        if (_has_reference_picture(assets))
            said = ready + "、角色图片与分镜已就绪；请调整图片与角色语音，确认后生成视频";
        else if (!cfg.image.enabled)
            said = ready + "与分镜已就绪；未配置图片模型，没有生成图片；请调整角色语音，确认后生成视频";
        else
            said = ready + "与分镜已就绪；图片均未生成，可在第5步资产页重新生成，确认后生成视频";
        // The gate is this run's last word: the pictures that failed are told with it.
        closing_status("样片视频待确认", 94, said);
        set_job_state({{"state", "awaiting_video"}, {"metrics", metrics}});
        return;
    }

    enter("第7步 视频生成");
    _finish_video_run(storyboards, assets);
}

std::optional<std::pair<Json, Json>> Pipeline::_pilot_video_checkpoint() {
    const int pilot = std::min(cfg.episode_count, cfg.pilot_episodes);
    if (pilot < 1) return std::nullopt;
    Json assets = storage::read_json(dir / "04_assets.json", nullptr);
    if (!assets.is_object() || assets.empty()) return std::nullopt;

    Json scripts = Json::array();
    for (int n = 1; n <= pilot; ++n) scripts.push_back(storage::read_json(dir / episode_file("03_scripts", n), nullptr));
    for (const auto& s : scripts)
        if (!s.is_object()) return std::nullopt;
    if (!_outline_span_matches(scripts, 1, pilot)) return std::nullopt;

    Json boards = Json::array();
    for (int n = 1; n <= pilot; ++n) {
        Json board = steps->cached_storyboard(*this, n, &scripts[static_cast<std::size_t>(n - 1)], false);
        if (board.is_null()) return std::nullopt;
        boards.push_back(std::move(board));
    }

    if (cfg.image.enabled) {
        AssetScope scope = steps->pilot_asset_scope(assets, scripts, pilot);
        for (const auto& id : scope["characters"])
            if (!steps->character_image_path(dir, id)) return std::nullopt;
        std::set<std::pair<std::string, std::string>> completed;
        Json records = steps->load_asset_image_records(dir);
        if (records.is_array()) {
            const storage::ProjectPaths paths(dir);
            for (const auto& r : records) {
                if (!r.is_object() || r.value("status", Json()) != Json("completed")) continue;
                // The stored still read inside the project (found there after a move).
                const auto image = paths.resolve(text_of(r.value("path", Json())));
                std::error_code ec;
                if (!image || !fs::is_regular_file(*image, ec)) continue;
                completed.emplace(text_of(r.value("kind", Json())), text_of(r.value("id", Json())));
            }
        }
        for (const char* kind : {"locations", "props"})
            for (const auto& id : scope[kind])
                if (!completed.count({kind, id})) return std::nullopt;
    }
    return std::make_pair(std::move(boards), std::move(assets));
}

bool Pipeline::_has_reference_picture(const Json& assets) const {
    if (assets.is_object()) {
        auto it = assets.find("characters");
        if (it != assets.end() && it->is_array())
            for (const auto& entry : *it) {
                if (!entry.is_object()) continue;
                const std::string id = text_of(entry.value("id", Json()));
                if (!id.empty() && steps->character_image_path(dir, id)) return true;
            }
    }
    const Json records = steps->load_asset_image_records(dir);
    if (!records.is_array()) return false;
    const storage::ProjectPaths paths(dir);
    for (const auto& r : records) {
        if (!r.is_object() || r.value("status", Json()) != Json("completed")) continue;
        const auto image = paths.resolve(text_of(r.value("path", Json())));
        std::error_code ec;
        if (image && fs::is_regular_file(*image, ec)) return true;
    }
    return false;
}

long long Pipeline::_finished_previews(int limit) const {
    const fs::path list = dir / (std::string(video_jobs::MOTION_PREVIEWS_FOLDER) + ".json");
    Json stored;
    try {
        stored = storage::read_json(list, nullptr);
    } catch (const std::exception&) {
        return 0;  // a list that cannot be read is told by the step-7 page; the run's end stands
    }
    long long count = 0;
    for (const auto& record : video_jobs::final_episode_entries(stored)) {
        if (!record.is_object() || record.value("status", Json()) != Json("completed")) continue;
        const Json ep = record.value("episode", Json());
        if (ep.is_number_integer() && ep.get<long long>() >= 1 && ep.get<long long>() <= limit) ++count;
    }
    return count;
}

long long Pipeline::_clips_without_picture() const {
    Json jobs;
    try {
        jobs = storage::read_json(dir / VIDEO_JOBS_FILE, nullptr);
    } catch (const std::exception&) {
        return 0;
    }
    long long count = 0;
    if (!jobs.is_array()) return 0;
    for (const auto& record : jobs)
        if (record.is_object() && record.value("status", Json()) == Json("completed") &&
            record.value("without_picture", Json(false)) == Json(true))
            ++count;
    return count;
}

void Pipeline::_finish_video_run(const Json& storyboards, const Json& assets) {
    steps->video_jobs(*this, storyboards, assets);
    if (const long long bare = _clips_without_picture(); bare > 0)
        note_for_end(num(bare) + " 个片段没有可用的参考图，画面为纯色底");
    Json metrics = _metrics(storyboards);
    write_manifest(metrics, mode == MODE_SAMPLE_ONLY);

    const int limit = cfg.pilot_approved ? cfg.episode_count : std::min(cfg.episode_count, cfg.pilot_episodes);
    Json finals = storage::read_json(dir / "07_final_episodes.json", nullptr);
    if (values::is_empty(finals)) finals = Json::array();
    if (finals.is_object()) {
        auto it = finals.find("episodes");
        finals = (it == finals.end() || values::is_empty(*it)) ? Json::array() : *it;
    }
    std::vector<const Json*> kept;
    if (finals.is_array()) {
        for (const auto& record : finals) {
            if (!record.is_object()) continue;
            auto ep = record.find("episode");
            if (ep == record.end() || !ep->is_number_integer()) continue;
            long long n = ep->get<long long>();
            if (n >= 1 && n <= limit) kept.push_back(&record);
        }
    }
    const bool complete = std::all_of(kept.begin(), kept.end(), [](const Json* r) {
        return r->value("status", Json()) == Json("completed");
    });
    const bool finished = static_cast<long long>(kept.size()) == cfg.episode_count && complete;
    const bool pilot_ready = !cfg.pilot_approved && cfg.episode_count > cfg.pilot_episodes &&
                             static_cast<long long>(kept.size()) == cfg.pilot_episodes && complete;

    const long long episodes = metrics["episodes"].get<long long>();
    const long long clips = metrics["clips"].get<long long>();
    std::string state;
    if (finished) {
        closing_status("完成", 100, "已完成 " + num(episodes) + " 集 / " + num(clips) + " 个视频片段");
        state = "completed";
    } else if (pilot_ready) {
        closing_status("前" + num(cfg.pilot_episodes) + "集待确认", 94,
               "已完成并保存前 " + num(cfg.pilot_episodes) + " 集完整视频；确认可用后再生成剩余集数");
        state = "awaiting_approval";
    } else {
        std::string message = REGISTRY.get(job.id).message;
        if (message.empty()) message = "剧本与分镜已完成，共 " + num(clips) + " 个片段待生成视频";
        // Previews of the local voiced clips are not films: the run waits for a video service,
        // and says what it made and where.
        if (cfg.video.mode == "motion_comic") {
            const long long previews = _finished_previews(limit);
            if (previews > 0)
                message += "；已生成 " + num(previews) + " 集本地配音预览，位于项目文件夹的 " +
                           video_jobs::MOTION_PREVIEWS_FOLDER + "/；成片列表只收录视频服务生成的成片";
        }
        closing_status("视频待生成", 94, message);
        state = "awaiting_video";
    }
    set_job_state({{"state", state}, {"metrics", metrics}});
}

void Pipeline::handle_cancelled() {
    // Every request thread has ended (and a reply that arrived anyway has
    // been metered) before the terminal state is written.
    settle_requests();
    clear_stop_signal(dir);
    try {
        _mark_unfinished_jobs_cancelled(CLIPS_STOPPED_MESSAGE);
    } catch (const std::exception&) {
        // A damaged clip job list is left exactly as it is; the stop still ends the run.
    }
    set_job_state({{"state", "cancelled"}, {"message", stopped_run_message(dir)}});
}

void Pipeline::handle_failure(const std::exception& error) {
    const std::vector<std::string> stuck = settle_requests(false);
    const std::vector<std::string> keys = secrets();
    // A project folder deleted during the run fails whichever call meets the gap first (a
    // write, a listing, a lock file, a file size) with that call's own error; the user is
    // told what happened, in the same words wherever the run was; any other file-system error
    // in the one wording of storage.
    const bool gone = storage::folder_gone(dir);
    const std::string text =
        redaction::redact(gone ? std::string(storage::ProjectFolderGone(dir).what()) : storage::failure_message(error), keys);
    REGISTRY.add_error(job.id, text);
    REGISTRY.update(job.id, {{"state", "failed"}, {"message", text}});
    if (gone) return;  // nothing is written into a folder that is gone
    std::vector<std::string> trail;
    {
        std::lock_guard<std::mutex> lock(trail_lock_);
        trail = trail_;
    }
    storage::write_text(dir / "error.log", failure_report(error, trail, keys));
    note_stuck_requests(stuck);
    write_status_snapshot();
}

}  // namespace vantoro::pipeline
