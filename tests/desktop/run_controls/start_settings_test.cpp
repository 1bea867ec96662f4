// What a run starts with is what the window shows: a setting changed while another program
// holds the project (its write waits) is the run's at its start, and a change made while the
// run waits to start is kept in config.json (the run's start writes only what it owns). Writes
// that waited land in the order the user made them, whichever window gets the lock first.
#include "app/pipeline/job_registry.h"
#include "app/pipeline/job_thread.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/steps.h"
#include "app/settings_members.h"
#include "app/storage.h"
#include "desktop/main_window/run/run_controls.h"
#include "desktop/main_window/settings/settings_writer.h"
#include "desktop/project_config_members.h"
#include "tests/desktop/workspace/helpers.h"
#include "tests/support/desktop/driven_program.h"
#include "tests/support/desktop/event_loop.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/folder_lock_holder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using vantoro::testing::q;

// The first step notes the run's settings and ends the run.
class SettingsProbeSteps : public pipeline::PipelineSteps {
public:
    std::pair<Json, Json> run_adaptation_and_bible(pipeline::Pipeline& p) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            seen = p.cfg.to_stored_json();
            seen["video_resolution"] = p.cfg.video.resolution;
            seen["video_aspect_ratio"] = p.cfg.video.aspect_ratio;
            seen["video_concurrency"] = p.cfg.video.concurrency;
        }
        entered = true;
        throw std::runtime_error("测试步骤结束");
    }
    Json seen_settings() {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }
    std::atomic<bool> entered{false};

private:
    std::mutex mutex;
    Json seen;
};

struct ProbeStarter {
    explicit ProbeStarter(std::shared_ptr<SettingsProbeSteps> steps) {
        set_pipeline_starter([steps](models::ProjectConfig config, const fs::path& resume, const std::string& mode) {
            return pipeline::start_pipeline(std::move(config), resume, mode, {.steps = steps, .make_client = {}});
        });
    }
    ~ProbeStarter() { set_pipeline_starter(nullptr); }
};

struct Project {
    testing::ScopedProgramRoot root;
    fs::path folder;
    Project() {
        storage::write_json(root.path() / "desktop_config.json",
                            Json{{"script", {{"provider", "DeepSeek · 官方 API"},
                                             {"base_url", "https://api.deepseek.com"},
                                             {"model", "deepseek-chat"}}}});
        ::setenv("DEEPSEEK_API_KEY", "sk-test", 1);
        testing::FixtureProject spec;
        spec.state = "cancelled";
        spec.last_step = 1;
        folder = testing::write_fixture_project(root.projects() / "雪夜归途_20260101_000000", spec);
    }
    ~Project() { ::unsetenv("DEEPSEEK_API_KEY"); }
};

struct SettingRow {
    const char* name;
    std::function<void(MainWindow&)> change;
    Json stored;  // the members config.json ends with, and the run uses
};

const std::vector<SettingRow>& setting_rows() {
    static const std::vector<SettingRow> rows = {
        {"改编幅度", [](MainWindow& w) { w._set_adaptation_strength(Json(100)); }, Json{{"adaptation_strength", 100}}},
        {"生成模式", [](MainWindow& w) { w._set_generation_mode(Json("full")); }, Json{{"generation_mode", "full"}}},
        {"style", [](MainWindow& w) { w._set_visual_style(Json("国风水墨")); }, Json{{"visual_style", "国风水墨"}}},
        {"resolution", [](MainWindow& w) { w._set_video_output(QStringLiteral("1080p"), std::nullopt, std::nullopt); },
         Json{{"video_resolution", "1080p"}}},
        {"aspect ratio", [](MainWindow& w) { w._set_video_output(std::nullopt, QStringLiteral("16:9"), std::nullopt); },
         Json{{"video_aspect_ratio", "16:9"}}},
        {"concurrency", [](MainWindow& w) { w._set_video_output(std::nullopt, std::nullopt, 4); },
         Json{{"video_concurrency", 4}}},
        {"episode shape", [](MainWindow& w) { w._set_episode_shape(7, 80, 100, true); },
         Json{{"episode_count", 7}, {"episode_seconds_min", 80}, {"episode_seconds_max", 100}}},
    };
    return rows;
}

