// The library request and the library rules of the run modes, with a model
// that answers from a queue and records what it was asked.
#include "app/json.h"
#include "app/asset_images/portraits.h"
#include "app/asset_refs/audit.h"
#include "app/pipeline/reference_stills.h"
#include "app/pipeline/asset_library.h"
#include "app/pipeline/job_registry.h"
#include "app/pipeline/pipeline.h"
#include "app/storage.h"
#include "tests/support/program_root.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace vantoro {
namespace {

namespace fs = std::filesystem;
using pipeline::Pipeline;

// Hands out prepared replies in the order they were queued, so a test controls the model's answer
// call by call. The queue and the recorded requests share one mutex.
class QueuedModel : public llm::LlmClient {
public:
    struct Request {
        std::string user;
        int tokens;
        bool long_output;
    };
    Json json(const std::string&, const std::string& user, const std::string&, int max_tokens,
              bool long_output) override {
        std::lock_guard<std::mutex> lock(m);
        // Recorded before the queue is checked, so a call that finds no reply still counts in
        // `requests`.
        requests.push_back({user, max_tokens, long_output});
        // An unplanned model call fails with an error instead of passing unnoticed with a made-up
        // answer.
        if (replies.empty()) throw std::runtime_error("no reply queued");
        Json r = replies.front();
        replies.pop_front();
        return r;
    }
    void reset() override {}
    void cancel() override {}
    bool is_cancelled() const override { return false; }

    std::mutex m;
    std::deque<Json> replies;
    std::vector<Request> requests;
};

// Uses the built-in steps and replaces just the model client, so the library code under test is
// the real one. No job thread is started; the tests call the functions directly on the pipeline
// from make().
class LibraryModes : public ::testing::Test {
protected:
    LibraryModes() {
        root.install_prompts_and_skills();
        fs::create_directories(dir);
    }
    std::unique_ptr<Pipeline> make() {
        pipeline::PipelineServices services;
        services.steps = pipeline::make_builtin_steps();
        // The lambda captures this copy of the shared pointer by value, so the services do not
        // depend on the fixture's `this`, while the test can still read the same model.
        auto m = model;
        services.make_client = [m](const models::ApiConfig&, pipeline::UsageHook) { return m; };
        models::ProjectConfig cfg;
        cfg.title = "库";
        cfg.api.api_key = "sk-modes-0001";
        // Each call creates a new job but keeps the same `dir`, which is where the library and the
        // status are written.
        return std::make_unique<Pipeline>(cfg, pipeline::REGISTRY.create(), dir, "full", services);
    }
    testing::ScopedProgramRoot root;
    testing::TempDir temp;
    fs::path dir = temp / "库";
    std::shared_ptr<QueuedModel> model = std::make_shared<QueuedModel>();
};

TEST_F(LibraryModes, BuildRequestAndUnusableReplies) {
    auto p = make();
    const Json outline = Json::array({Json{{"episode", 1}, {"title", "一"}}});
    const Json scripts = Json::array({Json{{"episode", 1}, {"summary", "s"}}});
    // Neither a list nor an empty object passes as a library; both raise the same message.
    for (const Json& bad : {Json::array(), Json::object()}) {
        model->replies.push_back(bad);
        try {
            pipeline::_build_assets(*p, Json{{"logline", "x"}}, outline, scripts);
            FAIL() << bad.dump();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("资产模型未返回可用的资产库"), std::string::npos) << e.what();
        }
    }
    // An object with at least one known key is accepted, even if its list is empty.
    model->replies.push_back(Json{{"characters", Json::array()}});
    EXPECT_EQ(pipeline::_build_assets(*p, Json{{"logline", "x"}}, outline, scripts), Json({{"characters", Json::array()}}));
    const auto& last = model->requests.back();
    EXPECT_EQ(last.tokens, 30000);
    EXPECT_TRUE(last.long_output);
    const Json payload = json::parse(last.user);
    std::vector<std::string> keys;
    for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
    // The order of the keys is checked as well. It is not alphabetical, so this also relies on
    // Json keeping keys in the order they were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"visual_style", "bible", "scripts", "series_outline_hint"}));
}

