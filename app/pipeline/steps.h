// The production steps that a run passes through, as one interface.
//
// Pipeline::run decides which steps a run mode needs and in which order; the
// work of each step (adaptation and bible, outline, scripts, assets and
// stills, storyboards, continuity review, video jobs, and the runners of the
// regeneration modes) lives behind this interface. `BuiltinSteps` is what a
// real run uses: every step that has not been built into the program yet
// fails with StepUnavailable, a Chinese message naming the step, so a run
// that reaches it ends "failed" instead of passing over it. Tests hand the
// pipeline their own implementation.
#pragma once

#include "app/json_type.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace vantoro::pipeline {

class Pipeline;

using IdSet = std::set<std::string>;
// Asset kind ("characters", "locations", "props") -> the ids the pilot needs.
using AssetScope = std::map<std::string, IdSet>;

// A step the program cannot perform yet.
class StepUnavailable : public std::runtime_error {
public:
    explicit StepUnavailable(const std::string& step_name);
};

class PipelineSteps {
public:
    virtual ~PipelineSteps() = default;

    // ---- step 2: adaptation and story bible
    // Returns (rename plan, story bible); saves the new title through Pipeline::_save_project_title.
    virtual std::pair<Json, Json> run_adaptation_and_bible(Pipeline& p);
    // The whole of run mode "comparison_only", with its own terminal states.
    virtual void run_comparison_only(Pipeline& p);
    // The outline with every source name of the rename plan replaced by its new name.
    virtual Json enforce_naming(Pipeline& p, const Json& outline, const Json& rename_plan);

    // ---- steps 3 and 4: outline and scripts
    virtual Json generate_outline(Pipeline& p, const Json& bible);
    virtual Json scripts(Pipeline& p, const Json& bible, const Json& outline, std::optional<int> limit);

    // ---- step 5: asset library and reference stills
    virtual Json build_assets(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts);
    virtual AssetScope pilot_asset_scope(const Json& assets, const Json& scripts, int episode_limit);
    // Absent id sets mean every asset of that kind.
    virtual void generate_reference_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& character_ids,
                                           const std::optional<IdSet>& visual_ids);
    virtual std::optional<std::filesystem::path> character_image_path(const std::filesystem::path& project_dir,
                                                                       const std::string& character_id);
    virtual Json load_asset_image_records(const std::filesystem::path& project_dir);

    // ---- step 6: storyboards
    virtual Json storyboards(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts,
                             const Json& assets, bool force);
    virtual void review_active_continuity(Pipeline& p, const Json& outline, const Json& scripts, const Json& boards,
                                          bool scripts_locked);
    // Issue texts of the storyboards' asset mentions against the library.
    virtual Json validate_storyboards(const Json& storyboards, const Json& assets);
    // Writes 05_reference_audit.json for the storyboards and the library.
    virtual void write_reference_audit(Pipeline& p, const Json& storyboards, const Json& assets);
    // The saved board of an episode when it can be reused, else null.
    virtual Json cached_storyboard(Pipeline& p, int episode, const Json* script, bool force);

    // ---- step 7: video jobs
    virtual void video_jobs(Pipeline& p, const Json& storyboards, const Json& assets);

    // ---- runners of the regeneration modes (each writes its own terminal state)
    virtual void run_sample_rebuild(Pipeline& p);
    virtual void run_sample_only(Pipeline& p);
    virtual void run_storyboard_only(Pipeline& p);
    virtual void run_script_only(Pipeline& p);
    // `layer` is "bible" or "outline".
    virtual void run_upstream_text(Pipeline& p, const std::string& layer);
};

// The steps of a real run. Each step's own module overrides its methods here
// as it is built into the program.
class BuiltinSteps : public PipelineSteps {
public:
    // step 2 (app/pipeline/adaptation_chain, comparison_only, naming_enforcement)
    std::pair<Json, Json> run_adaptation_and_bible(Pipeline& p) override;
    void run_comparison_only(Pipeline& p) override;
    Json enforce_naming(Pipeline& p, const Json& outline, const Json& rename_plan) override;

    // steps 3 and 4 (app/pipeline/outline_stage, script_step, upstream_text)
    Json generate_outline(Pipeline& p, const Json& bible) override;
    Json scripts(Pipeline& p, const Json& bible, const Json& outline, std::optional<int> limit) override;
    void run_upstream_text(Pipeline& p, const std::string& layer) override;

    // step 5 (app/pipeline/asset_library, reference_stills; app/asset_images)
    Json build_assets(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts) override;
    AssetScope pilot_asset_scope(const Json& assets, const Json& scripts, int episode_limit) override;
    void generate_reference_images(Pipeline& p, const Json& assets, const std::optional<IdSet>& character_ids,
                                   const std::optional<IdSet>& visual_ids) override;
    std::optional<std::filesystem::path> character_image_path(const std::filesystem::path& project_dir,
                                                               const std::string& character_id) override;
    Json load_asset_image_records(const std::filesystem::path& project_dir) override;

    // step 6 (app/storyboard; runners in app/pipeline/layer_regeneration)
    Json cached_storyboard(Pipeline& p, int episode, const Json* script, bool force) override;
    Json storyboards(Pipeline& p, const Json& bible, const Json& outline, const Json& scripts, const Json& assets,
                     bool force) override;
    void run_storyboard_only(Pipeline& p) override;
    void run_script_only(Pipeline& p) override;

    // pilot runs (app/pipeline/sample_runs)
    void run_sample_rebuild(Pipeline& p) override;
    void run_sample_only(Pipeline& p) override;

    // step 6: the checks of saved boards (app/storyboard/continuity_review, reference_audit)
    void review_active_continuity(Pipeline& p, const Json& outline, const Json& scripts, const Json& boards,
                                  bool scripts_locked) override;
    Json validate_storyboards(const Json& storyboards, const Json& assets) override;
    void write_reference_audit(Pipeline& p, const Json& storyboards, const Json& assets) override;

    // step 7 (app/video_jobs)
    void video_jobs(Pipeline& p, const Json& storyboards, const Json& assets) override;
};

std::shared_ptr<PipelineSteps> make_builtin_steps();

}  // namespace vantoro::pipeline
