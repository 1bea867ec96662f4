// The reset from a step on a fixture project, and the pilot decision end to end on a
// project awaiting approval: the step-7 page, approval through the real launch path, and
// the switch of the video model through the settings dialog.
#include "app/pipeline/job_registry.h"
#include "app/pipeline/run_lock.h"
#include "app/settings_members.h"
#include "desktop/main_window/settings/model_config.h"
#include "desktop/main_window/settings/model_dialog.h"
#include "desktop/main_window/run/run_controls.h"
#include "tests/desktop/review/helpers.h"
#include "tests/support/temp_dir.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantoro::main_window {
namespace {

namespace fs = std::filesystem;
using testing::DialogScript;
using testing::LaunchLog;
using testing::ReviewProject;
using testing::write_raw;

const std::vector<std::pair<std::string, int>> TABLE = {
    {"00_character_rename_map.json", 1}, {"00_adapted_novel.json", 1},    {"00_adapted_novel.txt", 1},
    {"01_story_bible.json", 2},          {"02_series_outline.json", 3},   {"02_story_suggestions.json", 3},
    {"03_scripts", 4},                   {"03_scripts_index.json", 4},    {"04_assets.json", 5},
    {"04_character_images", 5},          {"04_character_images.json", 5}, {"04_asset_images", 5},
    {"04_asset_images.json", 5},         {"05_storyboards", 6},           {"05_storyboards_index.json", 6},
    {"06_video_clips", 7},               {"06_video_jobs.json", 7},       {"07_final_episodes", 7},
    {"07_final_episodes.json", 7},       {"manifest.json", 7},            {"01_story_comparison.json", 2},
    {"02_outline_plan.json", 3},
};
const std::vector<std::string> KEPT = {"source.txt", "config.json", "originals/a.txt", "04_voice_refs/lin.wav",
                                       "cost_ledger.json", "05_reference_audit.json"};

// Every entry of the table and a few that always stay; the asset stills folder is a link
// to a folder outside the project, and a storyboard folder entry links outside as well.
void populate(const fs::path& folder, const fs::path& outside) {
    for (const auto& [entry, last] : TABLE) {
        if (fs::exists(folder / entry) || entry == "04_asset_images") continue;
        if (entry.find('.') == std::string::npos) write_raw(folder / entry / "a.json", "{}");
        else write_raw(folder / entry, "{}");
    }
    for (const auto& entry : KEPT) write_raw(folder / entry, "x");
    write_raw(outside / "keep.png", "png");
    fs::create_directory_symlink(outside, folder / "04_asset_images");
    fs::create_directory_symlink(outside, folder / "05_storyboards" / "linked");
    write_raw(folder / "06_video_clips" / "E01_C01.task.json", "{\"task_id\":\"paid\"}");
    write_raw(folder / "06_video_clips" / "ep01" / "E01_C02.autodl_task.json", "{}");
}

TEST(StepReset, DeletesTheStepAndLaterOnesAndNothingElse) {
    for (int step = 1; step <= 7; ++step) {
        ReviewProject project(ReviewProject::quiet_spec(7), "reset" + std::to_string(step));
        testing::TempDir outside_dir;
        const fs::path outside = outside_dir.path() / "stills";
        populate(project.folder, outside);
        MainWindow& w = project.w();
        w.force_resume_dir = false;
        w._reset_from_step(step);

        for (const auto& [entry, last] : TABLE) {
            const bool gone = step <= last;
            const fs::path path = project.folder / entry;
            if (entry == "06_video_clips" && gone) {
                // Paid task records stay where the next run looks for them.
                EXPECT_TRUE(fs::exists(path / "E01_C01.task.json"));
                EXPECT_TRUE(fs::exists(path / "ep01" / "E01_C02.autodl_task.json"));
                EXPECT_FALSE(fs::exists(path / "E01_C01.mp4"));
                continue;
            }
            EXPECT_EQ(!fs::exists(fs::symlink_status(path)), gone) << step << " " << entry;
        }
        for (const auto& entry : KEPT) EXPECT_TRUE(fs::exists(project.folder / entry)) << entry;
        EXPECT_TRUE(fs::exists(outside / "keep.png")) << step;
        const Json status = storage::read_json(project.folder / "status.json");
        EXPECT_EQ(status.dump(), Json({{"state", "ready"},
                                       {"stage", "等待重新生成"},
                                       {"progress", (step - 1) * 12},
                                       {"message", "将从第" + std::to_string(step) + "步重新生成"}})
                                     .dump());
        EXPECT_EQ(w.state["status_state"], "ready");
        EXPECT_TRUE(w.force_resume_dir);
        EXPECT_EQ(reset_entries(step).size(),
                  static_cast<std::size_t>(std::count_if(TABLE.begin(), TABLE.end(), [&](const auto& e) { return step <= e.second; })));
    }
    EXPECT_TRUE(reset_entries(0).empty());
    EXPECT_TRUE(reset_entries(8).empty());
}

// Among the clips, a reset from step 7 keeps whatever stands for money spent on a task
// that has not delivered its clip, so the next run resumes or refuses instead of paying
// again; a finished record goes with its clip, so the next run makes the clip anew
// instead of fetching the old one.
TEST(StepReset, KeepsOpenPaymentsAndRemovesFinishedRecordsWithTheirClips) {
    struct Row {
        const char* name;
        const char* content;
        bool kept;
    };
    static constexpr const char* CLOSED = R"({"task_id":"t","input_fingerprint":"f","state":"failed","error":"x"})";
    const std::vector<Row> rows = {
        // Hosted submissions whose outcome is unknown.
        {"episode_001_E01_C01.autodl_api_submit_pending.json", R"({"fingerprint": "f1"})", true},
        {"episode_001_E01_C02.comfy_submit_pending.json", R"({"fingerprint": "f2"})", true},
        {"episode_001_E01_C03.zealman_submit_pending.json", R"({"fingerprint": "f3"})", true},
        // Open records: being submitted, submitted, a hosted task still running, unreadable.
        {"episode_001_E01_C04.task.json", R"({"task_id": "", "input_fingerprint": "f", "state": "submitting"})", true},
        {"episode_001_E01_C05.ark.task.json", R"({"task_id": "t5", "input_fingerprint": "f", "state": "submitted"})", true},
        {"episode_001_E01_C06.autodl_api_task.json", R"({"task_id": "t6", "last_status": "RUNNING"})", true},
        {"episode_001_E01_C07.zzdh.task.json", "not json", true},
        {"_unconfirmed_submits/episode_001_E01_C08.metaso.task.json.a1b2", R"({"state": "submitting"})", true},
        // Finished records and their clips.
        {"episode_001_E01_C09.metaso.task.json", R"({"task_id": "t9", "state": "downloaded", "size": 5})", false},
        {"episode_001_E01_C09.mp4", "clip9", false},
        {"episode_001_E01_C10.autodl_api_task.json", R"({"task_id": "t10", "downloaded_size": 6})", false},
        {"episode_001_E01_C10.mp4", "clip10", false},
        {"episode_001_E01_C11.zealman_task.json", R"({"prompt_id": "p", "state": "downloaded", "size": 6})", false},
        {"episode_001_E01_C11.mp4", "clip11", false},
        // Records of tasks the service reported failed are closed and block nothing, in
        // every record name form.
        {"episode_001_E01_C12.task.json", CLOSED, false},
        {"episode_001_E01_C13.ark.task.json", CLOSED, false},
        {"episode_001_E01_C14.metaso.task.json", CLOSED, false},
        {"episode_001_E01_C15.zzdh.task.json", CLOSED, false},
        {"episode_001_E01_C16.runninghub.task.json", CLOSED, false},
        {"episode_001_E01_C17.autodl_api_task.json", CLOSED, false},
        {"episode_001_E01_C18.comfy_task.json", CLOSED, false},
        {"episode_001_E01_C19.zealman_task.json", CLOSED, false},
        {"episode_001_E01_C20.autodl_task.json", CLOSED, false},
        // A clip whose record is still open goes; its record stays.
        {"episode_001_E01_C05.mp4", "partial", false},
        {"episode_001_E01_C06.autodl_api.lock", "", false},
    };
    ReviewProject project(ReviewProject::quiet_spec(7), "reset_paid");
    const fs::path clips = project.folder / "06_video_clips";
    for (const Row& row : rows) write_raw(clips / row.name, row.content);
    project.w()._reset_from_step(7);
    for (const Row& row : rows) {
        EXPECT_EQ(fs::exists(clips / row.name), row.kept) << row.name;
        if (row.kept) {
            EXPECT_EQ(testing::read_file(clips / row.name), row.content) << row.name;
        }
    }
    EXPECT_FALSE(fs::exists(project.folder / "06_video_jobs.json"));
}

TEST(StepReset, RefusesOutsideProjectsAndWhileAnotherRunHoldsTheProject) {
    ReviewProject project(ReviewProject::quiet_spec(7));
    MainWindow& w = project.w();
    const std::string status = storage::read_json(project.folder / "status.json").dump();

    testing::TempDir elsewhere;
    const fs::path outside = testing::write_fixture_project(elsewhere.path() / "p", ReviewProject::quiet_spec(7));
    for (const fs::path& folder : {outside, project.root.projects(), project.root.path()}) {
        w.state["folder"] = folder.string();
        try {
            w._reset_from_step(7);
            ADD_FAILURE() << folder;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "项目目录校验失败");
        }
    }
    EXPECT_TRUE(fs::exists(outside / "manifest.json"));

