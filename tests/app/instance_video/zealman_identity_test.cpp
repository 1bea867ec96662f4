// A Zealman task's identity rests on the clip's own inputs, never on the
// panel's answer to a read: a workflow configuration that cannot be read
// during the dispatcher's retry, or when a lost clip is fetched again, buys
// nothing; before a submission it stops the attempt with the panel's text and
// sends nothing. Records and markers of an earlier release stay the clip's.
#include "app/autodl_api/submission.h"
#include "app/hashing.h"
#include "app/json.h"
#include "app/generation/video.h"
#include "app/media/task_identity.h"
#include "app/media/task_record.h"
#include "app/storage.h"
#include "app/zealman/clip.h"
#include "tests/support/fake_clock.h"
#include "tests/support/stub_hosted_services.h"
#include "tests/support/stub_video_services.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace vantoro::testing {
namespace {

namespace fs = std::filesystem;

const Json PANEL_CONFIG = Json::parse(R"j({
  "api_config": {"apiNames": {"3:text": "prompt", "8:value": "seconds", "20:ratio": "aspect_ratio",
                              "21:ratio": "aspect_ratio_2"}}})j");

struct ZealmanIdentity : ::testing::Test {
    ScopedFakeClock fake;
    StubPanelClips stub;
    TempDir dir;
    fs::path target = dir / "06_video_clips" / "episode_001_E01_C01.mp4";
    models::VideoConfig config;
    const generation::VideoBackends backends = generation::VideoBackends::real();

    ZealmanIdentity() {
        config.mode = "zealman";
        config.base_url = stub.base_url();
        config.workflow_id = "U08";
    }
    ~ZealmanIdentity() override { media::video_service_hooks() = {}; }

    std::size_t count(const std::string& path) const { return stub.requests(path).size(); }
    std::size_t config_reads() const { return count(StubPanelClips::config_path("U08")); }
    void config_fails() { stub.set_fallback(StubPanelClips::config_path("U08"), StubReply::text("面板维护中", 503)); }
};

TEST_F(ZealmanIdentity, AConfigReadThatFailsLaterBuysNothingMore) {
    // The first read answers; every later one fails.
    stub.queue(StubPanelClips::config_path("U08"), StubReply::json(PANEL_CONFIG));
    config_fails();
    // The first poll fails, so the dispatcher calls the client again.
    stub.script("zm-1", {StubReply::text("busy", 503), StubPanelClips::finished(StubPanelClips::video_path("zm-1"))});
    EXPECT_EQ(generation::generate_video_with(backends, config, "P", 5, target)["task_id"], "zm-1");
    EXPECT_EQ(read_file(target), tiny_mp4());
    EXPECT_EQ(count(StubPanelClips::GENERATE_PATH), 1u);
    EXPECT_EQ(config_reads(), 1u);
    // What was sent follows the workflow's declared inputs.
    const Json sent = stub.requests(StubPanelClips::GENERATE_PATH).at(0).json()["input_values"];
    EXPECT_EQ(sent["aspect_ratio_2"], "9:16 (Portrait Widescreen)");

    // A finished clip lost or cut is fetched again from its task, not bought.
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "cut");
        if (deleted) fs::remove(target);
        else write_file(target, tiny_mp4().substr(0, 4096));
        const std::size_t downloads = count(StubPanelClips::video_path("zm-1"));
        EXPECT_EQ(generation::generate_video_with(backends, config, "P", 5, target)["task_id"], "zm-1");
        EXPECT_EQ(read_file(target), tiny_mp4());
        EXPECT_EQ(count(StubPanelClips::video_path("zm-1")), downloads + 1);
    }
    EXPECT_EQ(count(StubPanelClips::GENERATE_PATH), 1u);
    EXPECT_EQ(stub.creations(), 1);
}

