// A paid task is known by the inputs it was bought for, in every paid mode and
// through the dispatcher with its retries:
// - the service's address written another way that reaches the same service
//   ("localhost" for "127.0.0.1", a path prefix a proxy strips) asks the
//   recorded task again at the address now configured, and an open
//   submission stays open: no creating request is sent again;
// - a record of other inputs that still stands for a paid task is set aside,
//   never overwritten, before a new submission takes its place;
// - a record or marker written when the address was part of the
//   fingerprint (AutoDL's hosted workflows, a Zealman panel) is still the
//   clip's, and from then on found whatever the address is written as.
#include "app/autodl_api/settings.h"
#include "app/autodl_api/submission.h"
#include "app/generation/video.h"
#include "app/media/task_identity.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/text.h"
#include "app/zealman/clip.h"
#include "app/zealman/contract.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantoro::testing {
namespace task_identity {
namespace {

namespace fs = std::filesystem;

struct TaskIdentity : ::testing::Test {
    ScopedFakeClock fake;
    TempDir dir;
    fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
    TaskIdentity() { media::video_service_hooks() = {}; }
    ~TaskIdentity() override { media::video_service_hooks() = {}; }

    // One dispatcher call with `prompt` (5 seconds): "ok", or the error's text.
    std::string call(const models::VideoConfig& config, const std::string& prompt = "P") const {
        try {
            generation::generate_video_with(generation::VideoBackends::real(), config, prompt, 5, target);
            return "ok";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    std::size_t creating_requests(PaidMode& mode) const { return mode.server().requests(mode.create_path()).size(); }

    // Every record set aside beside the clip, by the task it names.
    std::vector<std::string> set_aside_tasks(const PaidMode& mode) const {
        std::vector<std::string> tasks;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(target.parent_path() / media::UNCONFIRMED_SUBMITS_FOLDER, ec)) {
            const Json kept = storage::read_json(e.path());
            tasks.push_back(kept.value(mode.id_key(), Json("")).get<std::string>());
        }
        return tasks;
    }
};

// The address of the same service written another way.
struct Rewrite {
    const char* name;
    std::function<std::string(PaidMode&)> address;
};
const Rewrite REWRITES[] = {
    {"localhost for 127.0.0.1",
     [](PaidMode& m) { return text::replace_all(m.config().base_url, "127.0.0.1", "localhost"); }},
    {"a path prefix a proxy strips",
     [](PaidMode& m) {
         m.server().strip_prefix("/proxy");
         return m.config().base_url + "/proxy";
     }},
};

// A task still running when the address is rewritten: the next run asks that
// task at the address now configured and fetches its clip; one creating
// request in all, and the record keeps the task.
TEST_F(TaskIdentity, AnAddressWrittenAnotherWayAsksTheRecordedTask) {
    for (const auto& mode : every_paid_mode()) {
        for (const Rewrite& rewrite : REWRITES) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + rewrite.name);
            fs::remove_all(target.parent_path());
            const std::size_t sent = creating_requests(*mode);
            const std::string task = mode->task(mode->creations() + 1);
            mode->script(task, {StubReply::text("upstream busy", 503)});
            EXPECT_NE(call(mode->config()), "ok");
            EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), task);

            models::VideoConfig moved = mode->config();
            moved.base_url = rewrite.address(*mode);
            mode->script(task, {mode->completed(task)});
            mode->serve(task, StubReply::text(tiny_mp4(), 200, "video/mp4"));
            const std::size_t asked = mode->server().requests(mode->query_path(task)).size();
            EXPECT_EQ(call(moved), "ok");
            EXPECT_EQ(read_file(target), tiny_mp4());
            EXPECT_GT(mode->server().requests(mode->query_path(task)).size(), asked);
            EXPECT_EQ(creating_requests(*mode), sent + 1);
            EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), task);
            EXPECT_TRUE(set_aside_tasks(*mode).empty());
        }
    }
}

