// The window following real engine runs with fake steps: the user's path from
// the main button through Stop, a second window following the same folder on
// disk, and a run that finishes while Stop, the stale rule and the convergence
// fire around it.
#include "app/json.h"
#include "tests/support/desktop/paths.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/run_lock.h"
#include "app/pipeline/steps.h"
#include "app/storage.h"
#include "desktop/main_window/frame/main_window.h"
#include "desktop/main_window/run/run_controls.h"
#include "tests/desktop/job_monitor/helpers.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::DialogLog;
using testing::ScopedProgramRoot;

using vantoro::testing::q;

using monitor_fixture::ready_project;
using monitor_fixture::write_script_config;

// Steps 2 and 3 write their checkpoints at once; step 4 writes the first script and then
// works until the run is stopped.
class StoppableSteps : public monitor_fixture::QuickStorySteps {
public:
    Json scripts(pipeline::Pipeline& p, const Json&, const Json&, std::optional<int>) override {
        p.status("逐集剧本", 30, "正在写第2集剧本");
        storage::write_json(p.dir / "03_scripts" / "episode_001.json", Json{{"episode", 1}});
        {
            std::lock_guard<std::mutex> lock(m);
            in_step_four = true;
        }
        cv.notify_all();
        while (true) {
            p.ensure_running();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void wait_for_step_four() {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [this] { return in_step_four; }));
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool in_step_four = false;
};

void wait_for_thread_end(const std::string& id) {
    for (int i = 0; i < 4000 && pipeline::job_thread_state(id) != false; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(pipeline::job_thread_state(id), false);
}

struct StarterReset {
    ~StarterReset() { set_pipeline_starter(nullptr); }
};

class RunPathTest : public ::testing::Test {
protected:
    ScopedProgramRoot root;
    void TearDown() override {
        ::unsetenv("DEEPSEEK_API_KEY");
        testing::flush_deletes();
    }
};

TEST_F(RunPathTest, StartFollowStopAndASecondWindowFollowingOnDisk) {
    testing::ScopedFakeClock clock;
    write_script_config(root.path());
    const fs::path folder = ready_project(root);
    auto steps = std::make_shared<StoppableSteps>();
    StarterReset reset;
    set_pipeline_starter([&](models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
        return pipeline::start_pipeline(std::move(config), resume, mode, {.steps = steps, .make_client = {}});
    });
    DialogLog log;
    MainWindow window(q(folder));
    window.show();
    ASSERT_TRUE(window.run_button->isEnabled());
    window.run_button->click();
    const std::string id = window.active_job_id.toStdString();
    ASSERT_FALSE(id.empty());
    steps->wait_for_step_four();

    // The window shows the step and its percent, and the stop control.
    window._poll_active_job();
    // The stage itself, or the short name of its step where the button is too narrow for it.
    EXPECT_TRUE(window.run_button->text().startsWith(QStringLiteral("逐集剧本 · ")) ||
                window.run_button->text().startsWith(QStringLiteral("剧本 · ")))
        << window.run_button->text().toStdString();
    EXPECT_TRUE(window.run_button->text().endsWith(QStringLiteral("%")));
    EXPECT_TRUE(window.run_button->toolTip().startsWith(QStringLiteral("逐集剧本 · ")));
    EXPECT_TRUE(window.center_eyebrow->text().startsWith(QStringLiteral("第 4 步"))) << window.center_eyebrow->text().toStdString();
    EXPECT_TRUE(window.stop_button->isEnabled());
    // After five quiet seconds the wait chip counts the time spent on this piece of work.
    clock->advance(std::chrono::seconds(6));
    window._poll_active_job();
    ASSERT_TRUE(window.wait_seconds);
    EXPECT_TRUE(window.wait_seconds->text().startsWith(QStringLiteral("本段已用 "))) << window.wait_seconds->text().toStdString();
    if (const char* shots = std::getenv("VANTORO_SCREENSHOT_DIR")) {
        window.resize(1440, 900);
        QApplication::processEvents();
        window.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/job-monitor-step4.png"));
    }

    // A second window on the same folder follows the run through status.json and offers Stop.
    {
        MainWindow follower(q(folder));
        follower._poll_disk_status();
        EXPECT_TRUE(follower.active_job_id.isEmpty());
        EXPECT_TRUE(follower.stop_button->isEnabled());
        EXPECT_FALSE(follower.run_button->isEnabled());
        EXPECT_TRUE(follower.run_button->text().startsWith(QStringLiteral("逐集剧本"))) << follower.run_button->text().toStdString();
    }

    // Stop: "正在停止" at once, "已停止" once the run has ended; every checkpoint stays.
    window.stop_button->click();
    EXPECT_EQ(window.run_button->text(), QStringLiteral("正在停止"));
    wait_for_thread_end(id);
    window._poll_active_job();
    EXPECT_TRUE(window.active_job_id.isEmpty());
    EXPECT_EQ(window.run_status_label->text(), QStringLiteral("已停止"));
    EXPECT_TRUE(window.run_button->isEnabled());
    EXPECT_FALSE(window.stop_button->isEnabled());
    EXPECT_EQ(storage::read_json(folder / "status.json")["state"], "cancelled");
    for (const char* name : {"01_story_bible.json", "02_series_outline.json", "03_scripts/episode_001.json"})
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    window.close();
}

// A run that only reports and then finishes.
class FinishingSteps : public pipeline::PipelineSteps {
public:
    void run_upstream_text(pipeline::Pipeline& p, const std::string&) override {
        for (int i = 0; i < 20; ++i) {
            p.status("大纲重生", 10 + i, "第" + std::to_string(i) + "步");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        p.set_job_state({{"state", "completed"}, {"message", "已更新大纲"}});
    }
};

bool terminal(const std::string& state) {
    return state == "completed" || state == "failed" || state == "cancelled" || state == "awaiting_video" ||
           state == "awaiting_approval";
}

TEST_F(RunPathTest, ARunFinishingWhileStopStaleRuleAndConvergenceFireEndsCompleted) {
    testing::ScopedFakeClock clock;
    const fs::path folder = ready_project(root);
    int completed = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        storage::write_json(folder / "status.json", Json{{"state", "ready"}});
        fs::remove(folder / "STOP_REQUESTED");
        // A reader that checks every state it sees: whole JSON, and never back from an end state.
        std::atomic<bool> done{false};
        std::atomic<int> partial{0}, stepped_back{0};
        std::thread reader([&] {
            bool ended = false;
            while (!done) {
                std::ifstream in(folder / "status.json");
                const std::string text((std::istreambuf_iterator<char>(in)), {});
                if (text.empty()) continue;
                const Json record = Json::parse(text, nullptr, false);
                if (record.is_discarded() || !record.is_object()) {
                    ++partial;
                    continue;
                }
                const std::string state = record.value("state", "");
                if (ended && !terminal(state)) ++stepped_back;
                ended = ended || terminal(state);
            }
        });

        models::ProjectConfig cfg;
        cfg.title = "雪夜归途";
        cfg.source_text = "正文";
        cfg.pilot_approved = true;
        const models::JobStatus job = pipeline::start_pipeline(
            cfg, folder, "outline_only", {.steps = std::make_shared<FinishingSteps>(), .make_client = {}});
        // A window of another process's kind: it knows the run only from the folder. The clock
        // jumps an hour before every poll, so its stale rules and the convergence judge every
        // record they read as long silent.
        // The window comes in once the run holds the project (a record without a live holder
        // that stays silent this long is rightly taken for an interrupted run).
        while (!pipeline::is_run_locked(folder) && pipeline::job_thread_state(job.id) != false) std::this_thread::yield();
        {
            MainWindow window(q(folder));
            while (pipeline::job_thread_state(job.id) != false) {
                clock->advance(std::chrono::hours(1));
                window._poll_disk_status();
                window._converge_interrupted_status(QStringLiteral("任务已中断"));
                if (round % 3 == 0) window.stop_current_task();
            }
            window._poll_disk_status();
            window._converge_interrupted_status(QStringLiteral("任务已中断"));
        }
        done = true;
        reader.join();
        EXPECT_EQ(partial.load(), 0);
        EXPECT_EQ(stepped_back.load(), 0);
        const Json record = storage::read_json(folder / "status.json");
        // Stop may reach the run before its last step; otherwise it ends completed.
        if (pipeline::REGISTRY.get(job.id).state == "completed") {
            ++completed;
            EXPECT_EQ(record["state"], "completed") << record.dump();
        } else {
            EXPECT_EQ(record["state"], "cancelled") << record.dump();
        }
        testing::flush_deletes();
    }
    // Rounds without Stop always finish; the race is real only if runs do finish.
    EXPECT_GE(completed, 8);
}

}  // namespace
}  // namespace vantoro::main_window