    w.state["folder"] = project.folder.string();
    auto lock = pipeline::RunLock::try_acquire(project.folder);
    ASSERT_TRUE(lock);
    EXPECT_THROW(w._reset_from_step(7), std::runtime_error);
    EXPECT_TRUE(fs::exists(project.folder / "manifest.json"));
    EXPECT_EQ(storage::read_json(project.folder / "status.json").dump(), status);

    // The entry asks first; declined, nothing is deleted.
    lock.reset();
    w.state["source"] = "正文";
    w.viewing_step = 7;
    {
        DialogScript script;
        script.answer = [](QDialog&) { return int(QDialog::Rejected); };
        w.regenerate_current_project();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("重新生成"));
        EXPECT_EQ(script.shown[0].ok, QStringLiteral("确认删除"));
        EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("第7步（视频生成）")));
        EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("无法恢复")));
    }
    EXPECT_TRUE(fs::exists(project.folder / "manifest.json"));

    // With a job of the window running, the reset waits for the job to end cancelled; any
    // other end drops it with a notice.
    w.active_job_id = QString::fromStdString(pipeline::REGISTRY.create().id);
    {
        DialogScript script;
        w.regenerate_current_project();
        EXPECT_EQ(w.pending_regenerate_step, 7);
    }
    w.active_job_id.clear();
    {
        DialogScript script;
        w._finish_pending_reset(false);
        EXPECT_FALSE(w.pending_regenerate_step);
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("未重新生成"));
        EXPECT_TRUE(fs::exists(project.folder / "manifest.json"));
        w._finish_pending_reset(true);  // nothing pending any more
        EXPECT_TRUE(fs::exists(project.folder / "manifest.json"));
    }
    w.pending_regenerate_step = 6;
    w._finish_pending_reset(true);
    EXPECT_FALSE(fs::exists(project.folder / "manifest.json"));
    EXPECT_FALSE(fs::exists(project.folder / "05_storyboards"));
}