TEST_F(LibraryModes, SyncRefusalAndRebuildCount) {
    auto p = make();
    const Json library = Json::parse(R"({"characters": [{"id": "c1", "name": "苏晚"}], "locations": [{"id": "L1", "name": "码头"}]})");
    // Sample-only refuses without a library.
    try {
        // Needs 04_assets.json to be absent, so it has to come before the first write below.
        pipeline::require_asset_library(*p);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "没有可用的资产库（04_assets.json），请先重生文本层");
    }
    // An empty object is rebuilt and written; a library is then kept without a call.
    storage::write_json(dir / "04_assets.json", Json::object());
    model->replies.push_back(library);
    EXPECT_EQ(pipeline::sync_asset_library(*p, Json::object(), Json::array(), Json::array(), "资产同步", 48,
                                           "从已保存的剧本补建缺失的资产库"),
              library);
    EXPECT_EQ(storage::read_json(dir / "04_assets.json"), library);
    EXPECT_EQ(storage::read_json(dir / "status.json")["stage"], "资产同步");
    // The queue is empty by now, so a model call would throw; the saved library is returned
    // instead and the request count stays at 1.
    EXPECT_EQ(pipeline::sync_asset_library(*p, Json::object(), Json::array(), Json::array(), "资产同步", 48, ""), library);
    EXPECT_EQ(model->requests.size(), 1u);
    EXPECT_EQ(pipeline::require_asset_library(*p), library);

    // 无名氏 is not in the library, while 码头 is, so the character is the reference that cannot be
    // resolved.
    const Json boards = Json::parse(R"([{"episode": 1, "clips": [{"scene": "码头", "characters": ["@无名氏"]}]}])");
    const auto issues = asset_refs::validate_storyboards(boards, library);
    std::size_t expected = 0;
    // Counts just the messages about unresolved assets; other issues from the same validation must
    // not raise the number that leads to a rebuild.
    for (const auto& i : issues) expected += i.find("无法解析到唯一资产") != std::string::npos;
    EXPECT_EQ(pipeline::unresolved_asset_issues(boards, library), expected);

    // The rebuild archives the asset layer first, then writes the new library.
    testing::write_file(dir / "04_asset_images/locations_L1.jpg", "x");
    const Json rebuilt = Json::parse(R"({"characters": [{"id": "c9", "name": "无名氏"}]})");
    model->replies.push_back(rebuilt);
    // The last argument is the number of unresolved places. It goes straight into the status
    // message as "2 处" and is not counted again.
    EXPECT_EQ(pipeline::rebuild_asset_library(*p, Json::object(), Json::array(), Json::array(), 2), rebuilt);
    EXPECT_EQ(storage::read_json(dir / "04_assets.json"), rebuilt);
    // The old still has left the picture folder, so it cannot be taken for a picture of the new
    // library.
    EXPECT_FALSE(fs::exists(dir / "04_asset_images/locations_L1.jpg"));
    EXPECT_EQ(storage::read_json(dir / "status.json")["message"],
              "新剧情有 2 处角色/场景无法命中旧资产，正在重建资产库与参考图");
}

TEST_F(LibraryModes, PortraitStageAdoptsRecordsFailuresAndKeepsOthers) {
    auto p = make();
    p->cfg.image.provider = "ark";
    p->cfg.image.api_key.clear();  // every drawing fails with the service's message
    // c3 lacks a prompt, c5 lacks a name and is left out of the later scope, and the last id
    // contains a path. c4 is the one that gets as far as a drawing attempt.
    const Json assets = Json::parse(R"({"characters": [
      {"id": "c1", "name": "甲", "prompt": "x"}, {"id": "c2", "name": "乙", "prompt": "x"},
      {"id": "c3", "name": "丙"}, {"id": "c4", "name": "丁", "prompt": "短发"}, {"id": "c5", "prompt": "x"},
      {"id": "../c6", "name": "戊", "prompt": "x"}]})");

    // An empty scope does nothing at all.
    pipeline::_character_images(*p, assets, pipeline::IdSet{});
    EXPECT_FALSE(fs::exists(dir / "04_character_images"));

    const fs::path found = dir / "04_character_images/c1.jpg";
    const fs::path uploaded = dir / "04_character_images/c2.png";
    // c1 has a picture on disk but a failed record, while c2 has a finished upload. The two test
    // adopting a file and leaving a record alone.
    testing::write_file(found, "jpg");
    testing::write_file(uploaded, "png");
    const Json upload = {{"id", "c2"}, {"name", "乙"}, {"status", "completed"}, {"path", uploaded.string()},
                         {"prompt", ""}, {"source", "upload"}, {"source_name", "me.png"}};
    storage::write_json(dir / "04_character_images.json",
                        Json::array({Json{{"id", "c1"}, {"status", "failed"}, {"error", "old"}}, upload,
                                     Json{{"id", "c5"}, {"status", "keep"}}}));
    pipeline::_character_images(*p, assets, pipeline::IdSet{"c1", "c2", "c3", "c4", "../c6"});

    std::map<std::string, Json> by_id;
    for (const auto& r : asset_images::load_character_records(dir)) by_id[r["id"]] = r;
    // The picture that was found turns the failed record into a completed one. Fields are merged
    // into the old record, so the earlier error text stays beside the new status.
    EXPECT_EQ(by_id["c1"], Json::parse(R"({"id": "c1", "status": "completed", "error": "old", "name": "甲", "path": ")" +
                                       found.string() + R"("})"));
    // The upload record is left exactly as it was; even its empty prompt is not filled from the
    // library.
    EXPECT_EQ(by_id["c2"], upload);
    // A missing prompt is recorded as this character's own failure and does not stop the others.
    EXPECT_EQ(by_id["c3"], Json::parse(R"({"id": "c3", "name": "丙", "status": "failed", "error": "缺少人物形象提示词"})"));
    EXPECT_EQ(by_id["c4"]["error"], "未配置人物图片模型密钥：请在 配置 → 人物图片模型 → API Key / Token 中填写");
    // The prompt is stored although the drawing failed, so the record shows what was attempted.
    EXPECT_EQ(by_id["c4"]["prompt"], "短发");
    // c5 is outside the scope, so its record passes through untouched, unknown status included.
    EXPECT_EQ(by_id["c5"]["status"], "keep");
    // An id with "../" would lead out of the picture folder, so it is refused as a file name and
    // the refusal is recorded under that id.
    EXPECT_EQ(by_id["../c6"]["error"], "角色 ID「../c6」不能用作文件名");
    // The total is 3 although the scope holds five ids, so the counter does not follow the size of
    // the scope.
    EXPECT_EQ(storage::read_json(dir / "status.json")["message"], "已处理 3/3 个角色");
}

}  // namespace
}  // namespace vantoro
