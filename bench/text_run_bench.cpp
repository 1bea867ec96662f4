// A whole text run (steps 2-4) on a fresh folder against the stub model
// server, which answers every request after a fixed second: a 30,000-character
// novel, 24 episodes, six parallel script requests. Reports the wall time W,
// the rounds R of requests that had to follow one another (counted from the
// arrival times at the stub), and the program's own share (W - R s) / W.
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_llm_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_run_replies.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include "vantoro_source_root.h"

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;

namespace {

constexpr int EPISODES = 24;
constexpr std::chrono::milliseconds REPLY_DELAY{1000};

class TextLayersOnly : public BuiltinSteps {
public:
    Json storyboards(Pipeline&, const Json&, const Json&, const Json&, const Json&, bool) override {
        throw StepUnavailable("导演分镜");
    }
};

std::string novel(std::size_t characters) {
    const std::string sentence = "林晓在青州的小贷公司做会计，欠下300万元，表哥陈峰约她在城南茶馆见面。";
    std::string text;
    std::size_t count = 0;
    const std::size_t per = 36;  // code points of the sentence
    while (count + per <= characters) {
        text += sentence;
        count += per;
    }
    return text;
}

// Requests that arrive within half a reply delay of a round's first one belong to that round.
int rounds(std::vector<vantoro::testing::RecordedRequest> requests) {
    std::sort(requests.begin(), requests.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    int count = 0;
    std::chrono::steady_clock::time_point start{};
    for (const auto& r : requests) {
        if (count == 0 || r.at - start >= REPLY_DELAY / 2) {
            ++count;
            start = r.at;
        }
    }
    return count;
}

void BM_TextRun(benchmark::State& state) {
    vantoro::testing::ScopedProgramRoot root;
    const fs::path source_root = VANTORO_SOURCE_ROOT;
    for (const char* folder : {"prompts", "skills"})
        fs::copy(source_root / folder, root / folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    vantoro::testing::StubLlmServer stub;
    stub.respond_from(vantoro::testing::text_run_canned(EPISODES), REPLY_DELAY);
    vantoro::testing::TempDir temp("vantoro-text-run-bench");

    vantoro::models::ProjectConfig cfg;
    cfg.title = "山河旧梦";
    cfg.source_text = novel(30000);
    cfg.adaptation_strength = 50;
    cfg.episode_count = EPISODES;
    cfg.pilot_approved = true;
    cfg.llm_concurrency = 6;
    cfg.api.api_key = "sk-bench-key-0001";
    cfg.api.base_url = stub.base_url();

    for (auto _ : state) {
        const fs::path dir = temp / "山河旧梦_bench";
        fs::remove_all(dir);
        fs::create_directories(dir);
        vantoro::storage::write_json(dir / "04_assets.json", vantoro::testing::text_run_assets());
        const std::size_t before = stub.responses_requests().size();
        PipelineServices services;
        services.steps = std::make_shared<TextLayersOnly>();
        const auto t0 = std::chrono::steady_clock::now();
        JobStatus job = start_pipeline(cfg, dir, Pipeline::MODE_TEXT_ONLY, services);
        while (true) {
            auto alive = job_thread_state(job.id);
            if (alive.has_value() && !*alive) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const JobStatus done = REGISTRY.get(job.id);
        auto all = stub.responses_requests();
        std::vector<vantoro::testing::RecordedRequest> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        if (done.message.find("导演分镜") == std::string::npos || sent.size() != 5u + 2u + EPISODES) {
            state.SkipWithError(("run did not reach the storyboard step: " + done.message).c_str());
            return;
        }
        const int r = rounds(sent);
        state.counters["W_s"] = wall;
        state.counters["R"] = r;
        state.counters["requests"] = static_cast<double>(sent.size());
        state.counters["code_share_pct"] = 100.0 * (wall - r * 1.0) / wall;
    }
}

}  // namespace

BENCHMARK(BM_TextRun)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