// The address now leads to another service of the mode that does not know
// the recorded task: the record is kept and named with its way out, run after
// run, and nothing is bought; deleting it, as the message says, buys the clip
// there. ComfyUI asks the instance its record names.
TEST_F(TaskIdentity, AServiceAtTheNewAddressThatDoesNotKnowTheTaskKeepsTheRecord) {
    const auto modes = every_paid_mode();
    const auto elsewhere = every_paid_mode();
    for (std::size_t i = 0; i < modes.size(); ++i) {
        PaidMode& mode = *modes[i];
        PaidMode& other = *elsewhere[i];
        SCOPED_TRACE(mode.name());
        fs::remove_all(target.parent_path());
        const std::string task = mode.task(mode.creations() + 1);
        mode.script(task, {StubReply::text("upstream busy", 503)});
        EXPECT_NE(call(mode.config()), "ok");
        const fs::path record = mode.record(target);

        models::VideoConfig moved = mode.config();
        moved.base_url = other.config().base_url;
        other.script(task, {StubReply::json({{"error", "task not found"}}, 404)});
        for (int run = 0; run < 2; ++run) {
            const std::string ended = call(moved);
            EXPECT_TRUE(holds(ended, "任务记录：" + record.filename().string())) << ended;
            EXPECT_TRUE(holds(ended, "任务编号 " + task)) << ended;
            EXPECT_TRUE(holds(ended, "删除该记录文件后，下次运行将提交新任务")) << ended;
            EXPECT_EQ(storage::read_json(record).value(mode.id_key(), Json()), task);
        }
        if (std::string(mode.name()) != "autodl_comfyui") {
            EXPECT_FALSE(other.server().requests(other.query_path(task)).empty());
        }
        EXPECT_EQ(mode.creations() + other.creations(), 1);
        EXPECT_TRUE(set_aside_tasks(mode).empty());

        // The other service numbers its tasks from 1 as well: its new task is known to it.
        fs::remove(record);
        other.script(other.task(1), {other.completed(other.task(1))});
        other.serve(other.task(1), StubReply::text(tiny_mp4(), 200, "video/mp4"));
        EXPECT_EQ(call(moved), "ok");
        EXPECT_EQ(mode.creations() + other.creations(), 2);
    }
}

// A submission whose outcome is open stays open when the address is
// rewritten: nothing is sent again, the record or marker is named.
TEST_F(TaskIdentity, AnOpenSubmissionStaysOpenAtAnAddressWrittenAnotherWay) {
    for (const auto& mode : every_paid_mode()) {
        for (const Rewrite& rewrite : REWRITES) {
            SCOPED_TRACE(std::string(mode->name()) + ", " + rewrite.name);
            fs::remove_all(target.parent_path());
            const std::size_t sent = creating_requests(*mode);
            mode->server().queue(mode->create_path(), StubReply::text("<html>502 Bad Gateway</html>", 502, "text/html"));
            const fs::path open = mode->marker(target).value_or(mode->record(target));
            const std::string first = call(mode->config());
            EXPECT_TRUE(holds(first, open.filename().string())) << first;

            models::VideoConfig moved = mode->config();
            moved.base_url = rewrite.address(*mode);
            for (int run = 0; run < 2; ++run) {
                const std::string again = call(moved);
                EXPECT_TRUE(holds(again, open.filename().string())) << again;
                EXPECT_TRUE(holds(again, "不会自动重复提交") || holds(again, "暂不重复提交")) << again;
            }
            EXPECT_TRUE(fs::exists(open));
            EXPECT_EQ(creating_requests(*mode), sent + 1);
            EXPECT_TRUE(set_aside_tasks(*mode).empty());
        }
    }
}

// The clip's inputs really changed while its task was open: the new inputs
// are bought, and the record of the first task is set aside, not lost; where
// it cannot be set aside, nothing is bought.
TEST_F(TaskIdentity, ARecordOfOtherInputsIsSetAsideBeforeANewSubmission) {
    for (const auto& mode : every_paid_mode()) {
        SCOPED_TRACE(mode->name());
        fs::remove_all(target.parent_path());
        const int bought = mode->creations();
        const std::string first = mode->task(bought + 1);
        const std::string second = mode->task(bought + 2);
        mode->script(first, {StubReply::text("upstream busy", 503)});
        EXPECT_NE(call(mode->config()), "ok");

        // Where the record cannot be set aside (a file in the folder's place), nothing is sent.
        const fs::path aside = target.parent_path() / media::UNCONFIRMED_SUBMITS_FOLDER;
        storage::write_text(aside, "");
        const std::string blocked = call(mode->config(), "另一个提示词");
        EXPECT_TRUE(holds(blocked, "无法把任务记录 " + mode->record(target).filename().string())) << blocked;
        EXPECT_EQ(mode->creations(), bought + 1) << blocked;
        EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), first);
        fs::remove(aside);

        mode->script(second, {mode->completed(second)});
        mode->serve(second, StubReply::text(tiny_mp4(), 200, "video/mp4"));
        EXPECT_EQ(call(mode->config(), "另一个提示词"), "ok");
        EXPECT_EQ(mode->creations(), bought + 2);
        EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), second);
        EXPECT_EQ(set_aside_tasks(*mode), std::vector<std::string>{first});
    }
}

