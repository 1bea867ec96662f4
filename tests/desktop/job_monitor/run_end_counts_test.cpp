// What the run card says after a run, on a project as the run left it: 失败任务 counts the
// pictures the run could not make beside the failed clips, and the lines under it list the
// run's recorded errors and the clips made without their picture. A run with no failure
// shows the card as before.
#include "app/clock.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/reference_stills.h"
#include "app/storage.h"
#include "desktop/main_window/frame/main_window.h"
#include "tests/support/desktop/asked_questions.h"
#include "tests/support/desktop/paths.h"
#include "tests/support/desktop/wait.h"
#include "tests/support/fixture_project.h"
#include "tests/support/program_root.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vantoro::main_window {
namespace run_end_counts_test {

namespace fs = std::filesystem;

const std::string NOT_RUNNING = "无法连接 http://127.0.0.1:8188。请先在本机启动 ComfyUI";

// 15 local clips of three episodes, `failed` of them failed, the finished ones drawn without
// their picture when `bare`.
Json local_clips(int failed, bool bare) {
    Json records = Json::array();
    for (int n = 0; n < 15; ++n) {
        const int episode = n / 5 + 1;
        Json record = {{"episode", episode},
                       {"clip_id", "E0" + std::to_string(episode) + "_C0" + std::to_string(n % 5 + 1)},
                       {"provider", "local_motion_comic"}};
        if (n < failed) {
            record["status"] = "failed";
            record["error"] = "ffmpeg 合成失败";
        } else {
            record["status"] = "completed";
            if (bare) record["without_picture"] = true;
        }
        records.push_back(record);
    }
    return records;
}

// status.json as a local run leaves it at its end, with `errors` and the run's count of
// pictures it could not make when given (a status of an earlier release has no count).
void run_ended(const fs::path& folder, const std::string& message, const Json& errors,
               const Json& failed_pictures = Json()) {
    Json record = {{"state", "awaiting_video"},
                   {"stage", "视频待生成"},
                   {"progress", 94},
                   {"message", message},
                   {"updated_at", timestamps::local_iso_now()},
                   {"project_dir", folder.string()}};
    if (!errors.is_null()) record["errors"] = errors;
    if (!failed_pictures.is_null()) record["failed_pictures"] = failed_pictures;
    storage::write_json(folder / "status.json", record);
}

fs::path local_project(const fs::path& folder) {
    vantoro::testing::FixtureProject spec;
    spec.episodes = 3;
    spec.last_step = 7;
    spec.step = 7;
    spec.clip_episodes = 0;
    spec.films = 0;
    return vantoro::testing::write_fixture_project(folder, spec);
}

TEST(RunEndCounts, FailedPicturesAreCountedAndTheRunsErrorsListed) {
    const Json picture_errors = Json::array({pipeline::failed_pictures_note("人物定妆图", 2, 2, NOT_RUNNING),
                                             pipeline::failed_pictures_note("场景道具设定图", 9, 9, NOT_RUNNING)});
    struct Row {
        const char* name;
        Json errors;
        int failed_clips;
        bool bare;
        QString failed;  // 失败任务
        QString notes;   // the lines under it ("" hidden)
    };
    const QString portraits = QString::fromStdString(picture_errors[0].get<std::string>());
    const QString stills = QString::fromStdString(picture_errors[1].get<std::string>());
    const Row rows[] = {
        {"no failure: the card as before", Json(), 0, false, "0", ""},
        {"failed clips only: their count as before", Json::array(), 2, false, "2", ""},
        {"every picture failed, every clip drawn bare", picture_errors, 0, true, "11（图片 11）",
         portraits + "\n" + stills + "\n其中 15 个片段没有参考图，画面为纯色底"},
        {"pictures and clips failed", picture_errors, 2, true, "13（片段 2 · 图片 11）",
         portraits + "\n" + stills + "\n其中 13 个片段没有参考图，画面为纯色底"},
        {"an error that is no picture's is listed, not counted as pictures", Json::array({"配音失败：找不到 espeak-ng"}),
         0, false, "0", "配音失败：找不到 espeak-ng"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vantoro::testing::ScopedProgramRoot root;
        const fs::path folder = local_project(root.projects() / "雪夜归途_local");
        storage::write_json(folder / "06_video_jobs.json", local_clips(row.failed_clips, row.bare));
        run_ended(folder, "本轮完成 15/15 个片段（2 路并发）", row.errors);
        MainWindow window(vantoro::testing::q(folder));
        window.show();
        ASSERT_TRUE(window.failed_tasks_label && window.run_notes_label);
        EXPECT_EQ(window.failed_tasks_label->text(), row.failed);
        EXPECT_EQ(window.failed_tasks_label->objectName(), row.failed == "0" ? QStringLiteral("muted") : QStringLiteral("bad"));
        EXPECT_EQ(window.run_notes_label->text(), row.notes);
        EXPECT_EQ(window.run_notes_label->isVisible(), !row.notes.isEmpty());
        window.close();
    }
    for (const auto& asked : vantoro::testing::asked_questions())
        ADD_FAILURE() << "asked: " << asked.title.toStdString() << " — " << asked.message.toStdString();
}

// The pictures a run could not make are counted from the number the run keeps, whatever its
// notes say (a reworded note counts as many); a status without the number (an earlier
// release's) is read from its notes as before (the table above).
TEST(RunEndCounts, FailedPicturesAreTheNumberTheRunKept) {
    const std::string reworded = "人物定妆图：3 张没有生成（" + NOT_RUNNING + "），可在第5步资产页重新生成";
    const std::string noted = pipeline::failed_pictures_note("人物定妆图", 2, 2, NOT_RUNNING);
    struct Row {
        const char* name;
        Json errors;
        int kept;
        const char* own_run;  // the state of this window's own run (in this process); none: status.json
        QString failed;       // 失败任务
    };
    const Row rows[] = {
        {"a reworded note", Json::array({reworded}), 3, nullptr, "3（图片 3）"},
        {"the number without a note", Json::array(), 2, nullptr, "2（图片 2）"},
        {"the number 0 beside an error worded as a note", Json::array({noted}), 0, nullptr, "0"},
        {"this window's run, still running", Json::array({reworded}), 3, "running", "3（图片 3）"},
        {"this window's run, ended failed", Json::array({reworded}), 3, "failed", "3（图片 3）"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vantoro::testing::ScopedProgramRoot root;
        const fs::path folder = local_project(root.projects() / "雪夜归途_kept");
        storage::write_json(folder / "06_video_jobs.json", local_clips(0, false));
        if (row.own_run == nullptr) run_ended(folder, "本轮完成 15/15 个片段（2 路并发）", row.errors, row.kept);
        MainWindow window(vantoro::testing::q(folder));
        window.show();
        ASSERT_TRUE(window.failed_tasks_label);
        if (row.own_run != nullptr) {
            const auto job = pipeline::REGISTRY.create();
            pipeline::REGISTRY.update(job.id, {{"state", row.own_run},
                                               {"stage", "视频生成"},
                                               {"progress", 95},
                                               {"project_dir", folder.string()},
                                               {"errors", row.errors},
                                               {"failed_pictures", row.kept}});
            window.active_job_id = QString::fromStdString(job.id);
            window._job_finished = false;
            window._poll_active_job();
        }
        EXPECT_EQ(window.failed_tasks_label->text(), row.failed);
        window.close();
    }
}

TEST(RunEndCounts, AWindowFollowsARunThatEndsWithFailedPictures) {
    vantoro::testing::ScopedProgramRoot root;
    const fs::path folder = local_project(root.projects() / "雪夜归途_follow");
    storage::write_json(folder / "06_video_jobs.json", local_clips(0, false));
    run_ended(folder, "本轮完成 15/15 个片段（2 路并发）", Json());
    MainWindow window(vantoro::testing::q(folder));
    window.show();
    ASSERT_TRUE(window.failed_tasks_label && window.run_notes_label);
    ASSERT_EQ(window.failed_tasks_label->text(), QStringLiteral("0"));

    // Another run of the project ends: every picture failed, every clip drawn bare.
    const std::string error = pipeline::failed_pictures_note("人物定妆图", 3, 3, NOT_RUNNING);
    storage::write_json(folder / "06_video_jobs.json", local_clips(0, true));
    run_ended(folder, "本轮完成 15/15 个片段（2 路并发）；" + error, Json::array({error}));
    const bool told = vantoro::testing::wait_until([&] {
        return window.failed_tasks_label->text() == QStringLiteral("3（图片 3）") &&
               window.run_notes_label->text() ==
                   QString::fromStdString(error) + QStringLiteral("\n其中 15 个片段没有参考图，画面为纯色底");
    });
    EXPECT_TRUE(told) << window.failed_tasks_label->text().toStdString() << " / "
                      << window.run_notes_label->text().toStdString();
    EXPECT_TRUE(window.run_notes_label->isVisible());
    window.close();
}

}  // namespace run_end_counts_test
}  // namespace vantoro::main_window
