// Separate processes on one clip: a child running one generate is killed with
// SIGKILL at the three moments that matter, and the next call with the same
// input finishes from the record or refuses as unconfirmed, never sending a
// second creating request for the clip.
#include "app/json.h"
#include "app/autodl_comfyui/clip.h"
#include "app/zealman/clip.h"
#include "tests/app/instance_video/instance_fixture.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_child.h"

#include <memory>
#include <thread>

namespace acu = vantoro::autodl_comfyui;
namespace zm = vantoro::zealman;
namespace fs = std::filesystem;
using vantoro::Json;
using vantoro::testing::ClipOutcome;
using vantoro::testing::StubComfyInstance;
using vantoro::testing::StubPanelClips;
using vantoro::testing::StubReply;
using vantoro::testing::TempDir;

namespace {

// Entry point of the child process: start() names this test, "InstanceChild.Run", so the two must
// be renamed together. In an ordinary run no job is waiting and the test skips itself.
TEST(InstanceChild, Run) {
    if (!vantoro::testing::run_video_child_if_asked()) GTEST_SKIP() << "only runs as a child process";
}

// One backend with its stub, as the kill tests see it.
struct Rig {
    // Rigs are owned and destroyed through std::unique_ptr<Rig>, which needs a virtual destructor.
    virtual ~Rig() = default;
    virtual const char* mode() const = 0;
    // The job handed to the child. It must describe the same input as again() does for that
    // prompt, or the second call would count as a changed input and submit anew instead of meeting
    // the child's record or marker.
    virtual Json job(const std::string& prompt) const = 0;
    virtual std::size_t create_requests() const = 0;
    // Keeps creating requests unanswered until release(), which fixes the child at the moment
    // between sending the request and learning the task.
    virtual void hold() = 0;
    virtual void release() = 0;
    virtual void script_first(StubReply reply) = 0;
    virtual StubReply running() const = 0;
    virtual StubReply finished() const = 0;
    virtual std::size_t polls() const = 0;
    virtual void set_video(StubReply reply) = 0;
    virtual std::size_t video_requests() const = 0;
    virtual std::size_t all_requests() const = 0;
    // Runs one generate in this process on the same target and reports how it ended.
    virtual ClipOutcome again(const std::string& prompt) const = 0;

