// A project folder and a pipeline for step-2 tests, driven by a model whose
// canned replies are kept per prompt file. Every request is recorded with
// its prompt file, payload, schema hint and token limit, and every
// status.json write with its stage and percent.
#pragma once

#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_run_replies.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantoro::story_testing {

using pipeline::Pipeline;

// The prompt files step 2 sends.
extern const std::vector<std::string> STEP2_PROMPTS;

// The program's own text steps; the picture and storyboard steps stop the run where the
// text layers end, with the engine's own message.
class TextLayersOnly : public pipeline::BuiltinSteps {
public:
    void generate_reference_images(Pipeline&, const Json&, const std::optional<pipeline::IdSet>&,
                                   const std::optional<pipeline::IdSet>&) override;
    Json storyboards(Pipeline&, const Json&, const Json&, const Json&, const Json&, bool) override;
};

// Runs `mode` on `dir` with TextLayersOnly and the real model client on the job's own
// thread and returns its end record.
models::JobStatus run_text_layers(const models::ProjectConfig& cfg, const std::filesystem::path& dir,
                                  const std::string& mode);

class StoryModel : public pipeline::ModelClient {
public:
    struct Request {
        std::string prompt;
        Json payload;
        std::string schema;
        int tokens = 0;
        bool long_output = false;
    };
    // Produces the reply of one request (or raises).
    using Action = std::function<Json(const Request&)>;

    void on(const std::string& prompt, Json reply);
    void on(const std::string& prompt, Action action);

    std::vector<Request> requests() const;
    std::vector<std::string> prompts() const;

    Json json(const std::string& system, const std::string& user, const std::string& schema_hint, int max_tokens,
              bool long_output) override;
    void reset() override {}
    void cancel() override {}
    bool is_cancelled() const override { return false; }

private:
    mutable std::mutex m_;
    std::map<std::string, std::deque<Action>> replies_;
    std::vector<Request> requests_;
};

// One status report as written to status.json.
struct Report {
    std::string stage;
    double progress;
    bool operator==(const Report&) const = default;
};

class StoryTest : public ::testing::Test {
public:
    // A novel of a few sentences with names, places and amounts.
    static models::ProjectConfig config(int strength);

protected:
    testing::ScopedProgramRoot root;
    testing::ScopedFakeClock clock;  // the model call's 0.1 s waits pass at once
    testing::TempDir temp{"vantoro-story"};
    std::filesystem::path dir;  // the project folder, named "山河旧梦_a1b2c3d4"
    std::shared_ptr<StoryModel> model = std::make_shared<StoryModel>();

    StoryTest();
    ~StoryTest() override;

    std::unique_ptr<Pipeline> make(const models::ProjectConfig& cfg);
    // Runs the job of `mode` on its own thread with the program's steps and returns its end record.
    models::JobStatus run_job(const models::ProjectConfig& cfg, const std::string& mode);

    std::vector<Report> reports() const;
    // Called with every status report as it is written (on the writing thread).
    std::function<void(const Report&)> on_report;
    Json file(const std::string& name) const;
    std::string text(const std::string& name) const;
    void put(const std::string& name, const Json& value) const;
    bool has(const std::string& name) const;

private:
    mutable std::mutex reports_lock_;
    std::vector<Report> reports_;
};

using testing::bible_reply;
using testing::comparison_reply;
using testing::rename_reply;
using testing::rewrite_reply;
using testing::setting_reply;

}  // namespace vantoro::story_testing
