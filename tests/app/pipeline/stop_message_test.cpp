// A run stopped while its clips' creating requests wait for their answers (and the user stops
// waiting for them) ends "cancelled", and its closing message (the job's and status.json's)
// names every file kept to block a clip that may have been bought, with the way out the clip
// rows give; a run stopped before
// any creating request left says only that it stopped. Over every paid video mode, the
// creating path answered by a peer that never answers (every other request goes on to the
// mode's stub).
#include "app/http/awaited_answers.h"
#include "app/json.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/stop_signals.h"
#include "app/pipeline/steps.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/paid_modes.h"
#include "tests/support/program_root.h"
#include "tests/support/raw_reply_server.h"
#include "tests/support/stalled_peers.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include "vantoro_source_root.h"

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;
namespace storage = vantoro::storage;
using vantoro::testing::CountingPeer;
using vantoro::testing::PaidMode;
using vantoro::testing::StubReply;
using namespace std::chrono_literals;

// Named: this file shares a unity build with the other tests of the folder.
namespace stop_message_test {

// The asset library of the boards below: one character.
Json library() { return Json::parse(R"({"characters": [{"id": "c1", "name": "林晚", "prompt": "黑发"}]})"); }

// A small real PNG portrait, made once with ffmpeg.
const std::string& portrait_png() {
    static const std::string bytes = [] {
        vantoro::testing::TempDir dir;
        const fs::path file = dir / "portrait.png";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=96x128 -frames:v 1 '" + file.string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg could not make the picture");
        return vantoro::testing::read_file(file);
    }();
    return bytes;
}

// `episodes` boards of one clip each, so every clip is a chain of its own and all go out at
// once; their one character has a portrait inside the project.
Json boards(int episodes, const fs::path& folder) {
    vantoro::testing::write_file(folder / "04_character_images/c1.png", portrait_png());
    vantoro::testing::write_file(
        folder / "04_character_images.json",
        Json::array({{{"id", "c1"}, {"path", (folder / "04_character_images/c1.png").string()},
                      {"status", "completed"}, {"prompt", "黑发"}}})
            .dump());
    Json out = Json::array();
    for (int e = 1; e <= episodes; ++e) {
        char id[16];
        std::snprintf(id, sizeof id, "E%02d_C01", e);
        out.push_back({{"episode", e},
                       {"user_edited", true},
                       {"shot_contract_version", 1},
                       {"clips", Json::array({{{"clip_id", id}, {"characters", {"林晚"}}, {"scene", "书店"},
                                               {"duration_seconds", 8}, {"video_prompt", "林晚推门进屋"},
                                               {"dialogue", Json::array()}}})}});
    }
    return out;
}
// Fake text steps (whose stand-in pictures are no images), then the real video step over
// `episodes` boards of one clip each, its character's portrait a real picture.
class RealVideoStep : public FakeSteps {
public:
    explicit RealVideoStep(int episodes) : episodes_(episodes) {}
    void video_jobs(Pipeline& p, const Json&, const Json&) override {
        BuiltinSteps().video_jobs(p, boards(episodes_, p.dir), library());
    }

private:
    int episodes_;
};

fs::path clip_target(const fs::path& folder, int episode) {
    char name[64];
    std::snprintf(name, sizeof name, "episode_%03d_E%02d_C01.mp4", episode, episode);
    return folder / "06_video_clips" / name;
}

// `mode`'s settings and what it needs beside them (the credit balance, a workflow, an adapter).
vantoro::models::VideoConfig video_settings(PaidMode& mode, const vantoro::testing::TempDir& folder) {
    vantoro::models::VideoConfig video = vantoro::testing::whole_run_video(mode, folder);
    video.concurrency = 4;
    return video;
}

struct Ended {
    JobStatus job;
    Json status;
};

// Runs a whole run of `episodes` clips through `video` in `folder` and stops it (the window's
// stop: the registry, then the stop file) once `ready` holds; with `awaited` answers of sent
// creating requests on their way, the user then stops waiting for them.
Ended run_stopped(const vantoro::models::VideoConfig& video, const vantoro::testing::TempDir& folder, int episodes,
                  const std::function<bool()>& ready, int awaited = 0) {
    std::atomic<bool> ended{false};
    ProjectConfig cfg = test_config(episodes, episodes, true);
    cfg.video = video;
    auto model = std::make_shared<FakeModelClient>();
    Pipeline p(cfg, REGISTRY.create(), folder.path(), "full",
               fake_services(std::make_shared<RealVideoStep>(episodes), model));
    std::thread stopper([&] {
        // Until the run reached the point to stop at, or ended by itself (which the state tells).
        for (int i = 0; i < 12000 && !ended && !ready(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(ready());
        REGISTRY.cancel(p.job.id);
        request_stop(p.dir);
        if (awaited > 0) {
            for (int i = 0; i < 3000 && vantoro::http::awaited_answers() < awaited; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_EQ(vantoro::http::awaited_answers(), awaited);
            vantoro::http::stop_awaiting();
        }
    });
    p.run();
    ended = true;
    stopper.join();
    return {REGISTRY.get(p.job.id), storage::read_json(folder / "status.json")};
}

class StopMessageTest : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    void SetUp() override {
        const fs::path source = VANTORO_SOURCE_ROOT;
        fs::copy(source / "prompts", root / "prompts", fs::copy_options::recursive);
        if (fs::exists(source / "skills")) fs::copy(source / "skills", root / "skills", fs::copy_options::recursive);
    }
};

TEST_F(StopMessageTest, ARunStoppedWhileCreatingRequestsWaitNamesEveryKeptFile) {
    vantoro::testing::ScopedFakeClock clock;
    for (const int sent : {1, 2, 4}) {
        for (const auto& mode : vantoro::testing::every_paid_mode()) {
            SCOPED_TRACE(std::string(mode->name()) + ": " + std::to_string(sent) + " requests out");
            vantoro::testing::TempDir folder;
            // The creating requests reach the service and are never answered.
            CountingPeer peer(
                mode->create_path(), [](int) { return CountingPeer::Answer{"", false, false, "", 0ms, 120s}; },
                mode->server().port());
            vantoro::models::VideoConfig video = video_settings(*mode, folder);
            video.base_url = peer.base_url();
            const Ended end = run_stopped(video, folder, sent, [&] { return peer.arrivals() == sent; }, sent);

            EXPECT_EQ(end.job.state, "cancelled") << end.job.message;
            EXPECT_EQ(end.status.value("message", Json("")), Json(end.job.message));
            EXPECT_EQ(mode->creations(), 0);
            EXPECT_EQ(peer.arrivals(), sent);
            const std::string& message = end.job.message;
            EXPECT_EQ(message.rfind("任务已停止，当前阶段及检查点均已保留；", 0), 0u) << message;
            for (int e = 1; e <= sent; ++e) {
                const fs::path target = clip_target(folder.path(), e);
                const fs::path kept = mode->marker(target).value_or(mode->record(target));
                EXPECT_TRUE(fs::exists(kept)) << kept;
                char clip[16];
                std::snprintf(clip, sizeof clip, "E%02d_C01", e);
                EXPECT_TRUE(vantoro::testing::holds(message, std::string(clip) + "（" + kept.filename().string() + "）"))
                    << message;
            }
            EXPECT_TRUE(vantoro::testing::holds(message, std::to_string(sent) + " 个片段的提交结果未确认")) << message;
            EXPECT_TRUE(vantoro::testing::holds(message, "请逐一到服务平台核对任务是否已创建")) << message;
        }
    }
}

// Stopped while the clips' connections (or H3's balance read) are still being made (a TLS
// handshake that never ends): nothing left, nothing is kept, and the run says only that it stopped.
TEST_F(StopMessageTest, ARunStoppedBeforeAnyCreatingRequestLeftSaysOnlyThatItStopped) {
    vantoro::testing::ScopedFakeClock clock;
    for (const auto& mode : vantoro::testing::every_paid_mode()) {
        // MiniMax H3's run first reads the credit balance from the same address: the stop
        // ends that read too.
        SCOPED_TRACE(mode->name());
        vantoro::testing::TempDir folder;
        vantoro::testing::SilentPeer silent;
        vantoro::models::VideoConfig video = video_settings(*mode, folder);
        video.base_url = silent.https_url();
        const Ended end = run_stopped(video, folder, 2, [&] { return silent.heard() > 0; });
        EXPECT_EQ(end.job.state, "cancelled") << end.job.message;
        EXPECT_EQ(end.job.message, "任务已停止，当前阶段及检查点均已保留");
        EXPECT_EQ(end.status.value("message", Json("")), Json(end.job.message));
        EXPECT_EQ(silent.http_requests(), 0);
        for (int e = 1; e <= 2; ++e) {
            const fs::path target = clip_target(folder.path(), e);
            EXPECT_FALSE(fs::exists(mode->record(target)));
            if (const auto marker = mode->marker(target)) {
                EXPECT_FALSE(fs::exists(*marker));
            }
        }
    }
}

}  // namespace stop_message_test
