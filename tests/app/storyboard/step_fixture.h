// A project for the storyboard step: three locked scripts of the six-scene
// fixture episode, their outline cards and asset library, and a model that
// answers each storyboard request by its episode and attempt.
#pragma once

#include "app/json.h"
#include "app/llm/client.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "app/text.h"
#include "tests/app/storyboard_checks/plan_fixture.h"
#include "tests/support/temp_dir.h"

#include <pthread.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantoro::storyboard::testing {

namespace sc = storyboard_checks::testing;

// The fixture plan with its clip ids moved to `episode`.
inline Json plan_for(int episode) {
    // Replacing in the dumped text moves the clip ids wherever they occur, including places where
    // one part of the plan refers to a clip by id.
    std::string text = json::dump_line(sc::episode_plan());
    // Episode 2 turns "E03_C01" into "E02_C01". The fixed "E0" gives the two-digit form for
    // episodes 1 to 9 only.
    text = text::replace_all(text, "E03_C", std::string("E0") + std::to_string(episode) + "_C");
    Json plan = Json::parse(text);
    plan["episode"] = episode;
    return plan;
}

// The scripts share their scenes and differ in episode, title and closing state. That state names
// its episode, so a request shows which script its previous state was taken from.
inline Json scripts_of(int count) {
    Json scripts = Json::array();
    for (int e = 1; e <= count; ++e) {
        Json script = sc::plan_script();
        script["episode"] = e;
        script["title"] = "账本" + std::to_string(e);
        // Replaces the props of the third scene, so the fixture script needs at least three
        // scenes.
        script["scenes"][2]["props"] = {"保险箱", "钥匙"};
        script["continuity_out"] = {{"林晚", "第" + std::to_string(e) + "集结束时站在门口"}};
        scripts.push_back(std::move(script));
    }
    return scripts;
}

inline Json outline_of(int count) {
    Json cards = Json::array();
    for (int e = 1; e <= count; ++e)
        cards.push_back({{"episode", e}, {"title", "账本" + std::to_string(e)}, {"premise", "林晚追查账本"}});
    return cards;
}

// One storyboard request as the model saw it.
struct SeenRequest {
    int episode = 0;
    Json payload;
};

// A model answering by `answer(episode, attempt)`, attempt counted per episode from 0.
class EpisodeModel : public llm::LlmClient {
public:
    using Answer = std::function<Json(int episode, int attempt)>;
    explicit EpisodeModel(Answer answer) : answer_(std::move(answer)) {}

    Json json(const std::string&, const std::string& user, const std::string&, int, bool) override {
        Json payload = Json::parse(user);
        const std::string slot = payload["clip_slots"][0].get<std::string>();  // "E0n_C01"
        // For "E02_C01" the underscore is at index 3, so the two characters from index 1 are "02"
        // and the episode is 2.
        const int episode = std::stoi(slot.substr(1, slot.find('_') - 1));
        int attempt = 0;
        {
            // Counting and recording happen under one lock. Otherwise two simultaneous requests
            // for an episode could both be given the same attempt number.
            std::lock_guard<std::mutex> lock(m_);
            for (const auto& r : seen_) attempt += r.episode == episode;
            seen_.push_back({episode, payload});
        }
        // Called after the lock is released, so a slow answer does not hold up other episodes.
        // Answers can therefore run at the same time, and a callback has to protect any state it
        // shares.
        return answer_(episode, attempt);
    }
    void reset() override {}
    void cancel() override {}
    bool is_cancelled() const override { return false; }

    // Returns a copy, so a test can go through it while further requests are being recorded.
    std::vector<SeenRequest> seen() const {
        std::lock_guard<std::mutex> lock(m_);
        return seen_;
    }
    // Filters the copy from seen(), which takes the lock itself. Locking here as well would
    // deadlock, as std::mutex is not recursive.
    std::vector<Json> payloads_of(int episode) const {
        std::vector<Json> out;
        for (const auto& r : seen())
            if (r.episode == episode) out.push_back(r.payload);
        return out;
    }

private:
    Answer answer_;
    mutable std::mutex m_;
    std::vector<SeenRequest> seen_;
};

