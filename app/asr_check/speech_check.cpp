/*
 * Checks clips in three stages: check_item copies what it needs out of the job record, review_clip
 * turns the clip into a transcript and has audit compare it, and mark turns the report into a
 * verdict on the record. Engines come from one process-wide cache that has its own mutex, separate
 * from the progress lock that callers pass in. On a mismatch with attempts left, archive_mismatch
 * moves the clip and its sidecars aside before the record goes back to pending. Recogniser
 * failures end up as fields of the record, while errors from moving files reach the caller.
 */
#include "app/project_folders.h"
#include "app/asr_check/speech_check.h"
#include "app/json.h"

#include "app/process/runner.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/values.h"

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <list>
#include <vector>
#include <system_error>
#include <utility>

namespace vantoro::asr_check {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t CACHE_SIZES = 2;
constexpr std::chrono::seconds TRANSCRIBE_LIMIT{1800};

class CommandRecogniser : public Recogniser {
public:
    CommandRecogniser(fs::path program, std::string model_size)
        : program_(std::move(program)), model_size_(std::move(model_size)) {}

    // One bad output line fails the whole run, so a transcript with holes is never compared with
    // the dialogue. Blank lines are skipped. A missing time becomes null and a missing text
    // becomes "", which gives each segment the same three keys.
    Json transcribe(const fs::path& video) override {
        const process::Result result =
            process::run({program_.string(), video.string(), "zh", model_size_}, TRANSCRIBE_LIMIT);
        if (result.exit_code != 0) {
            std::string detail = text::trim(result.err_text());
            throw std::runtime_error("语音识别程序退出码 " + std::to_string(result.exit_code) +
                                     (detail.empty() ? std::string() : "：" + detail));
        }
        Json segments = Json::array();
        for (const std::string& raw : text::split(result.out, "\n")) {
            const std::string line = text::trim(raw);
            if (line.empty()) continue;
            Json segment;
            try {
                segment = json::parse(line);
            } catch (const std::exception& error) {
                throw std::runtime_error("语音识别程序的输出不是 JSON：" + std::string(error.what()));
            }
            if (!segment.is_object()) throw std::runtime_error("语音识别程序的输出行不是 JSON 对象");
            Json item = Json::object();
            item["start"] = segment.contains("start") ? segment["start"] : Json(nullptr);
            item["end"] = segment.contains("end") ? segment["end"] : Json(nullptr);
            item["text"] = segment.contains("text") ? segment["text"] : Json("");
            segments.push_back(std::move(item));
        }
        return segments;
    }

private:
    fs::path program_;
    std::string model_size_;
};

// The mutex guards both the loader and the list, so an engine in the list always comes from the
// current loader.
struct Cache {
    std::mutex mutex;
    RecogniserLoader loader = load_command_recogniser;
    std::list<std::pair<std::string, std::shared_ptr<Recogniser>>> engines;  // most recent first
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe, so
// callers don't depend on the order of static construction.
Cache& cache() {
    static Cache instance;
    return instance;
}

// For stem "clip", "clip.task.json" and "clip.x.task.json" match, but "clip2.task.json" does not
// because the prefix includes the dot. The length test keeps prefix and suffix from sharing
// characters: with stem "a.task", the name "a.task.json" has 11 characters where 7 + 9 are needed,
// so it is refused.
bool is_sidecar_of(const std::string& name, const std::string& stem) {
    const std::string prefix = stem + ".";
    static const std::string suffix = "task.json";
    return name.size() >= prefix.size() + suffix.size() && text::starts_with(name, prefix) &&
           text::ends_with(name, suffix);
}

// Tries "clip.asr_rejected.mp4", then "clip.asr_rejected_1.mp4", "_2" and so on. Only the last
// extension is split off, so "clip.task.json" becomes "clip.task.asr_rejected.json".
fs::path free_archive_name(const fs::path& folder, const fs::path& original) {
    const std::string stem = original.stem().string();
    const std::string ext = original.extension().string();
    fs::path candidate = folder / (stem + ".asr_rejected" + ext);
    for (int n = 1;; ++n) {
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as a taken name.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
        candidate = folder / (stem + ".asr_rejected_" + std::to_string(n) + ext);
    }
}

}  // namespace

std::string unavailable_message(std::string_view detail) {
    return "未安装中文 ASR 引擎：" + std::string(detail) +
           "。请先在生成环境中安装本地语音识别程序并用 VD_ASR_COMMAND 指定它，再开启 ASR 回检；"
           "未安装时跳过回检，不会阻断视频生成";
}

// An unset variable and a blank one are treated alike. Both failures raise ASRUnavailable, which
// check_item records as "unavailable" rather than "error".
std::shared_ptr<Recogniser> load_command_recogniser(const std::string& model_size) {
    const char* command = std::getenv("VD_ASR_COMMAND");
    const std::string name = command ? text::trim(command) : std::string();
    if (name.empty()) throw ASRUnavailable(unavailable_message("未设置 VD_ASR_COMMAND"));
    auto program = process::find_program(name);
    if (!program) throw ASRUnavailable(unavailable_message("找不到语音识别程序 " + name));
    return std::make_shared<CommandRecogniser>(*program, model_size);
}

RecogniserLoader set_recogniser_loader(RecogniserLoader loader) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    RecogniserLoader previous = std::move(c.loader);
    c.loader = std::move(loader);
    // Cleared under the same lock as the swap, otherwise _model could still return an engine of
    // the previous loader. Engines already handed out live on through their shared_ptr.
    c.engines.clear();
    return previous;
}

