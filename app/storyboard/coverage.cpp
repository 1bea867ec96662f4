#include "app/storyboard/coverage.h"
#include "app/json.h"

#include "app/continuity/coverage_repair.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/script_record.h"
#include "app/storage.h"
#include "app/storage_compare.h"
#include "app/storage_prepared.h"
#include "app/storyboard/record.h"
#include "app/storyboard_checks/audit.h"
#include "app/values.h"

#include <map>
#include <optional>
#include <stdexcept>

namespace vantoro::storyboard {

namespace fs = std::filesystem;

namespace {

bool is_set(const Json* value) { return value && !values::is_empty(*value); }

using json::member;

continuity::CoverageReport stale_report() {
    continuity::CoverageReport report;
    report.status = "stale";
    report.issues = {STALE_ISSUE};
    return report;
}

bool fingerprint_matches(const Json& script, const Json& fingerprint) {
    return script.is_object() && fingerprint.is_string() &&
           pipeline::_script_fingerprint(script) == fingerprint.get<std::string>();
}

bool usable_script(const Json& script) {
    const Json* scenes = member(script, "scenes");
    return scenes && scenes->is_array();
}

// Writes the repaired `board` of `episode` unless the user saved that board since the run
// read it: the file then holds a board the user edited, or changes before the write (see
// storage::replace_if_unchanged). Returns the user's board in that case, else null.
Json write_repaired_board(const pipeline::Pipeline& p, long long episode, const Json& board) {
    const fs::path path = storyboard_path(p.dir, episode);
    const std::string repaired = json::dump(board);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::optional<std::string> seen = storage::read_version(path);
        if (seen) {
            const Json saved = storage::parse_json_file_text(*seen, path);
            if (saved.is_object() && is_set(member(saved, "user_edited"))) return saved;
        }
        if (storage::replace_if_unchanged(path, seen, repaired)) return nullptr;
    }
    throw std::runtime_error("第" + std::to_string(episode) + "集分镜在覆盖修复期间反复被其他程序改写，修复没有写入：" +
                             path.string());
}

}  // namespace

continuity::CoverageReport _storyboard_report(const pipeline::Pipeline& p, const Json& script, const Json& board) {
    const Json* fingerprint = member(board, "source_script_sha256");
    if (is_set(fingerprint) && !fingerprint_matches(script, *fingerprint)) return stale_report();
    continuity::CoverageReport report = continuity::audit_storyboard_coverage(script, board);
    for (auto& issue : storyboard_checks::audit(script, board, p.cfg.speech_rate)) report.issues.push_back(issue);
    return report;
}

void _check_storyboard_coverage(pipeline::Pipeline& p, Json& storyboards) {
    const long long limit = p.cfg.pilot_approved ? p.cfg.episode_count : p.cfg.pilot_episodes;
    Json index = storage::read_json(p.dir / pipeline::SCRIPTS_INDEX_FILE, Json::array());
    if (values::is_empty(index)) index = Json::array();
    std::map<std::string, Json> by_episode;
    if (index.is_array()) {
        for (const auto& element : index) {
            if (!element.is_object()) continue;
            const Json* ep = member(element, "episode");
            by_episode[ep ? values::to_text(*ep) : std::string("None")] = element;
        }
    }

    Json entries = Json::array();
    if (storyboards.is_array()) {
        for (auto& board : storyboards) {
            const Json* ep_value = member(board, "episode");
            const auto number = ep_value && !ep_value->is_boolean() ? values::to_int(*ep_value) : std::nullopt;
            if (!number)
                throw std::invalid_argument("分镜缺少整数集数，无法做覆盖检查：" +
                                            (ep_value ? values::to_text(*ep_value) : std::string("无")));
            const long long episode = *number;
            if (episode > limit) continue;
            p.ensure_running();

            Json script = storage::read_json(p.dir / pipeline::SCRIPTS_FOLDER / pipeline::script_file_name(episode));
            if (!usable_script(script)) {
                auto it = by_episode.find(std::to_string(episode));
                if (it != by_episode.end()) script = it->second;
            }

            continuity::CoverageReport report;
            if (is_set(member(board, "user_edited"))) {
                report.status = "user_edited";
            } else {
                const Json* fingerprint = member(board, "source_script_sha256");
                const bool matched = !is_set(fingerprint) || fingerprint_matches(script, *fingerprint);
                Json users;
                if (p.mode != "sample_only" && matched && board.is_object()) {
                    if (continuity::repair_storyboard_coverage(script, board) != 0)
                        users = write_repaired_board(p, episode, board);
                }
                if (users.is_null()) {
                    report = _storyboard_report(p, script, board);
                } else {
                    board = std::move(users);
                    report.status = "user_edited";
                }
            }
            Json entry = Json::object();
            entry["episode"] = episode;
            Json body = report.to_json();
            for (auto it = body.begin(); it != body.end(); ++it) entry[it.key()] = it.value();
            entries.push_back(std::move(entry));
        }
    }
    storage::write_json(p.dir / COVERAGE_FILE, entries);

    std::vector<std::string> failures;
    for (const auto& entry : entries)
        for (const auto& issue : entry["issues"])
            failures.push_back("第" + values::to_text(entry["episode"]) + "集 " + values::to_text(issue));
    if (failures.empty()) return;
    std::string first = failures[0];
    if (failures.size() > 1) first += "；" + failures[1];
    throw std::invalid_argument("分镜覆盖检查发现 " + std::to_string(failures.size()) + " 处问题，视频未提交。" + first +
                                "。请在第6步重生分镜。详见 05_storyboard_coverage.json");
}

}  // namespace vantoro::storyboard