// What an earlier release stored for the inputs of the test configuration
// ("P", 5 seconds, no pictures) at `root`: the address folded into the fingerprint.
std::string earlier_autodl_fingerprint(const models::VideoConfig& config, const std::string& root) {
    const Json inputs = autodl_api::_fingerprint_record(std::string(autodl_api::DEFAULT_WORKFLOW), "P", 5,
                                                        std::string(autodl_api::DEFAULT_RESOLUTION),
                                                        autodl_api::_extra_inputs(config), {}, {}, std::nullopt);
    return media::earlier_input_fingerprint(inputs, root);
}
std::string earlier_zealman_fingerprint(const models::VideoConfig& config, const std::string& root) {
    const Json inputs = zealman::_fingerprint_record(
        config.workflow_id, "P", 5, Json{{"extra", zealman::_extra_inputs(config)}, {"aspect_ratio", config.aspect_ratio}},
        {}, std::nullopt);
    return media::earlier_input_fingerprint(inputs, root);
}

// A task record and a submit marker an earlier release wrote, its fingerprint
// holding the address: still the clip's at that address, and, once read, at
// the address written another way too. Nothing is bought.
TEST_F(TaskIdentity, ARecordOrMarkerWithTheAddressInItsFingerprintStaysTheClips) {
    for (const auto& mode : hosted_paid_modes()) {
        const std::string name = mode->name();
        if (name == "autodl_comfyui") continue;  // its fingerprint never held the address
        SCOPED_TRACE(name);
        fs::remove_all(target.parent_path());
        fs::create_directories(target.parent_path());
        const models::VideoConfig config = mode->config();
        const std::string root = text::trim(config.base_url);
        const std::string earlier =
            name == "autodl_api" ? earlier_autodl_fingerprint(config, root) : earlier_zealman_fingerprint(config, root);
        models::VideoConfig moved = config;
        moved.base_url = text::replace_all(config.base_url, "127.0.0.1", "localhost");

        // An open submission of an earlier release blocks at either address.
        const fs::path marker = *mode->marker(target);
        storage::write_json(marker, Json{{"fingerprint", earlier}, {"workflow", "w"}, {"submitted_at", "x"}});
        EXPECT_TRUE(holds(call(config), marker.filename().string()));
        EXPECT_TRUE(holds(call(moved), marker.filename().string()));
        EXPECT_TRUE(fs::exists(marker));
        fs::remove(marker);

        // Its task record resumes its task, then also at the other address.
        const std::string task = mode->task(mode->creations() + 1);  // a task the stub knows, not bought here
        Json record = Json{{"fingerprint", earlier}, {mode->id_key(), task}};
        if (name == "autodl_api") record["submitted_at"] = autodl_api::_utc_iso(fake->wall_now());
        storage::write_json(mode->record(target), record);
        mode->script(task, {StubReply::text("upstream busy", 503)});
        EXPECT_NE(call(config), "ok");
        EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), task);
        mode->script(task, {mode->completed(task)});
        mode->serve(task, StubReply::text(tiny_mp4(), 200, "video/mp4"));
        EXPECT_EQ(call(moved), "ok");
        EXPECT_EQ(read_file(target), tiny_mp4());
        EXPECT_EQ(mode->server().requests(mode->create_path()).size(), 0u);
        EXPECT_TRUE(set_aside_tasks(*mode).empty());
    }
}

}  // namespace
}  // namespace task_identity
}  // namespace vantoro::testing