// Members are destroyed in reverse order, so the pipeline goes before the model and the project
// folder it works with.
struct StepProject {
    vantoro::testing::TempDir dir{"vantoro-storyboard-step"};
    std::shared_ptr<EpisodeModel> model;
    std::unique_ptr<pipeline::Pipeline> p;
    Json scripts, outline, assets = sc::plan_library(), bible = Json::object();

    StepProject(int episodes, EpisodeModel::Answer answer, int concurrency = 6)
        : model(std::make_shared<EpisodeModel>(std::move(answer))),
          scripts(scripts_of(episodes)),
          outline(outline_of(episodes)) {
        pipeline::ProjectConfig cfg;
        cfg.source_text = "原文";
        cfg.api.api_key = "sk-unused";
        cfg.llm_concurrency = concurrency;
        pipeline::PipelineServices services;
        auto shared = model;
        // Every client the pipeline asks for is this one model, so all requests end up in a single
        // record. The captured pointer keeps the model alive as long as the factory.
        services.make_client = [shared](const models::ApiConfig&, pipeline::UsageHook) { return shared; };
        p = std::make_unique<pipeline::Pipeline>(cfg, pipeline::REGISTRY.create(), dir.path(), "full", services);
    }
    std::filesystem::path board_file(int episode) const {
        char name[32];
        std::snprintf(name, sizeof name, "episode_%03d.json", episode);
        return dir.path() / "05_storyboards" / name;
    }
};

// Reads without any conversion, so files can be compared exactly. A file that cannot be opened
// gives an empty string.
inline std::string bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Records every status.json written and the thread that wrote each board file.
class WriteWatch {
public:
    // `on_write` is called with each target before it is replaced.
    explicit WriteWatch(std::function<void(const std::filesystem::path&)> on_write = {}) : on_write_(std::move(on_write)) {
        // The function captures `this`, so the watch must stay in place until the writes it
        // observes are over. It runs before the target is replaced, and on_write_ is called
        // outside the lock.
        previous_ = storage::set_replace_function([this](const std::filesystem::path& from, const std::filesystem::path& to) {
            if (on_write_) on_write_(to);
            {
                std::lock_guard<std::mutex> lock(m_);
                if (to.filename() == "status.json") {
                    // The new status is read from `from`, because `to` still has the previous
                    // content or does not exist yet.
                    statuses_.push_back(Json::parse(bytes(from)));
                } else if (to.parent_path().filename() == "05_storyboards") {
                    char name[16] = {};
                    // A Linux thread name has at most 15 characters and a terminator, which fills
                    // the 16 bytes exactly.
                    pthread_getname_np(pthread_self(), name, sizeof name);
                    board_threads_.push_back(name);
                }
            }
            std::error_code ec;
            // The watch takes the place of the normal replace function, so it must do the rename
            // itself. An error is returned to the storage code instead of being thrown.
            std::filesystem::rename(from, to, ec);
            return ec;
        });
    }
    // Puts back whatever was installed before, so nested watches have to end in reverse order.
    ~WriteWatch() { storage::set_replace_function(previous_); }
    std::vector<std::pair<double, std::string>> progress() const {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<std::pair<double, std::string>> out;
        // Progress is read as a double even when it was written as an integer, so 100 compares
        // equal to the expected value.
        for (const auto& s : statuses_) out.emplace_back(s["progress"].get<double>(), s["message"].get<std::string>());
        return out;
    }
    std::vector<std::string> board_threads() const {
        std::lock_guard<std::mutex> lock(m_);
        return board_threads_;
    }

private:
    std::function<void(const std::filesystem::path&)> on_write_;
    storage::ReplaceFunction previous_;
    mutable std::mutex m_;
    std::vector<Json> statuses_;
    std::vector<std::string> board_threads_;
};

}  // namespace vantoro::storyboard::testing
