#include "tests/app/story/story_fixture.h"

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
    const fs::path source = VANTORO_SOURCE_ROOT;
    for (const char* folder : {"prompts", "skills"})
        fs::copy(source / folder, root / folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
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

models::JobStatus StoryTest::run_job(const models::ProjectConfig& cfg, const std::string& mode) {
    pipeline::PipelineServices services;
    std::shared_ptr<StoryModel> m = model;
    services.make_client = [m](const models::ApiConfig&, pipeline::UsageHook) { return m; };
    models::JobStatus job = pipeline::start_pipeline(cfg, dir, mode, services);
    for (int i = 0; i < 2000; ++i) {
        auto alive = pipeline::job_thread_state(job.id);
        if (alive.has_value() && !*alive) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pipeline::REGISTRY.get(job.id);
}

std::vector<Report> StoryTest::reports() const {
    std::lock_guard<std::mutex> lock(reports_lock_);
    return reports_;
}

Json StoryTest::file(const std::string& name) const { return storage::read_json(dir / name); }
std::string StoryTest::text(const std::string& name) const { return testing::read_file(dir / name); }
void StoryTest::put(const std::string& name, const Json& value) const { storage::write_json(dir / name, value); }
bool StoryTest::has(const std::string& name) const { return fs::exists(dir / name); }

Json rename_reply() {
    return {{"characters",
             {{{"original_name", "林晓"}, {"new_name", "苏晚"}, {"role", "女主"}, {"aliases", {"晓晓"}}},
              {{"original_name", "陈峰"}, {"new_name", "顾言"}, {"role", "表哥"}, {"aliases", Json::array()}}}},
            {"locations", {{{"original_place", "青州"}, {"new_place", "云城"}, {"aliases", Json::array()}}}},
            {"rules", {"称呼随新名"}}};
}

Json setting_reply() {
    return {{"locations", {{{"original", "城南茶馆"}, {"new", "江边书店"}}}},
            {"amounts", {{{"original", "300万元"}, {"new", "80万元"}}}},
            {"industries", {{{"original", "小贷公司"}, {"new", "拍卖行"}}}},
            {"world_changes", {"现代都市"}},
            {"character_changes", Json::array()},
            {"plot_changes", {{{"original_beat", "借钱"}, {"new_beat", "对赌"}, {"reason", "更有张力"}}}},
            {"notes", Json::array()}};
}

Json rewrite_reply(const std::string& title) {
    return {{"title", title},
            {"adapted_novel", "\n  苏晚在云城拍卖行当鉴定师，欠下80万元，顾言出手相助。  \n"},
            {"adaptation_notes", {"换了行业"}},
            {"extra", 1}};
}

Json bible_reply() {
    return {{"logline", "苏晚背着80万元债务翻盘"},
            {"genre", "都市"},
            {"theme", "自救"},
            {"tone", "紧张"},
            {"characters", {{{"id", "su"}, {"name", "苏晚"}, {"occupation", "鉴定师"}}}},
            {"timeline", {{{"event", "欠债"}, {"cause", "被骗"}, {"effect", "求助"}}}},
            {"series_resolution",
             {{"central_question", "苏晚能否还清债务夺回名誉"},
              {"outcome", "苏晚揭穿骗局并还清全部欠款"},
              {"final_state", "苏晚开了自己的鉴定工作室"}}}};
}

Json comparison_reply() {
    return {{"original_plot", " 林晓欠下300万元后向表哥陈峰求助。 "},
            {"adapted_plot", "苏晚欠下80万元后顾言出手相助。"},
            {"characters",
             {{{"original", {{"name", "林晓"}, {"occupation", "会计"}, {"plot", "欠债"}}},
               {"adapted", {{"name", "苏晚"}, {"occupation", "鉴定师"}, {"plot", "翻盘"}}}}}},
            {"note", "不会保存"}};
}

}  // namespace vantoro::story_testing