    // Declared before target, which is built from it. As a base member it also exists before a
    // derived constructor runs, so ComfyRig can write its workflow there.
    TempDir dir;
    fs::path target = dir / "clip_01.mp4";
};

struct ComfyRig : Rig {
    StubComfyInstance stub;
    ComfyRig() {
        vantoro::testing::write_file(dir / "workflow.json", vantoro::json::dump(Json::parse(R"({
          "6": {"class_type": "CLIPTextEncode", "inputs": {"text": ""}},
          "30": {"class_type": "Len", "inputs": {"seconds": 5}}})")));
    }
    const char* mode() const override { return "autodl_comfyui"; }
    Json job(const std::string& prompt) const override {
        return {{"mode", mode()}, {"base_url", stub.base_url()}, {"workflow_json", (dir / "workflow.json").string()},
                {"prompt", prompt}, {"duration", 5}, {"target", target.string()}};
    }
    std::size_t create_requests() const override { return stub.requests(StubComfyInstance::PROMPT_PATH).size(); }
    void hold() override { stub.hold_creations(); }
    void release() override { stub.release_creations(); }
    // "prompt-1" is the task of the first creation. running() and finished() supply replies for
    // it, and polls() counts the history requests under the same id.
    void script_first(StubReply reply) override { stub.script("prompt-1", {std::move(reply)}); }
    // ComfyUI lists a prompt in its history once it has run, so a missing entry stands for a task
    // still in progress.
    StubReply running() const override { return StubComfyInstance::no_entry(); }
    StubReply finished() const override { return StubComfyInstance::finished("prompt-1", "clip.mp4"); }
    std::size_t polls() const override { return stub.requests(StubComfyInstance::history_path("prompt-1")).size(); }
    void set_video(StubReply reply) override { stub.set_video(std::move(reply)); }
    std::size_t video_requests() const override { return stub.requests(StubComfyInstance::VIEW_PATH).size(); }
    std::size_t all_requests() const override { return stub.request_count(); }
    ClipOutcome again(const std::string& prompt) const override {
        vantoro::models::VideoConfig config;
        config.mode = mode();
        config.base_url = stub.base_url();
        config.workflow_json = (dir / "workflow.json").string();
        acu::GenerateOptions options;
        // In seconds; a short pause keeps the polling from slowing the test.
        options.poll_interval = 0.01;
        // classify tries its catch clauses in this order, so the general error type has to come
        // last, or it could take the outcomes of types derived from it.
        return vantoro::testing::classify<acu::ComfyWorkflowCancelled, acu::ComfyWorkflowPending,
                                          acu::ComfyWorkflowUnconfirmed, acu::ComfyWorkflowError>(
            [&] { return acu::generate(config, prompt, 5, target, {}, std::nullopt, options); });
    }
};

struct PanelRig : Rig {
    StubPanelClips stub;
    const char* mode() const override { return "zealman"; }
    Json job(const std::string& prompt) const override {
        return {{"mode", mode()}, {"base_url", stub.base_url()}, {"workflow_id", "R30"},
                {"prompt", prompt}, {"duration", 5}, {"target", target.string()}};
    }
    std::size_t create_requests() const override { return stub.requests(StubPanelClips::GENERATE_PATH).size(); }
    void hold() override { stub.hold_creations(); }
    void release() override { stub.release_creations(); }
    void script_first(StubReply reply) override { stub.script("zm-1", {std::move(reply)}); }
    StubReply running() const override { return StubPanelClips::running(); }
    // The finished reply points at the video path of "zm-1", the same one that set_video() fills
    // and video_requests() counts.
    StubReply finished() const override { return StubPanelClips::finished(StubPanelClips::video_path("zm-1")); }
    // Unlike ComfyRig, this counts the polls of whichever task, since the result path is shared
    // and the task id is a parameter.
    std::size_t polls() const override { return stub.requests(StubPanelClips::RESULT_PATH).size(); }
    void set_video(StubReply reply) override { stub.set_video("zm-1", std::move(reply)); }
    std::size_t video_requests() const override { return stub.requests(StubPanelClips::video_path("zm-1")).size(); }
    std::size_t all_requests() const override { return stub.request_count(); }
    ClipOutcome again(const std::string& prompt) const override {
        vantoro::models::VideoConfig config;
        config.mode = mode();
        config.base_url = stub.base_url();
        config.workflow_id = "R30";
        zm::GenerateOptions options;
        options.poll_interval = 0.01;
        return vantoro::testing::classify<zm::ZealmanCancelled, zm::ZealmanPending, zm::ZealmanUnconfirmed,
                                          zm::ZealmanError>(
            [&] { return zm::generate(config, prompt, 5, target, {}, std::nullopt, options); });
    }
};

// Builds fresh rigs for each test, so request counts start at zero and no record is left over from
// another test.
std::vector<std::unique_ptr<Rig>> rigs() {
    std::vector<std::unique_ptr<Rig>> out;
    out.push_back(std::make_unique<ComfyRig>());
    out.push_back(std::make_unique<PanelRig>());
    return out;
}

// The stub lives in this process and the child reaches it through its base address, so killing the
// child leaves the replies and request counts intact.
vantoro::testing::VideoChild start(Rig& rig, const std::string& prompt = "P") {
    return vantoro::testing::VideoChild(rig.job(prompt), "InstanceChild.Run", rig.dir / "child.log");
}

// Gives up after 400 waits of 50 ms, about 20 seconds, and returns false so that the caller's
// ASSERT can end the test.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(InstanceKill, WhileTheSubmissionIsUnanswered) {
    for (auto& rig : rigs()) {
        SCOPED_TRACE(rig->mode());
        // Must come before the child starts, or its request could be answered before the kill.
        rig->hold();
        auto child = start(*rig);
        ASSERT_TRUE(wait_until([&] { return rig->create_requests() == 1; }));
        // The child holds the clip: this process fails at once.
        const ClipOutcome busy = rig->again("P");
        EXPECT_EQ(busy.kind, "error");
        EXPECT_EQ(busy.message, "该片段正在另一个生成任务中，请等待当前任务结束");
        child.kill();
        // The child has to be gone before the next call, which would otherwise still find the clip
        // held and fail as busy.
        EXPECT_TRUE(child.wait_killed());
        // From here on creations are answered again, which the submission for "P2" below depends
        // on.
        rig->release();
        const ClipOutcome o = rig->again("P");
        // The child sent its request but never saw the answer, so nobody knows whether a task
        // exists. The same input is therefore refused, and the count stays at one.
        EXPECT_EQ(o.kind, "unconfirmed") << o.message;
        EXPECT_EQ(rig->create_requests(), 1u);
        // A changed input archives the marker and submits once.
        EXPECT_EQ(rig->again("P2").kind, "ok");
        // One request from the killed child and one for "P2".
        EXPECT_EQ(rig->create_requests(), 2u);
        EXPECT_TRUE(fs::is_directory(rig->dir / "_unconfirmed_submits"));
    }
}

// One task survives two kills: first while it is being polled, then during the download. Each
// later run picks it up from the record.
TEST(InstanceKill, BetweenPollsAndMidDownload) {
    for (auto& rig : rigs()) {
        SCOPED_TRACE(rig->mode());
        rig->script_first(rig->running());
        {
            auto child = start(*rig);
            // A second poll shows that the child is past the creation and inside its polling loop.
            ASSERT_TRUE(wait_until([&] { return rig->polls() >= 2; }));
            child.kill();
            EXPECT_TRUE(child.wait_killed());
        }
        // The task is done now; its video trickles out slowly.
        rig->script_first(rig->finished());
        StubReply slow = StubReply::text("", 200, "video/mp4");
        // The first 600 bytes come at once and the other 600 after 30 seconds. The wait below
        // gives up after about 20, so the child is killed before the body is complete.
        slow.chunks = {{std::chrono::milliseconds(0), std::string(600, 'v')},
                       {std::chrono::seconds(30), std::string(600, 'v')}};
        rig->set_video(slow);
        {
            auto child = start(*rig);
            ASSERT_TRUE(wait_until([&] { return rig->video_requests() >= 1; }));
            child.kill();
            EXPECT_TRUE(child.wait_killed());
        }
        // A broken download must leave nothing under the clip's final name.
        EXPECT_FALSE(fs::exists(rig->target));
        rig->set_video(StubReply::text(vantoro::testing::tiny_mp4(), 200, "video/mp4"));
        const ClipOutcome o = rig->again("P");
        EXPECT_EQ(o.kind, "ok") << o.message;
        // Three runs, two children and this process, share a single creating request.
        EXPECT_EQ(rig->create_requests(), 1u);
        EXPECT_EQ(vantoro::testing::read_file(rig->target), vantoro::testing::tiny_mp4());
    }
}

}  // namespace
