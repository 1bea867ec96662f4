// A status reply whose texts are not UTF-8 (the GBK error text of a Chinese
// service, or bytes that are no encoding at all), in every paid mode and
// through the render pass: the failed task is closed, a task in a state never
// seen keeps its record, and every record, the clip list and every message
// stay valid UTF-8, the GBK text decoded into its Chinese.
#include "app/json.h"
#include "app/media/task_record.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/video_jobs/clip_submission.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>

namespace vantoro::testing {
namespace service_text {

namespace fs = std::filesystem;

// A text as a service sends it, and what it must read as once stored.
struct Sent {
    const char* name;
    std::string bytes;
    std::string reads;
};

const Sent SENT[] = {
    // "显存不足，任务失败" in GBK.
    {"GBK", "\xCF\xD4\xB4\xE6\xB2\xBB\xD7\xE3\xA3\xAC\xC8\xCE\xCE\xF1\xCA\xA7\xB0\xDC", "显存不足，任务失败"},
    // 0xFF is no byte of UTF-8 nor of GB 18030.
    {"no encoding", "worker \xFF\xFE" "crashed", "worker \xEF\xBF\xBD\xEF\xBF\xBD" "crashed"},
};

// One clip of the render pass in `mode`: the real dispatcher behind the clip
// submitter, the clip list written after it as the pass does.
struct RenderPass {
    ScopedProgramRoot root;
    TempDir project;
    std::unique_ptr<pipeline::Pipeline> run;
    Json done = Json::array();
    std::mutex progress_lock;

    explicit RenderPass(const PaidMode& mode) {
        models::ProjectConfig cfg;
        cfg.source_text = "雨夜。";
        cfg.video = mode.config();
        cfg.video.provider = "测试视频服务";
        run = std::make_unique<pipeline::Pipeline>(cfg, pipeline::REGISTRY.create(), project.path());
        fs::create_directories(run->dir / video_jobs::VIDEO_CLIPS_FOLDER);
        done.push_back(Json{{"episode", 1},
                            {"clip_id", "E01_C01"},
                            {"clip_index", 1},
                            {"duration_seconds", 5},
                            {"prompt", "雨夜"},
                            {"dialogue", Json::array()},
                            {"reference_images", Json::array()},
                            {"status", "pending"}});
    }

    // Renders the clip and writes the list; the record of the clip afterwards,
    // or nothing (a failure of the test) when that ends in an error.
    std::optional<Json> render() {
        try {
            return render_clip();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the render pass ended: " << text::to_valid_utf8(e.what());
        }
        return std::nullopt;
    }

    Json render_clip() {
        // No speech check: the clip never comes.
        const video_jobs::SpeechCheck no_check = [](Json&, const models::VideoConfig&, std::mutex&) {};
        video_jobs::ClipSubmitter submitter(*run, done, progress_lock, {}, no_check);
        target = submitter.target_of(1, "E01_C01");
        submitter.submit(done[0]);
        std::lock_guard lock(progress_lock);
        video_jobs::write_video_jobs(run->dir, done);
        return done[0];
    }

    Json list() const { return storage::read_json(run->dir / video_jobs::VIDEO_JOBS_FILE); }

    fs::path target;
};

// `value` on one line, shown whatever bytes it holds.
std::string shown(const Json& value) { return text::to_valid_utf8(json::dump_line(value)); }

// Every text in `value` is valid UTF-8.
void expect_valid_texts(const Json& value) { EXPECT_TRUE(text::is_valid_utf8(json::dump_line(value))) << shown(value); }

struct ServiceText : ::testing::Test {
    ScopedFakeClock fake;
    ServiceText() { media::video_service_hooks() = {}; }
    ~ServiceText() override { media::video_service_hooks() = {}; }
};

// A task the service reports failed, its reason not UTF-8: the task's record
// is closed ("failed", a readable file holding the reason as text), the clip
// fails with a message holding the reason, and the clip list is written.
TEST_F(ServiceText, AFailedTaskWhoseReasonIsNotUtf8IsClosedAndTheClipListWritten) {
    for (const auto& mode : every_paid_mode()) {
        for (const Sent& sent : SENT) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + sent.name);
            RenderPass pass(*mode);
            // Every attempt of the dispatcher buys a task that fails the same way.
            const int bought = mode->creations();
            for (int n = 1; n <= 3; ++n) {
                const std::string task = mode->task(bought + n);
                mode->script(task, {mode->failed(task, sent.bytes)});
            }
            const std::optional<Json> rendered = pass.render();
            if (!rendered) continue;
            const Json& clip = *rendered;
            const int now = mode->creations();
            ASSERT_GT(now, bought);

            EXPECT_EQ(clip.value("status", ""), "failed") << shown(clip);
            const std::string error = clip.value("error", "");
            EXPECT_TRUE(text::is_valid_utf8(error)) << error;
            EXPECT_TRUE(holds(error, sent.reads)) << error;
            expect_valid_texts(clip);
            Json list;
            ASSERT_NO_THROW(list = pass.list());
            EXPECT_EQ(list, pass.done);

            const fs::path record = mode->record(pass.target);
            Json closed;
            ASSERT_NO_THROW(closed = storage::read_json(record)) << record;
            EXPECT_TRUE(media::is_failed_record(closed)) << shown(closed);
            EXPECT_EQ(closed.value(mode->id_key(), Json()), mode->task(now));
            EXPECT_TRUE(holds(closed.value("error", ""), sent.reads)) << shown(closed);
        }
    }
}

// A status word or code never seen, its texts not UTF-8: AutoDL's workflow
// record, rewritten with the status on every poll, and the clip list, written
// on every progress report, stay writable; RunningHub's message quoting `msg`
// stays valid. The record keeps its task; the message names the record and
// quotes the answer as text.
TEST_F(ServiceText, AStatusNeverSeenInBytesThatAreNotUtf8KeepsTheRecordAndTheClipListWritable) {
    for (const auto& mode : every_paid_mode()) {
        const std::string name = mode->name();
        if (name != "autodl_api" && name != "runninghub") continue;
        for (const Sent& sent : SENT) {
            SCOPED_TRACE(name + ", " + sent.name);
            RenderPass pass(*mode);
            const int bought = mode->creations();
            const std::string task = mode->task(bought + 1);
            mode->script(task, {name == "autodl_api" ? StubHostedWorkflows::status(sent.bytes)
                                                     : StubReply::json({{"code", 999}, {"msg", sent.bytes}})});
            const std::optional<Json> rendered = pass.render();
            if (!rendered) continue;
            const Json& clip = *rendered;
            EXPECT_EQ(mode->creations(), bought + 1);

            EXPECT_EQ(clip.value("status", ""), "failed") << shown(clip);
            const std::string error = clip.value("error", "");
            EXPECT_TRUE(text::is_valid_utf8(error)) << error;
            EXPECT_TRUE(holds(error, sent.reads)) << error;
            EXPECT_TRUE(holds(error, mode->record(pass.target).filename().string())) << error;
            expect_valid_texts(clip);
            Json list;
            ASSERT_NO_THROW(list = pass.list());
            EXPECT_EQ(list, pass.done);

            Json kept;
            ASSERT_NO_THROW(kept = storage::read_json(mode->record(pass.target)));
            EXPECT_FALSE(media::is_failed_record(kept)) << shown(kept);
            EXPECT_EQ(kept.value(mode->id_key(), Json()), task);
            if (name == "autodl_api") {
                EXPECT_EQ(kept.value("last_status", ""), sent.reads);
            }
        }
    }
}

}  // namespace service_text
}  // namespace vantoro::testing
