// Step 5's pictures on a run: what a batch that draws nothing leaves for the run's end, the
// percent each batch moves through, and the run's percent that never goes back.
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/pipeline/reference_stills.h"
#include "app/storage.h"
#include "tests/app/pipeline/fakes.h"
#include "tests/support/fake_clock.h"
#include "tests/support/program_root.h"
#include "tests/support/stub_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include "vantoro_source_root.h"

namespace fs = std::filesystem;
using vantoro::Json;
using namespace vantoro::pipeline;
using namespace vantoro::pipeline::testing;

namespace {

// Calls the picture step and the status methods on a Pipeline directly, without starting a run,
// and reads the outcome back from REGISTRY and the project's status.json. The steps are the
// built-in ones, so the real picture code runs against an address where nothing answers, while the
// model client is a fake. GoogleTest builds a new fixture for each test, so tests do not share a
// program root or project folder.
class PictureFailures : public ::testing::Test {
protected:
    vantoro::testing::ScopedProgramRoot root;
    vantoro::testing::TempDir project;
    std::shared_ptr<FakeModelClient> model = std::make_shared<FakeModelClient>();

    // Copies from the source tree, so an edit to the prompts or to flux_local_image.json reaches
    // these tests too. copy_file does not create folders, hence the app folder is made first.
    void SetUp() override {
        const fs::path source = VANTORO_SOURCE_ROOT;
        fs::copy(source / "prompts", root / "prompts", fs::copy_options::recursive);
        fs::create_directories(root / "app");
        fs::copy_file(source / "app" / "flux_local_image.json", root / "app" / "flux_local_image.json");
    }

    // A run whose pictures come from ComfyUI on this machine at `address`.
    std::unique_ptr<Pipeline> make(const std::string& address) {
        ProjectConfig cfg = test_config(3, 1, false);
        cfg.image.provider = "comfyui_local";
        cfg.image.base_url = address;
        cfg.image.api_key.clear();
        cfg.image.concurrency = 1;
        return std::make_unique<Pipeline>(cfg, REGISTRY.create(), project.path(), "full",
                                          fake_services(std::make_shared<BuiltinSteps>(), model));
    }
};

// Two characters make the portrait batch of 2; one location and one prop together make the stills
// batch of 2. The 2/2 texts and the total of 4 failed pictures rest on these counts.
const Json ASSETS = Json::parse(R"({
  "characters": [{"id": "c1", "name": "林岚", "prompt": "短发女警，深色风衣"},
                 {"id": "c2", "name": "周野", "prompt": "高个青年，灰色卫衣"}],
  "locations": [{"id": "l1", "name": "旧码头", "prompt": "夜色中的旧码头"}],
  "props": [{"id": "p1", "name": "铜钥匙", "prompt": "一把旧铜钥匙"}]
})");

}  // namespace

TEST_F(PictureFailures, ComfyUiNotRunningIsCountedPerBatchAndToldAtTheRunsEnd) {
    vantoro::testing::ScopedFakeClock fake;  // the connection retries wait on the fake clock
    const std::string address = "http://127.0.0.1:" + std::to_string(vantoro::testing::closed_port());
    auto p = make(address);
    _generate_reference_images(*p, ASSETS, std::nullopt, std::nullopt);
    p->closing_status("视频待生成", 94, "本轮完成 4/4 个片段（1 路并发）");

    const JobStatus job = REGISTRY.get(p->job.id);
    const std::string reason = "（无法连接 " + address + "。请先在本机启动 ComfyUI";
    const std::string portraits = "人物定妆图 2/2 张未生成" + reason;
    const std::string stills = "场景道具设定图 2/2 张未生成" + reason;
    // rfind with position 0 matches at the start alone, so this is a "starts with" check: the
    // closing text comes first and the notes follow after "；".
    EXPECT_EQ(job.message.rfind("本轮完成 4/4 个片段（1 路并发）；人物定妆图 2/2 张未生成", 0), 0u) << job.message;
    EXPECT_NE(job.message.find(portraits), std::string::npos) << job.message;
    EXPECT_NE(job.message.find(stills), std::string::npos) << job.message;
    EXPECT_NE(job.message.find("可在第5步资产页重新生成"), std::string::npos) << job.message;
    // One entry per batch, not per picture, with portraits ahead of stills.
    ASSERT_EQ(job.errors.size(), 2u);
    EXPECT_EQ(job.errors[0].rfind(portraits, 0), 0u) << job.errors[0];
    EXPECT_EQ(job.errors[1].rfind(stills, 0), 0u) << job.errors[1];
    const Json status = vantoro::storage::read_json(project / "status.json");
    EXPECT_EQ(status["message"], job.message);
    // The count is kept as a number beside the notes (the window reads the number).
    EXPECT_EQ(job.failed_pictures, 4);
    EXPECT_EQ(status.value("failed_pictures", Json()), Json(4));
}

TEST_F(PictureFailures, EachBatchMovesThroughItsOwnPartOfThePictureRange) {
    struct Row {
        const char* name;
        Json assets;
        double after;
    };
    Json portraits_only = ASSETS;
    portraits_only["locations"] = Json::array();
    portraits_only["props"] = Json::array();
    // Every picture fails here, yet the percent still advances: a failed picture counts as dealt
    // with. Portraits stop at 47.5, which leaves 47.5 to 48.0 for the stills.
    const Row rows[] = {
        {"portraits only end at the middle", portraits_only, 47.5},
        {"portraits then stills end at the top", ASSETS, 48.0},
    };
    for (const Row& row : rows) {
        // A new folder and a new job for each row keep the first row's percent and files out of
        // the second.
        vantoro::testing::TempDir fresh;
        vantoro::testing::ScopedFakeClock fake;
        ProjectConfig cfg = test_config(3, 1, false);
        cfg.image.provider = "comfyui_local";
        cfg.image.base_url = "http://127.0.0.1:" + std::to_string(vantoro::testing::closed_port());
        Pipeline p(cfg, REGISTRY.create(), fresh.path(), "full", fake_services(std::make_shared<BuiltinSteps>(), model));
        _generate_reference_images(p, row.assets, std::nullopt, std::nullopt);
        EXPECT_EQ(REGISTRY.get(p.job.id).progress, Json(row.after)) << row.name;
    }
}

TEST_F(PictureFailures, TheRunsPercentNeverGoesBack) {
    auto p = make("http://127.0.0.1:1");
    // All rows go through one Pipeline, so their order matters: the shown value is the highest
    // said so far. For example 47.1 after 48.0 still shows 48.0, and 94.0 after 97.5 still shows
    // 97.5.
    const std::pair<double, double> said_and_shown[] = {
        {47.0, 47.0}, {48.0, 48.0}, {47.1, 48.0}, {90.0, 90.0}, {97.5, 97.5}, {94.0, 97.5}, {100.0, 100.0},
    };
    for (const auto& [said, shown] : said_and_shown) {
        p->status("阶段", said, "进度");
        EXPECT_EQ(REGISTRY.get(p->job.id).progress, Json(shown)) << said;
        EXPECT_EQ(vantoro::storage::read_json(project / "status.json")["progress"], Json(shown)) << said;
    }
}
