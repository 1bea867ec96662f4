// Starting a run while another program holds the project folder's lock: from the run button
// and from the resume a window offers at open. The window never waits for the hold (the cost
// ledger is read on the run's own thread), and the run still meters from the whole ledger.
#include "app/cost/ledger.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/storage.h"
#include "desktop/main_window/run/run_controls.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/folder_lock_holder.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::q;

// The first step notes what the run's ledger holds when the run reaches it, and ends the run.
class LedgerProbeSteps : public pipeline::PipelineSteps {
public:
    std::pair<Json, Json> run_adaptation_and_bible(pipeline::Pipeline& p) override {
        calls_seen = static_cast<int>(p.ledger->entries().size());
        cost_seen = p.ledger->total_cost();
        entered = true;
        throw std::runtime_error("测试步骤结束");
    }
    std::atomic<bool> entered{false};
    std::atomic<int> calls_seen{-1};
    std::atomic<double> cost_seen{-1};
};

struct HeldStartStarter {
    explicit HeldStartStarter(std::shared_ptr<LedgerProbeSteps> steps) {
        set_pipeline_starter([steps](models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
            return pipeline::start_pipeline(std::move(config), resume, mode, {.steps = steps, .make_client = {}});
        });
    }
    ~HeldStartStarter() { set_pipeline_starter(nullptr); }
};

TEST(StartWhileAnotherProgramHolds, TheWindowKeepsTurningAndTheRunMetersFromTheWholeLedger) {
    struct Case {
        const char* start;
        const char* state;  // status.json's state when the window opens
        std::function<void(MainWindow&)> press;
    };
    const Case cases[] = {
        {"run button", "cancelled", [](MainWindow& w) { w.run_button->click(); }},
        {"resume at open", "running", [](MainWindow& w) { w._resume_if_interrupted(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        testing::ScopedProgramRoot root;
        storage::write_json(root.path() / "desktop_config.json",
                            Json{{"script", {{"provider", "DeepSeek · 官方 API"},
                                             {"base_url", "https://api.deepseek.com"},
                                             {"model", "deepseek-chat"}}}});
        ::setenv("DEEPSEEK_API_KEY", "sk-test", 1);
        testing::FixtureProject spec;
        spec.state = c.state;
        spec.last_step = 1;  // no pilot checkpoint to resume from: the run begins with its first step
        spec.ledger_entries = 40;  // 0.0125 each
        const fs::path folder = testing::write_fixture_project(root.projects() / "雪夜归途_20260101_000000", spec);
        auto steps = std::make_shared<LedgerProbeSteps>();
        HeldStartStarter starter(steps);
        testing::DialogLog dialogs;  // every question is answered yes

        MainWindow window(q(folder));
        window.show();
        testing::run_for(300);  // the window's first frames are not what is measured
        std::optional<testing::FolderLockHolder> other(std::in_place, folder, std::chrono::milliseconds(4000));
        ASSERT_TRUE(other->holding());
        testing::Heartbeat heartbeat;
        testing::run_for(50);
        c.press(window);
        const std::string id = window.active_job_id.toStdString();
        ASSERT_FALSE(id.empty());
        testing::run_for(50);  // a turn after the press: the heartbeat sees a gap the start made
        EXPECT_FALSE(other->released());

        // The run goes on once the hold ends, with every earlier entry of the ledger.
        ASSERT_TRUE(testing::run_until([&] { return steps->entered.load(); }, 30000))
            << pipeline::REGISTRY.get(id).state << " " << pipeline::REGISTRY.get(id).message;
        std::printf("%s while another program held the folder: longest event-loop gap %lld ms\n", c.start,
                    static_cast<long long>(heartbeat.worst));
        EXPECT_LT(heartbeat.worst, 1000);
        EXPECT_EQ(steps->calls_seen.load(), 40);
        EXPECT_DOUBLE_EQ(steps->cost_seen.load(), 0.5);
        ASSERT_TRUE(testing::run_until([&] { return pipeline::job_thread_state(id) == false; }, 30000));
        other.reset();
        ::unsetenv("DEEPSEEK_API_KEY");
    }
    testing::flush_deletes();
}

}  // namespace
}  // namespace vantoro::main_window
