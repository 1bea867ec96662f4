/*
 * Default bodies for the whole step interface: each one throws StepUnavailable with the Chinese
 * name of its step and touches neither the pipeline nor its other arguments, apart from the layer
 * name that picks one message. BuiltinSteps overrides every one of these methods, so a default is
 * reached through virtual dispatch only in another subclass that leaves the method out. The
 * factory at the end supplies the implementation for a real run.
 */
#include "app/pipeline/steps.h"

namespace vantoro::pipeline {

// `step_name` is shown to the user inside 「」, so callers pass a readable Chinese step name and not
// a method name. The text also tells the user that finished checkpoints are kept.
StepUnavailable::StepUnavailable(const std::string& step_name)
    : std::runtime_error("「" + step_name + "」步骤尚未接入本程序，无法继续运行；已完成的检查点均已保留") {}

// Throwing instead of returning an empty pair keeps a caller from carrying on with a null plan and
// bible. The same holds for the other defaults that return a value, and because these methods are
// not pure virtual, a subclass may override just the steps it needs.
std::pair<Json, Json> PipelineSteps::run_adaptation_and_bible(Pipeline&) {
    throw StepUnavailable("剧情发展（改编与故事圣经）");
}
void PipelineSteps::run_comparison_only(Pipeline&) { throw StepUnavailable("原著与改编对比"); }
Json PipelineSteps::enforce_naming(Pipeline&, const Json&, const Json&) { throw StepUnavailable("命名统一"); }
Json PipelineSteps::generate_outline(Pipeline&, const Json&) { throw StepUnavailable("全剧大纲"); }
Json PipelineSteps::scripts(Pipeline&, const Json&, const Json&, std::optional<int>) {
    throw StepUnavailable("逐集剧本");
}
Json PipelineSteps::build_assets(Pipeline&, const Json&, const Json&, const Json&) {
    throw StepUnavailable("资产库");
}
AssetScope PipelineSteps::pilot_asset_scope(const Json&, const Json&, int) { throw StepUnavailable("样片资产范围"); }
void PipelineSteps::generate_reference_images(Pipeline&, const Json&, const std::optional<IdSet>&,
                                              const std::optional<IdSet>&) {
    throw StepUnavailable("人物定妆图与场景道具设定图");
}
std::optional<std::filesystem::path> PipelineSteps::character_image_path(const std::filesystem::path&,
                                                                         const std::string&) {
    throw StepUnavailable("人物定妆图查找");
}
Json PipelineSteps::load_asset_image_records(const std::filesystem::path&) {
    throw StepUnavailable("场景道具设定图记录");
}
Json PipelineSteps::storyboards(Pipeline&, const Json&, const Json&, const Json&, const Json&, bool) {
    throw StepUnavailable("导演分镜");
}
void PipelineSteps::review_active_continuity(Pipeline&, const Json&, const Json&, const Json&, bool) {
    throw StepUnavailable("剧情与镜头复核");
}
Json PipelineSteps::validate_storyboards(const Json&, const Json&) { throw StepUnavailable("分镜资产引用校验"); }
void PipelineSteps::write_reference_audit(Pipeline&, const Json&, const Json&) { throw StepUnavailable("引用校验"); }
Json PipelineSteps::cached_storyboard(Pipeline&, int, const Json*, bool) { throw StepUnavailable("已存分镜复用检查"); }
void PipelineSteps::video_jobs(Pipeline&, const Json&, const Json&) { throw StepUnavailable("视频生成"); }
void PipelineSteps::run_sample_rebuild(Pipeline&) { throw StepUnavailable("样片重生"); }
void PipelineSteps::run_sample_only(Pipeline&) { throw StepUnavailable("样片生成"); }
void PipelineSteps::run_storyboard_only(Pipeline&) { throw StepUnavailable("分镜重生"); }
void PipelineSteps::run_script_only(Pipeline&) { throw StepUnavailable("剧本重生"); }
void PipelineSteps::run_upstream_text(Pipeline&, const std::string& layer) {
    // Only the exact text "bible" selects the story bible message; any other layer is reported as
    // the outline.
    throw StepUnavailable(layer == "bible" ? "故事圣经重生" : "大纲重生");
}

// Each call creates a separate object, owned by the returned pointer. Callers see only the
// interface, and its virtual destructor keeps deletion through a base pointer correct.
std::shared_ptr<PipelineSteps> make_builtin_steps() { return std::make_shared<BuiltinSteps>(); }

}  // namespace vantoro::pipeline