// A setting changed while another program holds the project, before the run button or while
// the run the button started waits for the hold.
TEST(RunStartSettings, TheRunUsesWhatTheWindowShowsAndTheFileKeepsTheUsersValue) {
    for (const bool before_press : {true, false}) {
        for (const SettingRow& row : setting_rows()) {
            SCOPED_TRACE(std::string(row.name) + (before_press ? ", changed before the press" : ", changed while the run waits"));
            Project project;
            auto steps = std::make_shared<SettingsProbeSteps>();
            ProbeStarter starter(steps);
            testing::DialogLog dialogs;  // every question is answered yes
            MainWindow window(q(project.folder));
            window.show();
            bool read = false;
            window.when_project_read([&] { read = true; });
            ASSERT_TRUE(testing::run_until([&] { return read; }, 20000));
            const Json before = storage::read_json(project.folder / "config.json");
            for (auto it = row.stored.begin(); it != row.stored.end(); ++it)
                ASSERT_NE(before.value(it.key(), Json()), it.value()) << it.key();

            std::optional<testing::FolderLockHolder> other(std::in_place, project.folder, std::chrono::milliseconds(3000));
            ASSERT_TRUE(other->holding());
            if (before_press) row.change(window);
            window.run_button->click();
            const std::string id = window.active_job_id.toStdString();
            ASSERT_FALSE(id.empty());
            if (!before_press) row.change(window);
            ASSERT_TRUE(testing::run_until([&] { return steps->entered.load(); }, 30000))
                << pipeline::REGISTRY.get(id).state << " " << pipeline::REGISTRY.get(id).message;
            ASSERT_TRUE(testing::run_until([&] { return pipeline::job_thread_state(id) == false; }, 30000));
            ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
            const Json seen = steps->seen_settings();
            const Json after = storage::read_json(project.folder / "config.json");
            for (auto it = row.stored.begin(); it != row.stored.end(); ++it) {
                EXPECT_EQ(after.value(it.key(), Json()), it.value()) << it.key();
                // Changed before the press, the change is the run's (changed after it, the run
                // goes on with what it began with).
                if (before_press) {
                    EXPECT_EQ(seen.value(it.key(), Json()), it.value()) << it.key();
                }
            }
            other.reset();
            window.close();
        }
    }
    testing::flush_deletes();
}

// Another window whose clock stands a day ahead chose 理顺; 重写 chosen later in this window is
// kept in both files, whether it is written at once or waits for another program's hold. A
// change the holder makes while this one waits, stamped later, is one this window never read:
// the later clock stands.
TEST(RunStartSettings, ALaterChangeIsKeptWhateverTheClocksSay) {
    struct Row {
        const char* name;
        bool waits;         // another program holds the folder when the change is made
        bool holder_later;  // the holder changes the member while the change waits
        int kept;
    };
    const Row rows[] = {
        {"written at once", false, false, 100},
        {"waiting for another program's hold", true, false, 100},
        {"the holder's own change, made while this one waits", true, true, 0},
    };
    const auto ahead_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   (std::chrono::system_clock::now() + std::chrono::hours(24)).time_since_epoch())
            .count();
    };
    for (const Row& row : rows) {
        Project project;
        for (const fs::path& file : {project.folder / "config.json", project.root.path() / "desktop_config.json"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + file.filename().string());
            const auto other_window_sets = [&](int value, std::int64_t later_ms) {
                Json data = storage::read_json(file);
                data["adaptation_strength"] = value;
                data[storage::CHANGE_TIMES_MEMBER] = Json{{"adaptation_strength", ahead_ms() + later_ms}};
                storage::write_json(file, data);
            };
            other_window_sets(0, 0);
            // The window's poll has read the project since.
            if (file.filename() == "config.json") project_config::read(project.folder);
            std::optional<testing::FolderLockHolder> other;
            if (row.waits) {
                other.emplace(file.parent_path(), std::chrono::milliseconds(120000));
                ASSERT_TRUE(other->holding());
            }
            std::string problem;
            const SettingsWrite outcome =
                store_setting_members(file, Json{{"adaptation_strength", 100}}, {}, &problem, {});
            EXPECT_EQ(outcome, row.waits ? SettingsWrite::Queued : SettingsWrite::Written) << problem;
            if (row.holder_later) other_window_sets(0, 60000);
            other.reset();
            ASSERT_TRUE(finish_setting_writes(std::chrono::seconds(30)));
            EXPECT_EQ(storage::read_json(file)["adaptation_strength"], row.kept);
        }
    }
}