TEST_F(ZealmanIdentity, AConfigReadThatFailsBeforeASubmissionSendsNothing) {
    const struct {
        const char* name;
        StubReply reply;
        std::string message;
    } rows[] = {
        {"503", StubReply::text("面板维护中", 503), "读取 Zealman 工作流配置失败（HTTP 503）：面板维护中"},
        {"a page", StubReply::text("<html>", 200, "text/html"), "读取 Zealman 工作流配置失败：面板返回了非 JSON 内容"},
        {"no object", StubReply::json(Json::array({1})), "读取 Zealman 工作流配置失败：[1]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        stub.set_fallback(StubPanelClips::config_path("U08"), row.reply);
        const std::size_t before = stub.request_count();
        try {
            generation::generate_video_with(backends, config, "P", 5, target);
            ADD_FAILURE() << "no stop";
        } catch (const media::MediaError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
        // Each attempt of the dispatcher read the configuration and sent nothing else.
        EXPECT_EQ(stub.request_count() - before, 3u);
        EXPECT_FALSE(fs::exists(zealman::marker_path(target)));
        EXPECT_FALSE(fs::exists(zealman::task_file_path(target)));
    }
    EXPECT_EQ(count(StubPanelClips::GENERATE_PATH), 0u);
    EXPECT_EQ(count(StubPanelClips::FREE_PATH), 0u);
}

// An earlier release folded the workflow's answer into the fingerprint; its
// task record and its open submit marker still hold the clip.
TEST_F(ZealmanIdentity, ARecordOrMarkerOfAnEarlierReleaseStaysTheClips) {
    stub.set_config("U08", PANEL_CONFIG);
    Json extra = Json::object();
    zealman::_normalize_aspect(extra, PANEL_CONFIG["api_config"]);
    const std::string earlier = media::earlier_input_fingerprint(
        zealman::_fingerprint_record("U08", "P", 5, extra, {}, std::nullopt), stub.base_url());
    fs::create_directories(target.parent_path());

    storage::write_text(zealman::marker_path(target),
                        json::dump_line(Json{{"fingerprint", earlier}, {"workflow", "U08"}, {"submitted_at", "x"}}));
    EXPECT_THROW(zealman::generate(config, "P", 5, target, {}, std::nullopt), zealman::ZealmanUnconfirmed);
    EXPECT_TRUE(fs::exists(zealman::marker_path(target)));
    fs::remove(zealman::marker_path(target));

    storage::write_text(zealman::task_file_path(target),
                        json::dump_line(Json{{"fingerprint", earlier}, {"prompt_id", "zm-5"}, {"client_id", "c"}}));
    EXPECT_EQ(zealman::generate(config, "P", 5, target, {}, std::nullopt)["task_id"], "zm-5");
    EXPECT_EQ(read_file(target), tiny_mp4());
    EXPECT_EQ(count(StubPanelClips::GENERATE_PATH), 0u);
    // Kept under the clip's own identity from now on: no configuration is needed to find it.
    config_fails();
    fs::remove(target);
    EXPECT_EQ(zealman::generate(config, "P", 5, target, {}, std::nullopt)["task_id"], "zm-5");
    EXPECT_EQ(count(StubPanelClips::GENERATE_PATH), 0u);
}

// A finished task of these inputs whose clip is complete is adopted with
// nothing asked of the task, whichever form of the record names the inputs:
// the current fingerprint alone, or an earlier release's (the one with the
// workflow's answer folded in is recognised by the panel's configuration, and
// then named as now).
TEST_F(ZealmanIdentity, AFinishedTaskOfAnyRecordFormWithItsClipIsAdopted) {
    stub.set_config("U08", PANEL_CONFIG);
    Json extra = Json::object();
    zealman::_normalize_aspect(extra, PANEL_CONFIG["api_config"]);
    const media::InputIdentity identity = zealman::task_identity(config, "P", 5, {}, std::nullopt);
    const std::string oldest = media::earlier_input_fingerprint(
        zealman::_fingerprint_record("U08", "P", 5, extra, {}, std::nullopt), stub.base_url());
    for (const std::string& named : {identity.fingerprint, identity.earlier.at(0), oldest}) {
        fs::remove_all(target.parent_path());
        fs::create_directories(target.parent_path());
        write_file(target, tiny_mp4());
        Json record{{"fingerprint", named}, {"prompt_id", "zm-5"}};
        media::add_finished_state(record, target);
        storage::write_text(zealman::task_file_path(target), json::dump_line(record));
        EXPECT_EQ(zealman::generate(config, "P", 5, target, {}, std::nullopt)["task_id"], "zm-5") << named;
        EXPECT_EQ(count(StubPanelClips::RESULT_PATH), 0u) << named;
        EXPECT_EQ(count(StubPanelClips::GENERATE_PATH), 0u) << named;
        const Json kept = storage::read_json(zealman::task_file_path(target));
        EXPECT_EQ(kept["prompt_id"], "zm-5") << named;
        if (named == oldest) {
            EXPECT_EQ(kept["fingerprint"], identity.fingerprint);
        }
    }
}

}  // namespace
}  // namespace vantoro::testing