std::shared_ptr<Recogniser> _model(const std::string& model_size) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    for (auto it = c.engines.begin(); it != c.engines.end(); ++it) {
        if (it->first == model_size) {
            // Moves the list node to the front without copying it, which keeps the order by last
            // use that eviction relies on.
            c.engines.splice(c.engines.begin(), c.engines, it);
            return c.engines.front().second;
        }
    }
    // The loader runs with the cache mutex held, so two threads asking for one size load it once.
    // A loader must therefore not call _model or set_recogniser_loader, as the mutex is not
    // recursive. If it throws, nothing has been inserted yet.
    std::shared_ptr<Recogniser> engine = c.loader(model_size);
    // With [base, small] cached, a request for large gives [large, base, small], and small is then
    // dropped from the back.
    c.engines.emplace_front(model_size, engine);
    while (c.engines.size() > CACHE_SIZES) c.engines.pop_back();
    return engine;
}

Json review_clip(const fs::path& video, const Json& expected_lines, const std::string& model_size) {
    std::shared_ptr<Recogniser> engine = _model(model_size);
    Json segments = engine->transcribe(video);
    Json heard = Json::array();
    // Segments are reshaped here as well because a replaced loader can supply any Recogniser. A
    // result that is not an array counts as nothing heard, and entries that are not objects are
    // dropped.
    if (segments.is_array()) {
        for (const Json& segment : segments) {
            if (!segment.is_object()) continue;
            Json item = Json::object();
            item["start"] = segment.contains("start") ? segment["start"] : Json(nullptr);
            item["end"] = segment.contains("end") ? segment["end"] : Json(nullptr);
            item["text"] = segment.contains("text") ? segment["text"] : Json("");
            heard.push_back(std::move(item));
        }
    }
    return audit(expected_lines, heard);
}

std::string archive_mismatch(const fs::path& video, std::string_view folder_name) {
    if (video.empty()) return "";
    const fs::path folder = video.parent_path();
    const fs::path archive = folder / std::string(folder_name);
    const std::string stem = video.stem().string();
    std::error_code ec;
    const bool has_clip = fs::is_regular_file(video, ec);

    // The sidecars are collected before any move, so the folder is not changed while it is being
    // iterated.
    std::vector<fs::path> sidecars;
    // A bare file name has an empty parent path, which stands for the current folder.
    if (fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) {
        for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder)) {
            const std::string name = entry.path().filename().string();
            if (is_sidecar_of(name, stem) && entry.is_regular_file(ec)) sidecars.push_back(entry.path());
        }
    }
    if (!has_clip && sidecars.empty()) return "";
    // Created only once there is something to move, so a call with nothing to archive leaves no
    // empty folder behind.
    storage::create_folders(archive);

    // The records go first: a process ended between the moves leaves the
    // rejected clip without a record, to be made anew, never a finished record
    // beside no clip, which would keep the clip from being made again.
    std::sort(sidecars.begin(), sidecars.end());
    // This form of rename throws on failure, so a sidecar that cannot be moved stops the work
    // before the clip is touched.
    for (const fs::path& sidecar : sidecars) fs::rename(sidecar, free_archive_name(archive, sidecar));
    std::string moved;
    if (has_clip) {
        const fs::path target = free_archive_name(archive, video);
        fs::rename(video, target);
        moved = target.string();
    }
    return moved;
}