// Records run starts of the real launch path without starting the engine.
struct StartLog {
    StartLog() {
        set_pipeline_starter([this](models::ProjectConfig config, const fs::path&, const std::string& mode) {
            modes.push_back(mode);
            approved.push_back(config.pilot_approved);
            models::JobStatus job = pipeline::REGISTRY.create();
            return pipeline::REGISTRY.get(job.id);
        });
    }
    ~StartLog() { set_pipeline_starter(nullptr); }
    std::vector<std::string> modes;
    std::vector<bool> approved;
};

class PilotFlow : public ::testing::Test {
protected:
    PilotFlow() : project(awaiting()) {
        storage::write_json(project.root.path() / "desktop_config.json",
                            Json{{"script", {{"provider", "DeepSeek · 官方 API"}, {"base_url", "https://api.deepseek.com"},
                                             {"model", "deepseek-chat"}}}});
        ::setenv("DEEPSEEK_API_KEY", "sk-test", 1);
        project.w().viewing_step = 7;
        project.w()._rebuild_review_center(7);
        page = project.w().review_center;
    }
    ~PilotFlow() override { ::unsetenv("DEEPSEEK_API_KEY"); }
    static testing::FixtureProject awaiting() {
        testing::FixtureProject spec;
        spec.ledger_entries = 0;
        return spec;  // status "awaiting_approval"
    }
    QPushButton* button(const QString& text) {
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    ReviewProject project;
    QWidget* page = nullptr;
};

TEST_F(PilotFlow, ApprovalRecordsAndLaunchesTheFullRun) {
    ASSERT_EQ(project.w().state["status_state"], "awaiting_approval");
    ASSERT_TRUE(button(QStringLiteral("重生样片")));
    ASSERT_TRUE(button(QStringLiteral("换模型重生视频")));
    QPushButton* approve = button(QStringLiteral("确认续跑"));
    ASSERT_TRUE(approve);
    const Json before = storage::read_json(project.folder / "config.json");

    DialogScript script;
    StartLog starts;
    approve->click();
    EXPECT_TRUE(script.shown.empty()) << (script.shown.empty() ? "" : script.shown[0].message.toStdString());
    const Json after = storage::read_json(project.folder / "config.json");
    EXPECT_EQ(after["pilot_approved"], true);
    // Every other member kept, in its order.
    Json expected = before;
    expected[storage::CHANGE_TIMES_MEMBER] = after.value(storage::CHANGE_TIMES_MEMBER, Json());  // when it was decided
    expected["pilot_approved"] = true;
    EXPECT_EQ(after.dump(), expected.dump());
    EXPECT_EQ(starts.modes, std::vector<std::string>{"full"});
    EXPECT_EQ(starts.approved, std::vector<bool>{true});
}

// The settings dialog opened by 换模型重生视频 ends in one of several ways. Every close saves;
// only a close through its close button (or the window's close) goes on to the question, and
// Esc cancels the regeneration it was opened for.
TEST_F(PilotFlow, SwitchingTheVideoModelRegeneratesOnlyAfterASavedClose) {
    const auto escape_on = [](QWidget* target) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
    };
    const struct Row {
        const char* name;
        // Ends the dialog (after the workflow id was typed); its result is the runner's answer.
        std::function<void(ModelDialog&)> end;
        bool asked;  // the confirmation follows, and the pilot videos are launched when confirmed
    } rows[] = {
        {"its close button", [](ModelDialog& d) { d.reject(); }, true},
        {"the window closed", [](ModelDialog& d) { d.close(); }, true},
        {"Esc on the dialog", [&](ModelDialog& d) { escape_on(&d); }, false},
        {"Esc in a text field", [&](ModelDialog& d) { escape_on(d.video.line(QStringLiteral("workflow_id"))); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LaunchLog launches;
        QString expected_label;
        bool ended = false;
        DialogScript script;
        script.answer = [&](QDialog& dialog) {
            if (auto* settings = qobject_cast<ModelDialog*>(&dialog)) {
                settings->video.line(QStringLiteral("workflow_id"))->setText(QStringLiteral("wf-77"));
                settings->show();
                row.end(*settings);
                ended = settings->isHidden();
                const Json values = settings->values(settings->video);
                expected_label = QString::fromStdString(
                                     _video_provider_label(values.value("provider", std::string()))) +
                                 QStringLiteral(" · wf-77");
                return settings->result();
            }
            return int(QDialog::Accepted);
        };
        button(QStringLiteral("换模型重生视频"))->click();
        EXPECT_TRUE(ended);
        // The close saved the settings, whichever way it came.
        const Json saved = storage::read_json(project.root.path() / "desktop_config.json");
        EXPECT_EQ(saved["video"].value("workflow_id", Json()), "wf-77") << saved.dump();
        ASSERT_EQ(script.shown.size(), row.asked ? 2u : 1u);
        if (row.asked) {
            EXPECT_EQ(script.shown[1].title, QStringLiteral("换模型重生视频"));
            EXPECT_TRUE(script.shown[1].message.startsWith(QStringLiteral("已保存的视频配置：") + expected_label + "\n"))
                << script.shown[1].message.toStdString();
            EXPECT_EQ(launches.calls, (std::vector<testing::Launch>{{"sample_only", true, true, false}}));
        } else {
            EXPECT_TRUE(launches.calls.empty());
        }
        EXPECT_FALSE(project.w().is_blurred());
        Json settings = saved;
        settings["video"].erase("workflow_id");
        storage::write_json(project.root.path() / "desktop_config.json", settings);
    }
    // The settings dialog closed without a successful save: nothing else happens.
    LaunchLog launches;
    DialogScript script;
    script.answer = [](QDialog&) { return int(QDialog::Rejected); };
    button(QStringLiteral("换模型重生视频"))->click();
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_TRUE(launches.calls.empty());
    EXPECT_FALSE(project.w().is_blurred());
}

}  // namespace
}  // namespace vantoro::main_window