// A copy of the program (the settings driver) that sets 改编幅度 while another program holds
// the project, and ends on SIGTERM once the hold is over.
struct SettingProgram {
    QProcess process;
    std::string said;
    SettingProgram(const fs::path& folder, int strength) {
        QProcessEnvironment env = testing::driven_environment();
        env.insert(QStringLiteral("VANTORO_DRIVE_STRENGTH"), QString::number(strength));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromUtf8(VANTORO_SETTINGS_END_DRIVER), {q(folder)});
    }
    bool says(const char* text) {
        QElapsedTimer waited;
        waited.start();
        while (said.find(text) == std::string::npos && waited.elapsed() < 30000 &&
               process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            said += process.readAll().toStdString();
        }
        said += process.readAll().toStdString();
        return said.find(text) != std::string::npos;
    }
    bool ends() {
        if (process.state() == QProcess::NotRunning) return false;
        if (::kill(static_cast<pid_t>(process.processId()), SIGTERM) != 0) return false;
        const bool ended = process.waitForFinished(40000);
        said += process.readAll().toStdString();
        if (!ended) {
            process.kill();
            process.waitForFinished(5000);
        }
        return ended && process.exitCode() == 0;
    }
};

// Two programs change one setting while a third holds the project: once the hold ends, the
// change made last is the one config.json keeps, even when the program with the earlier change
// gets the lock last.
TEST(RunStartSettings, WritesThatWaitedLandInTheOrderTheUserMadeThem) {
    const struct Order {
        int first;
        int last;
    } orders[] = {{37, 100}, {100, 0}};
    for (const Order& order : orders) {
        SCOPED_TRACE(std::to_string(order.first) + " then " + std::to_string(order.last));
        Project project;
        std::optional<testing::FolderLockHolder> other(std::in_place, project.folder, std::chrono::milliseconds(120000));
        ASSERT_TRUE(other->holding());
        SettingProgram first(project.folder, order.first);
        ASSERT_TRUE(first.process.waitForStarted(10000));
        ASSERT_TRUE(first.says("setting stored")) << first.said;
        SettingProgram last(project.folder, order.last);
        ASSERT_TRUE(last.process.waitForStarted(10000));
        ASSERT_TRUE(last.says("setting stored")) << last.said;
        EXPECT_EQ(storage::read_json(project.folder / "config.json")["adaptation_strength"], 50);
        // The program with the earlier change gets the lock last: it is stopped while the hold
        // ends, and goes on once the later change is in.
        const auto first_pid = static_cast<pid_t>(first.process.processId());
        ASSERT_EQ(::kill(first_pid, SIGSTOP), 0);
        other.reset();
        const bool later_in = testing::run_until(
            [&] { return storage::read_json(project.folder / "config.json")["adaptation_strength"] == order.last; }, 30000);
        ::kill(first_pid, SIGCONT);
        ASSERT_TRUE(later_in) << last.said;
        // Both end once their waiting write is in (the program's end writes it).
        EXPECT_TRUE(last.ends()) << last.said;
        EXPECT_TRUE(first.ends()) << first.said;
        EXPECT_EQ(storage::read_json(project.folder / "config.json")["adaptation_strength"], order.last);
    }
}

}  // namespace
}  // namespace vantoro::main_window
