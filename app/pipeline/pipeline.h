// The production engine of one project folder for one job.
//
// A Pipeline is built by start_pipeline on the caller's thread, runs once on
// its job thread (`run`), and offers every production step the shared
// services `status`, `call`, `checkpoint`, `ensure_running` and
// `_soft_issue`, which worker threads may use at the same time.
#pragma once

#include "app/cost/ledger.h"
#include "app/json_type.h"
#include "app/models.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/layer_archive.h"
#include "app/pipeline/model_access.h"
#include "app/pipeline/steps.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::pipeline {

using models::ProjectConfig;

// What a pipeline is built with besides its settings: the production steps
// and the maker of its model client. Empty members mean the real ones.
struct PipelineServices {
    std::shared_ptr<PipelineSteps> steps;
    ModelClientFactory make_client;
};

// A model call failure that carries the failure it came from.
class ModelCallError : public std::runtime_error {
public:
    ModelCallError(const std::string& message, std::exception_ptr cause)
        : std::runtime_error(message), cause(std::move(cause)) {}
    std::exception_ptr cause;
};

// The output budget of the second attempt after an answer without usable JSON.
int grown_token_budget(int tokens);

// The model request threads of one run that have not ended yet. Shared with
// the threads themselves, which may outlive the pipeline's wait for them.
class RequestThreads {
public:
    struct Live {
        std::string stage;  // the prompt file of the call
        std::optional<std::chrono::steady_clock::time_point> closed_at;
        bool given_up = false;  // the run ended without it
    };
    std::uint64_t started(std::string stage);
    void ended(std::uint64_t id);
    // Marks every live request closed at `at`, keeping an earlier mark.
    void closed(std::chrono::steady_clock::time_point at);
    // The live requests not given up on yet.
    std::vector<Live> live() const;
    // Marks every live request as given up on.
    void give_up();
    // Every live request thread, given up or not.
    std::size_t count() const;

private:
    mutable std::mutex m_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, Live> live_;
};

// How long a request thread may take to end after its request was closed
// before the run ends without it.
inline constexpr double REQUEST_THREAD_GRACE_SECONDS = 5.0;

class Pipeline {
public:
    // ---- run modes
    static constexpr const char* MODE_FULL = "full";
    static constexpr const char* MODE_TEXT_ONLY = "text_only";
    static constexpr const char* MODE_SAMPLE_ONLY = "sample_only";
    static constexpr const char* MODE_SAMPLE_REBUILD = "sample_rebuild";
    static constexpr const char* MODE_STORYBOARD_ONLY = "storyboard_only";
    static constexpr const char* MODE_SCRIPT_ONLY = "script_only";
    static constexpr const char* MODE_BIBLE_ONLY = "bible_only";
    static constexpr const char* MODE_COMPARISON_ONLY = "comparison_only";
    static constexpr const char* MODE_OUTLINE_ONLY = "outline_only";
    static constexpr std::array<std::string_view, 9> VALID_MODES = {
        "full",        "text_only",  "sample_only", "sample_rebuild", "storyboard_only",
        "script_only", "bible_only", "outline_only", "comparison_only"};

    // Prompt files whose requests are marked as long-output requests.
    static const std::array<std::string_view, 18> LONG_OUTPUT_PROMPTS;

    // The job's id must already be registered in REGISTRY. Creates the
    // project folder (a new one named after the title and the job id when
    // `resume_dir` is empty), the cost ledger and the model client, and
    // records the folder in the job. Makes no request, writes no file and never waits for
    // another program's lock (the ledger's earlier entries are read when `run` begins).
    Pipeline(ProjectConfig config, const JobStatus& job, const std::filesystem::path& resume_dir = {},
             std::string_view mode = MODE_FULL, PipelineServices services = {});
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    ProjectConfig cfg;
    JobStatus job;  // only its id is read; the registry holds the live record
    std::string mode;
    std::filesystem::path dir;
    int _requested_episode_count = 0;
    std::shared_ptr<cost::UsageLedger> ledger;
    std::shared_ptr<ModelClient> client;
    int clips_per_episode = 8;
    std::shared_ptr<PipelineSteps> steps;

    // ---- configuration
    // Sets config.json's members from cfg, without any key, with the episode count the caller
    // asked for, keeping every other member (storage::set_members; a file that is missing,
    // unreadable or no object is written whole).
    void _save_project_config();
    // Mid-run: sets only the run's title and original title in config.json, keeping every
    // other member as it stands there (a setting the user changed since the run began is the
    // next run's); a missing or unusable file gets the whole of _save_project_config.
    void _save_project_title();

    // ---- stop points
    // Raises PipelineCancelled when the job is cancelled in REGISTRY or STOP_REQUESTED exists.
    void ensure_running() const;
    // Waits `seconds` in slices of at most 0.1 s with a stop check before each.
    void _wait_or_cancel(double seconds) const;
    // True when a stop is pending (registry first, then the stop file); raises nothing.
    bool stop_pending() const;

