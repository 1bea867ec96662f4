// The task records of the three hosted modes (AutoDL workflows, ComfyUI on an
// instance, a Zealman panel), driven alike: a task the service reports failed
// closes its record and the next attempt buys one new task; a download that is
// no video is not kept and the same task gives the clip later; a finished clip
// that was deleted or cut is fetched again from its task; and a paid clip that
// cannot be fetched again stops the dispatcher at once, without retries.
#include "app/json.h"
#include "app/generation/video.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace vantoro::testing {
namespace hosted_records {

namespace fs = std::filesystem;

// A 4 KB web page, as a proxy or a login wall serves it at a result address.
std::string html_page() {
    std::string page = "<!DOCTYPE html><html><head><title>登录</title></head><body>";
    page.resize(4096 - 14, ' ');
    return page + "</body></html>";
}

StubReply video_reply() { return StubReply::text(tiny_mp4(), 200, "video/mp4"); }
StubReply html_reply() { return StubReply::text(html_page(), 200, "text/html"); }

using Mode = PaidMode;

std::size_t downloads(Mode& mode, const std::string& task) { return mode.server().requests(mode.video_path(task)).size(); }

// The outcome of one client call: "" when it delivered the clip, else the error's text.
std::string failure_of(const Mode& mode, const fs::path& target) {
    try {
        mode.generate(target);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

struct HostedRecords : ::testing::Test {
    ScopedFakeClock fake;
    TempDir dir;
    fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
    ~HostedRecords() override { media::video_service_hooks() = {}; }
};

TEST_F(HostedRecords, AFailedTaskClosesItsRecordAndTheNextAttemptBuysOneNewTask) {
    for (const auto& mode : hosted_paid_modes()) {
        SCOPED_TRACE(mode->name());
        fs::remove_all(target.parent_path());
        mode->script(mode->task(1), {mode->failed(mode->task(1), "显存不足")});
        const std::string failure = failure_of(*mode, target);
        EXPECT_NE(failure.find("显存不足"), std::string::npos) << failure;
        // The message names the clip and its closed record.
        EXPECT_NE(failure.find(target.filename().string()), std::string::npos) << failure;
        EXPECT_NE(failure.find(mode->record(target).filename().string()), std::string::npos) << failure;
        const Json closed = storage::read_json(mode->record(target));
        EXPECT_EQ(closed.value("state", Json()), "failed");
        EXPECT_EQ(closed.value(mode->id_key(), Json()), mode->task(1));
        EXPECT_NE(closed.value("error", std::string()).find("显存不足"), std::string::npos);
        EXPECT_FALSE(media::is_finished_record(closed));
        EXPECT_FALSE(fs::exists(target));

        EXPECT_EQ(failure_of(*mode, target), "");
        EXPECT_EQ(mode->creations(), 2);
        EXPECT_EQ(read_file(target), tiny_mp4());
        const Json done = storage::read_json(mode->record(target));
        EXPECT_EQ(done.value(mode->id_key(), Json()), mode->task(2));
        EXPECT_TRUE(media::is_finished_record(done));
        // Finished: the next call adopts the clip and buys nothing.
        EXPECT_EQ(failure_of(*mode, target), "");
        EXPECT_EQ(mode->creations(), 2);
    }
}

TEST_F(HostedRecords, ADownloadThatIsNoVideoIsNotKeptAndTheSameTaskGivesTheClipLater) {
    for (const auto& mode : hosted_paid_modes()) {
        SCOPED_TRACE(mode->name());
        fs::remove_all(target.parent_path());
        mode->serve(mode->task(1), html_reply());
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string failure = failure_of(*mode, target);
            EXPECT_NE(failure.find("返回的内容不是视频文件"), std::string::npos) << failure;
            EXPECT_FALSE(fs::exists(target));
            const Json open = storage::read_json(mode->record(target));
            EXPECT_EQ(open.value(mode->id_key(), Json()), mode->task(1));
            EXPECT_FALSE(media::is_finished_record(open));
            EXPECT_NE(open.value("state", Json()), "failed");
            EXPECT_TRUE(media::is_open_payment_file(mode->record(target)));
        }
        for (const auto& entry : fs::directory_iterator(target.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();

        mode->serve(mode->task(1), video_reply());
        EXPECT_EQ(failure_of(*mode, target), "");
        EXPECT_EQ(read_file(target), tiny_mp4());
        EXPECT_TRUE(media::is_finished_record(storage::read_json(mode->record(target))));
        EXPECT_EQ(mode->creations(), 1);
    }
}

TEST_F(HostedRecords, AFinishedClipDeletedOrCutIsFetchedAgainFromItsTask) {
    struct Loss {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    const Loss losses[] = {
        {"deleted", [](const fs::path& clip) { fs::remove(clip); }},
        {"cut in half", [](const fs::path& clip) { write_file(clip, tiny_mp4().substr(0, tiny_mp4().size() / 2)); }},
    };
    for (const auto& mode : hosted_paid_modes()) {
        SCOPED_TRACE(mode->name());
        fs::remove_all(target.parent_path());
        ASSERT_EQ(failure_of(*mode, target), "");
        for (const Loss& loss : losses) {
            SCOPED_TRACE(loss.name);
            const std::size_t fetched = downloads(*mode, mode->task(1));
            loss.apply(target);
            EXPECT_EQ(failure_of(*mode, target), "");
            EXPECT_EQ(read_file(target), tiny_mp4());
            EXPECT_EQ(downloads(*mode, mode->task(1)), fetched + 1);
            EXPECT_EQ(storage::read_json(mode->record(target)).value(mode->id_key(), Json()), mode->task(1));
        }
        EXPECT_EQ(mode->creations(), 1);
    }
}

// Through the dispatcher: a paid clip whose task no longer gives it stops the
// call at once as MediaPaidClipMissing, saying what was tried; one fetch, no
// retry, no new task, the record kept.
TEST_F(HostedRecords, APaidClipThatCannotBeFetchedAgainStopsTheDispatcherAtOnce) {
    const generation::VideoBackends backends = generation::VideoBackends::real();
    for (const auto& mode : hosted_paid_modes()) {
        SCOPED_TRACE(mode->name());
        fs::remove_all(target.parent_path());
        ASSERT_EQ(failure_of(*mode, target), "");
        fs::remove(target);
        mode->serve(mode->task(1), StubReply::text("gone", 404));
        const std::size_t fetched = downloads(*mode, mode->task(1));
        const std::size_t sleeps = fake->sleeps().size();
        std::string stop;
        try {
            generation::generate_video_with(backends, mode->config(), "P", 5, target);
            ADD_FAILURE() << "no stop";
        } catch (const media::MediaPaidClipMissing& e) {
            stop = e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << typeid(e).name() << ": " << e.what();
        }
        EXPECT_NE(stop.find("片段此前已付费生成并下载过"), std::string::npos) << stop;
        EXPECT_NE(stop.find("已向服务查询任务 " + mode->task(1) + " 并尝试重新下载"), std::string::npos) << stop;
        EXPECT_NE(stop.find(mode->record(target).filename().string()), std::string::npos) << stop;
        EXPECT_EQ(downloads(*mode, mode->task(1)), fetched + 1);
        // No pause of a dispatcher retry (1 s, then 2 s) after the stop.
        const std::vector<double> waited = fake->sleeps();
        EXPECT_EQ(std::count(waited.begin() + static_cast<std::ptrdiff_t>(sleeps), waited.end(), 1.0), 0);
        EXPECT_EQ(mode->creations(), 1);
        EXPECT_TRUE(media::is_finished_record(storage::read_json(mode->record(target))));
    }
}

}  // namespace hosted_records
}  // namespace vantoro::testing
