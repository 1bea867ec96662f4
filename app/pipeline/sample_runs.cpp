// The two runs that redo only the pilot episodes: "sample_rebuild" rebuilds
// them from the scripts on under the current rules, "sample_only" renders
// their videos again from the saved storyboards and asset library.
#include "app/json.h"
#include "app/pipeline/layer_archive.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_loading.h"
#include "app/pipeline/steps.h"
#include "app/storage.h"
#include "app/values.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantoro::pipeline {

namespace {

// A null from the reader and a stored value that counts as empty both end in the fallback, so
// run_sample_rebuild needs just one emptiness test per input.
Json read_or(const std::filesystem::path& path, Json fallback) {
    Json value = storage::read_json(path, nullptr);
    return values::is_empty(value) ? fallback : value;
}

// The storyboard index read leniently: anything but a list of boards gives none.
Json read_board_index(const std::filesystem::path& path) {
    // Only a parse error is swallowed; other exceptions from the reader reach the caller. The
    // empty list then makes run_sample_only stop with its message about missing storyboards.
    try {
        Json value = storage::read_json(path, nullptr);
        return value.is_array() ? value : Json::array();
    } catch (const json::ParseError&) {
        return Json::array();
    }
}

// Episode number -> the last board of that episode with clips.
std::map<long long, Json> board_map(const Json& boards) {
    std::map<long long, Json> by_episode;
    for (const Json& board : boards) {
        if (!board.is_object()) throw std::invalid_argument("分镜索引中有一项不是分镜记录");
        auto clips = board.find("clips");
        // The clips test comes before the number test: a board without clips is dropped even when
        // its episode number is unreadable, while a board with clips and no readable number ends
        // the run.
        if (clips == board.end() || values::is_empty(*clips)) continue;
        auto episode = board.find("episode");
        const std::optional<std::int64_t> number =
            episode == board.end() || episode->is_boolean() || episode->is_null() ? std::nullopt
                                                                                  : values::to_int(*episode);
        if (!number) throw std::invalid_argument("分镜索引中有分镜缺少可读的集数");
        by_episode[*number] = board;
    }
    return by_episode;
}

}  // namespace

void BuiltinSteps::run_sample_rebuild(Pipeline& p) {
    const Json bible = read_or(p.dir / "01_story_bible.json", Json::object());
    const Json outline = read_or(p.dir / "02_series_outline.json", Json::array());
    // Both inputs are checked before the reset below, so a project lacking either one fails with
    // its earlier results still in place.
    if (values::is_empty(bible) || values::is_empty(outline))
        throw std::invalid_argument("没有可用的主线或大纲（01/02），请先完成一次完整生成再重生样片");
    // At least one episode is asked for, but not more than the series has: a pilot setting of 0
    // with 10 episodes gives 1, a setting of 3 with 2 episodes gives 2.
    const int count = std::min(p.cfg.episode_count, std::max(1, p.cfg.pilot_episodes));

    // The reset has to precede the script step, because make_script takes over a stored episode
    // file that has scenes instead of requesting a new one.
    const NameList removed = Pipeline::reset_sample_rebuild_layer(p.dir);
    p.status("样片重生", 5,
             "已归档 " + std::to_string(removed.size()) + " 项旧结果，从第4步按最新规则重做前 " +
                 std::to_string(count) + " 集");

    const Json scripts = this->scripts(p, bible, outline, count);
    const Json assets = build_assets(p, bible, outline, scripts);
    storage::write_json(p.dir / "04_assets.json", assets);

    if (p.cfg.image.enabled) {
        AssetScope scope = pilot_asset_scope(assets, scripts, count);
        auto kind = [&](const char* name) {
            auto it = scope.find(name);
            return it == scope.end() ? IdSet{} : it->second;
        };
        // Locations and props travel as one id set, while characters are passed separately; a kind
        // absent from the scope counts as an empty set.
        IdSet visual_ids = kind("locations");
        const IdSet props = kind("props");
        visual_ids.insert(props.begin(), props.end());
        generate_reference_images(p, assets, kind("characters"), visual_ids);
    }

    const Json boards = storyboards(p, bible, outline, scripts, assets, true);
    review_active_continuity(p, outline, scripts, boards, false);
    write_reference_audit(p, boards, assets);
    p._finish_video_run(boards, assets);
}

void BuiltinSteps::run_sample_only(Pipeline& p) {
    const int count = std::min(p.cfg.episode_count, p.cfg.pilot_episodes);
    const Json scripts = _load_scripts(p.dir);

    Json boards = Json::array();
    for (int episode = 1; episode <= count; ++episode) {
        const auto position = static_cast<std::size_t>(episode - 1);
        // _load_scripts returns a run without gaps from episode 1, so episode N sits at position N
        // - 1. Past the end of that run the pointer is null.
        const Json* script = scripts.is_array() && position < scripts.size() ? &scripts[position] : nullptr;
        Json board = cached_storyboard(p, episode, script, false);
        // One episode without a cached board discards those already collected, so the boards come
        // either wholly from the cache or wholly from the index, not from a mix.
        if (board.is_null()) {
            boards = Json::array();
            break;
        }
        boards.push_back(std::move(board));
    }
    if (boards.empty()) boards = read_board_index(p.dir / "05_storyboards_index.json");
    const Json assets = storage::read_json(p.dir / "04_assets.json", nullptr);

    if (boards.empty()) throw std::invalid_argument("没有可用的分镜（05_storyboards_index.json），请先重生文本层");
    if (!assets.is_object() || assets.empty())
        throw std::invalid_argument("没有可用的资产库（04_assets.json），请先重生文本层");

    const std::map<long long, Json> by_episode = board_map(boards);
    std::string missing;
    // The gaps are gathered first so that one message names them together: with a count of 3 and a
    // board for episode 2 only, it reads "1、3".
    for (int episode = 1; episode <= count; ++episode) {
        if (by_episode.count(episode)) continue;
        if (!missing.empty()) missing += "、";
        missing += std::to_string(episode);
    }
    if (!missing.empty()) throw std::invalid_argument("样片缺少分镜：第 " + missing + " 集");

    p.status("样片重生", 10, "复用最新分镜，重新生成前 " + std::to_string(std::max(count, 0)) + " 集样片视频");
    Json pilot = Json::array();
    // at() cannot fail here, since the loop above has found a board for each of these numbers.
    for (int episode = 1; episode <= count; ++episode) pilot.push_back(by_episode.at(episode));
    p._finish_video_run(pilot, assets);
}

}  // namespace vantoro::pipeline