    // ---- status
    // Checks for a stop, then records (stage, progress, message) in REGISTRY
    // and writes status.json, all under one lock so the file never steps back.
    // A message of progress 100 (the run's last word) ends with the notes of `note_for_end`.
    // The percent never goes back within a run: a lower one is recorded as the highest so far.
    void status(const std::string& stage, double progress, const std::string& message);
    // The run's last status before its terminal state: as `status`, the message ending with the
    // notes of `note_for_end` whatever the progress (a pilot awaiting approval ends at 94).
    void closing_status(const std::string& stage, double progress, const std::string& message);
    // A note the run's closing message carries (a board the user saved during the run was
    // kept); each note once, in the order noted.
    void note_for_end(const std::string& note);
    // Applies `fields` to the job in REGISTRY and writes status.json (terminal states).
    void set_job_state(const JobFields& fields);
    // Writes status.json from a fresh copy of the registry's record.
    void write_status_snapshot();

    // ---- checkpoints, soft issues, metrics, manifest
    Json checkpoint(const std::string& name, const std::function<Json()>& producer);
    // Never ends a step for a file that cannot be locked or written: the issue is kept and
    // goes in with the next one. A list that is not JSON or a count that is no whole number
    // still raises.
    void _soft_issue(const Json& stage, const Json& location, const Json& problem);
    // Writes the soft issues not yet in quality_soft_issues.json (kept when no lock could be
    // had); the ones that still cannot be written stay kept.
    void _write_soft_issues();
    Json _metrics(const Json& boards) const;
    Json _file_manifest() const;
    // Writes manifest.json: title, metrics, files (taken first) and, when asked, the run mode.
    void write_manifest(const Json& metrics, bool with_mode);

    // ---- model call
    Json call(const std::string& prompt_file, const Json& payload, const std::string& schema, int tokens = 16000);
    // Closes every open model request of the run and waits until each request
    // thread has ended (a reply that arrived anyway is metered meanwhile), at
    // most REQUEST_THREAD_GRACE_SECONDS after its request was closed. Returns
    // the prompt files of the requests still running after that, and notes
    // them in error.log unless `note` is false.
    std::vector<std::string> settle_requests(bool note = true);
    // Appends one line naming `stages` (requests that did not end) to error.log.
    void note_stuck_requests(const std::vector<std::string>& stages);
    const std::shared_ptr<RequestThreads>& request_threads() const { return request_threads_; }

    // ---- run
    void run();
    void _finish_video_run(const Json& storyboards, const Json& assets);
    std::optional<std::pair<Json, Json>> _pilot_video_checkpoint();
    // The run's closing words read from disk: whether any portrait or still of `assets` exists,
    // the finished local previews of episodes 1..`limit`, the finished clips that were made
    // without a picture.
    bool _has_reference_picture(const Json& assets) const;
    long long _finished_previews(int limit) const;
    long long _clips_without_picture() const;
    void _mark_unfinished_jobs_cancelled(const std::string& message);

    // ---- outline counts read from disk
    static int completed_outline_count(const std::filesystem::path& project_dir);
    static int outline_plan_count(const std::filesystem::path& project_dir);
    static bool _outline_span_matches(const Json& items, long long start, long long count);

    // ---- layer resets (see layer_archive.h)
    static NameList reset_text_layer(const std::filesystem::path& f, bool archive = true) {
        return pipeline::reset_text_layer(f, archive);
    }
    static NameList reset_storyboards(const std::filesystem::path& f, bool archive = true) {
        return pipeline::reset_storyboards(f, archive);
    }
    static NameList reset_script_layer(const std::filesystem::path& f, bool archive = true) {
        return pipeline::reset_script_layer(f, archive);
    }
    static NameList reset_outline_layer(const std::filesystem::path& f, bool archive = true) {
        return pipeline::reset_outline_layer(f, archive);
    }
    static NameList reset_bible_layer(const std::filesystem::path& f, bool archive = true) {
        return pipeline::reset_bible_layer(f, archive);
    }
    static NameList reset_asset_layer(const std::filesystem::path& f, bool archive = true) {
        return pipeline::reset_asset_layer(f, archive);
    }
    static NameList reset_sample_rebuild_layer(const std::filesystem::path& f, bool archive = true) {
        return pipeline::reset_sample_rebuild_layer(f, archive);
    }

    // The keys of this run's settings, for scrubbing them from anything written.
    std::vector<std::string> secrets() const;

private:
    void run_full_or_text();
    void handle_cancelled();
    void handle_failure(const std::exception& error);
    void status_with_notes(const std::string& stage, double progress, const std::string& message, bool notes);

    std::shared_ptr<RequestThreads> request_threads_ = std::make_shared<RequestThreads>();
    std::mutex status_lock_;
    std::vector<std::string> end_notes_;  // under status_lock_
    double progress_reached_ = 0;         // the highest percent this run has reported; under status_lock_
    std::mutex trail_lock_;
    std::vector<std::string> trail_;  // the steps entered on the job thread, for error.log
    void enter(const std::string& step);

    // Soft issues (stage, location, cut problem) not yet in quality_soft_issues.json because
    // the file could not be locked or written: they go in with the next soft issue.
    std::mutex unsaved_soft_issues_lock_;
    std::vector<std::array<Json, 3>> unsaved_soft_issues_;
};

}  // namespace vantoro::pipeline