std::string mark(Json& job, const Json& report, int max_attempts) {
    if (!job.is_object()) return "pass";
    auto field = [&](const char* key) -> Json {
        if (!report.is_object()) return nullptr;
        auto it = report.find(key);
        return it == report.end() ? Json(nullptr) : *it;
    };
    // Only a literal true passes. A report that is not an object, or has no "passed", is handled
    // as a mismatch.
    if (field("passed") == Json(true)) {
        job["asr_check"] = "pass";
        job["asr_issues"] = Json::array();
        return "pass";
    }
    const Json attempts_value = job.contains("asr_attempts") ? job["asr_attempts"] : Json(nullptr);
    // A missing, empty or unreadable count starts again from 0.
    const std::int64_t attempts =
        values::is_empty(attempts_value) ? 0 : values::to_int(attempts_value).value_or(0);
    const Json issues = field("issues");
    job["asr_issues"] = values::is_empty(issues) ? Json::array() : issues;
    std::string last_heard;
    const Json heard = field("heard");
    if (heard.is_array()) {
        for (const Json& segment : heard) {
            if (segment.is_object() && segment.contains("text")) last_heard += values::text_or_empty(segment["text"]);
        }
    }
    job["asr_last_heard"] = last_heard;
    // With max_attempts 1, the first mismatch finds 0 attempts, stores 1 and asks for
    // regeneration; the second finds 1 >= 1 and goes to review. A limit of 0 or below sends the
    // first mismatch straight to review.
    if (attempts >= std::max(0, max_attempts)) {
        job["asr_check"] = "review";
        job["asr_message"] = "ASR 复查仍有差异，已停止自动重试，请人工核对音轨";
        return "review";
    }
    job["asr_attempts"] = attempts + 1;
    job["asr_check"] = "mismatch";
    job["asr_message"] = "ASR 发现台词读错，仅此片段需要重新生成";
    const std::string path = job.contains("path") ? values::text_or_empty(job["path"]) : std::string();
    // The files move before the status and path change. If a move throws, the record still has its
    // old status and path.
    const std::string archived = path.empty() ? std::string() : archive_mismatch(path);
    if (!archived.empty()) job["asr_rejected_path"] = archived;
    job["status"] = "pending";
    // The path and remote task fields belong to the rejected clip, so they are removed along with
    // the return to pending.
    job.erase("path");
    job.erase("task_id");
    job.erase("remote_status");
    return "regenerate";
}

fs::path report_path(const fs::path& project_dir) { return project_dir / "06_asr_review.json"; }

fs::path write_report(const fs::path& project_dir, const Json& reports) {
    const fs::path path = report_path(project_dir);
    storage::write_json(path, reports);
    return path;
}

std::optional<std::string> check_item(Json& item, const models::VideoConfig& video, std::mutex& progress_lock) {
    std::string path;
    Json lines = Json::array();
    {
        // The lock covers only these copies. Transcription can take up to TRANSCRIBE_LIMIT, and
        // holding the lock that long would block other users of the progress data.
        std::lock_guard lock(progress_lock);
        if (!item.is_object()) return std::nullopt;
        if (item.contains("path")) path = values::text_or_empty(item["path"]);
        if (item.contains("dialogue") && !values::is_empty(item["dialogue"])) lines = item["dialogue"];
    }
    std::error_code ec;
    // The check is skipped without touching the record when it is switched off, no dialogue is
    // planned, or there is no clip on disk.
    if (!video.asr_check || values::is_empty(lines) || path.empty() || !fs::exists(path, ec)) return std::nullopt;
    Json report;
    try {
        report = review_clip(path, lines, video.asr_model);
    } catch (const ASRUnavailable& error) {
        std::lock_guard lock(progress_lock);
        item["asr_check"] = "unavailable";
        item["asr_message"] = error.what();
        return std::nullopt;
    } catch (const std::exception& error) {
        std::lock_guard lock(progress_lock);
        item["asr_check"] = "error";
        item["asr_message"] = std::string("ASR 回检失败：") + error.what();
        return std::nullopt;
    }
    // Held until mark returns, so the report, the verdict and any file moves happen as one step
    // for other holders of the lock.
    std::lock_guard lock(progress_lock);
    // The per-line reviews are left out of the stored report; mark still receives the full one.
    Json kept = Json::object();
    kept["passed"] = report["passed"];
    kept["issues"] = report["issues"];
    kept["heard"] = report["heard"];
    item["asr_report"] = std::move(kept);
    return mark(item, report, video.asr_max_attempts);
}

}  // namespace vantoro::asr_check
