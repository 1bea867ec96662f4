// Fakes for driving whole runs: production steps that record their calls and
// write small checkpoint files, and a scripted model client.
#pragma once

#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vantoro::pipeline::testing {

class FakeSteps : public PipelineSteps {
public:
    // Called at the start of every step with its name, before the step's own stop check.
    std::function<void(const std::string& step, Pipeline& p)> before;

    std::vector<std::string> calls() const;
    std::vector<std::string> args() const;  // recorded argument notes

    std::pair<Json, Json> run_adaptation_and_bible(Pipeline& p) override;
    void run_comparison_only(Pipeline& p) override;
    Json enforce_naming(Pipeline& p, const Json& outline, const Json& rename_plan) override;
    Json generate_outline(Pipeline& p, const Json& bible) override;
    Json scripts(Pipeline& p, const Json& bible, const Json& outline, std::optional<int> limit) override;
    Json build_assets(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts) override;
    AssetScope pilot_asset_scope(const Json& assets, const Json& scripts, int episode_limit) override;
    void generate_reference_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& character_ids,
                                   const std::optional<IdSet>& visual_ids) override;
    std::optional<std::filesystem::path> character_image_path(const std::filesystem::path& project_dir,
                                                              const std::string& character_id) override;
    Json load_asset_image_records(const std::filesystem::path& project_dir) override;
    Json storyboards(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts, const Json& assets,
                     bool force) override;
    void review_active_continuity(Pipeline& p, const Json& outline, const Json& scripts, const Json& boards,
                                  bool scripts_locked) override;
    Json cached_storyboard(Pipeline& p, int episode, const Json* script, bool force) override;
    void video_jobs(Pipeline& p, const Json& storyboards, const Json& assets) override;
    void run_sample_rebuild(Pipeline& p) override;
    void run_sample_only(Pipeline& p) override;
    void run_storyboard_only(Pipeline& p) override;
    void run_script_only(Pipeline& p) override;
    void run_upstream_text(Pipeline& p, const std::string& layer) override;

    // Episodes whose film the fake video step leaves "failed".
    std::vector<int> failing_films;

private:
    void enter(const std::string& step, Pipeline& p, const std::string& note = "");
    void runner(const std::string& name, Pipeline& p);
    mutable std::mutex m_;
    std::vector<std::string> calls_;
    std::vector<std::string> args_;
};

// A model client whose answers are scripted per request.
class FakeModelClient : public ModelClient {
public:
    struct Request {
        std::string system, user, schema;
        int max_tokens;
        bool long_output;
    };
    // One scripted answer: a value, or a failure, or blocking until cancel().
    using Action = std::function<Json(FakeModelClient&)>;

    void script(Action a);
    static Action answer(Json v);
    template <class E, class... A>
    static Action fail(A... args) {
        return [=](FakeModelClient&) -> Json { throw E(args...); };
    }
    static Action block_until_cancelled();

    Json json(const std::string& system, const std::string& user, const std::string& schema_hint, int max_tokens,
              bool long_output) override;
    void reset() override;
    void cancel() override;
    bool is_cancelled() const override;

    std::vector<Request> requests() const;
    int resets() const;
    int cancels() const;
    std::vector<std::string> thread_names() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Action> actions_;
    std::vector<Request> requests_;
    std::vector<std::string> thread_names_;
    bool cancelled_ = false;
    int resets_ = 0, cancels_ = 0;
};

// Services that run `steps` and hand every pipeline the one `model` client.
PipelineServices fake_services(std::shared_ptr<PipelineSteps> steps, std::shared_ptr<FakeModelClient> model);

// A settings record for tests: a tiny novel, the given series shape.
ProjectConfig test_config(int episodes, int pilot, bool approved);

// Waits until the job's thread has ended (at most `seconds`); false on time-out.
bool wait_for_job(const std::string& job_id, double seconds = 10.0);

}  // namespace vantoro::pipeline::testing
