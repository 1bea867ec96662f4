#include "tests/app/story/story_fixture.h"
#include "app/json.h"

#include "app/pipeline/job_thread.h"
#include "app/storage.h"

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace vantoro::story_testing {

const std::vector<std::string> STEP2_PROMPTS = {
    "character_rename.txt", "setting_rewrite.txt",   "novel_tidy.txt",         "novel_rewrite.txt",
    "novel_title.txt",      "recreation_seed.txt",   "novel_recreate.txt",     "recreation_review.txt",
    "story_bible.txt",      "story_comparison.txt"};

void StoryModel::on(const std::string& prompt, Json reply) {
    on(prompt, Action([reply](const Request&) { return reply; }));
}

void StoryModel::on(const std::string& prompt, Action action) {
    std::lock_guard<std::mutex> lock(m_);
    replies_[prompt].push_back(std::move(action));
}

std::vector<StoryModel::Request> StoryModel::requests() const {
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}

std::vector<std::string> StoryModel::prompts() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(r.prompt);
    return out;
}

Json StoryModel::json(const std::string& system, const std::string& user, const std::string& schema_hint,
                      int max_tokens, bool long_output) {
    Request request;
    const std::string first_line = system.substr(0, system.find('\n'));
    request.prompt = first_line.rfind("PROMPT:", 0) == 0 ? first_line.substr(7) : first_line;
    std::size_t end = 0;
    request.payload = json::parse_prefix(user, end);
    request.schema = schema_hint;
    request.tokens = max_tokens;
    request.long_output = long_output;
    Action action;
    {
        std::lock_guard<std::mutex> lock(m_);
        requests_.push_back(request);
        auto& queue = replies_[request.prompt];
        if (queue.empty()) throw std::runtime_error("测试没有为 " + request.prompt + " 安排回复");
        action = queue.front();
        queue.pop_front();
    }
    return action(request);
}

StoryTest::StoryTest() {
    root.install_prompts_and_skills();
    for (const auto& name : STEP2_PROMPTS) testing::write_file(root / "prompts" / name, "PROMPT:" + name);
    dir = temp / "山河旧梦_a1b2c3d4";
    fs::create_directories(dir);
    storage::set_replace_function([this](const fs::path& from, const fs::path& to) {
        if (to.filename() == "status.json") {
            Json status = json::parse(testing::read_file(from));
            Report report{status.value("stage", ""), status.value("progress", 0.0)};
            {
                std::lock_guard<std::mutex> lock(reports_lock_);
                reports_.push_back(report);
            }
            if (on_report) on_report(report);
        }
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
    });
}

StoryTest::~StoryTest() { storage::set_replace_function(nullptr); }

models::ProjectConfig StoryTest::config(int strength) {
    models::ProjectConfig cfg;
    cfg.title = "山河旧梦";
    cfg.source_text = "林晓在青州的小贷公司做会计，欠下300万元。她的表哥陈峰借给她50万，两人约在城南茶馆见面。";
    cfg.adaptation_strength = strength;
    cfg.episode_count = 3;
    cfg.api.api_key = "sk-story-test-key-0001";
    return cfg;
}

std::unique_ptr<Pipeline> StoryTest::make(const models::ProjectConfig& cfg) {
    pipeline::PipelineServices services;
    services.steps = pipeline::make_builtin_steps();
    std::shared_ptr<StoryModel> m = model;
    services.make_client = [m](const models::ApiConfig&, pipeline::UsageHook) { return m; };
    return std::make_unique<Pipeline>(cfg, pipeline::REGISTRY.create(), dir, "full", services);
}

void TextLayersOnly::generate_reference_images(Pipeline&, const Json&, const std::optional<pipeline::IdSet>&,
                                               const std::optional<pipeline::IdSet>&) {
    throw pipeline::StepUnavailable("参考图");
}

Json TextLayersOnly::storyboards(Pipeline&, const Json&, const Json&, const Json&, const Json&, bool) {
    throw pipeline::StepUnavailable("导演分镜");
}

namespace {

// Starts the job and returns its end record once its thread has ended (at most `polls` looks
// 5 ms apart).
models::JobStatus run_to_end(const models::ProjectConfig& cfg, const std::filesystem::path& dir,
                             const std::string& mode, const pipeline::PipelineServices& services, int polls) {
    const models::JobStatus job = pipeline::start_pipeline(cfg, dir, mode, services);
    for (int i = 0; i < polls; ++i) {
        auto alive = pipeline::job_thread_state(job.id);
        if (alive.has_value() && !*alive) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pipeline::REGISTRY.get(job.id);
}

}  // namespace

models::JobStatus run_text_layers(const models::ProjectConfig& cfg, const std::filesystem::path& dir,
                                  const std::string& mode) {
    pipeline::PipelineServices services;
    services.steps = std::make_shared<TextLayersOnly>();
    return run_to_end(cfg, dir, mode, services, 6000);
}

models::JobStatus StoryTest::run_job(const models::ProjectConfig& cfg, const std::string& mode) {
    pipeline::PipelineServices services;
    std::shared_ptr<StoryModel> m = model;
    services.make_client = [m](const models::ApiConfig&, pipeline::UsageHook) { return m; };
    return run_to_end(cfg, dir, mode, services, 2000);
}

std::vector<Report> StoryTest::reports() const {
    std::lock_guard<std::mutex> lock(reports_lock_);
    return reports_;
}

Json StoryTest::file(const std::string& name) const { return storage::read_json(dir / name); }
std::string StoryTest::text(const std::string& name) const { return testing::read_file(dir / name); }
void StoryTest::put(const std::string& name, const Json& value) const { storage::write_json(dir / name, value); }
bool StoryTest::has(const std::string& name) const { return fs::exists(dir / name); }

}  // namespace vantoro::story_testing
